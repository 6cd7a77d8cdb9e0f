// The program's command line, as a user or the browser gives it: usage and
// the version are answered without starting the program, anything but a
// tessarwind: link is refused, and a link starts it as before.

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

    const QString usage = QStringLiteral("^Usage: \\S*tessarwind \\[options\\] \\[link...\\]\\n");
    QTest::addRow("--help") << QStringList {"--help"} << 0 << usage << "^$";
    QTest::addRow("-h") << QStringList {"-h"} << 0 << usage << "^$";
    QTest::addRow("--help beside a link")
        << QStringList {"tessarwind://auth-callback", "--help"} << 0 << usage << "^$";
    QTest::addRow("--version") << QStringList {"--version"} << 0 << "^tessarwind \\d+\\.\\d+\\S*\\n$"
                               << "^$";
    QTest::addRow("unknown long option")
        << QStringList {"--frobnicate"} << 2 << "^$"
        << "^tessarwind: Unknown option 'frobnicate'\\.\\nTry 'tessarwind --help'";
    QTest::addRow("unknown short option") << QStringList {"-z"} << 2 << "^$"
                                          << "^tessarwind: Unknown option 'z'\\.\\n";
    QTest::addRow("not a link") << QStringList {"example.com"} << 2 << "^$"
                                << "^tessarwind: not a tessarwind: link: example\\.com\\n";
    QTest::addRow("a link") << QStringList {"tessarwind://auth-callback#error=access_denied"} << -1
                            << "TessarwindProxy: "
                            << "";
    QTest::addRow("no argument") << QStringList() << -1 << "TessarwindProxy: "
                                 << "";
}

void TestCommandLine::answersBeforeTheProgramStarts()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    TempHome home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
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
