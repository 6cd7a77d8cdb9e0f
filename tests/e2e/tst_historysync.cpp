#include "model/JsonCodec.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"
#include "support/Await.h"
#include "support/StandinBackendFixture.h"
#include "support/StdoutCapture.h"
#include "support/TestDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <memory>

// History recording and synchronisation against the stand-in backend.
class TestHistorySync : public QObject, private StandinBackendFixture
{
    Q_OBJECT

private slots:
    // A failed QVERIFY here stops the test function before it runs.
    void init();
    void cleanup();
    void endUpdateWaitsForASlowInsert();
    void signedOutSendsNothing();
    void refusedLocalEndLeavesTheRowAlone();
    void syncMergesTheUsersFinishedRowsAndResolvedStakes();
    void syncMatchesIdsWhateverTheirCase();
    void aTrialStakeStaysTrialThroughASync();
    void syncSendsWhatTheBackendLacks_data();
    void syncSendsWhatTheBackendLacks();
    void overlappingSyncsSendEachRecordOnce();
    void aSettledStakesAmountReachesItsSessionsRecord();

private:
    void signIn();
    QJsonArray rows(const QString &table) const;
    QJsonArray requests(const QByteArray &method, const QString &path) const;
    // The history writes the backend has been sent so far.
    qsizetype historyWrites() const;
    static QList<SessionHistoryRecord> storedHistory();
    static QList<Stake> storedStakes();
    // A finished 25-minute focus record of the signed-in user.
    SessionHistoryRecord finishedRecord(const QString &id, const QString &status) const;

    // m_stats holds a reference to *m_storage, so cleanup has to destroy it first.
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<StatisticsService> m_stats;
    // Set by signIn and used as the owner of finishedRecord's records. It stays empty in a test
    // that never signs in.
    QString m_userId;
};

void TestHistorySync::init()
{
    QVERIFY(startBackend());
    m_storage = std::make_unique<StorageService>(TestDefaults::standard());
    // m_backend and m_standin come from the fixture and exist only after startBackend succeeds.
    m_stats = std::make_unique<StatisticsService>(*m_backend, *m_storage);
}

void TestHistorySync::cleanup()
{
    // Reverse order of init: the statistics service before the storage it refers to, and both
    // before the backend stops.
    m_stats.reset();
    m_storage.reset();
    stopBackend();
    // Undoes any setNow or advance, so the next test starts on the real clock.
    Clock::reset();
}

void TestHistorySync::signIn()
{
    m_standin->service(
        "POST", "users", QJsonObject {{"email", "focus@example.com"}, {"password", "secret-password"}});
    const auto session
        = awaitValue(m_backend->client().signInWithPassword("focus@example.com", "secret-password"));
    QVERIFY(session.ok());
    m_userId = session.value().user.id;
    // The id arrives in upper case. Tests compare row ids against it after toUpper for that
    // reason.
    QCOMPARE(m_userId, m_userId.toUpper());
    TestDefaults::standard().setString("tessarwind.userId", m_userId);
}

QJsonArray TestHistorySync::rows(const QString &table) const
{
    return m_standin->service("GET", "rows/" + table).json().toArray();
}

QJsonArray TestHistorySync::requests(const QByteArray &method, const QString &path) const
{
    QJsonArray found;
    for (const QJsonValue &entry : m_standin->service("GET", "requests").json()["requests"].toArray()) {
        if (entry["method"].toString().toLatin1() == method && entry["path"].toString() == path)
            found.append(entry);
    }
    return found;
}

qsizetype TestHistorySync::historyWrites() const
{
    // Every insert and every update to the history table counted together.
    return requests("POST", "/rest/v1/session_history").size()
        + requests("PATCH", "/rest/v1/session_history").size();
}

// Read through a fresh StorageService, so the result is what was saved, not anything held in
// memory. An empty list stands for both nothing stored and data that cannot be read.
QList<SessionHistoryRecord> TestHistorySync::storedHistory()
{
    return StorageService(TestDefaults::standard())
        .loadSessionHistory()
        .value_or(QList<SessionHistoryRecord> {});
}

// Decoded from the raw defaults entry. A missing entry or data that cannot be parsed gives an
// empty list.
QList<Stake> TestHistorySync::storedStakes()
{
    const auto data = TestDefaults::standard().data("tessarwind.stakes");
    return data
        ? JsonCodec::listFromJson<Stake>(QJsonDocument::fromJson(*data).array()).value_or(QList<Stake> {})
        : QList<Stake> {};
}

// No end time is set; callers set one where a test needs it.
SessionHistoryRecord TestHistorySync::finishedRecord(const QString &id, const QString &status) const
{
    SessionHistoryRecord record;
    record.id = id;
    record.userId = m_userId;
    record.sessionType = "focus";
    record.startedAt = QDateTime::fromString("2024-05-01T08:00:00Z", Qt::ISODate);
    record.durationMinutes = 25;
    record.status = status;
    return record;
}

void TestHistorySync::endUpdateWaitsForASlowInsert()
{
    signIn();
    // The insert is answered (and applied) only after a delay; an update
    // sent meanwhile would find no row, and the row would stay "active".
    const auto fault = m_standin->service("POST", "faults",
        QJsonObject {
            {"method", "POST"}, {"path", "/rest/v1/session_history"}, {"delay_ms", 600}, {"times", 1}});
    QCOMPARE(fault.status / 100, 2);

    // Dereferenced without a check: creating the record is expected to succeed.
    const QString id = *m_stats->createHistoryRecord("focus", 1, {"Games"}, 0, false);
    // Moves the test clock on, so the end is recorded later than the start.
    Clock::advance(1000);
    m_stats->recordSessionEnd(id, "completed");
    // The local store already shows the end while the remote insert is still waiting.
    QCOMPARE(storedHistory().first().status, QStringLiteral("completed")); // local first, at once
    // Waits up to 20 s for the queued insert and update to finish.
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);

    const QJsonArray table = rows("session_history");
    QCOMPARE(table.size(), 1);
    QCOMPARE(table[0]["id"].toString().toUpper(), id);
    QCOMPARE(table[0]["status"].toString(), QStringLiteral("completed"));
    // The update must have reached the row, since the insert alone leaves no end time.
    QVERIFY(!table[0]["ended_at"].isNull());

    const QJsonArray inserts = requests("POST", "/rest/v1/session_history");
    const QJsonArray updates = requests("PATCH", "/rest/v1/session_history");
    QCOMPARE(inserts.size(), 1);
    QCOMPARE(updates.size(), 1);
    QVERIFY(inserts[0]["seq"].toInteger() < updates[0]["seq"].toInteger());
    QCOMPARE(inserts[0]["status"].toInt(), 201);
    QCOMPARE(updates[0]["status"].toInt() / 100, 2);
}

void TestHistorySync::signedOutSendsNothing()
{
    // Created before anything runs, so every line the service prints is captured.
    StdoutCapture capture;
    const QString id = *m_stats->createHistoryRecord("pomodoro", 100, {}, 0, false);
    m_stats->recordSessionEnd(id, "pomodoro_quit_early");
    // Awaited even though nothing is sent, to show a signed-out sync sends no request.
    awaitValue(m_stats->syncFromBackend());
    QVERIFY(!m_stats->hasPendingRemoteWrites());
    QCOMPARE(storedHistory().first().userId, QStringLiteral("local"));
    QVERIFY(m_standin->service("GET", "requests").json()["requests"].toArray().isEmpty());
    // No message from the statistics service at all, not even a notice that it skipped the sync.
    QVERIFY(!capture.text().contains("StatisticsService"));

    // Signed in, a record of its own goes through the same ordered writes:
    // once it is in, anything queued before it would have reached the
    // backend first.
    signIn();
    // The first record, ended while signed out, must not be sent now. Only this one is inserted.
    const QString later = *m_stats->createHistoryRecord("focus", 25, {}, 0, false);
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    const QJsonArray inserts = requests("POST", "/rest/v1/session_history");
    QCOMPARE(inserts.size(), 1);
    // The body carries the id in lower case; toUpper matches it to the local id.
    QCOMPARE(inserts[0]["body"]["id"].toString().toUpper(), later);
    QVERIFY(requests("PATCH", "/rest/v1/session_history").isEmpty());
}

void TestHistorySync::refusedLocalEndLeavesTheRowAlone()
{
    signIn();
    const QString id = *m_stats->createHistoryRecord("focus", 25, {"Games"}, 0, false);
    m_stats->recordSessionEnd(id, "completed");
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    QCOMPARE(rows("session_history").at(0)["status"].toString(), QStringLiteral("completed"));

    // A late "quit early" (say, from the quit path) is refused locally, and
    // the backend keeps "completed": the next synchronisation agrees.
    m_stats->recordSessionEnd(id, "quit_early");
    // Refused at once: no write waits in the ordered queue, where a later
    // record's insert would follow it.
    QVERIFY(!m_stats->hasPendingRemoteWrites());
    // A later record whose writes run through the same queue. Afterwards there are two inserts and
    // a single update, so the refused end was never sent.
    const QString later = *m_stats->createHistoryRecord("focus", 5, {}, 0, false);
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    QCOMPARE(requests("POST", "/rest/v1/session_history").size(), 2);
    QCOMPARE(requests("PATCH", "/rest/v1/session_history").size(), 1);
    const QJsonArray table = rows("session_history");
    // Looked up by id without regard to case, since the backend stores ids in lower case.
    const auto row = std::find_if(table.begin(), table.end(),
        [&id](const QJsonValue &value) { return value["id"].toString().toUpper() == id; });
    QVERIFY(row != table.end());
    QCOMPARE(row->toObject()["status"].toString(), QStringLiteral("completed"));
    // After the sync the local copy keeps "completed" and both records.
    awaitValue(m_stats->syncFromBackend());
    QCOMPARE(storedHistory().size(), 2);
    QCOMPARE(storedHistory().first().status, QStringLiteral("completed"));
}

void TestHistorySync::syncMergesTheUsersFinishedRowsAndResolvedStakes()
{
    signIn();
    // A record made on this machine, then ended: the backend's copy replaces
    // it whole, its start becoming the moment of the insert (sent without
    // fractions of a second).
    Clock::setNow(QDateTime::fromString("2020-01-01T08:00:00.500Z", Qt::ISODate));
    const QString mine = *m_stats->createHistoryRecord("focus", 30, {"Games"}, 0, false);
    m_stats->recordSessionEnd(mine, "completed");
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    // Back to the real clock for the rest of the test.
    Clock::reset();
    // A record from while signed out: the backend never hears of it.
    SessionHistoryRecord offline;
    // Owned by "local" and prepended, so it is first in the stored history and is never sent.
    offline.id = "0F0F0F0F-0000-4000-8000-000000000001";
    offline.userId = "local";
    offline.sessionType = "focus";
    offline.startedAt = QDateTime::fromString("2024-05-01T08:00:00Z", Qt::ISODate);
    offline.durationMinutes = 10;
    offline.status = "completed";
    QList<SessionHistoryRecord> history = storedHistory();
    history.prepend(offline);
    QVERIFY(m_storage->saveSessionHistory(history));

    // The seeded rows carry the user id in lower case, so the sync must find them whatever the
    // case.
    const QString user = m_userId.toLower();
    const QJsonArray remoteRows {
        QJsonObject {{"id", "0f0f0f0f-0000-4000-8000-0000000000a1"}, {"user_id", user},
            {"session_type", "scheduled"}, {"started_at", "2024-05-02T08:00:00+00:00"},
            {"ended_at", "2024-05-02T09:00:00+00:00"}, {"duration_minutes", 60}, {"status", "quit_early"},
            {"blocklists", QJsonArray {"Shopping"}}, {"stake_amount_cents", 500}},
        // Still running elsewhere: not fetched.
        QJsonObject {{"id", "0f0f0f0f-0000-4000-8000-0000000000a2"}, {"user_id", user},
            {"session_type", "focus"}, {"started_at", "2024-05-03T08:00:00+00:00"}, {"duration_minutes", 60},
            {"status", "active"}},
        // Another user's row: never seen.
        QJsonObject {{"id", "0f0f0f0f-0000-4000-8000-0000000000a3"},
            {"user_id", "99999999-0000-4000-8000-000000000000"}, {"session_type", "focus"},
            {"started_at", "2024-05-03T08:00:00+00:00"}, {"duration_minutes", 60}, {"status", "completed"}}};
    // One row at a time: a bulk insert needs the same columns in every row.
    for (const QJsonValue &row : remoteRows) {
        const auto seeded = m_standin->service("POST", "rows/session_history", row);
        QVERIFY2(seeded.status == 201, seeded.body.constData());
    }
    // Every stake is 700 cents. The returned and forfeited totals below are therefore 700 each.
    const auto stake = [&](const QString &id, const QString &status, const QString &platform) {
        return QJsonObject {{"id", id}, {"user_id", user}, {"amount_cents", 700}, {"status", status},
            {"is_trial", false}, {"platform", platform}};
    };
    // One bulk request works here because all three stakes have the same columns.
    const auto stakesSeeded = m_standin->service("POST", "rows/stakes",
        QJsonArray {stake("0f0f0f0f-0000-4000-8000-0000000000b1", "returned", "mac"),
            stake("0f0f0f0f-0000-4000-8000-0000000000b2", "forfeited", "windows"),
            stake("0f0f0f0f-0000-4000-8000-0000000000b3", "authorized", "mac")});
    QVERIFY2(stakesSeeded.status == 201, stakesSeeded.body.constData());

    StdoutCapture capture;
    // Two syncs in a row both report 2 sessions (this record and the a1 row) and 2 resolved stakes
    // (returned and forfeited), so the numbers count the rows fetched, not the ones new locally.
    awaitValue(m_stats->syncFromBackend());
    awaitValue(m_stats->syncFromBackend());
    QStringList lines = capture.lines();
    // Keeps only the statistics service's own lines out of all the captured output.
    lines.removeIf([](const QString &line) { return !line.startsWith("StatisticsService: "); });
    const QString synced
        = QStringLiteral("StatisticsService: Synced 2 sessions, 2 resolved stakes from Supabase");
    QCOMPARE(lines, (QStringList {synced, synced}));

    history = storedHistory();
    // The order is offline, mine, then a1. The dates are 2024, 2020 and 2024, so the merge keeps
    // the local order and appends the fetched row instead of sorting by start.
    QCOMPARE(history.size(), 3);
    QCOMPARE(history[0], offline);
    QCOMPARE(history[1].id, mine);
    QCOMPARE(history[1].status, QStringLiteral("completed"));
    QCOMPARE(history[1].startedAt, QDateTime::fromString("2020-01-01T08:00:00Z", Qt::ISODate));
    QCOMPARE(history[2].id.toUpper(), QStringLiteral("0F0F0F0F-0000-4000-8000-0000000000A1"));
    QCOMPARE(history[2].status, QStringLiteral("quit_early"));
    // Only the two resolved stakes are stored. The authorized one stays out.
    QCOMPARE(storedStakes().size(), 2);

    // A fresh pair reads only stored data, so the totals come from what the sync saved.
    StorageService storage(TestDefaults::standard());
    StatisticsService figures(*m_backend, storage);
    QCOMPARE(figures.stakesReturnedCents(), 700);
    QCOMPARE(figures.stakesForfeitedCents(), 700);
}

void TestHistorySync::syncMatchesIdsWhateverTheirCase()
{
    signIn();
    // Local copies under upper-case ids; the backend answers in lower case.
    const QString historyId = QStringLiteral("0F0F0F0F-0000-4000-8000-0000000000C1");
    const QString stakeId = QStringLiteral("0F0F0F0F-0000-4000-8000-0000000000C2");
    const SessionHistoryRecord local = finishedRecord(historyId, "completed");
    // Written straight into the defaults, without going through StorageService.
    TestDefaults::standard().setData(
        "tessarwind.sessionHistory", QJsonDocument(JsonCodec::listToJson(QList {local})).toJson());
    Stake stake;
    stake.id = stakeId;
    stake.userId = m_userId;
    stake.amountCents = 700;
    stake.createdAt = local.startedAt;
    TestDefaults::standard().setData(
        "tessarwind.stakes", QJsonDocument(JsonCodec::listToJson(QList {stake})).toJson());

    const auto row = m_standin->service("POST", "rows/session_history",
        QJsonObject {{"id", historyId.toLower()}, {"user_id", m_userId}, {"session_type", "focus"},
            {"started_at", "2024-05-01T08:00:01+00:00"}, {"duration_minutes", 25}, {"status", "completed"}});
    QVERIFY2(row.status == 201, row.body.constData());
    const auto stakeRow = m_standin->service("POST", "rows/stakes",
        QJsonObject {{"id", stakeId}, {"user_id", m_userId}, {"amount_cents", 700}, {"status", "returned"},
            {"is_trial", false}, {"platform", "mac"}});
    QVERIFY2(stakeRow.status == 201, stakeRow.body.constData());
    QCOMPARE(rows("stakes").first()["id"].toString(), stakeId.toLower());

    awaitValue(m_stats->syncFromBackend());
    const QList<SessionHistoryRecord> history = storedHistory();
    QCOMPARE(history.size(), 1);
    // The local upper-case id is kept, while the start takes the row's 08:00:01 in place of the
    // record's 08:00:00.
    QCOMPARE(history.first().id, historyId);
    QCOMPARE(history.first().startedAt, QDateTime::fromString("2024-05-01T08:00:01Z", Qt::ISODate));
    const QList<Stake> stakes = storedStakes();
    QCOMPARE(stakes.size(), 1);
    QCOMPARE(stakes.first().id, stakeId);
    // The stake takes its status from the backend row.
    QCOMPARE(stakes.first().status, StakeStatus::Returned);
}

void TestHistorySync::aTrialStakeStaysTrialThroughASync()
{
    signIn();
    // Recorded here: the row carries the flag and reads it back.
    const QString recorded = *m_stats->createHistoryRecord("focus", 25, {"Games"}, 500, true);
    m_stats->recordSessionEnd(recorded, "quit_early");
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    const QJsonArray inserts = requests("POST", "/rest/v1/session_history");
    QCOMPARE(inserts.size(), 1);
    QCOMPARE(inserts[0]["body"]["stake_is_trial"], QJsonValue(true));

    // A row from before the insert carried it: the backend's default.
    const QString older = QStringLiteral("0F0F0F0F-0000-4000-8000-0000000000D1");
    SessionHistoryRecord local = finishedRecord(older, "quit_early");
    local.stakeAmountCents = 500;
    local.stakeIsTrial = true;
    QList<SessionHistoryRecord> history = storedHistory();
    history.append(local);
    QVERIFY(m_storage->saveSessionHistory(history));
    // Seeded without stake_is_trial. After the sync the local record stays a trial stake, so the
    // row's missing flag does not overwrite it.
    const auto row = m_standin->service("POST", "rows/session_history",
        QJsonObject {{"id", older.toLower()}, {"user_id", m_userId}, {"session_type", "focus"},
            {"started_at", "2024-05-01T08:00:01+00:00"}, {"duration_minutes", 25}, {"status", "quit_early"},
            {"stake_amount_cents", 500}});
    QVERIFY2(row.status == 201, row.body.constData());

    awaitValue(m_stats->syncFromBackend());
    history = storedHistory();
    QCOMPARE(history.size(), 2);
    // Both records, the one sent from here and the one seeded on the backend.
    for (const SessionHistoryRecord &record : history) {
        QCOMPARE(record.status, QStringLiteral("quit_early"));
        QVERIFY2(record.stakeIsTrial, qPrintable(record.id));
    }
}

void TestHistorySync::syncSendsWhatTheBackendLacks_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("remoteStatus"); // empty: no row
    QTest::addColumn<QString>("remoteStart"); // the row's start (its insert's moment)
    QTest::addColumn<QString>("remoteEnd"); // empty: none
    QTest::addColumn<QString>("remoteAfter"); // empty: no row
    QTest::addColumn<QString>("localAfter");

    // The record ran from 08:00:00.250 to 08:10:00.250.
    const QString soonAfterStart = QStringLiteral("2024-05-01T08:00:01+00:00");
    const QString afterEnd = QStringLiteral("2024-05-01T08:10:05+00:00");
    // The insert was cut short: the row comes with the record's own times.
    QTest::addRow("no row") << "me"
                            << ""
                            << ""
                            << ""
                            << "quit_early"
                            << "quit_early";
    // The end update was cut short.
    QTest::addRow("row still active") << "me"
                                      << "active" << soonAfterStart << ""
                                      << "quit_early"
                                      << "quit_early";
    // The insert went out so late that the row starts after the record's end.
    QTest::addRow("row still active, inserted after the end") << "me"
                                                              << "active" << afterEnd << ""
                                                              << "quit_early"
                                                              << "quit_early";
    // Finished on the backend: it stands, and the local copy follows it.
    QTest::addRow("row finished otherwise") << "me"
                                            << "completed" << soonAfterStart << "2024-05-01T08:25:01+00:00"
                                            << "completed"
                                            << "completed";
    // A row that ends before it starts (repaired so before): the local copy
    // keeps its own times.
    QTest::addRow("row finished before its start") << "me"
                                                   << "quit_early" << afterEnd << "2024-05-01T08:10:00.250Z"
                                                   << "quit_early"
                                                   << "quit_early";
    // Never the backend's business.
    QTest::addRow("record from while signed out") << "local"
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << "quit_early";
    // Like the signed-out row: a record owned by another user is neither sent nor changed.
    QTest::addRow("another account's record") << "99999999-0000-4000-8000-000000000000"
                                              << ""
                                              << ""
                                              << ""
                                              << ""
                                              << "quit_early";
}

void TestHistorySync::syncSendsWhatTheBackendLacks()
{
    QFETCH(QString, owner);
    QFETCH(QString, remoteStatus);
    QFETCH(QString, remoteStart);
    QFETCH(QString, remoteEnd);
    QFETCH(QString, remoteAfter);
    QFETCH(QString, localAfter);
    signIn();
    const QString id = QStringLiteral("0F0F0F0F-0000-4000-8000-0000000000E1");
    SessionHistoryRecord local = finishedRecord(id, "quit_early");
    // "me" stands for the signed-in user; any other owner is used as written.
    local.userId = owner == QLatin1String("me") ? m_userId : owner;
    local.startedAt = QDateTime::fromString("2024-05-01T08:00:00.250Z", Qt::ISODate);
    // Ends 600 seconds after its start, at 08:10:00.250.
    local.endedAt = local.startedAt.addSecs(600);
    local.blocklists = {"Games"};
    local.stakeAmountCents = 300;
    local.stakeIsTrial = true;
    TestDefaults::standard().setData(
        "tessarwind.sessionHistory", QJsonDocument(JsonCodec::listToJson(QList {local})).toJson());
    if (!remoteStatus.isEmpty()) {
        // The row is always the signed-in user's. The rows for other owners have no remote status,
        // so none is seeded for them.
        QJsonObject row {{"id", id}, {"user_id", m_userId}, {"session_type", "focus"},
            {"started_at", remoteStart}, {"duration_minutes", 25}, {"status", remoteStatus}};
        if (!remoteEnd.isEmpty())
            row.insert("ended_at", remoteEnd);
        const auto seeded = m_standin->service("POST", "rows/session_history", row);
        QVERIFY2(seeded.status == 201, seeded.body.constData());
    }

    // The sync queues its repairs, and the wait lets them reach the backend.
    awaitValue(m_stats->syncFromBackend());
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    const QJsonArray table = rows("session_history");
    // No row and no history write at all for records the user does not own.
    if (remoteAfter.isEmpty()) {
        QVERIFY(table.isEmpty());
        QCOMPARE(historyWrites(), 0);
    } else {
        QCOMPARE(table.size(), 1);
        QCOMPARE(table[0]["status"].toString(), remoteAfter);
    }
    // A row the sync wrote carries the record's own times.
    if ((remoteStatus.isEmpty() || remoteStatus == QLatin1String("active")) && !remoteAfter.isEmpty()) {
        QCOMPARE(SupabaseService::parseDate(table[0]["started_at"].toString()), local.startedAt);
        QCOMPARE(SupabaseService::parseDate(table[0]["ended_at"].toString()), local.endedAt);
    }
    // Only a fresh insert carries the stake columns; a repaired row keeps the ones it had.
    if (remoteStatus.isEmpty() && !remoteAfter.isEmpty()) {
        QCOMPARE(table[0]["stake_amount_cents"].toInt(), 300);
        QCOMPARE(table[0]["stake_is_trial"], QJsonValue(true));
    }

    // The next synchronisation finds nothing left to send and keeps the
    // record as the backend now holds it.
    const qsizetype writes = historyWrites();
    awaitValue(m_stats->syncFromBackend());
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    // The second sync writes nothing new.
    QCOMPARE(historyWrites(), writes);
    const QList<SessionHistoryRecord> history = storedHistory();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().status, localAfter);
    // True for "row finished before its start": 08:10:00.250 comes before 08:10:05, so the local
    // record keeps its own times instead of the row's.
    const bool rowEndsFirst = !remoteEnd.isEmpty()
        && SupabaseService::parseDate(remoteEnd) < SupabaseService::parseDate(remoteStart);
    if (remoteStatus.isEmpty() || remoteStatus == QLatin1String("active") || rowEndsFirst) {
        QCOMPARE(history.first().startedAt, local.startedAt);
        QCOMPARE(history.first().endedAt, local.endedAt);
    }
    // Whichever source wins, the stored record never ends before it starts.
    QVERIFY(history.first().endedAt >= history.first().startedAt);
}

void TestHistorySync::overlappingSyncsSendEachRecordOnce()
{
    signIn();
    QList<SessionHistoryRecord> history;
    // Three records with ids ending 200, 201 and 202.
    for (int i = 0; i < 3; ++i)
        history.append(
            finishedRecord(QStringLiteral("0F0F0F0F-0000-4000-8000-00000000020%1").arg(i), "completed"));
    QVERIFY(m_storage->saveSessionHistory(history));
    // The first repair is answered late: the second sync finds every record
    // still lacking.
    const auto fault = m_standin->service("POST", "faults",
        QJsonObject {
            {"method", "POST"}, {"path", "/rest/v1/session_history"}, {"delay_ms", 600}, {"times", 1}});
    QCOMPARE(fault.status / 100, 2);

    // Both syncs start before either has finished, while the first insert is still being held
    // back.
    const Future<Nothing> first = m_stats->syncFromBackend();
    const Future<Nothing> second = m_stats->syncFromBackend();
    awaitValue(first);
    awaitValue(second);
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    QCOMPARE(rows("session_history").size(), 3);
    // One insert and one update for each record, although both syncs found all three lacking.
    QCOMPARE(requests("POST", "/rest/v1/session_history").size(), 3);
    QCOMPARE(requests("PATCH", "/rest/v1/session_history").size(), 3);

    // Answered: a later sync finds nothing lacking and sends nothing.
    awaitValue(m_stats->syncFromBackend());
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    // Three inserts plus three updates; the last sync added none.
    QCOMPARE(historyWrites(), 6);
}

// A record whose session ended and settles a stake takes the amount the
// backend's settled row shows (another device's edit changed it while the
// session ran). A write of that amount that failed goes out again once the
// next synchronisation brought the row's old amount back, and the record is
// followed until its row shows the settled amount.
void TestHistorySync::aSettledStakesAmountReachesItsSessionsRecord()
{
    signIn();
    // A stake of 2000 cents, which the backend's settled row will change to 1000.
    const QString id = *m_stats->createHistoryRecord("focus", 25, {"Games"}, 2000, false);
    m_stats->recordSessionEnd(id, "quit_early");
    QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    const QString stakeId = QStringLiteral("0F0F0F0F-0000-4000-8000-0000000000D1");
    // Ties the record to the stake, so later syncs watch that stake's settlement.
    m_stats->followSettlement(id, stakeId);
    const auto seeded = m_standin->service("POST", "rows/stakes",
        QJsonObject {{"id", stakeId.toLower()}, {"user_id", m_userId}, {"amount_cents", 1000},
            {"status", "forfeited"}, {"is_trial", false}, {"platform", "mac"}});
    QVERIFY2(seeded.status == 201, seeded.body.constData());
    // The next update to the history table is answered 503, once.
    const auto fault = m_standin->service("POST", "faults",
        QJsonObject {
            {"method", "PATCH"}, {"path", "/rest/v1/session_history"}, {"status", 503}, {"times", 1}});
    QCOMPARE(fault.status / 100, 2);
    const auto rowAmount = [this] { return rows("session_history").at(0)["stake_amount_cents"].toInteger(); };
    const auto sync = [this] {
        awaitValue(m_stats->syncFromBackend());
        QTRY_VERIFY_WITH_TIMEOUT(!m_stats->hasPendingRemoteWrites(), 20000);
    };
    // True while any settling stake is still being followed.
    const auto followed
        = [this] { return !m_storage->loadSettlingStakes().value_or(QList<SettlingStake>()).isEmpty(); };

    // First sync: the local record takes 1000 at once, but its update gets the 503, so the row
    // still shows 2000 and the stake is still followed.
    sync();
    QCOMPARE(storedHistory().first().stakeAmountCents, 1000);
    QCOMPARE(rowAmount(), 2000);
    QVERIFY(followed());

    // Second sync: the row's old 2000 comes back, so the 1000 is sent again and reaches the row.
    // The record is still followed until a sync sees that.
    sync();
    QCOMPARE(storedHistory().first().stakeAmountCents, 1000);
    QCOMPARE(rowAmount(), 1000);
    QVERIFY(followed());

    // Third sync: the row already shows 1000, so nothing is sent and following ends.
    sync();
    QCOMPARE(storedHistory().first().stakeAmountCents, 1000);
    QVERIFY(!followed());
    // The end, the failed write and the one sent again; nothing after.
    QCOMPARE(requests("PATCH", "/rest/v1/session_history").size(), 3);
}

// Runs without a GUI application; the event loop still drives the network requests and the QTRY
// waits.
QTEST_GUILESS_MAIN(TestHistorySync)
#include "tst_historysync.moc"
