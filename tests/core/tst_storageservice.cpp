#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "support/ChildProcesses.h"
#include "support/RefusingStore.h"
#include "support/StdoutCapture.h"
#include "support/TempHome.h"
#include "support/TestDefaults.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <sqlite3.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <thread>

namespace {

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2025-03-09T07:00:00Z"), Qt::ISODate);

SessionHistoryRecord historyRecord(const QString &id, const QString &status)
{
    SessionHistoryRecord h;
    h.id = id;
    h.userId = QStringLiteral("local");
    h.sessionType = QStringLiteral("focus");
    h.startedAt = kNow.addSecs(-3600);
    h.durationMinutes = 25;
    h.status = status;
    h.blocklists = {QStringLiteral("Games")};
    return h;
}

Stake stake(const QString &id)
{
    Stake s;
    s.id = id;
    s.userId = QStringLiteral("U1");
    s.amountCents = 500;
    s.createdAt = kNow;
    return s;
}

UserProfile profile()
{
    UserProfile p;
    p.id = QStringLiteral("U1");
    p.email = QStringLiteral("ada@example.com");
    p.trialCreditsCents = 1000;
    p.createdAt = kNow;
    return p;
}

// Each save of the store, with a valid value, and whether the stored value
// reads back as what was saved.
struct SaveCase
{
    QString key;
    std::function<bool(StorageService &)> save; // whether it reached the store
    std::function<bool(const StorageService &)> readsBack;
    // The save replaces the stored records: an append leaves those beside it
    // as they are (one that cannot be read is kept aside when it is read).
    bool replaces = true;
};

QList<SaveCase> saveCases()
{
    FocusSession focus;
    focus.id = newId();
    focus.durationMinutes = 25;
    focus.startedAt = kNow;
    focus.expiresAt = kNow.addSecs(1500);
    ScheduledSession scheduled;
    scheduled.id = newId();
    scheduled.startTime = kNow;
    scheduled.endTime = kNow.addSecs(3600);
    scheduled.createdAt = kNow;
    RepeatingSession repeating;
    repeating.id = newId();
    repeating.startTime = QStringLiteral("09:00");
    repeating.endTime = QStringLiteral("17:00");
    repeating.days = {Weekday::Monday};
    repeating.createdAt = kNow;
    PomodoroSession pomodoro;
    pomodoro.id = newId();
    pomodoro.workTimeMinutes = 25;
    pomodoro.breakTimeMinutes = 5;
    pomodoro.totalCycles = 4;
    pomodoro.startTime = kNow;
    pomodoro.currentPhaseStartTime = kNow;
    pomodoro.currentPhaseEndTime = kNow.addSecs(1500);
    const QList<Stake> stakes {stake("S1"), stake("S2")};
    const QList<SessionHistoryRecord> history {historyRecord("H1", "active")};
    const Blocklists lists {{"Work", {"news.example.com"}}};
    Stake held = stake("S1");
    held.userId = QStringLiteral("U1");
    const StakeOperation owed
        = StakeOperation::settle(held, HoldAction::Release, StakeStatus::Returned, false);

    using K = StorageService::Keys;
    return {
        {K::blocklists, [=](StorageService &s) { return s.saveBlocklists(lists); },
            [=](const StorageService &s) { return s.loadBlocklists() == lists; }},
        {K::userProfile, [](StorageService &s) { return s.saveUserProfile(profile()); },
            [](const StorageService &s) { return s.loadUserProfile() == profile(); }},
        {K::stakes, [=](StorageService &s) { return s.saveStakes(stakes); },
            [=](const StorageService &s) { return s.loadStakes() == stakes; }},
        {K::activeSessions, [=](StorageService &s) { return s.saveActiveSessions({focus}); },
            [=](const StorageService &s) { return s.loadActiveSessions() == QList<FocusSession> {focus}; }},
        {K::scheduledSessions, [=](StorageService &s) { return s.saveScheduledSessions({scheduled}); },
            [=](const StorageService &s) {
                return s.loadScheduledSessions() == QList<ScheduledSession> {scheduled};
            }},
        {K::repeatingSessions, [=](StorageService &s) { return s.saveRepeatingSessions({repeating}); },
            [=](const StorageService &s) {
                return s.loadRepeatingSessions() == QList<RepeatingSession> {repeating};
            }},
        {K::pomodoroSessions, [=](StorageService &s) { return s.savePomodoroSessions({pomodoro}); },
            [=](const StorageService &s) {
                return s.loadPomodoroSessions() == QList<PomodoroSession> {pomodoro};
            }},
        {K::sessionHistory, [=](StorageService &s) { return s.saveSessionHistory(history); },
            [=](const StorageService &s) { return s.loadSessionHistory() == history; }},
        {K::sessionHistory, [=](StorageService &s) { return s.appendHistory(history.first()); },
            [=](const StorageService &s) { return s.loadSessionHistory() == history; }, false},
        {K::stakeJournal, [=](StorageService &s) { return s.saveStakeJournal({owed}); },
            [=](const StorageService &s) {
                return s.loadStakeJournal().operations == QList<StakeOperation> {owed};
            }},
        {K::stakes, [=](StorageService &s) { return s.mergeById(K::stakes, stakes); },
            [=](const StorageService &s) { return s.loadStakes() == stakes; }},
        {K::userProfile, [](StorageService &s) { return s.saveUserProfile(std::nullopt); },
            [](const StorageService &s) {
                return !s.defaults().contains(StorageService::Keys::userProfile);
            }},
    };
}

} // namespace

class TestStorageService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void savesReadBackUnderTheirKeys_data();
    void savesReadBackUnderTheirKeys();
    void savesReportAFailedWrite_data();
    void savesReportAFailedWrite();
    void loadsYieldNothingForMissingOrUnreadableValues_data();
    void loadsYieldNothingForMissingOrUnreadableValues();
    void unreadableValueIsMovedAsideAtLoad_data();
    void unreadableValueIsMovedAsideAtLoad();
    void listsAreReadElementByElement_data();
    void listsAreReadElementByElement();
    void journalEntriesAreReadOneByOne_data();
    void journalEntriesAreReadOneByOne();
    void damageThePageCheckCannotSeeIsSaidAtLoad();
    void noCache();
    void storedForm();
    void unreadableValueIsKeptAsideBeforeASave_data();
    void unreadableValueIsKeptAsideBeforeASave();
    void readableOrMissingValuesAreNotKeptAside();
    void secondBackupDoesNotReplaceTheFirst();
    void appendHistory();
    void updateHistory_data();
    void updateHistory();
    void updateHistoryLeavesAnUnreadableHistoryAlone();
    void listEditsKeepOtherRecordsAsStored();
    void anOlderHistoryIsConvertedOnceAsItWas();
    void anOlderVersionsLaterWritesAreConvertedById();
    void oneRecordIsWrittenAlone_data();
    void oneRecordIsWrittenAlone();
    void mergeByIdMatchesIdsWhateverTheirCase();
    void aMergeThatChangesNothingWritesNothing_data();
    void aMergeThatChangesNothingWritesNothing();
    void processesAppendingKeepEveryRecord();
    void aWriterThatNeverPausesShutsNoOneOut();
    void aMergeDecidesWithoutHoldingTheStore();
    void aFailedReadIsNoEmptyList_data();
    void aFailedReadIsNoEmptyList();
    void aMergeLetsOtherWritersIn();
    void aMergeCutShortIsResumedOnce();

private:
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<StorageService> m_storage;
};

void TestStorageService::init()
{
    m_home = std::make_unique<TempHome>();
    m_defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
    m_storage = std::make_unique<StorageService>(*m_defaults);
    Clock::setNow(kNow);
}

void TestStorageService::cleanup()
{
    Clock::reset();
    m_storage.reset();
    m_defaults.reset();
    TestDefaults::reset();
    m_home.reset();
}

void TestStorageService::savesReadBackUnderTheirKeys_data()
{
    QTest::addColumn<int>("index");
    const QList<SaveCase> cases = saveCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::addRow("%d %s", i, qPrintable(cases[i].key)) << i;
}

void TestStorageService::savesReadBackUnderTheirKeys()
{
    QFETCH(int, index);
    const SaveCase c = saveCases().at(index);
    QVERIFY(c.save(*m_storage));
    QVERIFY(c.readsBack(*m_storage));
    // It survives a restart of the program.
    UserDefaults reopened(UserDefaults::standardFilePath());
    QVERIFY(c.readsBack(StorageService(reopened)));
}

void TestStorageService::savesReportAFailedWrite_data()
{
    savesReadBackUnderTheirKeys_data();
}

void TestStorageService::savesReportAFailedWrite()
{
    QFETCH(int, index);
    const SaveCase c = saveCases().at(index);
    QVERIFY(m_storage->saveUserProfile(profile())); // something for the removal to remove
    const QByteArray before = m_defaults->data(c.key).value_or(QByteArray());

    // The database refuses every change from now on.
    QVERIFY(refuseEveryStoreWrite(m_defaults->filePath()));

    QVERIFY(!c.save(*m_storage));
    QCOMPARE(m_defaults->data(c.key).value_or(QByteArray()), before);
}

void TestStorageService::loadsYieldNothingForMissingOrUnreadableValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("kind"); // how the key is filled
    QTest::addColumn<QByteArray>("bytes");

    using K = StorageService::Keys;
    QJsonObject noTrial = stake("S1").toJson();
    noTrial.remove("isTrial");
    QJsonObject noCents = historyRecord("H1", "active").toJson();
    noCents.remove("stakeAmountCents");

    QTest::newRow("never written") << K::stakes << "none" << QByteArray();
    QTest::newRow("text, not data") << K::stakes << "string" << QByteArray("[]");
    QTest::newRow("bool, not data") << K::blocklists << "bool" << QByteArray();
    QTest::newRow("not JSON") << K::stakes << "data" << QByteArray("[{\"id\":");
    QTest::newRow("object for a list") << K::stakes << "data" << QJsonDocument(stake("S1").toJson()).toJson();
    QTest::newRow("its one stake unreadable")
        << K::stakes << "data" << QJsonDocument(QJsonArray {noTrial}).toJson();
    QTest::newRow("history without stakeAmountCents")
        << K::sessionHistory << "data" << QJsonDocument(QJsonArray {noCents}).toJson();
    QTest::newRow("list for the profile") << K::userProfile << "data" << QByteArray("[]");
    QTest::newRow("blocklists with a number") << K::blocklists << "data" << QByteArray(R"({"Work":[1]})");
    QTest::newRow("empty data") << K::activeSessions << "data" << QByteArray();
}

void TestStorageService::loadsYieldNothingForMissingOrUnreadableValues()
{
    QFETCH(QString, key);
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);

    if (kind == "data")
        m_defaults->setData(key, bytes);
    else if (kind == "string")
        m_defaults->setString(key, QString::fromUtf8(bytes));
    else if (kind == "bool")
        m_defaults->setBool(key, true);

    using K = StorageService::Keys;
    if (key == K::stakes)
        QVERIFY(!m_storage->loadStakes());
    else if (key == K::sessionHistory)
        QVERIFY(!m_storage->loadSessionHistory());
    else if (key == K::userProfile)
        QVERIFY(!m_storage->loadUserProfile());
    else if (key == K::blocklists)
        QVERIFY(!m_storage->loadBlocklists());
    else if (key == K::activeSessions)
        QVERIFY(!m_storage->loadActiveSessions());
    else
        QFAIL("no loader for this key");
}

void TestStorageService::unreadableValueIsMovedAsideAtLoad_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("asText"); // the unreadable value is of another kind
    using K = StorageService::Keys;
    for (const QString &key : {K::blocklists, K::userProfile, K::stakes, K::activeSessions,
             K::scheduledSessions, K::repeatingSessions, K::pomodoroSessions, K::sessionHistory}) {
        QTest::addRow("%s, unreadable data", qPrintable(key)) << key << false;
        QTest::addRow("%s, text value", qPrintable(key)) << key << true;
    }
}

void TestStorageService::unreadableValueIsMovedAsideAtLoad()
{
    QFETCH(QString, key);
    QFETCH(bool, asText);
    using K = StorageService::Keys;
    const QHash<QString, std::function<bool()>> loads {
        {K::blocklists, [this] { return m_storage->loadBlocklists().has_value(); }},
        {K::userProfile, [this] { return m_storage->loadUserProfile().has_value(); }},
        {K::stakes, [this] { return m_storage->loadStakes().has_value(); }},
        {K::activeSessions, [this] { return m_storage->loadActiveSessions().has_value(); }},
        {K::scheduledSessions, [this] { return m_storage->loadScheduledSessions().has_value(); }},
        {K::repeatingSessions, [this] { return m_storage->loadRepeatingSessions().has_value(); }},
        {K::pomodoroSessions, [this] { return m_storage->loadPomodoroSessions().has_value(); }},
        // A history holds records or none: empty is as good as missing.
        {K::sessionHistory,
            [this] {
                return !m_storage->loadSessionHistory().value_or(QList<SessionHistoryRecord>()).isEmpty();
            }},
    };
    const QByteArray unreadable = R"([{"id":"S1","userId":"U1","amountCents":"500"}])";
    if (asText)
        m_defaults->setString(key, QString::fromUtf8(unreadable));
    else
        m_defaults->setData(key, unreadable);

    StdoutCapture out;
    QVERIFY(!loads[key]());
    const QString backup = key + QStringLiteral(".unreadable-20250309T070000Z");
    // Said at once, not at the next save.
    QCOMPARE(out.lines(),
        QStringList {QStringLiteral("StorageService: the stored value of %1 could not be read; kept it as %2")
                         .arg(key, backup)});
    if (asText)
        QCOMPARE(m_defaults->string(backup), std::optional<QString>(QString::fromUtf8(unreadable)));
    else
        QCOMPARE(m_defaults->data(backup), std::optional<QByteArray>(unreadable));
    QVERIFY(!m_defaults->contains(key));

    // Once only: later loads and saves find nothing to keep aside.
    QVERIFY(!loads[key]());
    for (const SaveCase &c : saveCases()) {
        if (c.key == key)
            c.save(*m_storage);
    }
    QCOMPARE(out.lines().size(), 1);
    QVERIFY(!m_defaults->contains(backup + "-2"));
}

void TestStorageService::damageThePageCheckCannotSeeIsSaidAtLoad()
{
    // A history long enough to run over several pages; the damage lands
    // inside the value's bytes, which the page check does not read.
    QList<SessionHistoryRecord> history;
    for (int i = 0; i < 200; ++i)
        history.append(historyRecord(QStringLiteral("H%1").arg(i, 4, 10, QLatin1Char('0')), "completed"));
    QVERIFY(m_storage->saveSessionHistory(history));
    m_storage.reset();
    m_defaults.reset();

    QFile file(UserDefaults::standardFilePath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    // Away from the start of a page, where a page's own links are kept.
    qsizetype at = -1;
    for (int i = 100; i < 200 && at < 0; ++i) {
        const qsizetype found
            = bytes.indexOf(QStringLiteral("\"H%1\"").arg(i, 4, 10, QLatin1Char('0')).toLatin1());
        if (found > 0 && found % 4096 > 16 && found % 4096 < 4096 - 80)
            at = found;
    }
    QVERIFY(at > 0);
    file.seek(at);
    file.write(QByteArray(64, '\x01'));
    file.close();

    StdoutCapture out;
    m_defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
    m_storage = std::make_unique<StorageService>(*m_defaults);
    QVERIFY(out.lines().isEmpty()); // the store itself opened as sound
    // The damaged record alone is set aside.
    QCOMPARE(m_storage->loadSessionHistory()->size(), 199);
    const QString backup = StorageService::Keys::sessionHistory + ".unreadable-20250309T070000Z";
    QCOMPARE(out.lines(),
        QStringList {QStringLiteral("StorageService: 1 of the stored elements of %1 could not be read; kept "
                                    "them as %2, the others stay in use")
                         .arg(StorageService::Keys::sessionHistory, backup)});
    QVERIFY(m_defaults->data(backup)->contains(QByteArray(64, '\x01')));
}

void TestStorageService::noCache()
{
    StorageService other(*m_defaults);
    m_storage->saveStakes({stake("S1")});
    QCOMPARE(other.loadStakes()->size(), 1);
    other.saveStakes({stake("S1"), stake("S2")});
    QCOMPARE(m_storage->loadStakes()->size(), 2);
    // Changes made to the store directly are seen at once.
    m_defaults->remove(StorageService::Keys::stakes);
    QVERIFY(!m_storage->loadStakes());
}

void TestStorageService::storedForm()
{
    SessionHistoryRecord h = historyRecord("H1", "active");
    m_storage->saveSessionHistory({h});
    // Each record a JSON object of its own.
    const QList<UserDefaults::Element> records = m_defaults->elements(StorageService::Keys::sessionHistory);
    QCOMPARE(records.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(records.first().value).object(), h.toJson());
    QVERIFY(!records.first().value.contains('\n')); // not pretty-printed

    m_storage->saveStakes({stake("S1")});
    const QByteArray bytes = *m_defaults->data(StorageService::Keys::stakes);
    QCOMPARE(QJsonDocument::fromJson(bytes).array(), QJsonArray {stake("S1").toJson()});
    QVERIFY(!bytes.contains('\n'));

    m_storage->saveBlocklists(defaultBlocklists());
    const QJsonObject lists
        = QJsonDocument::fromJson(*m_defaults->data(StorageService::Keys::blocklists)).object();
    QCOMPARE(lists.value("Games").toArray().size(), 8);
}

void TestStorageService::unreadableValueIsKeptAsideBeforeASave_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("asText"); // the unreadable value is of another kind
    const QList<SaveCase> cases = saveCases();
    for (int i = 0; i < cases.size(); ++i) {
        if (cases[i].replaces)
            QTest::addRow("%d %s, unreadable data", i, qPrintable(cases[i].key)) << i << false;
        QTest::addRow("%d %s, text value", i, qPrintable(cases[i].key)) << i << true;
    }
}

void TestStorageService::unreadableValueIsKeptAsideBeforeASave()
{
    QFETCH(int, index);
    QFETCH(bool, asText);
    const SaveCase c = saveCases().at(index);

    // The user's data, made unreadable by one bad field.
    const QByteArray unreadable = R"([{"id":"S1","userId":"U1","amountCents":"500"}])";
    if (asText)
        m_defaults->setString(c.key, QString::fromUtf8(unreadable));
    else
        m_defaults->setData(c.key, unreadable);

    StdoutCapture out;
    c.save(*m_storage);
    const QStringList lines = out.lines();

    const QString backup = c.key + QStringLiteral(".unreadable-20250309T070000Z");
    if (asText)
        QCOMPARE(m_defaults->string(backup), std::optional<QString>(QString::fromUtf8(unreadable)));
    else
        QCOMPARE(m_defaults->data(backup), std::optional<QByteArray>(unreadable));
    QCOMPARE(lines,
        QStringList {QStringLiteral("StorageService: the stored value of %1 could not be read; kept it as %2")
                         .arg(c.key, backup)});
    QVERIFY(c.readsBack(*m_storage));

    // The copy is on disk, not only in memory.
    UserDefaults reopened(UserDefaults::standardFilePath());
    QVERIFY(reopened.contains(backup));
}

void TestStorageService::readableOrMissingValuesAreNotKeptAside()
{
    StdoutCapture out;
    for (const SaveCase &c : saveCases()) {
        c.save(*m_storage); // key missing (or, for a second save, readable)
        c.save(*m_storage);
    }
    QCOMPARE(out.text(), QString());
    for (const SaveCase &c : saveCases())
        QVERIFY(!m_defaults->contains(c.key + ".unreadable-20250309T070000Z"));
}

void TestStorageService::secondBackupDoesNotReplaceTheFirst()
{
    // The clock stands still, so both copies are made in the same second.
    StdoutCapture out;
    m_defaults->setData(StorageService::Keys::stakes, "first");
    m_storage->saveStakes({});
    m_defaults->setData(StorageService::Keys::stakes, "second");
    m_storage->saveStakes({});
    const QString stem = StorageService::Keys::stakes + QStringLiteral(".unreadable-20250309T070000Z");
    QCOMPARE(m_defaults->data(stem), std::optional<QByteArray>("first"));
    QCOMPARE(m_defaults->data(stem + "-2"), std::optional<QByteArray>("second"));
    QCOMPARE(out.lines().size(), 2);
}

void TestStorageService::appendHistory()
{
    // An older store whose history cannot be read: kept aside, and the new
    // record is stored and readable.
    QJsonObject broken = historyRecord("H0", "completed").toJson();
    broken.remove("stakeAmountCents");
    const QByteArray unreadable = QJsonDocument(QJsonArray {broken}).toJson(QJsonDocument::Compact);
    m_defaults->setData(StorageService::Keys::sessionHistory, unreadable);
    StdoutCapture out;
    m_storage->appendHistory(historyRecord("H3", "active"));
    QCOMPARE(m_storage->loadSessionHistory(), (QList<SessionHistoryRecord> {historyRecord("H3", "active")}));
    QCOMPARE(m_defaults->data(StorageService::Keys::sessionHistory + ".unreadable-20250309T070000Z"),
        std::optional<QByteArray>(unreadable));
    QCOMPARE(out.lines().size(), 1);
    QVERIFY(m_storage->saveSessionHistory({}));

    // No history yet: a list of one.
    m_storage->appendHistory(historyRecord("H1", "active"));
    QCOMPARE(m_storage->loadSessionHistory(), (QList<SessionHistoryRecord> {historyRecord("H1", "active")}));
    // At the end.
    m_storage->appendHistory(historyRecord("H2", "active"));
    const auto two = m_storage->loadSessionHistory();
    QCOMPARE(two->size(), 2);
    QCOMPARE(two->last().id, QStringLiteral("H2"));
}

void TestStorageService::updateHistory_data()
{
    QTest::addColumn<QStringList>("ids"); // stored records' ids
    QTest::addColumn<QStringList>("statuses"); // and statuses
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("expected"); // statuses afterwards
    QTest::addColumn<QList<bool>>("ended"); // which records got the new end time

    QTest::newRow("active ends") << QStringList {"A", "B"} << QStringList {"active", "active"} << "B"
                                 << "completed" << QStringList {"active", "completed"}
                                 << QList<bool> {false, true};
    QTest::newRow("ended with another status keeps it")
        << QStringList {"A"} << QStringList {"completed"} << "A"
        << "quit_early" << QStringList {"completed"} << QList<bool> {false};
    QTest::newRow("same status moves only the end")
        << QStringList {"A"} << QStringList {"completed"} << "A"
        << "completed" << QStringList {"completed"} << QList<bool> {true};
    QTest::newRow("only the first with the id")
        << QStringList {"A", "A"} << QStringList {"active", "active"} << "A"
        << "quit_early" << QStringList {"quit_early", "active"} << QList<bool> {true, false};
    QTest::newRow("first with the id has ended: stop")
        << QStringList {"A", "A"} << QStringList {"cancelled", "active"} << "A"
        << "completed" << QStringList {"cancelled", "active"} << QList<bool> {false, false};
    QTest::newRow("unknown id") << QStringList {"A"} << QStringList {"active"} << "Z"
                                << "completed" << QStringList {"active"} << QList<bool> {false};
    QTest::newRow("ids compare exactly") << QStringList {"abc"} << QStringList {"active"} << "ABC"
                                         << "completed" << QStringList {"active"} << QList<bool> {false};
    QTest::newRow("status compares exactly") << QStringList {"A"} << QStringList {"Active"} << "A"
                                             << "completed" << QStringList {"Active"} << QList<bool> {false};
    QTest::newRow("empty history") << QStringList {} << QStringList {} << "A"
                                   << "completed" << QStringList {} << QList<bool> {};
}

void TestStorageService::updateHistory()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, statuses);
    QFETCH(QString, id);
    QFETCH(QString, status);
    QFETCH(QStringList, expected);
    QFETCH(QList<bool>, ended);

    QList<SessionHistoryRecord> history;
    for (int i = 0; i < ids.size(); ++i) {
        SessionHistoryRecord h = historyRecord(ids[i], statuses[i]);
        if (statuses[i] != "active")
            h.endedAt = kNow.addSecs(-60);
        history.append(h);
    }
    m_storage->saveSessionHistory(history);

    const QDateTime end = kNow.addSecs(30);
    m_storage->updateHistory(id, status, end);
    const auto after = m_storage->loadSessionHistory();
    QVERIFY(after);
    QCOMPARE(after->size(), expected.size());
    for (int i = 0; i < after->size(); ++i) {
        QCOMPARE(after->at(i).status, expected[i]);
        QCOMPARE(after->at(i).endedAt == std::optional<QDateTime>(end), ended[i]);
        // Nothing else of the record changes.
        SessionHistoryRecord rest = after->at(i);
        rest.status = history[i].status;
        rest.endedAt = history[i].endedAt;
        QCOMPARE(rest, history[i]);
    }
}

void TestStorageService::updateHistoryLeavesAnUnreadableHistoryAlone()
{
    using K = StorageService::Keys;
    m_defaults->setData(K::sessionHistory, R"([{"id":"A","status":"active"}])");
    StdoutCapture out;
    QVERIFY(!m_storage->updateHistory("A", "completed", kNow));
    const QList<UserDefaults::Element> records = m_defaults->elements(K::sessionHistory);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value, QByteArray(R"({"id":"A","status":"active"})"));
    QCOMPARE(out.text(), QString());

    // A history that holds nothing stays empty.
    QVERIFY(m_storage->saveSessionHistory({}));
    QVERIFY(!m_storage->updateHistory("A", "completed", kNow));
    QVERIFY(m_defaults->elements(K::sessionHistory).isEmpty());
}

void TestStorageService::listEditsKeepOtherRecordsAsStored()
{
    // Times as an earlier version stored them, to the microsecond.
    QJsonObject first = historyRecord("H1", "active").toJson();
    first.insert("startedAt", 600000000.123456);
    QJsonObject second = historyRecord("H2", "completed").toJson();
    second.insert("startedAt", 600000100.654321);
    second.insert("endedAt", 600000200.000001);
    m_defaults->setData(StorageService::Keys::sessionHistory,
        QJsonDocument(QJsonArray {first, second}).toJson(QJsonDocument::Compact));

    m_storage->appendHistory(historyRecord("H3", "active"));
    QVERIFY(m_storage->updateHistory("H1", "completed", kNow));
    SessionHistoryRecord remote = historyRecord("H3", "completed");
    m_storage->mergeById(StorageService::Keys::sessionHistory, QList {remote});

    const QJsonArray stored = [this] {
        QJsonArray records;
        for (const UserDefaults::Element &record : m_defaults->elements(StorageService::Keys::sessionHistory))
            records.append(QJsonDocument::fromJson(record.value).object());
        return records;
    }();
    QCOMPARE(stored.size(), 3);
    QCOMPARE(stored[0]["startedAt"].toDouble(), 600000000.123456);
    QCOMPARE(stored[0]["status"].toString(), QStringLiteral("completed"));
    QCOMPARE(stored[1].toObject(), second);
    QCOMPARE(stored[2].toObject(), remote.toJson());
}

void TestStorageService::anOlderHistoryIsConvertedOnceAsItWas()
{
    using K = StorageService::Keys;
    // As an earlier version stored it: one list under the key, times to the
    // microsecond, a field this version does not know, and spaces.
    QJsonObject first = historyRecord("H1", "completed").toJson();
    first.insert("startedAt", 600000000.123456);
    first.insert("endedAt", 600000100.000001);
    first.insert("note", "kept");
    const QByteArray firstText = QJsonDocument(first).toJson(QJsonDocument::Compact);
    const QByteArray secondText
        = QJsonDocument(historyRecord("h2", "active").toJson()).toJson(QJsonDocument::Compact);
    const QByteArray older = "[ " + firstText + " ,\n  " + secondText + " ]";
    m_defaults->setData(K::sessionHistory, older);
    const QList<SessionHistoryRecord> before = *StorageCodec::decode<QList<SessionHistoryRecord>>(older);

    StdoutCapture out;
    QCOMPARE(m_storage->loadSessionHistory(), std::optional(before));
    QVERIFY(!m_defaults->contains(K::sessionHistory));
    // Each record as it was stored, in its order, found by its id.
    const QList<UserDefaults::Element> records = m_defaults->elements(K::sessionHistory);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].value, firstText);
    QCOMPARE(records[1].value, secondText);
    QVERIFY(m_storage->updateHistory("h2", "completed", kNow));
    QCOMPARE(m_defaults->elements(K::sessionHistory).first(), records[0]);

    // Once: another start of the program reads the same records.
    UserDefaults reopened(UserDefaults::standardFilePath());
    QCOMPARE(StorageService(reopened).loadSessionHistory()->size(), 2);
    QCOMPARE(out.text(), QString());
}

// An older version run after the conversion writes the records it syncs
// into the old value again, those already converted among them: each is
// converted by its id, as a merge takes it.
void TestStorageService::anOlderVersionsLaterWritesAreConvertedById()
{
    using K = StorageService::Keys;
    const auto text = [](const SessionHistoryRecord &record) {
        return QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact);
    };
    m_defaults->setData(K::sessionHistory,
        '[' + text(historyRecord("H1", "active")) + ',' + text(historyRecord("h2", "completed")) + ']');
    QCOMPARE(m_storage->loadSessionHistory()->size(), 2);
    QVERIFY(!m_defaults->contains(K::sessionHistory));

    // The older version: H1 ended since, h2 as it was (its id in another
    // case), and a new one.
    SessionHistoryRecord ended = historyRecord("H1", "completed");
    ended.endedAt = kNow;
    const QByteArray endedText = text(ended);
    const QByteArray newText = text(historyRecord("H3", "failed"));
    m_defaults->setData(K::sessionHistory,
        '[' + endedText + ',' + text(historyRecord("H2", "completed")) + ',' + newText + ']');

    UserDefaults reopened(UserDefaults::standardFilePath());
    StorageService storage(reopened);
    const std::optional<QList<SessionHistoryRecord>> history = storage.loadSessionHistory();
    QVERIFY(history);
    QStringList ids;
    for (const SessionHistoryRecord &record : *history)
        ids.append(record.id);
    QCOMPARE(ids, QStringList({"H1", "H2", "H3"}));
    QCOMPARE(history->first(), ended);
    const QList<UserDefaults::Element> records = reopened.elements(K::sessionHistory);
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0].value, endedText);
    QCOMPARE(records[2].value, newText);
    QVERIFY(!reopened.contains(K::sessionHistory));
}

void TestStorageService::oneRecordIsWrittenAlone_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("a record added") << "append";
    QTest::newRow("a record ended") << "update";
    QTest::newRow("a merge of one changed record") << "merge";
}

// What one record's change writes does not grow with the history: the store's
// log holds the pages written, and a history of thousands spans hundreds.
void TestStorageService::oneRecordIsWrittenAlone()
{
    QFETCH(QString, edit);
    QList<SessionHistoryRecord> history;
    for (int i = 0; i < 2000; ++i)
        history.append(historyRecord(QStringLiteral("H%1").arg(i), "active"));
    QVERIFY(m_storage->saveSessionHistory(history));
    qint64 stored = 0;
    for (const SessionHistoryRecord &record : history)
        stored += QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact).size();

    // The log emptied into the file, so what it holds next is that one write.
    const QString wal = UserDefaults::standardFilePath() + QStringLiteral("-wal");
    {
        sqlite3 *db = nullptr;
        QCOMPARE(
            sqlite3_open(QFile::encodeName(UserDefaults::standardFilePath()).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    QCOMPARE(QFileInfo(wal).size(), 0);

    if (edit == "append") {
        QVERIFY(m_storage->appendHistory(historyRecord("NEW", "active")));
    } else if (edit == "update") {
        QVERIFY(m_storage->updateHistory("H1000", "completed", kNow));
    } else {
        SessionHistoryRecord ended = historyRecord("H1000", "completed");
        ended.endedAt = kNow;
        QVERIFY(m_storage->mergeById(StorageService::Keys::sessionHistory, QList {ended}));
    }
    const qint64 logged = QFileInfo(wal).size();
    QVERIFY2(logged < stored / 20,
        qPrintable(QStringLiteral("%1 bytes logged for a history of %2").arg(logged).arg(stored)));
    QCOMPARE(m_storage->loadSessionHistory()->size(), edit == "append" ? 2001 : 2000);
}

void TestStorageService::mergeByIdMatchesIdsWhateverTheirCase()
{
    const QString id = QStringLiteral("0F0F0F0F-0000-4000-8000-0000000000A1");
    m_storage->saveStakes({stake(id), stake("S2")});
    Stake returned = stake(id.toLower());
    returned.status = StakeStatus::Returned;
    m_storage->mergeById(StorageService::Keys::stakes, QList {returned, stake("S3")});
    const QList<Stake> stakes = *m_storage->loadStakes();
    QCOMPARE(stakes.size(), 3);
    // The local id's text stays, so local references still find it.
    QCOMPARE(stakes[0].id, id);
    QCOMPARE(stakes[0].status, StakeStatus::Returned);
    QCOMPARE(stakes[2].id, QStringLiteral("S3"));
}

void TestStorageService::aMergeThatChangesNothingWritesNothing_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("stakes") << StorageService::Keys::stakes;
    QTest::newRow("history") << StorageService::Keys::sessionHistory;
}

// The screens read the stored lists again whenever their revision moves: a
// synchronisation that brings nothing new must not move it.
void TestStorageService::aMergeThatChangesNothingWritesNothing()
{
    QFETCH(QString, key);
    const bool history = key == StorageService::Keys::sessionHistory;
    const QList<Stake> stakes {stake("S1"), stake("S2")};
    QList<SessionHistoryRecord> records {historyRecord("H1", "completed"), historyRecord("H2", "active")};
    const auto merge
        = [&] { return history ? m_storage->mergeById(key, records) : m_storage->mergeById(key, stakes); };
    QVERIFY(merge());
    const UserDefaults::Revision before = m_defaults->revision(key);
    QVERIFY(merge());
    QCOMPARE(m_defaults->revision(key), before);

    // One changed record moves it.
    records[1].status = QStringLiteral("completed");
    QVERIFY(history ? m_storage->mergeById(key, records) : m_storage->mergeById(key, QList {stake("S3")}));
    QVERIFY(m_defaults->revision(key) != before);
}

void TestStorageService::processesAppendingKeepEveryRecord()
{
    // Two running copies of the program each record sessions in one store.
    constexpr int kRecords = 200;
    // No thread of this process's store is at work when it forks.
    m_defaults->waitUntilSynced();
    const bool done = runInChildProcesses(2, [](int child) {
        UserDefaults defaults(UserDefaults::standardFilePath());
        StorageService storage(defaults);
        for (int i = 0; i < kRecords; ++i)
            storage.appendHistory(historyRecord(QStringLiteral("P%1-%2").arg(child).arg(i), "active"));
        return true;
    });
    QVERIFY(done);
    const auto history = m_storage->loadSessionHistory();
    QVERIFY(history);
    QCOMPARE(history->size(), 2 * kRecords);
}

void TestStorageService::aWriterThatNeverPausesShutsNoOneOut()
{
    // One process takes the store again the moment it lets go, until the
    // other's records are in or for longer than any single wait for it lasts;
    // the other's records still land.
    constexpr int kRecords = 5;
    // Where each process has got to, in memory both of them see.
    struct Progress
    {
        std::atomic<bool> holding {false};
        std::atomic<bool> written {false};
    };
    void *shared
        = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    QVERIFY(shared != MAP_FAILED);
    auto *progress = new (shared) Progress;
    const auto unmap = qScopeGuard([&] {
        progress->~Progress();
        ::munmap(shared, sizeof(Progress));
    });
    // No thread of this process's store is at work when it forks.
    m_defaults->waitUntilSynced();
    const bool done = runInChildProcesses(2, [progress](int child) {
        UserDefaults defaults(UserDefaults::standardFilePath());
        if (child == 0) {
            QElapsedTimer busy;
            busy.start();
            while (!progress->written && busy.elapsed() < 12000) {
                defaults.transact([progress](UserDefaults::Transaction &tx) {
                    tx.set(QStringLiteral("busy"), true);
                    progress->holding = true;
                    // Each hold lasts as a long write would; the next one
                    // starts the moment this one ends.
                    QThread::msleep(20);
                    return true;
                });
            }
            return true;
        }
        // Only once the other holds the store.
        QElapsedTimer waited;
        waited.start();
        while (!progress->holding) {
            if (waited.elapsed() > 10000)
                return false;
            QThread::msleep(1);
        }
        StorageService storage(defaults);
        for (int i = 0; i < kRecords; ++i)
            storage.appendHistory(historyRecord(QStringLiteral("Q%1").arg(i), "active"));
        progress->written = true;
        return true;
    });
    QVERIFY(done);
    const auto history = m_storage->loadSessionHistory();
    QVERIFY(history);
    QCOMPARE(history->size(), kRecords);
}

void TestStorageService::aMergeDecidesWithoutHoldingTheStore()
{
    QVERIFY(m_storage->saveStakes({stake("S1")}));
    // A merge of the stakes held in its decision (as one of thousands
    // would be) until another thread's writes are done, or a long limit.
    std::promise<void> deciding;
    std::promise<void> writesDone;
    std::future<void> released = writesDone.get_future();
    std::atomic<int> decisions {0};
    bool timedOut = false;
    std::thread merge([&] {
        m_storage->mergeById<Stake>(StorageService::Keys::stakes, [&](const QList<Stake> &) {
            if (decisions++ == 0) {
                deciding.set_value();
                timedOut = released.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
            }
            return QList<Stake> {stake("S2")};
        });
    });
    deciding.get_future().wait();
    // Writes of another key and of the very list being merged.
    const bool wroteOther = m_defaults->setString(StorageService::Keys::userId, "U1");
    Stake edited = stake("S1");
    edited.amountCents = 700;
    const bool wroteStakes = m_storage->saveStakes({edited});
    writesDone.set_value();
    merge.join();
    QVERIFY2(!timedOut, "the writes waited for the merge's decision");
    QVERIFY(wroteOther);
    QVERIFY(wroteStakes);
    // The merge saw the list change under it and merged into the new one.
    QCOMPARE(decisions.load(), 2);
    QCOMPARE(m_storage->loadStakes(), (QList<Stake> {edited, stake("S2")}));
}

void TestStorageService::listsAreReadElementByElement_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("good"); // readable elements stored beside the damaged one
    using K = StorageService::Keys;
    for (const QString &key : {K::stakes, K::activeSessions, K::scheduledSessions, K::repeatingSessions,
             K::pomodoroSessions, K::sessionHistory, K::blocklists}) {
        QTest::addRow("%s: a damaged element beside a good one", qPrintable(key)) << key << 1;
    }
    QTest::newRow("two running sessions beside a damaged one") << K::activeSessions << 2;
}

// One element that cannot be read takes none of the others with it: they
// are read, written back alone, and the value as it was is kept aside once.
void TestStorageService::listsAreReadElementByElement()
{
    QFETCH(QString, key);
    QFETCH(int, good);
    using K = StorageService::Keys;
    const auto count
        = [](const auto &loaded) { return loaded ? std::optional<qsizetype>(loaded->size()) : std::nullopt; };
    const QHash<QString, std::function<std::optional<qsizetype>()>> loads {
        {K::blocklists, [&] { return count(m_storage->loadBlocklists()); }},
        {K::stakes, [&] { return count(m_storage->loadStakes()); }},
        {K::activeSessions, [&] { return count(m_storage->loadActiveSessions()); }},
        {K::scheduledSessions, [&] { return count(m_storage->loadScheduledSessions()); }},
        {K::repeatingSessions, [&] { return count(m_storage->loadRepeatingSessions()); }},
        {K::pomodoroSessions, [&] { return count(m_storage->loadPomodoroSessions()); }},
        {K::sessionHistory, [&] { return count(m_storage->loadSessionHistory()); }},
    };
    // A readable element as the save stores it, made again with other ids,
    // and one more with a field of the wrong kind.
    for (const SaveCase &c : saveCases()) {
        if (c.key == key) {
            QVERIFY(c.save(*m_storage));
            break;
        }
    }
    // The history as an older store held it: converted at its first use.
    const bool byRecord = key == K::sessionHistory;
    const QJsonValue saved = byRecord
        ? QJsonValue(QJsonArray {m_storage->loadSessionHistory()->first().toJson()})
        : *StorageCodec::parse(*m_defaults->data(key));
    if (byRecord)
        QVERIFY(m_storage->saveSessionHistory({}));
    QByteArray stored;
    QByteArray damaged;
    if (saved.isObject()) {
        QJsonObject lists = saved.toObject();
        lists.insert("Broken", QJsonArray {1});
        stored = QJsonDocument(lists).toJson(QJsonDocument::Compact);
    } else {
        const QJsonObject element = saved.toArray().first().toObject();
        QJsonArray list;
        for (int i = 0; i < good; ++i) {
            QJsonObject copy = element;
            copy.insert("id", QStringLiteral("GOOD%1").arg(i));
            list.append(copy);
        }
        QJsonObject bad = element;
        bad.insert("id", 7);
        list.insert(1, bad); // between good ones
        stored = QJsonDocument(list).toJson(QJsonDocument::Compact);
        damaged = QJsonDocument(QJsonArray {bad}).toJson(QJsonDocument::Compact);
    }
    m_defaults->setData(key, stored);

    StdoutCapture out;
    QCOMPARE(loads[key](), std::optional<qsizetype>(good));
    const QString backup = key + QStringLiteral(".unreadable-20250309T070000Z");
    // Of the history, only the damaged record; of the others, the list as it was.
    QCOMPARE(m_defaults->data(backup), std::optional<QByteArray>(byRecord ? damaged : stored));
    const QString kept
        = byRecord ? QStringLiteral("kept them as %2") : QStringLiteral("kept the stored value as %2");
    QCOMPARE(out.lines(),
        QStringList {(QStringLiteral("StorageService: 1 of the stored elements of %1 could not be read; ")
            + kept + QStringLiteral(", the others stay in use"))
                         .arg(key, backup)});

    // Said once: the next load reads the good elements and nothing else.
    QCOMPARE(loads[key](), std::optional<qsizetype>(good));
    QCOMPARE(out.lines().size(), 1);
    QVERIFY(!m_defaults->contains(backup + "-2"));
}

void TestStorageService::journalEntriesAreReadOneByOne_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("readIds");
    QTest::addColumn<int>("unreadable");

    const QByteArray good
        = R"({"stakeId":"S1","userId":"U1","isTrial":true,"amountCents":300,"action":"complete-stake",)"
          R"("status":"returned","paymentDone":false})";
    QTest::newRow("an entry of an unknown kind beside a good one")
        << QByteArray("[" + good + R"(,{"operation":"refund-twice","stakeId":"S2","userId":"U1"}])")
        << QStringList {"S1"} << 1;
    QTest::newRow("a damaged entry beside a good one")
        << QByteArray("[" + good + R"(,{"stakeId":7}])") << QStringList {"S1"} << 1;
    QTest::newRow("no list at all") << QByteArray(R"({"stakeId":"S1"})") << QStringList {} << 1;
    QTest::newRow("all readable") << QByteArray("[" + good + "]") << QStringList {"S1"} << 0;
}

// One entry that cannot be read takes none of the others with it; the
// value as it was is kept aside once.
void TestStorageService::journalEntriesAreReadOneByOne()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, readIds);
    QFETCH(int, unreadable);
    using K = StorageService::Keys;
    m_defaults->setData(K::stakeJournal, stored);

    StdoutCapture out;
    const StorageService::StakeJournalRead read = m_storage->loadStakeJournal();
    QStringList ids;
    for (const StakeOperation &op : read.operations)
        ids.append(op.id);
    QCOMPARE(ids, readIds);
    QCOMPARE(read.unreadable, unreadable);
    const QString backup = K::stakeJournal + QStringLiteral(".unreadable-20250309T070000Z");
    QCOMPARE(m_defaults->data(backup).has_value(), unreadable > 0);
    if (unreadable > 0)
        QCOMPARE(m_defaults->data(backup), std::optional<QByteArray>(stored));
    QCOMPARE(out.lines().size(), unreadable > 0 ? 1 : 0);

    // The readable entries stay; a second reading finds nothing to set aside.
    const StorageService::StakeJournalRead again = m_storage->loadStakeJournal();
    QCOMPARE(again.operations.size(), readIds.size());
    QCOMPARE(again.unreadable, 0);
    QCOMPARE(out.lines().size(), unreadable > 0 ? 1 : 0);
}

void TestStorageService::aFailedReadIsNoEmptyList_data()
{
    QTest::addColumn<QString>("use");
    for (const char *use :
        {"journal read", "stakes read", "stakes merged", "history read", "history merged", "record added"})
        QTest::newRow(use) << use;
}

// A store that cannot be read answers that it failed, never an empty list,
// and nothing is written on what it did not read.
void TestStorageService::aFailedReadIsNoEmptyList()
{
    QFETCH(QString, use);
    using K = StorageService::Keys;
    const QList<Stake> stakes {stake("S1"), stake("S2")};
    const QList<SessionHistoryRecord> history {
        historyRecord("H1", "completed"), historyRecord("H2", "active")};
    Stake held = stake("S1");
    const QList<StakeOperation> journal {
        StakeOperation::settle(held, HoldAction::Release, StakeStatus::Returned, false)};
    QVERIFY(m_storage->saveStakes(stakes));
    QVERIFY(m_storage->saveSessionHistory(history));
    QVERIFY(m_storage->saveStakeJournal(journal));

    // Every read statement fails, as on a failing disk; writes would go in.
    m_defaults->setTestHooks({[] { return false; }, {}, {}});
    if (use == "journal read") {
        const StorageService::StakeJournalRead read = m_storage->loadStakeJournal();
        QVERIFY(read.failed);
        QVERIFY(read.operations.isEmpty());
    } else if (use == "stakes read") {
        const StorageCodec::Elements<QList<Stake>> read = m_storage->loadElements<QList<Stake>>(K::stakes);
        QVERIFY(read.failed);
        QVERIFY(!read.value);
    } else if (use == "stakes merged") {
        QVERIFY(!m_storage->mergeById(K::stakes, QList {stake("S3")}));
    } else if (use == "history read") {
        QVERIFY(!m_storage->loadSessionHistory());
        StorageService::HistoryRead known;
        QVERIFY(!m_storage->loadSessionHistory(known));
    } else if (use == "history merged") {
        QVERIFY(!m_storage->mergeById(K::sessionHistory, QList {historyRecord("H3", "completed")}));
    } else {
        QVERIFY(!m_storage->appendHistory(historyRecord("H3", "active")));
    }

    m_defaults->setTestHooks({});
    QCOMPARE(m_storage->loadStakes(), std::optional(stakes));
    QCOMPARE(m_storage->loadSessionHistory(), std::optional(history));
    const StorageService::StakeJournalRead read = m_storage->loadStakeJournal();
    QVERIFY(!read.failed);
    QCOMPARE(read.operations, journal);
}

// A merge of many records (a new device's first synchronisation) holds the
// store for a part of them at a time: another thread's write (a session's
// start) goes in between, and both are kept whole.
void TestStorageService::aMergeLetsOtherWritersIn()
{
    QVERIFY(m_storage->appendHistory(historyRecord("OWN", "completed")));
    constexpr int kRemote = 1000;
    QList<SessionHistoryRecord> remote;
    for (int i = 0; i < kRemote; ++i)
        remote.append(historyRecord(QStringLiteral("R%1").arg(i), "completed"));

    // When the merge's first write ends, this thread writes while the merge
    // waits (up to a long limit, should the write wait for the merge).
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::promise<void> wrote;
    std::promise<void> writeDone;
    std::future<void> released = writeDone.get_future();
    std::atomic<bool> first {true};
    bool timedOut = false;
    std::thread::id merger;
    UserDefaults::TestHooks hooks;
    hooks.transacted = [&] {
        if (std::this_thread::get_id() == merger && first.exchange(false)) {
            wrote.set_value();
            timedOut = released.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
        }
    };
    m_defaults->setTestHooks(hooks);
    bool merged = false;
    std::thread merge([&] {
        started.wait();
        merged = m_storage->mergeById(StorageService::Keys::sessionHistory, remote);
    });
    merger = merge.get_id();
    go.set_value();
    wrote.get_future().wait();

    const bool appended = m_storage->appendHistory(historyRecord("STARTED", "active"));
    const bool flag = m_defaults->setBool(StorageService::Keys::isAuthenticated, true);
    const qsizetype storedThen = m_defaults->elements(StorageService::Keys::sessionHistory).size();
    writeDone.set_value();
    merge.join();
    m_defaults->setTestHooks({});
    QVERIFY(!timedOut);
    QVERIFY(appended);
    QVERIFY(flag);
    QVERIFY(merged);
    // The write went in while the merge had records still to write.
    QVERIFY2(storedThen < 2 + kRemote, qPrintable(QStringLiteral("%1 records stored").arg(storedThen)));

    const std::optional<QList<SessionHistoryRecord>> history = m_storage->loadSessionHistory();
    QVERIFY(history);
    QCOMPARE(history->size(), 2 + kRemote);
    QSet<QString> ids;
    for (const SessionHistoryRecord &record : *history)
        ids.insert(record.id);
    QCOMPARE(ids.size(), 2 + kRemote);
    QVERIFY(ids.contains("STARTED"));
    // Merged again (a resumed synchronisation), nothing changes.
    const UserDefaults::Revision before = m_defaults->revision(StorageService::Keys::sessionHistory);
    QVERIFY(m_storage->mergeById(StorageService::Keys::sessionHistory, remote));
    QCOMPARE(m_defaults->revision(StorageService::Keys::sessionHistory), before);
}

// A merge that stops part way (the disk refused, the program ended) keeps
// what it wrote; the next one writes the rest, and every record once.
void TestStorageService::aMergeCutShortIsResumedOnce()
{
    QVERIFY(m_storage->appendHistory(historyRecord("OWN", "completed")));
    constexpr int kRemote = 1000;
    QList<SessionHistoryRecord> remote;
    for (int i = 0; i < kRemote; ++i)
        remote.append(historyRecord(QStringLiteral("R%1").arg(i), "completed"));
    // The owned record changed elsewhere too: replaced, not added.
    SessionHistoryRecord own = historyRecord("own", "completed");
    own.durationMinutes = 50;
    remote.append(own);

    // The store refuses every write once the merge's first one is in.
    const QString path = m_defaults->filePath();
    m_defaults->setTestHooks({{}, [&path] { refuseEveryStoreWrite(path); }, {}});
    QVERIFY(!m_storage->mergeById(StorageService::Keys::sessionHistory, remote));
    m_defaults->setTestHooks({});
    QVERIFY(allowStoreWrites(path));
    const qsizetype partly = m_storage->loadSessionHistory()->size();
    QVERIFY2(partly > 1 && partly < 1 + kRemote, qPrintable(QString::number(partly)));

    QVERIFY(m_storage->mergeById(StorageService::Keys::sessionHistory, remote));
    const QList<SessionHistoryRecord> history = *m_storage->loadSessionHistory();
    QCOMPARE(history.size(), 1 + kRemote);
    QSet<QString> ids;
    for (const SessionHistoryRecord &record : history)
        ids.insert(idKey(record.id));
    QCOMPARE(ids.size(), 1 + kRemote);
    QCOMPARE(history.first().id, QStringLiteral("OWN"));
    QCOMPARE(history.first().durationMinutes, 50);
}

QTEST_GUILESS_MAIN(TestStorageService)
#include "tst_storageservice.moc"
