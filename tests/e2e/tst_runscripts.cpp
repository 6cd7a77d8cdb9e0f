// The README's commands around a built tree: scripts/run registers the
// desktop entry of the program it runs for the user (in a temporary home
// here) and scripts/build configures and checks packages only when needed.
// cmake and dpkg-query are stand-ins that note their calls, and the program
// is a script, so nothing is built or started for real.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kEntryName = QStringLiteral("com.tessarwind.Tessarwind.desktop");

bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A temporary home, build folder and PATH with cmake and dpkg-query
// stand-ins that note each call in calls.log.
class Sandbox
{
public:
    Sandbox()
    {
        const QByteArray log = QFile::encodeName(path("calls.log"));
        writeFile(path("bin/cmake"),
            "#!/bin/sh\n"
            "echo \"cmake $*\" >> '"
                + log
                + "'\n"
                  "while [ $# -gt 0 ]; do\n"
                  "  if [ \"$1\" = -B ]; then mkdir -p \"$2\"; touch \"$2/CMakeCache.txt\" "
                  "\"$2/build.ninja\"; fi\n"
                  "  shift\n"
                  "done\n",
            true);
        // A package's state is the one named in status/<package>, or
        // installed, in the form asked for.
        writeFile(path("bin/dpkg-query"),
            "#!/bin/sh\n"
            "echo dpkg-query >> '"
                + log + "'\n"
                + "for package; do :; done\n"
                  "state=$(cat '"
                + QFile::encodeName(path("status")) + "'/\"$package\" 2>/dev/null || echo installed)\n"
                + "case \"$*\" in\n"
                  "  *Abbrev*) case $state in\n"
                  "    installed) printf 'ii ' ;; triggers-pending) printf 'it ' ;;\n"
                  "    triggers-awaited) printf 'iW ' ;; held) printf 'hi ' ;; esac ;;\n"
                  "  *) case $state in held) printf 'hold ok installed' ;; *) printf 'install ok %s' $state "
                  ";; "
                  "esac ;;\n"
                  "esac\n",
            true);
        // Installing anything is noted, never done.
        for (const char *name : {"apt-get", "sudo", "tee"})
            writeFile(path(QStringLiteral("bin/") + QLatin1String(name)),
                "#!/bin/sh\necho \"" + QByteArray(name) + " $*\" >> '" + log + "'\nexit 1\n", true);
        addProgram(path("build"));
    }

    // The program in a build folder: notes its arguments.
    void addProgram(const QString &build) const
    {
        writeFile(build + "/src/tessarwind",
            "#!/bin/sh\necho \"program $*\" >> '" + QFile::encodeName(path("calls.log")) + "'\n", true);
    }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString applications() const { return path("data/applications"); }
    QStringList calls() const
    {
        const QString text = QString::fromUtf8(readFile(path("calls.log")));
        return text.split(u'\n', Qt::SkipEmptyParts);
    }
    void clearCalls() const { QFile::remove(path("calls.log")); }
    // The build folder as an earlier build left it.
    void markBuilt() const
    {
        for (const char *name : {"CMakeCache.txt", "build.ninja", ".install-deps-checked"})
            writeFile(buildDir + '/' + QLatin1String(name), {});
    }

    // Runs a script of the project; answers its exit code (-1 when it did
    // not end normally) and keeps its output.
    int runScript(const QString &script, const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path("home"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("TESSARWIND_BUILD_DIR", buildDir);
        env.insert("PATH", path("bin") + ':' + env.value("PATH"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(
            "bash", QStringList {QStringLiteral(TESSARWIND_SOURCE_DIR "/scripts/") + script} + arguments);
        if (!process.waitForFinished(60000))
            return -1;
        output = process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private:
    QTemporaryDir m_dir;

public:
    // Where the scripts build (a test may name another), and the last
    // script's output.
    QString buildDir = path("build");
    QByteArray output;
};

} // namespace

class TestRunScripts : public QObject
{
    Q_OBJECT

private slots:
    void runRegistersTheProgramItRuns();
    void runKeepsTheUsersOwnEntry();
    void buildConfiguresOnlyAFolderNotYetConfigured();
    void installDepsTakesUsablePackagesAsInstalled_data();
    void installDepsTakesUsablePackagesAsInstalled();
    void installDepsSaysWhatItWaitsFor();
};

void TestRunScripts::runRegistersTheProgramItRuns()
{
    Sandbox box;
    box.markBuilt();
    // The user's own files in the folder stay as they are.
    QVERIFY(writeFile(box.applications() + "/other.desktop", "[Desktop Entry]\nName=Other\n"));
    QVERIFY(writeFile(box.path("data/applications/mimeapps.list"), "[Default Applications]\n"));

    QCOMPARE(box.runScript("run", {"--flag"}), 0);
    QVERIFY2(box.calls().contains("program --flag"), qPrintable(box.calls().join('\n')));
    const QString entry = QString::fromUtf8(readFile(box.applications() + '/' + kEntryName));
    const QString program = box.path("build/src/tessarwind");
    QVERIFY2(entry.contains("\nExec=" + program + " %u\n"), qPrintable(entry));
    QVERIFY(entry.contains("\nMimeType=x-scheme-handler/tessarwind;\n"));
    // The folder's MIME cache names it for the scheme (where the tool is).
    if (!QStandardPaths::findExecutable("update-desktop-database").isEmpty())
        QVERIFY(readFile(box.applications() + "/mimeinfo.cache")
                    .contains("x-scheme-handler/tessarwind=" + kEntryName.toUtf8()));
    // The icon it names is there without an install: the checkout's logo,
    // by its full path.
    const QRegularExpressionMatch icon = QRegularExpression("\nIcon=([^\n]*)\n").match(entry);
    QVERIFY2(icon.hasMatch(), qPrintable(entry));
    QVERIFY2(QFileInfo(icon.captured(1)).isAbsolute(), qPrintable(icon.captured(1)));
    QCOMPARE(readFile(icon.captured(1)), readFile(TESSARWIND_SOURCE_DIR "/resources/Tessarwind_logo.png"));
    QCOMPARE(readFile(box.applications() + "/other.desktop"), QByteArray("[Desktop Entry]\nName=Other\n"));
    QCOMPARE(readFile(box.applications() + "/mimeapps.list"), QByteArray("[Default Applications]\n"));
    QVERIFY(!QFile::exists(box.path("home/.local/share/applications/") + kEntryName));

    // A run from another build folder updates the entry it wrote, quoting a
    // path with a space.
    box.buildDir = box.path("other build");
    box.addProgram(box.buildDir);
    box.markBuilt();
    QCOMPARE(box.runScript("run"), 0);
    QVERIFY(readFile(box.applications() + '/' + kEntryName)
                .contains("\nExec=\"" + QFile::encodeName(box.buildDir) + "/src/tessarwind\" %u\n"));
}

void TestRunScripts::runKeepsTheUsersOwnEntry()
{
    Sandbox box;
    box.markBuilt();
    const QByteArray own
        = "[Desktop Entry]\nType=Application\nName=Tessarwind\nExec=/opt/tessarwind/bin/tessarwind "
          "%u\nMimeType=x-scheme-handler/tessarwind;\n";
    QVERIFY(writeFile(box.applications() + '/' + kEntryName, own));
    QCOMPARE(box.runScript("run"), 0);
    QCOMPARE(readFile(box.applications() + '/' + kEntryName), own);
    QVERIFY(box.calls().contains("program "));
}

void TestRunScripts::buildConfiguresOnlyAFolderNotYetConfigured()
{
    Sandbox box;
    QFile::remove(box.path("build/src/tessarwind"));
    QCOMPARE(box.runScript("build"), 0);
    QStringList calls = box.calls();
    QVERIFY2(calls.contains("dpkg-query"), qPrintable(calls.join('\n')));
    QCOMPARE(calls.filter(QRegularExpression("^cmake -S ")).size(), 1);
    QCOMPARE(calls.filter(QRegularExpression("^cmake --build ")).size(), 1);

    // Built before: only built again (the build configures itself when a
    // CMakeLists.txt changed), the packages not checked again while dpkg's
    // record of them stays as it was.
    const QDateTime packagesChanged = QFileInfo("/var/lib/dpkg/status").lastModified();
    box.clearCalls();
    QCOMPARE(box.runScript("build"), 0);
    calls = box.calls();
    const QStringList cmake = calls.filter(QRegularExpression("^cmake "));
    QCOMPARE(cmake.size(), 1);
    QVERIFY2(cmake.first().startsWith("cmake --build " + box.path("build") + ' '), qPrintable(cmake.first()));
    if (QFileInfo("/var/lib/dpkg/status").lastModified() == packagesChanged)
        QVERIFY2(!calls.contains("dpkg-query"), qPrintable(calls.join('\n')));
}

void TestRunScripts::installDepsTakesUsablePackagesAsInstalled_data()
{
    QTest::addColumn<QString>("state"); // of one package the build needs

    // Configured, its triggers still to run.
    QTest::addRow("triggers pending") << "triggers-pending";
    QTest::addRow("triggers awaited") << "triggers-awaited";
    QTest::addRow("held at its version") << "held";
}

void TestRunScripts::installDepsTakesUsablePackagesAsInstalled()
{
    QFETCH(QString, state);
    Sandbox box;
    QVERIFY(writeFile(box.path("status/cmake"), state.toUtf8()));
    QCOMPARE(box.runScript("install-deps"), 0);
    const QStringList calls = box.calls();
    QVERIFY2(calls.size() > 1 && calls.count("dpkg-query") == calls.size(), qPrintable(calls.join('\n')));
}

void TestRunScripts::installDepsSaysWhatItWaitsFor()
{
    Sandbox box;
    QVERIFY(writeFile(box.path("status/cmake"), "not-installed"));
    const QByteArray log = QFile::encodeName(box.path("calls.log"));
    // apt waits for dpkg's lock, saying so once a second unless told to be
    // very quiet (-qq), as apt-get does; sudo runs it; the rest only note.
    QVERIFY(writeFile(box.path("bin/apt-get"),
        "#!/bin/sh\necho \"apt-get $*\" >> '" + log
            + "'\n"
              "case \" $* \" in *' install '*) ;; *) exit 0 ;; esac\n"
              "case \" $* \" in *' -qq '*) ;; *)\n"
              "  for i in 1 2 3; do echo 'Waiting for cache lock: Could not get lock "
              "/var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)...'; done ;;\n"
              "esac\n"
              "echo 'Setting up cmake'\n",
        true));
    QVERIFY(
        writeFile(box.path("bin/sudo"), "#!/bin/sh\necho \"sudo $*\" >> '" + log + "'\nexec \"$@\"\n", true));
    for (const char *name : {"tee", "chmod", "rm"})
        QVERIFY(writeFile(box.path(QStringLiteral("bin/") + QLatin1String(name)),
            "#!/bin/sh\necho \"" + QByteArray(name) + " $*\" >> '" + log + "'\n"
                + (qstrcmp(name, "tee") == 0 ? "cat >/dev/null\n" : ""),
            true));

    QCOMPARE(box.runScript("install-deps"), 0);
    const QStringList lines = QString::fromUtf8(box.output).split(u'\n');
    const QStringList waiting = lines.filter(QRegularExpression("waiting|Waiting"));
    QCOMPARE(waiting,
        QStringList {"install-deps: waiting (up to 15 minutes) for dpkg's lock, which another program holds: "
                     "Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 "
                     "(unattended-upgr)..."});
    QVERIFY2(lines.contains("Setting up cmake"), box.output.constData());
}

QTEST_GUILESS_MAIN(TestRunScripts)
#include "tst_runscripts.moc"
