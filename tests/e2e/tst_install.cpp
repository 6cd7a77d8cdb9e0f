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
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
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

const QStringList kSwitchedOn {"org.gnome.system.proxy mode 'manual'",
    "org.gnome.system.proxy.http host '127.0.0.1'", "org.gnome.system.proxy.http port 19384",
    "org.gnome.system.proxy.https host '127.0.0.1'", "org.gnome.system.proxy.https port 19384"};

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void installedProgramSwitchesWithItsOwnHelpers();
};

void TestInstall::installedProgramSwitchesWithItsOwnHelpers()
{
    // cmake --install notes what it installed in the build folder.
    const QFileInfo manifest(QStringLiteral(TESSARWIND_BINARY_DIR "/install_manifest.txt"));
    if (manifest.exists() ? !manifest.isWritable() : !QFileInfo(manifest.absolutePath()).isWritable())
        QSKIP("the build folder is not writable here: cmake --install cannot note what it installed");
    QTemporaryDir prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TESSARWIND_CMAKE_COMMAND),
        {"--install", QStringLiteral(TESSARWIND_BINARY_DIR), "--prefix", prefix.path()});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, install.readAll());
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

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
