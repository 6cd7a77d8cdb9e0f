/*
 * Tests StatisticsService as it records session history locally, writes it to a SupabaseService
 * aimed at a FakeHttpServer, and merges what that backend sends back. init builds everything fresh
 * for each test: a temporary home, reset defaults, a fixed clock, and a server handler that serves
 * the two GET fetches from the m_ fields, acknowledges inserts with their id and accepts every
 * PATCH. The helpers read and write the stored JSON straight through TestDefaults, so a test can
 * set up or inspect the stored state without going through the service. The tests sign in and out
 * by setting the "tessarwind.userId" default, and they read only the StatisticsService lines of
 * the captured output.
 */
#include "model/JsonCodec.h"
#include "model/StorageService.h"
#include "platform/AuthSessionStore.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"
#include "support/Await.h"
#include "support/FakeHttpServer.h"
#include "support/RefusingStore.h"
#include "support/StdoutCapture.h"
#include "support/TempHome.h"
#include "support/TestDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

// History recording and the synchronisation against a scripted backend.
class TestHistoryRecording : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void signedOutStaysLocal();
    void signedInSendsInsertThenUpdate();
    void aRecordTheStoreRefusesIsNotRecorded();
    void endIsSentOnlyWhenTheLocalRecordChanged_data();
    void endIsSentOnlyWhenTheLocalRecordChanged();
    void syncReplacesByIdAndAppends();
    void syncFailures_data();
    void syncFailures();

private:
    static QList<SessionHistoryRecord> storedHistory();
    static QList<Stake> storedStakes();
    static void storeHistory(const QList<SessionHistoryRecord> &records);
    static void storeStakes(const QList<Stake> &stakes);
    static QStringList serviceLines(StdoutCapture &capture);
    QList<FakeHttpServer::Request> requestsTo(const QByteArray &path) const;

    // Created first in init and released last in cleanup, so every store and service lives and
    // dies inside the temporary home.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<SupabaseService> m_backend;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<StatisticsService> m_stats;
    // What the scripted backend answers to the two fetches.
    QJsonArray m_historyRows;
    QByteArray m_historyBody; // when set, sent instead of the rows
    QJsonArray m_stakeRows;
    QByteArray m_stakeBody; // the same
    // Status codes of the two GET replies; syncFailures sets one of them to 500.
    int m_historyStatus = 200;
    int m_stakeStatus = 200;
};

// The user both sides agree on: written into local records and backend rows, and stored as
// "tessarwind.userId" to sign in.
static const QString kUser = QStringLiteral("5A1B2C3D-0000-4000-8000-0000000000AA");

void TestHistoryRecording::init()
{
    m_home = std::make_unique<TempHome>();
    TestDefaults::reset();
    // With the clock fixed, a new record's start can be compared exactly with Clock::now().
    Clock::setNow(QDateTime::fromString("2024-05-10T12:00:00Z", Qt::ISODate));
    m_historyRows = {};
    m_historyBody.clear();
    m_stakeRows = {};
    m_stakeBody.clear();
    m_historyStatus = m_stakeStatus = 200;
    m_server = std::make_unique<FakeHttpServer>();
    // The handler captures this, so it reads the fields as they stand at each request; tests fill
    // the rows after init has run.
    m_server->setHandler([this](const FakeHttpServer::Request &request) -> FakeHttpServer::Reply {
        const QByteArray path = request.path();
        if (request.method == "GET" && path == "/rest/v1/session_history")
            return {m_historyStatus,
                m_historyBody.isEmpty() ? QJsonDocument(m_historyRows).toJson() : m_historyBody};
        if (request.method == "GET" && path == "/rest/v1/stakes")
            return {m_stakeStatus, m_stakeBody.isEmpty() ? QJsonDocument(m_stakeRows).toJson() : m_stakeBody};
        if (request.method == "POST" && path == "/rest/v1/session_history") {
            const QJsonObject row = QJsonDocument::fromJson(request.body).object();
            // An insert is answered with a one-element array holding only the id of the posted
            // row.
            return {201, QJsonDocument(QJsonArray {QJsonObject {{"id", row.value("id")}}}).toJson()};
        }
        // Every PATCH, whatever its path, is accepted with an empty 204.
        if (request.method == "PATCH")
            return {204, QByteArray()};
        return {404, "{}"};
    });
    BackendSettings settings;
    settings.projectUrl = m_server->url();
    settings.publishableKey = QStringLiteral("sb_publishable_TestKey");
    m_backend = std::make_unique<SupabaseService>(settings, std::make_unique<MemoryAuthSessionStore>());
    m_storage = std::make_unique<StorageService>(TestDefaults::standard());
    // The statistics service is built on the backend and the storage, so cleanup releases it
    // before either of them.
    m_stats = std::make_unique<StatisticsService>(*m_backend, *m_storage);
}

void TestHistoryRecording::cleanup()
{
    // Released in the reverse of init's order, with the home removed last, after everything that
    // could write into it is gone.
    m_stats.reset();
    m_storage.reset();
    m_backend.reset();
    m_server.reset();
    Clock::reset();
    TestDefaults::reset();
    m_home.reset();
}

QList<SessionHistoryRecord> TestHistoryRecording::storedHistory()
{
    // A separate StorageService reads what was actually written to the defaults; a failed load
    // counts as an empty history.
    return StorageService(TestDefaults::standard())
        .loadSessionHistory()
        .value_or(QList<SessionHistoryRecord> {});
}

QList<Stake> TestHistoryRecording::storedStakes()
{
    // A missing key and an unreadable list both give an empty list, so "no stakes" covers both.
    const auto data = TestDefaults::standard().data("tessarwind.stakes");
    return data
        ? JsonCodec::listFromJson<Stake>(QJsonDocument::fromJson(*data).array()).value_or(QList<Stake> {})
        : QList<Stake> {};
}

void TestHistoryRecording::storeHistory(const QList<SessionHistoryRecord> &records)
{
    // Writes straight to the key, bypassing m_storage, as if an earlier run had left these
    // records.
    TestDefaults::standard().setData(
        "tessarwind.sessionHistory", QJsonDocument(JsonCodec::listToJson(records)).toJson());
}

void TestHistoryRecording::storeStakes(const QList<Stake> &stakes)
{
    TestDefaults::standard().setData(
        "tessarwind.stakes", QJsonDocument(JsonCodec::listToJson(stakes)).toJson());
}

QStringList TestHistoryRecording::serviceLines(StdoutCapture &capture)
{
    QStringList lines = capture.lines();
    // Only this service's lines are kept, so output from other classes cannot change the counts a
    // test compares.
    lines.removeIf([](const QString &line) { return !line.startsWith("StatisticsService: "); });
    return lines;
}

QList<FakeHttpServer::Request> TestHistoryRecording::requestsTo(const QByteArray &path) const
{
    QList<FakeHttpServer::Request> found;
    for (const auto &request : m_server->requests()) {
        // path() leaves out the query, so a PATCH addressed with "id=eq.…" still counts as a
        // request to the table.
        if (request.path() == path)
            found.append(request);
    }
    return found;
}

namespace {
// Differs from historyRow in type, duration, blocklists and stake, so a test can tell whose values
// survived a merge.
SessionHistoryRecord localRecord(const QString &id, const QString &status, const QString &startedAt)
{
    SessionHistoryRecord r;
    r.id = id;
    r.userId = kUser;
    r.sessionType = "focus";
    r.startedAt = QDateTime::fromString(startedAt, Qt::ISODate);
    r.durationMinutes = 25;
    r.status = status;
    r.blocklists = {"Games"};
    return r;
}

QJsonObject historyRow(const QString &id, const QString &status, const QString &startedAt)
{
    return {{"id", id}, {"user_id", kUser}, {"session_type", "pomodoro"}, {"started_at", startedAt},
        {"ended_at", "2024-05-09T10:00:00+00:00"}, {"duration_minutes", 50}, {"status", status},
        {"blocklists", QJsonArray {"Shopping"}}, {"stake_amount_cents", 500}, {"stake_is_trial", true}};
}

// 300 cents here against 700 in stakeRow, so a stake replaced by the backend shows the backend's
// amount.
Stake localStake(const QString &id, StakeStatus status)
{
    Stake s;
    s.id = id;
    s.userId = kUser;
    s.amountCents = 300;
    s.status = status;
    s.createdAt = QDateTime::fromString("2024-05-01T09:00:00Z", Qt::ISODate);
    return s;
}

QJsonObject stakeRow(const QString &id, const QString &status)
{
    return {{"id", id}, {"user_id", kUser}, {"payment_intent_id", "pi_1"}, {"amount_cents", 700},
        {"status", status}, {"is_trial", false}, {"platform", "mac"},
        {"created_at", "2024-05-01T09:00:00+00:00"}, {"resolved_at", "2024-05-02T09:00:00+00:00"}};
}
} // namespace

void TestHistoryRecording::signedOutStaysLocal()
{
    StdoutCapture capture;
    // After init no user id is stored, so this is the signed-out case; the id is an upper-case
    // 36-character UUID.
    const QString id = *m_stats->createHistoryRecord("focus", 90, {"Games", "Social Media"}, 500, true);
    QCOMPARE(id, id.toUpper());
    QCOMPARE(id.size(), 36);

    QList<SessionHistoryRecord> history = storedHistory();
    QCOMPARE(history.size(), 1);
    const SessionHistoryRecord &record = history.first();
    QCOMPARE(record.id, id);
    QCOMPARE(record.userId, QStringLiteral("local"));
    QCOMPARE(record.sessionType, QStringLiteral("focus"));
    QCOMPARE(record.startedAt, Clock::now());
    QVERIFY(!record.endedAt);
    QCOMPARE(record.durationMinutes, 90);
    QCOMPARE(record.status, QStringLiteral("active"));
    QCOMPARE(record.blocklists, (QStringList {"Games", "Social Media"}));
    QCOMPARE(record.stakeAmountCents, 500);
    QVERIFY(record.stakeIsTrial);

    // Sixty seconds later, so the end time differs from the start time.
    Clock::advance(60'000);
    m_stats->recordSessionEnd(id, "completed");
    history = storedHistory();
    QCOMPARE(history.first().status, QStringLiteral("completed"));
    QCOMPARE(history.first().endedAt, std::optional(Clock::now()));

    // "local" stored explicitly is signed out too.
    awaitValue(m_stats->syncFromBackend());
    TestDefaults::standard().setString("tessarwind.userId", "local");
    awaitValue(m_stats->syncFromBackend());
    m_stats->recordSessionEnd(id, "completed");
    QVERIFY(!m_stats->hasPendingRemoteWrites());
    QVERIFY(m_server->requests().isEmpty());
    QVERIFY(serviceLines(capture).isEmpty());

    // Signed in, a record of its own goes through the same ordered writes:
    // once it is answered, anything queued before it had been sent first.
    TestDefaults::standard().setString("tessarwind.userId", kUser);
    // After signing in, the only request is this record's POST, so nothing done while signed out
    // was queued for later.
    const QString later = *m_stats->createHistoryRecord("focus", 25, {}, 0, false);
    // Waits until the queued remote writes have all been answered.
    QTRY_VERIFY(!m_stats->hasPendingRemoteWrites());
    const QList<FakeHttpServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    QCOMPARE(QJsonDocument::fromJson(requests[0].body).object().value("id").toString(), later);
}

void TestHistoryRecording::signedInSendsInsertThenUpdate()
{
    TestDefaults::standard().setString("tessarwind.userId", kUser);
    const QString id = *m_stats->createHistoryRecord("scheduled", 45, {"Games"}, 0, false);
    // Signed in, the stored record carries the user's id instead of "local".
    QCOMPARE(storedHistory().first().userId, kUser);
    m_stats->recordSessionEnd(id, "completed");
    QTRY_VERIFY(!m_stats->hasPendingRemoteWrites());

    const auto requests = requestsTo("/rest/v1/session_history");
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    const QJsonObject inserted = QJsonDocument::fromJson(requests[0].body).object();
    QCOMPARE(inserted.value("id").toString(), id);
    QCOMPARE(inserted.value("user_id").toString(), kUser);
    QCOMPARE(inserted.value("status").toString(), QStringLiteral("active"));
    // The insert is sent while the record is still active, so it has no end time yet.
    QVERIFY(!inserted.contains("ended_at"));
    QCOMPARE(inserted.value("stake_is_trial"), QJsonValue(false));
    QCOMPARE(requests[1].method, QByteArray("PATCH"));
    // The update names its row through the "id=eq." filter in the query.
    QVERIFY(requests[1].query().contains("id=eq." + id.toUtf8()));
    QCOMPARE(QJsonDocument::fromJson(requests[1].body).object().value("status").toString(),
        QStringLiteral("completed"));
}

void TestHistoryRecording::aRecordTheStoreRefusesIsNotRecorded()
{
    TestDefaults::standard().setString("tessarwind.userId", kUser);
    // With the defaults file made to refuse writes, the record cannot be stored.
    QVERIFY(refuseEveryStoreWrite(TestDefaults::standard().filePath()));
    StdoutCapture capture;

    // No id for a record that is not stored: its end would find nothing to
    // end, and a backend row sent for it would stay "active" for good.
    QCOMPARE(m_stats->createHistoryRecord("focus", 25, {"Games"}, 0, false), std::nullopt);
    QVERIFY(storedHistory().isEmpty());
    QVERIFY(!m_stats->hasPendingRemoteWrites());
    QVERIFY(requestsTo("/rest/v1/session_history").isEmpty());
    // Exactly one line, and it names the session type.
    QCOMPARE(serviceLines(capture),
        QStringList {"StatisticsService: Failed to store the history record of a focus session"});
}

void TestHistoryRecording::endIsSentOnlyWhenTheLocalRecordChanged_data()
{
    QTest::addColumn<QString>("before"); // local status; "" = no such record
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("sent");
    QTest::addRow("active ends") << "active"
                                 << "quit_early"
                                 << "quit_early" << true;
    // An end with the status the record already has is still sent.
    QTest::addRow("same status again") << "completed"
                                       << "completed"
                                       << "completed" << true;
    // Sending "quit_early" here would overwrite the backend's "completed",
    // and the next synchronisation would bring it back into the history.
    QTest::addRow("already completed") << "completed"
                                       << "quit_early"
                                       << "completed" << false;
    QTest::addRow("unknown record") << ""
                                    << "completed"
                                    << "" << false;
}

void TestHistoryRecording::endIsSentOnlyWhenTheLocalRecordChanged()
{
    QFETCH(QString, before);
    QFETCH(QString, end);
    QFETCH(QString, after);
    QFETCH(bool, sent);
    const QString id = QStringLiteral("0A0B0C0D-0000-4000-8000-000000000001");
    // An empty "before" stores nothing, so the end finds no record.
    if (!before.isEmpty())
        storeHistory({localRecord(id, before, "2024-05-10T11:00:00Z")});
    TestDefaults::standard().setString("tessarwind.userId", kUser);

    m_stats->recordSessionEnd(id, end);
    const QList<SessionHistoryRecord> history = storedHistory();
    // An empty history reads as an empty status, which is what the "unknown record" row expects.
    QCOMPARE(history.isEmpty() ? QString() : history.first().status, after);

    // A later record goes through the same ordered writes: once it is
    // answered, an end queued before it had been sent first.
    const QString later = *m_stats->createHistoryRecord("focus", 5, {}, 0, false);
    QTRY_VERIFY(!m_stats->hasPendingRemoteWrites());
    const auto requests = requestsTo("/rest/v1/session_history");
    // With the end sent, its PATCH comes before the later POST, two requests in all; otherwise the
    // POST is the only one.
    QCOMPARE(requests.size(), sent ? 2 : 1);
    QCOMPARE(requests.last().method, QByteArray("POST"));
    QCOMPARE(QJsonDocument::fromJson(requests.last().body).object().value("id").toString(), later);
    if (sent)
        QCOMPARE(requests.first().method, QByteArray("PATCH"));
}

void TestHistoryRecording::syncReplacesByIdAndAppends()
{
    const QString localOnly = "00000000-0000-4000-8000-00000000000A";
    const QString shared = "00000000-0000-4000-8000-00000000000B";
    const QString twice = "00000000-0000-4000-8000-00000000000C";
    const QString remoteOnly = "00000000-0000-4000-8000-00000000000D";
    const auto localShared = localRecord(shared, "active", "2024-05-09T09:00:00Z");
    const auto localTwice = localRecord(twice, "active", "2024-05-08T09:00:00Z");
    // The record with id "twice" is stored twice, to show what a merge does with a duplicated id.
    storeHistory(
        {localRecord(localOnly, "completed", "2024-05-01T09:00:00Z"), localShared, localTwice, localTwice});
    // S1 exists on both sides, S0 only locally, and S2 only on the backend.
    storeStakes({localStake("S1", StakeStatus::Authorized), localStake("S0", StakeStatus::Authorized)});
    // The backend's row for remoteOnly comes first here, yet it ends up last: local order is kept
    // and unknown rows are appended.
    m_historyRows = {historyRow(remoteOnly, "quit_early", "2024-05-09T12:00:00+00:00"),
        historyRow(shared, "completed", "2024-05-09T09:00:03.123456+00:00"),
        historyRow(twice, "cancelled", "2024-05-08T09:00:01+00:00")};
    m_stakeRows = {stakeRow("S1", "returned"), stakeRow("S2", "forfeited")};
    TestDefaults::standard().setString("tessarwind.userId", kUser);

    StdoutCapture capture;
    awaitValue(m_stats->syncFromBackend());
    const QList<SessionHistoryRecord> history = storedHistory();
    QCOMPARE(history.size(), 5);
    QCOMPARE(history[0].id, localOnly); // the backend does not know it: it stays
    // Replaced whole, the start included (on the backend it is the insert's moment).
    QCOMPARE(history[1].id, shared);
    QCOMPARE(history[1].status, QStringLiteral("completed"));
    QCOMPARE(history[1].sessionType, QStringLiteral("pomodoro"));
    // The backend's 09:00:03.123456 is kept to the millisecond, 09:00:03.123, replacing the local
    // 09:00:00.
    QCOMPARE(history[1].startedAt, QDateTime::fromString("2024-05-09T09:00:03.123Z", Qt::ISODate));
    QCOMPARE(history[1].blocklists, QStringList {"Shopping"});
    QVERIFY(history[1].stakeIsTrial);
    // Only the first of the two records with this id takes the backend's row; the second stays as
    // it was stored.
    QCOMPARE(history[2].status, QStringLiteral("cancelled")); // the first of two with one id
    QCOMPARE(history[3], localTwice);
    QCOMPARE(history[4].id, remoteOnly); // appended
    const QList<Stake> stakes = storedStakes();
    // S1 is replaced in place, S0 is kept, and S2 is appended, so there are three.
    QCOMPARE(stakes.size(), 3);
    QCOMPARE(stakes[0].id, QStringLiteral("S1"));
    QCOMPARE(stakes[0].status, StakeStatus(StakeStatus::Returned));
    // 700 comes from the backend row, not the local 300.
    QCOMPARE(stakes[0].amountCents, 700);
    QCOMPARE(stakes[1], localStake("S0", StakeStatus::Authorized));
    QCOMPARE(stakes[2].id, QStringLiteral("S2"));

    // The counts are what the backend sent, not what changed.
    awaitValue(m_stats->syncFromBackend());
    // A second merge of the same rows changes nothing: replacing by id adds no duplicates.
    QCOMPARE(storedHistory(), history);
    QCOMPARE(storedStakes(), stakes);
    const QString synced
        = QStringLiteral("StatisticsService: Synced 3 sessions, 2 resolved stakes from Supabase");
    // Each sync logs the three session rows and two stake rows it received.
    QCOMPARE(serviceLines(capture), (QStringList {synced, synced}));
}

void TestHistoryRecording::syncFailures_data()
{
    QTest::addColumn<int>("historyStatus");
    QTest::addColumn<QByteArray>("historyBody"); // empty: the rows
    QTest::addColumn<int>("stakeStatus");
    QTest::addColumn<QByteArray>("stakeBody"); // empty: the rows
    QTest::addColumn<int>("historySaved"); // records stored afterwards
    QTest::addColumn<QString>("reason"); // empty: any
    // The failed history fetch leaves the one local record alone and stores no stakes.
    QTest::addRow("history fetch fails") << 500 << QByteArray() << 200 << QByteArray() << 1 << QString();
    // The history is merged by the time the stake fetch fails: one local record plus one from the
    // backend makes two.
    QTest::addRow("stake fetch fails") << 200 << QByteArray() << 500 << QByteArray() << 2 << QString();
    // One row the history cannot take spoils the whole reply: nothing of it
    // is merged.
    QJsonObject textDuration
        = historyRow("00000000-0000-4000-8000-00000000000E", "completed", "2024-05-09T13:00:00+00:00");
    // A text duration makes this row unreadable; the first row is valid, yet the reply is still
    // refused.
    textDuration.insert("duration_minutes", "fifty");
    QTest::addRow("a history row unreadable")
        << 200
        << QJsonDocument(QJsonArray {historyRow("00000000-0000-4000-8000-00000000000D", "completed",
                                         "2024-05-09T12:00:00+00:00"),
                             textDuration})
               .toJson()
        << 200 << QByteArray() << 1
        << QStringLiteral(
               "Unreadable session_history row: the column \"duration_minutes\" has the wrong type");
    // A body that is not JSON gives its own reason.
    QTest::addRow("history reply not JSON")
        << 200 << QByteArray("<html>Bad gateway</html>") << 200 << QByteArray() << 1
        << QStringLiteral("The REST API answered with something other than JSON rows.");
    // The history is merged by then; none of the stakes is.
    QJsonObject noAmount = stakeRow("S2", "forfeited");
    // Without its amount, the second stake cannot be read.
    noAmount.remove("amount_cents");
    QTest::addRow("a stake row unreadable")
        << 200 << QByteArray() << 200
        << QJsonDocument(QJsonArray {stakeRow("S1", "returned"), noAmount}).toJson() << 2
        << QStringLiteral("Unreadable stakes row: the column \"amount_cents\" is missing");
}

void TestHistoryRecording::syncFailures()
{
    QFETCH(int, historyStatus);
    QFETCH(QByteArray, historyBody);
    QFETCH(int, stakeStatus);
    QFETCH(QByteArray, stakeBody);
    QFETCH(int, historySaved);
    QFETCH(QString, reason);
    // The backend does not know this record, so it survives every failure.
    const SessionHistoryRecord local
        = localRecord("00000000-0000-4000-8000-00000000000A", "completed", "2024-05-01T09:00:00Z");
    storeHistory({local});
    // One backend row, so a merged history holds two records.
    m_historyRows
        = {historyRow("00000000-0000-4000-8000-00000000000D", "completed", "2024-05-09T12:00:00+00:00")};
    m_historyBody = historyBody;
    m_stakeRows = {stakeRow("S1", "returned")};
    m_stakeBody = stakeBody;
    m_historyStatus = historyStatus;
    m_stakeStatus = stakeStatus;
    TestDefaults::standard().setString("tessarwind.userId", kUser);

    StdoutCapture capture;
    awaitValue(m_stats->syncFromBackend());
    QCOMPARE(storedHistory().size(), historySaved);
    if (historySaved == 1)
        QCOMPARE(storedHistory().first(), local);
    // No row stores any stakes: none are stored beforehand, and a failed sync merges none.
    QVERIFY(storedStakes().isEmpty());
    const QStringList lines = serviceLines(capture);
    // Exactly one line: the failure, and no success line beside it.
    QCOMPARE(lines.size(), 1);
    const QString failed = QStringLiteral("StatisticsService: Failed to sync from Supabase: ");
    QVERIFY2(lines.first().startsWith(failed), qPrintable(lines.first()));
    // Whatever the cause, the line goes on with a reason after the prefix.
    QVERIFY(lines.first().size() > failed.size());
    // The exact reason is compared only where the row gives one; the rows for failed fetches
    // accept any reason.
    if (!reason.isEmpty())
        QCOMPARE(lines.first(), failed + reason);
}

QTEST_GUILESS_MAIN(TestHistoryRecording)
#include "tst_historyrecording.moc"
