// A quit signal (log-out, shut-down, Ctrl-C) at any moment of the start-up,
// as the program starts up: the program ends as a quit, its running session
// ended as quit early and the user's proxy settings put back, whether or not
// an event loop ran yet, the force-quit notice open included.

#include "app/QuitSignals.h"
#include "app/TessarwindApp.h"
#include "app/TessarwindAppDelegate.h"
#include "blocking/BlockingService.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "support/AppFixture.h"
#include "support/StandinTools.h"
#include "support/TestDefaults.h"
#include "support/WholeProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace {

const QString kWifi = QStringLiteral("Wi-Fi");
const StandinTools::Proxy kUsersProxy {true, "10.0.0.1", 3128};

enum class Step
{
    BeforeTheProgramIsBuilt,
    ProgramBuilt,
    ForceQuitNoticeOpen,
    StartUpDone,
    MainLoopRunning,
};

} // namespace

Q_DECLARE_METATYPE(Step)

class TestStartUpQuit : public QObject
{
    Q_OBJECT

private slots:
    void quitSignalDuringStartUpEndsTheProgram_data();
    void quitSignalDuringStartUpEndsTheProgram();
};

void TestStartUpQuit::quitSignalDuringStartUpEndsTheProgram_data()
{
    QTest::addColumn<Step>("step"); // when the signal comes
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("notice"); // the last run was force-quit: a notice at launch

    QTest::newRow("before the program is built") << Step::BeforeTheProgramIsBuilt << SIGHUP << false;
    // Read inside the notice's own event loop.
    QTest::newRow("before the program is built, notice at launch")
        << Step::BeforeTheProgramIsBuilt << SIGINT << true;
    QTest::newRow("program built") << Step::ProgramBuilt << SIGTERM << false;
    QTest::newRow("force-quit notice open") << Step::ForceQuitNoticeOpen << SIGHUP << true;
    QTest::newRow("start-up done") << Step::StartUpDone << SIGINT << false;
    QTest::newRow("main loop running") << Step::MainLoopRunning << SIGTERM << false;
}

void TestStartUpQuit::quitSignalDuringStartUpEndsTheProgram()
{
    QFETCH(Step, step);
    QFETCH(int, signalNumber);
    QFETCH(bool, notice);

    AppFixture f;
    f.tools().setServices({kWifi});
    f.tools().setWebProxy(kWifi, kUsersProxy);
    f.tools().setSecureWebProxy(kWifi, kUsersProxy);
    const QString historyId = seedRunningSession();
    const auto quitAt = [&](Step now) {
        if (now == step)
            QVERIFY(::raise(signalNumber) == 0);
    };

    // As main() starts the program.
    QuitSignals quitSignals;
    quitAt(Step::BeforeTheProgramIsBuilt);
    f.buildApp();
    // A launch after the first: the one-time clean-up of old history is done.
    f.app().storage().defaults().setBool(StorageService::Keys::didCleanupGhostHistory, true);
    if (notice) {
        QVERIFY(QDir().mkpath(QFileInfo(f.app().blocking().dirtyFlagPath()).absolutePath()));
        QFile flag(f.app().blocking().dirtyFlagPath());
        QVERIFY(flag.open(QIODevice::WriteOnly));
    }
    // The notice waits, as a message box does, until it is answered or
    // closed; nobody answers it here.
    bool noticeClosed = false;
    f.whileNextAlertOpen([&] {
        quitAt(Step::ForceQuitNoticeOpen);
        QEventLoop modal;
        connect(&f.app().alerts(), &AlertPresenter::dismissRequested, &modal, [&] {
            noticeClosed = true;
            modal.quit();
        });
        QTimer::singleShot(15000, &modal, &QEventLoop::quit);
        modal.exec();
    });
    f.app().delegate().quitOnSignals(quitSignals);
    quitAt(Step::ProgramBuilt);
    f.startApp();
    quitAt(Step::StartUpDone);
    QTimer::singleShot(0, &f.app(), [&] { quitAt(Step::MainLoopRunning); });
    int exitCode = 0;
    if (f.app().delegate().finishStartUp()) {
        QTimer giveUp;
        giveUp.setSingleShot(true);
        connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        giveUp.start(30000);
        exitCode = QCoreApplication::exec();
    }

    QCOMPARE(exitCode, 0);
    QVERIFY(f.app().delegate().isQuitting());
    if (notice) {
        QCOMPARE(f.shownAlerts().size(), 1);
        QVERIFY(noticeClosed);
    }
    QVERIFY(f.app().delegate().didCleanupProxy());
    QTRY_COMPARE_WITH_TIMEOUT(f.tools().webProxy(kWifi), kUsersProxy, 20000);
    QCOMPARE(f.tools().secureWebProxy(kWifi), kUsersProxy);
    QVERIFY(!QFile::exists(f.app().blocking().dirtyFlagPath()));
    const auto history = f.app().storage().loadSessionHistory().value_or(QList<SessionHistoryRecord>());
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().id, historyId);
    QCOMPARE(history.first().status, QStringLiteral("quit_early"));
    QCOMPARE(f.app().storage().loadActiveSessions().value_or(QList<FocusSession>()), QList<FocusSession>());
}

QTEST_GUILESS_MAIN(TestStartUpQuit)
#include "tst_startupquit.moc"
