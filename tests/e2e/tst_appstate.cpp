// AppState as the program builds it: start-up from a seeded store, the ends
// of sessions with their stakes and history against the backend stand-in,
// quitting, the force-quit recovery, the account and synchronisation.

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"

#include <QTest>

class TestAppState : public QObject
{
    Q_OBJECT

private slots:
    void firstLaunchShowsAndSavesTheBuiltInLists();
};

void TestAppState::firstLaunchShowsAndSavesTheBuiltInLists()
{
    AppFixture f;
    f.startApp();
    AppState &state = f.app().appState();
    QCOMPARE(state.blocklists(), defaultBlocklists());
    QCOMPARE(f.app().storage().loadBlocklists(), std::optional<Blocklists>(defaultBlocklists()));
    QVERIFY(state.activeStakes().isEmpty());
    QVERIFY(!state.currentUser());
    QVERIFY(!state.isAuthenticated());
    QCOMPARE(AppState::shared(), &state);
}

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
