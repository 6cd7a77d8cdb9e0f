// The program's command line, as a user or the browser gives it: usage and
// the version are answered without starting the program, also where no
// display can be reached, anything but a tessarwind: link is refused, and a
// link starts it as before.

#include "support/TempHome.h"
#include "support/WholeProgram.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answersBeforeTheProgramStarts_data();
    void answersBeforeTheProgramStarts();
};

void TestCommandLine::answersBeforeTheProgramStarts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode"); // -1: the program runs
    QTest::addColumn<QString>("out"); // a pattern of standard output
    QTest::addColumn<QString>("err"); // a pattern of standard error
    // DISPLAY names a display that cannot be reached, and no platform is
    // chosen: the application object could not be made.
    QTest::addColumn<bool>("unreachableDisplay");

    const QString usage = QStringLiteral("^Usage: \\S*tessarwind \\[options\\] \\[link...\\]\\n");
    const QString version = QStringLiteral("^tessarwind \\d+\\.\\d+\\S*\\n$");
    QTest::addRow("--help") << QStringList {"--help"} << 0 << usage << "^$" << false;
    QTest::addRow("-h") << QStringList {"-h"} << 0 << usage << "^$" << false;
    QTest::addRow("--help beside a link")
        << QStringList {"tessarwind://auth-callback", "--help"} << 0 << usage << "^$" << false;
    QTest::addRow("--version") << QStringList {"--version"} << 0 << version << "^$" << false;
    QTest::addRow("unknown long option")
        << QStringList {"--frobnicate"} << 2 << "^$"
        << "^tessarwind: Unknown option 'frobnicate'\\.\\nTry 'tessarwind --help'" << false;
    QTest::addRow("unknown short option") << QStringList {"-z"} << 2 << "^$"
                                          << "^tessarwind: Unknown option 'z'\\.\\n"
                                          << false;
    QTest::addRow("not a link") << QStringList {"example.com"} << 2 << "^$"
                                << "^tessarwind: not a tessarwind: link: example\\.com\\n"
                                << false;
    QTest::addRow("a link") << QStringList {"tessarwind://auth-callback#error=access_denied"} << -1
                            << "TessarwindProxy: "
                            << "" << false;
    QTest::addRow("no argument") << QStringList() << -1 << "TessarwindProxy: "
                                 << "" << false;

    QTest::addRow("--help, no display") << QStringList {"--help"} << 0 << usage << "^$" << true;
    QTest::addRow("-h, no display") << QStringList {"-h"} << 0 << usage << "^$" << true;
    QTest::addRow("--version, no display") << QStringList {"--version"} << 0 << version << "^$" << true;
    QTest::addRow("-v, no display") << QStringList {"-v"} << 0 << version << "^$" << true;
    QTest::addRow("unknown option, no display") << QStringList {"--frobnicate"} << 2 << "^$"
                                                << "^tessarwind: Unknown option 'frobnicate'\\.\\n"
                                                << true;
    QTest::addRow("not a link, no display") << QStringList {"example.com"} << 2 << "^$"
                                            << "^tessarwind: not a tessarwind: link: example\\.com\\n"
                                            << true;
    // Qt's own options are the application object's, not refused.
    QTest::addRow("--help beside a Qt option, no display")
        << QStringList {"-platform", "xcb", "--help"} << 0 << usage << "^$" << true;
    QTest::addRow("a Qt option") << QStringList {"-platform", "offscreen"} << -1 << "TessarwindProxy: "
                                 << "" << false;
}

void TestCommandLine::answersBeforeTheProgramStarts()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, unreachableDisplay);

    TempHome home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (unreachableDisplay) {
        // No X server listens on this display's socket.
        const QString display = QStringLiteral(":7391");
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X7391")));
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.insert("DISPLAY", display);
    }
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("TESSARWIND_AUTH_STORE", "file");
    env.insert("TESSARWIND_BACKEND_URL", "http://127.0.0.1:9");
    program.setProcessEnvironment(env);
    program.start(buildTreeProgram(), arguments);
    QVERIFY(program.waitForStarted());

    if (exitCode >= 0) {
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QString printed = QString::fromUtf8(program.readAllStandardOutput());
        const QString said = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(QRegularExpression(out).match(printed).hasMatch(), qPrintable(printed));
        QVERIFY2(QRegularExpression(err).match(said).hasMatch(), qPrintable(said));
        // Nothing of the program was made: not even its folder.
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral(".tessarwind"))));
        return;
    }
    // The program runs: its proxy says so (listening, or why not).
    QByteArray printed;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     printed += program.readAllStandardOutput();
                     return printed.contains(out.toUtf8()) || program.state() == QProcess::NotRunning;
                 },
                 60000),
        printed.constData());
    QVERIFY2(program.state() == QProcess::Running, printed.constData());
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
