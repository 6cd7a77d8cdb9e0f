// The program as `cmake --install` lays it out in a prefix of its own, run in
// a GNOME session whose settings are kept in a file: it switches the
// desktop's proxy settings on and back with the networksetup and killall
// programs installed beside it, not with the build tree's.

#include "platform/UserDefaults.h"
#include "support/DesktopSession.h"
#include "support/TestDefaults.h"
#include "support/WholeProgram.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The names of the files of a folder that were opened, for running them
// too, while this object lived. Files nobody opens stay out of it.
class OpenedFiles final
{
public:
    explicit OpenedFiles(const QString &folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenedFiles()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenedFiles(const OpenedFiles &) = delete;
    OpenedFiles &operator=(const OpenedFiles &) = delete;

    bool watching() const { return m_fd >= 0 && m_watch >= 0; }

    QSet<QString> names()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t length = 0;
        while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0)
                    m_names.insert(QFile::decodeName(event->name));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_names;
    }

private:
    int m_fd;
    int m_watch = -1;
    QSet<QString> m_names;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether cmake --install can note what it installed in the build folder.
bool buildFolderWritable()
{
    return QFileInfo(QStringLiteral(TESSARWIND_BINARY_DIR)).isWritable();
}

// Installs the build into prefix, staged under destDir when one is given
// (DESTDIR), as `cmake --install` does, and answers the paths it noted, or
// nothing when it failed (with its output in failure). Only the component
// every rule of the project belongs to is installed: cmake notes it in a
// manifest of that component's own, so the user's install_manifest.txt,
// which the README's uninstall step reads, stays as it is.
std::optional<QStringList> installInto(const QString &prefix, const QString &destDir, QByteArray *failure)
{
    const QString manifest = QStringLiteral(TESSARWIND_BINARY_DIR "/install_manifest_Unspecified.txt");
    const bool hadManifest = QFile::exists(manifest);
    const QByteArray before = readFile(manifest);
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (destDir.isEmpty())
        environment.remove(QStringLiteral("DESTDIR"));
    else
        environment.insert(QStringLiteral("DESTDIR"), destDir);
    install.setProcessEnvironment(environment);
    install.start(QStringLiteral(TESSARWIND_CMAKE_COMMAND),
        {"--install", QStringLiteral(TESSARWIND_BINARY_DIR), "--component", "Unspecified", "--prefix",
            prefix});
    const bool finished = install.waitForFinished(120000);
    *failure = install.readAll();
    const QByteArray noted = readFile(manifest);
    if (hadManifest) {
        QFile restored(manifest);
        if (restored.open(QIODevice::WriteOnly))
            restored.write(before);
    } else {
        QFile::remove(manifest);
    }
    if (!finished || install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(noted).split(u'\n', Qt::SkipEmptyParts);
}

// Every file and folder under folder, by its path relative to it.
QStringList treeOf(const QString &folder)
{
    QStringList paths;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(folder).relativeFilePath(it.next()));
    paths.sort();
    return paths;
}

const QStringList kSwitchedOn {"org.gnome.system.proxy mode 'manual'",
    "org.gnome.system.proxy.http host '127.0.0.1'", "org.gnome.system.proxy.http port 19384",
    "org.gnome.system.proxy.https host '127.0.0.1'", "org.gnome.system.proxy.https port 19384"};

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void installedProgramSwitchesWithItsOwnHelpers();
    void stagedInstallNotesPathsUnderThePrefix();
    void readmeUninstallRemovesWhatTheInstallMade_data();
    void readmeUninstallRemovesWhatTheInstallMade();
};

void TestInstall::installedProgramSwitchesWithItsOwnHelpers()
{
    if (!buildFolderWritable())
        QSKIP("the build folder is not writable here: cmake --install cannot note what it installed");
    // The manifest of the user's own last install stays as it is.
    const QString userManifest = QStringLiteral(TESSARWIND_BINARY_DIR "/install_manifest.txt");
    const bool hadUserManifest = QFile::exists(userManifest);
    const QByteArray userNoted = readFile(userManifest);
    QTemporaryDir prefix;
    QByteArray output;
    const std::optional<QStringList> noted = installInto(prefix.path(), {}, &output);
    QVERIFY2(noted, output.constData());
    QCOMPARE(QFile::exists(userManifest), hadUserManifest);
    QCOMPARE(readFile(userManifest), userNoted);
    const QString program = prefix.filePath(QStringLiteral(TESSARWIND_INSTALL_BINDIR "/tessarwind"));
    const QString helpers = prefix.filePath(QStringLiteral(TESSARWIND_HELPER_INSTALL_DIR));
    QVERIFY(QFileInfo(program).isExecutable());
    QVERIFY(QFileInfo(helpers + QStringLiteral("/networksetup")).isExecutable());
    QVERIFY(QFileInfo(helpers + QStringLiteral("/killall")).isExecutable());
    // The entry names the installed program by its full path (a prefix's bin
    // is seldom on PATH), and the folder's MIME cache names the entry for the
    // scheme, so a browser finds it at once.
    const QString applications = prefix.filePath(QStringLiteral(TESSARWIND_INSTALL_DATADIR "/applications"));
    QFile entry(applications + QStringLiteral("/com.tessarwind.Tessarwind.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray entryText = entry.readAll();
    QVERIFY2(entryText.contains("\nExec=" + QFile::encodeName(program) + " %u\n"), entryText.constData());
    QVERIFY(entryText.contains("\nMimeType=x-scheme-handler/tessarwind;\n"));
    // The icon it names is in the icon theme every desktop falls back to.
    QVERIFY(entryText.contains("\nIcon=tessarwind\n"));
    QFile icon(prefix.filePath(
        QStringLiteral(TESSARWIND_INSTALL_DATADIR "/icons/hicolor/512x512/apps/tessarwind.png")));
    QFile logo(QStringLiteral(TESSARWIND_SOURCE_DIR "/resources/Tessarwind_logo.png"));
    QVERIFY(icon.open(QIODevice::ReadOnly) && logo.open(QIODevice::ReadOnly));
    QCOMPARE(icon.readAll(), logo.readAll());
    if (!QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty()) {
        QFile cache(applications + QStringLiteral("/mimeinfo.cache"));
        QVERIFY(cache.open(QIODevice::ReadOnly));
        QVERIFY(cache.readAll().contains("x-scheme-handler/tessarwind=com.tessarwind.Tessarwind.desktop;"));
    }

    // Nothing names the helpers: the program finds them itself.
    qunsetenv("TESSARWIND_NETWORKSETUP");
    qunsetenv("TESSARWIND_KILLALL");
    DesktopSession session("GNOME");
    TestDefaults::reset();
    session.gsettingsSet("org.gnome.system.proxy mode 'auto'");
    session.gsettingsSet("org.gnome.system.proxy autoconfig-url 'http://wpad.example/proxy.pac'");
    const QString before = DesktopSession::gnomeSettings();
    seedRunningSession();

    // Only a run of the installed helpers opens their files.
    OpenedFiles opened(helpers);
    QVERIFY(opened.watching());
    std::unique_ptr<QProcess> running = startWholeProgram(session.home(), program);
    QVERIFY(running);
    const auto cleanup = qScopeGuard([&] {
        if (running->state() != QProcess::NotRunning) {
            running->kill();
            running->waitForFinished();
        }
        TestDefaults::reset();
    });

    const auto switchedOn = [] {
        const QString settings = DesktopSession::gnomeSettings();
        return std::all_of(kSwitchedOn.begin(), kSwitchedOn.end(),
            [&](const QString &line) { return settings.contains(line + '\n'); });
    };
    QVERIFY2(QTest::qWaitFor(switchedOn, 60000), qPrintable(DesktopSession::gnomeSettings()));
    // The switch ends with killall.
    QVERIFY(QTest::qWaitFor([&] { return opened.names().contains(QStringLiteral("killall")); }, 30000));
    QVERIFY(opened.names().contains(QStringLiteral("networksetup")));

    // A confirmed quit puts the user's own settings back.
    ::kill(pid_t(running->processId()), SIGTERM);
    QVERIFY(running->waitForFinished(60000));
    QCOMPARE(running->exitStatus(), QProcess::NormalExit);
    QCOMPARE(running->exitCode(), 0);
    QCOMPARE(DesktopSession::gnomeSettings(), before);
    // The installed helpers keep no record of their runs.
    QDirIterator files(session.home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        QVERIFY2(!files.next().endsWith(QStringLiteral("/invocations.log")), qPrintable(files.filePath()));
}

void TestInstall::stagedInstallNotesPathsUnderThePrefix()
{
    if (!buildFolderWritable())
        QSKIP("the build folder is not writable here: cmake --install cannot note what it installed");
    // A package's staged install: the files go under the stage folder, and
    // the manifest names each where it is meant to be, as CMake does.
    QTemporaryDir stage;
    const QString prefix = QStringLiteral("/usr");
    QByteArray output;
    const std::optional<QStringList> noted = installInto(prefix, stage.path(), &output);
    QVERIFY2(noted, output.constData());
    QVERIFY(noted->contains(prefix + QStringLiteral("/" TESSARWIND_INSTALL_BINDIR "/tessarwind")));
    QVERIFY(noted->contains(prefix
        + QStringLiteral("/" TESSARWIND_INSTALL_DATADIR "/applications/com.tessarwind.Tessarwind.desktop")));
    for (const QString &path : *noted) {
        QVERIFY2(path.startsWith(prefix + u'/'), qPrintable(path));
        QVERIFY2(QFileInfo(stage.path() + path).isFile(), qPrintable(path));
    }
    // Every file staged is noted.
    QStringList staged;
    for (const QString &path : treeOf(stage.path())) {
        if (QFileInfo(stage.filePath(path)).isFile())
            staged.append(u'/' + path);
    }
    QStringList sorted = *noted;
    sorted.sort();
    QCOMPARE(staged, sorted);
}

void TestInstall::readmeUninstallRemovesWhatTheInstallMade_data()
{
    // Files of the user's in the prefix before the install (empty files).
    QTest::addColumn<QStringList>("own");
    QTest::addRow("an empty prefix") << QStringList {};
    QTest::addRow("beside the user's own files")
        << QStringList {"bin/other", "libexec/other/helper", "share/applications/other.desktop",
               "share/icons/hicolor/512x512/apps/other.png", "share/icons/hicolor/index.theme"};
}

void TestInstall::readmeUninstallRemovesWhatTheInstallMade()
{
    QFETCH(QStringList, own);
    if (!buildFolderWritable())
        QSKIP("the build folder is not writable here: cmake --install cannot note what it installed");
    // The README's uninstall step, as the lines indented under "To
    // uninstall", with ~/.local the prefix here and the manifest this
    // install's.
    QFile readme(QStringLiteral(TESSARWIND_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QStringList readmeLines = QString::fromUtf8(readme.readAll()).split(u'\n');
    qsizetype at = readmeLines.indexOf(QRegularExpression("To uninstall.*"));
    QVERIFY(at >= 0);
    while (at < readmeLines.size() && !readmeLines[at].startsWith(QStringLiteral("    ")))
        ++at;
    QStringList step;
    for (; at < readmeLines.size() && readmeLines[at].startsWith(QStringLiteral("    ")); ++at)
        step.append(readmeLines[at].mid(4));
    QVERIFY(!step.isEmpty());

    QTemporaryDir home;
    const QString prefix = home.filePath(QStringLiteral(".local"));
    for (const QString &path : own) {
        QDir().mkpath(QFileInfo(prefix + u'/' + path).absolutePath());
        QFile file(prefix + u'/' + path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(prefix);
    const QStringList before = treeOf(prefix);
    QByteArray output;
    const std::optional<QStringList> noted = installInto(prefix, {}, &output);
    QVERIFY2(noted, output.constData());
    QFile manifest(home.filePath(QStringLiteral("install_manifest.txt")));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write(noted->join(u'\n').toUtf8());
    manifest.close();

    // The MIME cache is brought up to date where the tool is installed.
    if (QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty())
        step.removeIf(
            [](const QString &line) { return line.startsWith(QStringLiteral("update-desktop-database")); });
    QString script = step.join(u'\n');
    script.replace(QStringLiteral("build/install_manifest.txt"), manifest.fileName());
    script.replace(QStringLiteral("~/.local"), prefix);
    QProcess uninstall;
    uninstall.setProcessChannelMode(QProcess::MergedChannels);
    uninstall.start(QStringLiteral("bash"), {QStringLiteral("-euc"), script});
    QVERIFY(uninstall.waitForFinished(60000));
    QVERIFY2(uninstall.exitStatus() == QProcess::NormalExit && uninstall.exitCode() == 0,
        qPrintable(script + u'\n' + QString::fromUtf8(uninstall.readAll())));

    // What is left is what was there, the folders the install put its files
    // in that are the prefix's own (bin, share/applications with its MIME
    // cache, ...), and nothing of the program's.
    QStringList left = treeOf(prefix);
    const QStringList prefixOwn {
        "bin", "libexec", "share", "share/applications", "share/applications/mimeinfo.cache", "share/icons"};
    for (const QString &path : before)
        QVERIFY2(left.removeAll(path) == 1, qPrintable(path));
    for (const QString &path : prefixOwn)
        left.removeAll(path);
    QCOMPARE(left, QStringList {});
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
