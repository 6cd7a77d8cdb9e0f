/*
 * Tests that each model record reads from JSON and writes back to it, and checks the rules those
 * reads keep. A shared table of Kind rows pairs each record type with a codec, a complete sample
 * and the fields allowed to be missing. The data-driven tests change one field of a sample at a
 * time and compare the codec's answer with the expected one. Other tests cover the time encoding
 * relative to 2001-01-01, lists that fail as a whole, enum raw text and hashes, the default
 * blocklists, first names, new ids, and stake operations stored in older layouts.
 */
#include "model/Blocklists.h"
#include "model/FocusSession.h"
#include "model/Id.h"
#include "model/JsonCodec.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/ScheduledSession.h"
#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"
#include "model/StakeOperation.h"
#include "model/StakeStatus.h"
#include "model/UserProfile.h"
#include "model/Weekday.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <functional>

namespace {

// Decodes a value as one kind of record and, when it reads, encodes it again.
using Codec = std::function<std::optional<QJsonObject>(const QJsonValue &)>;

// Needs T::fromJson, T::toJson and operator==. A failed first read gives nullopt, which the tests
// compare with their expected readability. A mismatch on the second pass calls qFatal, so it stops
// the whole run instead of failing one row. The object returned is the encoding of the first read,
// and the tests compare it with the input.
template <typename T> Codec codecFor()
{
    return [](const QJsonValue &v) -> std::optional<QJsonObject> {
        const std::optional<T> record = T::fromJson(v);
        if (!record)
            return std::nullopt;
        // Encoding what was read must read back as the same record.
        const std::optional<T> again = T::fromJson(record->toJson());
        // Only operator== is used, so a record type needs no operator!=.
        if (!again || !(*again == *record))
            qFatal("record does not survive a second round trip");
        return record->toJson();
    };
}

// One record type under test; the field tests generate rows from it, and kindNamed finds it by its
// name.
struct Kind
{
    const char *name;
    Codec codec;
    // The field tests walk the keys of this sample, so a field left out here is never tested.
    QJsonObject full; // every field present
    // Such a field, when missing or null, must be left out of the written object.
    QSet<QString> optional; // fields that may be missing or null
    // Such a field, when missing or null, must be written back as an explicit false.
    QSet<QString> falseIfGone; // missing or null reads as false
};

// JSON text written with single quotes, to keep the samples readable.
QJsonObject obj(const char *json)
{
    // Every single quote becomes a double quote, so sample strings cannot hold apostrophes. Text
    // that fails to parse gives a null document, and its object() is empty.
    return QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
}

const QList<Kind> &kinds()
{
    // Built once on first use and kept until exit, so the references kindNamed returns stay valid.
    // FocusSession's stakeIsTrial is in neither tolerant set, so it must be present to read.
    // SessionHistoryRecord's stakeIsTrial may be absent and reads as false.
    static const QList<Kind> all {
        {"FocusSession", codecFor<FocusSession>(),
            obj("{'id':'A1','blocklists':['Games'],'durationMinutes':25,'expiresAt':763200000.5,"
                "'startedAt':763198500.5,'stakeId':'S1','stakePaymentIntentId':'pi_1',"
                "'stakeAmountCents':500,'stakeIsTrial':false,'historyId':'H1'}"),
            {"stakeId", "stakePaymentIntentId", "stakeAmountCents", "historyId"}, {}},
        {"ScheduledSession", codecFor<ScheduledSession>(),
            obj("{'id':'A2','blocklists':[],'startTime':763200000,'endTime':763203600,"
                "'stakeId':'S2','stakePaymentIntentId':'pi_2','stakeAmountCents':100,"
                "'stakeIsTrial':true,'createdAt':763100000.25,'historyId':'H2'}"),
            {"stakeId", "stakePaymentIntentId", "stakeAmountCents", "historyId"}, {}},
        {"RepeatingSession", codecFor<RepeatingSession>(),
            obj("{'id':'A3','name':'Evenings','blocklists':['Social Media'],'startTime':'22:00',"
                "'endTime':'06:00','days':['monday','sunday'],'stakeId':'S3',"
                "'stakePaymentIntentId':'pi_3','stakeAmountCents':2000,'stakeIsTrial':false,"
                "'createdAt':763000000,'suppressedUntil':763300000}"),
            {"stakeId", "stakePaymentIntentId", "stakeAmountCents", "suppressedUntil"}, {}},
        {"PomodoroSession", codecFor<PomodoroSession>(),
            obj("{'id':'A4','blocklists':['Games','Shopping'],'workTimeMinutes':25,"
                "'breakTimeMinutes':5,'totalCycles':4,'currentCycle':2,'isWorkPhase':false,"
                "'startTime':763200000,'currentPhaseStartTime':763201800,"
                "'currentPhaseEndTime':763202100,'stakeId':'S4','stakePaymentIntentId':'pi_4',"
                "'stakeAmountCents':300,'stakeIsTrial':false,'penaltyFreeBreaks':true,"
                "'isActive':true,'historyId':'H4'}"),
            {"stakeId", "stakePaymentIntentId", "stakeAmountCents", "historyId"}, {}},
        {"SessionHistoryRecord", codecFor<SessionHistoryRecord>(),
            obj("{'id':'H5','userId':'local','sessionType':'focus','startedAt':763200000,"
                "'endedAt':763201500,'durationMinutes':25,'status':'completed',"
                "'blocklists':['Games'],'stakeAmountCents':0,'stakeIsTrial':true}"),
            {"endedAt"}, {"stakeIsTrial"}},
        {"Stake", codecFor<Stake>(),
            obj("{'id':'S6','userId':'U1','paymentIntentId':'pi_6','amountCents':1500,"
                "'status':'forfeited_abandoned','isTrial':false,'createdAt':763200000,"
                "'resolvedAt':763300000}"),
            {"paymentIntentId", "resolvedAt"}, {}},
        {"UserProfile", codecFor<UserProfile>(),
            obj("{'id':'U1','email':'ada@example.com','displayName':'Ada Lovelace',"
                "'avatarURL':'https://example.com/a.png','trialCreditsCents':1000,"
                "'createdAt':763200000}"),
            {"displayName", "avatarURL"}, {}},
    };
    return all;
}

// Linear search by exact name. An unknown name, such as a misspelt kind in a data row, aborts the
// run through qFatal.
const Kind &kindNamed(const QString &name)
{
    for (const Kind &k : kinds()) {
        if (name == QLatin1String(k.name))
            return k;
    }
    qFatal("unknown kind");
}

// A value of the same field with the wrong JSON type.
QJsonValue wrongTypeFor(const QJsonValue &v)
{
    // Maps each type to a different one. For example, durationMinutes 25 becomes the text "5" and
    // stakeIsTrial false becomes the number 1. Arrays such as blocklists or days become an empty
    // object. So a codec that coerces text to numbers, or numbers to bools, fails these rows.
    if (v.isString())
        return 5;
    if (v.isDouble())
        return QStringLiteral("5");
    if (v.isBool())
        return 1;
    return QJsonObject {};
}

QDateTime utc(const char *iso)
{
    // With no offset in the text, the parsed fields are kept and setTimeSpec only marks them as
    // UTC. For example, "2025-03-09T07:00:00.250" stays 07:00:00.250 and is treated as that UTC
    // moment.
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return t;
}

} // namespace

// QTest runs each private slot, feeding every slot that has a matching _data slot once per row of
// that data.
class TestModelJson : public QObject
{
    Q_OBJECT

private slots:
    void fieldRules_data();
    void fieldRules();
    void specialValues_data();
    void specialValues();
    void roundTripKeepsEveryFieldAndLeavesEmptyOptionalsOut();
    void timesAreSecondsSinceTheReferenceDate_data();
    void timesAreSecondsSinceTheReferenceDate();
    void listsReadAllOrNothing();
    void enumerationsByRawText();
    void blocklists();
    void firstName_data();
    void firstName();
    void newIdsAreUpperCaseUuids();
    void olderStakeSettlementsStillRead_data();
    void olderStakeSettlementsStillRead();
    void stakeStepsNameWhatTheyAct_data();
    void stakeStepsNameWhatTheyAct();
};

// For every record and field: a missing key, a null and a value of the wrong
// type. Only the optional fields (and the history record's stakeIsTrial)
// tolerate the first two; nothing tolerates the third.
void TestModelJson::fieldRules_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("field");

    // Each kind adds two rows plus three per key of its sample. Stake has 8 keys, so it adds 2 +
    // 24 = 26 rows.
    for (const Kind &k : kinds()) {
        // The empty field makes fieldRules stop after the readability check.
        QTest::addRow("%s complete", k.name) << k.name << k.full << true << QString();
        QJsonObject extra = k.full;
        // Only readability is checked here; whether the unknown key is written back is not tested.
        extra.insert("someFutureField", QJsonArray {1, 2});
        QTest::addRow("%s unknown key ignored", k.name) << k.name << extra << true << QString();
        for (auto it = k.full.begin(); it != k.full.end(); ++it) {
            const QString field = it.key();
            // Tolerance decides only the missing and null rows. The wrong-type row expects failure
            // even for optional fields, so a null resolvedAt on Stake reads, but "5" in its place
            // does not.
            const bool tolerant = k.optional.contains(field) || k.falseIfGone.contains(field);
            QJsonObject missing = k.full;
            missing.remove(field);
            QTest::addRow("%s without %s", k.name, qPrintable(field))
                << k.name << missing << tolerant << field;
            QJsonObject null = k.full;
            // insert replaces the existing value, so the key stays present but holds null.
            null.insert(field, QJsonValue::Null);
            QTest::addRow("%s null %s", k.name, qPrintable(field)) << k.name << null << tolerant << field;
            QJsonObject wrong = k.full;
            wrong.insert(field, wrongTypeFor(it.value()));
            QTest::addRow("%s wrong type %s", k.name, qPrintable(field)) << k.name << wrong << false << field;
        }
    }
}

void TestModelJson::fieldRules()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, json);
    QFETCH(bool, readable);
    QFETCH(QString, field);

    const Kind &k = kindNamed(kind);
    // The codec aborts the run if a readable record does not survive a second round trip.
    const std::optional<QJsonObject> written = k.codec(json);
    QCOMPARE(written.has_value(), readable);
    // Nothing more to check for unreadable input, or for the complete and unknown-key rows, which
    // carry no field.
    if (!written || field.isEmpty())
        return;
    // The field was missing or null here and the record still read, so this checks how the empty
    // value is written out.
    if (k.falseIfGone.contains(field)) {
        // Read as false, and written out again.
        QCOMPARE(written->value(field), QJsonValue(false));
    } else {
        // An optional field that holds nothing is left out, never written as null.
        QVERIFY(!written->contains(field));
    }
}

void TestModelJson::specialValues_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("readable");

    // Weekdays match only lower-case known names held as text. One bad element fails the record,
    // while an empty day list still reads.
    QTest::newRow("weekday with capital letter") << "RepeatingSession"
                                                 << "days" << QJsonValue(QJsonArray {"Monday"}) << false;
    QTest::newRow("weekday unknown") << "RepeatingSession"
                                     << "days" << QJsonValue(QJsonArray {"funday"}) << false;
    QTest::newRow("weekday not text") << "RepeatingSession"
                                      << "days" << QJsonValue(QJsonArray {2}) << false;
    QTest::newRow("no days") << "RepeatingSession"
                             << "days" << QJsonValue(QJsonArray {}) << true;
    QTest::newRow("all days") << "RepeatingSession"
                              << "days"
                              << QJsonValue(QJsonArray {"sunday", "monday", "tuesday", "wednesday",
                                     "thursday", "friday", "saturday"})
                              << true;
    // startTime is read as any text, with no check that it is a time of day.
    QTest::newRow("time of day is free text") << "RepeatingSession"
                                              << "startTime" << QJsonValue("garbage") << true;
    QTest::newRow("stake status capitalised") << "Stake"
                                              << "status" << QJsonValue("Authorized") << false;
    QTest::newRow("stake status unknown") << "Stake"
                                          << "status" << QJsonValue("pending") << false;
    QTest::newRow("stake status authorized") << "Stake"
                                             << "status" << QJsonValue("authorized") << true;
    // Integer fields take a JSON number only when it has no fraction: 25.0 reads and 25.5 does
    // not.
    QTest::newRow("integer with fraction") << "FocusSession"
                                           << "durationMinutes" << QJsonValue(25.5) << false;
    QTest::newRow("integer written as 25.0") << "FocusSession"
                                             << "durationMinutes" << QJsonValue(25.0) << true;
    // 1e20 is larger than any 64-bit integer, so it is refused, while a negative amount is
    // accepted.
    QTest::newRow("integer beyond 64 bits") << "Stake"
                                            << "amountCents" << QJsonValue(1e20) << false;
    QTest::newRow("negative integer") << "Stake"
                                      << "amountCents" << QJsonValue(-5) << true;
    // Booleans must be JSON true or false; neither 0 nor the text "false" is read as a bool.
    QTest::newRow("bool as number") << "FocusSession"
                                    << "stakeIsTrial" << QJsonValue(0) << false;
    // Even a field that reads as false when missing or null refuses a value of the wrong type.
    QTest::newRow("history stakeIsTrial as text") << "SessionHistoryRecord"
                                                  << "stakeIsTrial" << QJsonValue("false") << false;
    // Times must be JSON numbers. A negative number (before 2001) reads; 1e300 is out of range and
    // does not.
    QTest::newRow("time as text") << "Stake"
                                  << "createdAt" << QJsonValue("2025-03-01T00:00:00Z") << false;
    QTest::newRow("time negative") << "Stake"
                                   << "createdAt" << QJsonValue(-86400.0) << true;
    QTest::newRow("time absurdly far") << "Stake"
                                       << "createdAt" << QJsonValue(1e300) << false;
    // A null or numeric element inside the blocklists array fails the whole record.
    QTest::newRow("list element null")
        << "FocusSession"
        << "blocklists" << QJsonValue(QJsonArray {"Games", QJsonValue()}) << false;
    QTest::newRow("list element number") << "SessionHistoryRecord"
                                         << "blocklists" << QJsonValue(QJsonArray {1}) << false;
    // An empty string is still a string, so the id reads.
    QTest::newRow("empty id is still text") << "UserProfile"
                                            << "id" << QJsonValue("") << true;
}

void TestModelJson::specialValues()
{
    QFETCH(QString, kind);
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    QFETCH(bool, readable);

    const Kind &k = kindNamed(kind);
    // Only one field differs from a sample that reads, so any failure comes from that field.
    QJsonObject json = k.full;
    json.insert(field, value);
    QCOMPARE(k.codec(json).has_value(), readable);
}

void TestModelJson::roundTripKeepsEveryFieldAndLeavesEmptyOptionalsOut()
{
    // Every complete sample writes back exactly what it read.
    for (const Kind &k : kinds()) {
        // The complete samples mix integral and fractional times, such as 763200000 and
        // 763198500.5, and both must come back unchanged.
        const std::optional<QJsonObject> written = k.codec(k.full);
        QVERIFY2(written.has_value(), k.name);
        QCOMPARE(*written, k.full);
    }

    // Records built in code: optionals left empty are left out.
    FocusSession focus;
    focus.id = newId();
    focus.blocklists = {"Games"};
    focus.durationMinutes = 90;
    focus.startedAt = utc("2025-03-09T06:00:00.123");
    // 5400 s is the 90 minutes of durationMinutes.
    focus.expiresAt = focus.startedAt.addSecs(5400);
    const QJsonObject f = focus.toJson();
    const QStringList keys = f.keys();
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
        (QSet<QString> {"id", "blocklists", "durationMinutes", "expiresAt", "startedAt", "stakeIsTrial"}));
    QCOMPARE(FocusSession::fromJson(f), std::optional<FocusSession>(focus));

    // endedAt is never set, and the checks below show it left out. The unset stakeIsTrial and
    // stakeAmountCents are written as false and 0.
    SessionHistoryRecord history;
    history.id = newId();
    history.userId = "local";
    history.sessionType = "pomodoro";
    history.startedAt = utc("2025-03-09T06:00:00");
    history.status = "active";
    const QJsonObject h = history.toJson();
    QVERIFY(!h.contains("endedAt"));
    QCOMPARE(h.value("stakeIsTrial"), QJsonValue(false));
    QCOMPARE(h.value("stakeAmountCents"), QJsonValue(0));

    Stake stake;
    stake.id = newId();
    stake.userId = "U";
    stake.amountCents = 500;
    // The status enum is written as its raw text, here "returned".
    stake.status = StakeStatus::Returned;
    stake.isTrial = true;
    stake.createdAt = utc("2025-03-09T06:00:00");
    const QJsonObject s = stake.toJson();
    QVERIFY(!s.contains("paymentIntentId"));
    QVERIFY(!s.contains("resolvedAt"));
    QCOMPARE(s.value("status"), QJsonValue("returned"));
    QCOMPARE(Stake::fromJson(s), std::optional<Stake>(stake));

    RepeatingSession repeating;
    repeating.id = newId();
    repeating.days = {Weekday::Saturday, Weekday::Monday};
    repeating.createdAt = utc("2025-03-09T06:00:00");
    const QJsonObject r = repeating.toJson();
    QCOMPARE(r.value("days"), QJsonValue(QJsonArray {"saturday", "monday"}));
    QVERIFY(!r.contains("suppressedUntil"));
    QCOMPARE(RepeatingSession::fromJson(r), std::optional<RepeatingSession>(repeating));

    UserProfile profile;
    profile.id = "U";
    // An optional holding an empty QString counts as present. It is written as "" and reads back
    // as a present empty string, unlike a field that holds no value and is left out.
    profile.displayName = QString(); // present but empty: written, not left out
    profile.createdAt = utc("2025-03-09T06:00:00");
    QCOMPARE(profile.toJson().value("displayName"), QJsonValue(""));
    QCOMPARE(UserProfile::fromJson(profile.toJson())->displayName, std::optional<QString>(QString()));
}

void TestModelJson::timesAreSecondsSinceTheReferenceDate_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<double>("seconds");

    // Times count seconds from 2001-01-01 00:00 UTC, so that moment is 0.
    QTest::newRow("reference date") << utc("2001-01-01T00:00:00") << 0.0;
    // From 1970 to 2001 there are 31 years, 8 of them leap years: 11323 days × 86400 = 978307200 s
    // before the reference date.
    QTest::newRow("unix epoch") << utc("1970-01-01T00:00:00") << -978307200.0;
    // 250 ms becomes the fraction .25 of a second.
    QTest::newRow("with milliseconds") << utc("2025-03-09T07:00:00.250") << 763196400.25;
    // 08:00 at one hour ahead of UTC is 07:00 UTC, the same seconds as the row above without its
    // .25.
    QTest::newRow("local time is the same moment")
        << QDateTime(QDate(2025, 3, 9), QTime(8, 0), Qt::OffsetFromUTC, 3600) << 763196400.0;
}

void TestModelJson::timesAreSecondsSinceTheReferenceDate()
{
    QFETCH(QDateTime, time);
    QFETCH(double, seconds);

    // The seconds are compared as exact doubles.
    QCOMPARE(JsonCodec::timeToJson(time).toDouble(), seconds);
    const std::optional<QDateTime> read = JsonCodec::timeFromJson(seconds);
    QVERIFY(read);
    // Comparing milliseconds since the epoch ignores the time spec, so the offset row matches its
    // UTC reading.
    QCOMPARE(read->toMSecsSinceEpoch(), time.toMSecsSinceEpoch());
    // An integer JSON number is a time too.
    QVERIFY(JsonCodec::timeFromJson(QJsonValue(qint64(763196400))));
}

void TestModelJson::listsReadAllOrNothing()
{
    const QJsonObject good = kindNamed("Stake").full;
    QJsonObject bad = good;
    // isTrial is in neither tolerant set for Stake, so this element cannot be read.
    bad.remove("isTrial");

    // listFromJson gives nullopt if any element fails or the value is not an array. An empty array
    // gives a present empty list, so "no items" stays distinct from a failed read.
    const auto two = JsonCodec::listFromJson<Stake>(QJsonArray {good, good});
    QVERIFY(two);
    QCOMPARE(two->size(), 2);
    QVERIFY(!JsonCodec::listFromJson<Stake>(QJsonArray {good, bad, good}));
    QVERIFY(!JsonCodec::listFromJson<Stake>(QJsonArray {good, QJsonValue()}));
    QVERIFY(!JsonCodec::listFromJson<Stake>(good)); // an object is no list
    const auto none = JsonCodec::listFromJson<Stake>(QJsonArray {});
    QVERIFY(none && none->isEmpty());

    // A repeating session with "Monday" in its days spoils its whole list.
    QJsonObject monday = kindNamed("RepeatingSession").full;
    // Capitalised weekdays are refused, as in specialValues, so this one element sinks the whole
    // list below.
    monday.insert("days", QJsonArray {"Monday"});
    QVERIFY(
        !JsonCodec::listFromJson<RepeatingSession>(QJsonArray {kindNamed("RepeatingSession").full, monday}));
}

void TestModelJson::enumerationsByRawText()
{
    // Sunday first, numbered as the calendar numbers weekdays.
    const auto days = Weekday::allCases();
    const QStringList raw {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(days[size_t(i)].rawValue(), raw[i]);
        QCOMPARE(days[size_t(i)].calendarWeekdayNumber(), i + 1);
        QCOMPARE(Weekday::fromCalendarWeekdayNumber(i + 1), days[size_t(i)]);
        // A weekday hashes like its raw text with any seed, with or without one.
        QCOMPARE(qHash(days[size_t(i)], 42), qHash(raw[i], 42));
        QCOMPARE(qHash(days[size_t(i)]), qHash(raw[i]));
    }
    // Numbers outside 1 to 7, both 0 and 8 here, give Sunday.
    QCOMPARE(Weekday::fromCalendarWeekdayNumber(0), Weekday(Weekday::Sunday));
    QCOMPARE(Weekday::fromCalendarWeekdayNumber(8), Weekday(Weekday::Sunday));
    QVERIFY(!Weekday::fromRawValue("Monday"));
    // The duplicate Monday collapses, which leaves Monday and Friday.
    QSet<Weekday> set {Weekday::Monday, Weekday::Monday, Weekday::Friday};
    QCOMPARE(set.size(), 2);

    // The six statuses are in the same order as StakeStatus::allCases(). Their raw text is lower
    // case with underscores, and lookups must match it exactly.
    const QStringList statuses {
        "authorized", "returned", "forfeited", "forfeited_abandoned", "removed", "cancelled"};
    const auto cases = StakeStatus::allCases();
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(cases[size_t(i)].rawValue(), statuses[i]);
        QCOMPARE(StakeStatus::fromRawValue(statuses[i]), std::optional<StakeStatus>(cases[size_t(i)]));
        QCOMPARE(qHash(cases[size_t(i)], 7), qHash(statuses[i], 7));
    }
    QVERIFY(!StakeStatus::fromRawValue("Authorized"));
    QVERIFY(!StakeStatus::fromRawValue("forfeitedAbandoned"));
    // The empty string matches no status.
    QVERIFY(!StakeStatus::fromRawValue(""));
}

void TestModelJson::blocklists()
{
    const Blocklists &lists = defaultBlocklists();
    // The list sizes and the four names pin down the built-in blocklists. Names are case
    // sensitive, so "games" is not one.
    QCOMPARE(lists.value("Social Media").size(), 10);
    QCOMPARE(lists.value("Games").size(), 8);
    QCOMPARE(lists.value("Entertainment").size(), 7);
    QCOMPARE(lists.value("Shopping").size(), 8);
    QCOMPARE(lists.size(), 4);
    QCOMPARE(defaultBlocklistNames(), (QSet<QString> {"Social Media", "Games", "Entertainment", "Shopping"}));
    QVERIFY(!defaultBlocklistNames().contains("games"));

    // Bare lower-case host names.
    const QRegularExpression host(QStringLiteral("^(?!www\\.)[a-z0-9-]+(\\.[a-z0-9-]+)+$"));
    for (const QStringList &domains : lists) {
        for (const QString &domain : domains)
            QVERIFY2(host.match(domain).hasMatch(), qPrintable(domain));
    }

    // Writing and reading back the default lists gives the same map.
    QCOMPARE(blocklistsFromJson(blocklistsToJson(lists)), std::optional<Blocklists>(lists));
    // A named list may be empty and is kept as an empty entry.
    const QJsonObject stored = obj("{'Work':['news.example.com'],'Empty':[]}");
    QCOMPARE(blocklistsFromJson(stored),
        std::optional<Blocklists>(Blocklists {{"Work", {"news.example.com"}}, {"Empty", {}}}));
    // Each value must be an array of strings, and the whole value must be an object. A string
    // value, a null element or a top-level array each fail.
    QVERIFY(!blocklistsFromJson(obj("{'Work':'news.example.com'}")));
    QVERIFY(!blocklistsFromJson(obj("{'Work':[null]}")));
    QVERIFY(!blocklistsFromJson(QJsonArray {}));
}

void TestModelJson::firstName_data()
{
    // The rows follow one rule. With a display name, take its first non-empty piece split on
    // spaces only; with none, take the first non-empty piece of the email split on '@'. If there
    // is no such piece, the whole text is returned ("   " or "@@"). An empty display name gives ""
    // and does not fall back to the email.
    QTest::addColumn<QVariant>("displayName"); // null: no display name
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("expected");

    QTest::newRow("two words") << QVariant("Ada Lovelace") << "x@y.z"
                               << "Ada";
    QTest::newRow("leading space") << QVariant(" Ada Lovelace") << "x@y.z"
                                   << "Ada";
    QTest::newRow("split at spaces only") << QVariant("Ada\tLovelace") << "x@y.z"
                                          << "Ada\tLovelace";
    QTest::newRow("empty display name") << QVariant("") << "ada@example.com"
                                        << "";
    QTest::newRow("all spaces") << QVariant("   ") << "ada@example.com"
                                << "   ";
    QTest::newRow("no display name") << QVariant() << "ada@example.com"
                                     << "ada";
    QTest::newRow("address begins with @") << QVariant() << "@example.com"
                                           << "example.com";
    QTest::newRow("no address") << QVariant() << ""
                                << "";
    QTest::newRow("only @") << QVariant() << "@@"
                            << "@@";
}

void TestModelJson::firstName()
{
    QFETCH(QVariant, displayName);
    QFETCH(QString, email);
    QFETCH(QString, expected);

    UserProfile p;
    p.email = email;
    // A null QVariant leaves displayName holding no value, which is the case where the email is
    // used.
    if (!displayName.isNull())
        p.displayName = displayName.toString();
    QCOMPARE(p.firstName(), expected);
}

void TestModelJson::newIdsAreUpperCaseUuids()
{
    // Upper-case hex in 8-4-4-4-12 groups, with 4 as the version digit and 8, 9, A or B leading
    // the fourth group: the random-UUID layout.
    const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    const QString a = newId();
    QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
    // Two calls must give different ids.
    QVERIFY(a != newId());
}

namespace {

// A step as one line: its kind, state and what it names.
QString describe(const StakeStep &step)
{
    // Starts as "<kind> <state>". For example, a sent credit step of -300 from 500 to 200 reads
    // "credits sent -300 500->200".
    QString text = stakeStepKindName(step.kind) + QLatin1Char(' ')
        + QString::fromLatin1(step.state == StakeStep::State::Done ? "done"
                : step.state == StakeStep::State::Sent             ? "sent"
                                                                   : "pending");
    if (step.kind == StakeStep::Kind::WriteStatus)
        text += QLatin1Char(' ') + step.status.rawValue();
    if (step.kind == StakeStep::Kind::WriteAmount && !step.paymentIntentId)
        text += QStringLiteral(" %1").arg(step.amountCents);
    if (step.kind == StakeStep::Kind::Credits) {
        text += QStringLiteral(" %1").arg(step.amountCents);
        // The from and to balances appear only when creditsFrom is present.
        if (step.creditsFrom)
            text += QStringLiteral(" %1->%2").arg(*step.creditsFrom).arg(*step.creditsTo);
    }
    if (step.paymentIntentId)
        text += QLatin1Char(' ') + *step.paymentIntentId;
    return text;
}

} // namespace

void TestModelJson::olderStakeSettlementsStillRead_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("steps");

    // Rows come in three stored layouts. A settlement entry has no "operation" key and becomes
    // kind "settle" with its stakeId as id. A flags entry has "operation" and boolean progress
    // keys. A form 2 entry stores its step lists directly. Here a trial refund with paymentDone
    // false leaves a status write and a credit of 300, both pending.
    QTest::newRow("settlement: trial refund owed")
        << QByteArray(R"({"stakeId":"S1","userId":"U1","isTrial":true,"amountCents":300,)"
                      R"("action":"complete-stake","status":"returned","paymentDone":false})")
        << "settle" << QStringList {"writeStatus pending returned", "credits pending 300"};
    // creditsTarget 800 with amountCents 300 gives a start of 800 − 300 = 500. Having a target
    // makes the credit step count as sent.
    QTest::newRow("settlement: trial refund sent, target kept")
        << QByteArray(
               R"({"stakeId":"S1","userId":"U1","isTrial":true,"amountCents":300,)"
               R"("action":"complete-stake","status":"returned","paymentDone":false,"creditsTarget":800})")
        << "settle" << QStringList {"writeStatus pending returned", "credits sent 300 500->800"};
    // paymentDone true makes the charge of pi_1 done, so only the status write is still to do.
    QTest::newRow("settlement: charge done, only the row left")
        << QByteArray(
               R"({"stakeId":"S1","userId":"U1","paymentIntentId":"pi_1","isTrial":false,)"
               R"("amountCents":500,"action":"forfeit-stake","status":"forfeited","paymentDone":true})")
        << "settle" << QStringList {"writeStatus pending forfeited", "charge done pi_1"};
    // rowDone makes the insert done. creditsTarget 200 with creditsFrom 500 marks the -300 credit
    // as sent, and the local step is still pending.
    QTest::newRow("flags: trial placement, row made, credits sent") << QByteArray(
        R"({"operation":"place","entryId":"E1","stakeId":"S1","userId":"U1","isTrial":true,)"
        R"("amountCents":300,"action":"complete-stake","status":"returned","paymentDone":false,)"
        R"("creditsWanted":-300,"creditsMoved":0,"creditsFrom":500,"creditsTarget":200,"rowDone":true})")
                                                                    << "place"
                                                                    << QStringList {"insertRow done",
                                                                           "credits sent -300 500->200",
                                                                           "local pending"};
    // holdDone marks the new hold pi_2 done, and rowAsked marks the amount write as sent.
    // Releasing the old hold pi_1 comes last, after the local step.
    QTest::newRow("flags: real-money edit, new hold made, row sent")
        << QByteArray(R"({"operation":"edit","entryId":"E1","stakeId":"S1","userId":"U1","isTrial":false,)"
                      R"("paymentIntentId":"pi_1","amountCents":1000,"action":"complete-stake",)"
                      R"("status":"returned","paymentDone":false,"newAmountCents":700,)"
                      R"("newPaymentIntentId":"pi_2","holdDone":true,"rowAsked":true})")
        << "edit"
        << QStringList {"hold done pi_2", "writeAmount sent pi_2", "local pending", "release pending pi_1"};
    // Entries an earlier version was taking back finish that: the row
    // withdrawn from what the operation made it say, then the money given
    // back.
    QTest::newRow("flags: trial raise being taken back, row made, credits not taken")
        << QByteArray(
               R"({"operation":"edit","entryId":"E1","stakeId":"S1","userId":"U1","isTrial":true,)"
               R"("amountCents":300,"action":"complete-stake","status":"returned","paymentDone":false,)"
               R"("newAmountCents":500,"creditsWanted":-200,"creditsMoved":0,"rowDone":true,"undo":true})")
        << "edit" << QStringList {"writeAmount pending 300"};
    // The 200 credits were taken and the row already withdrawn, so only giving the 200 back
    // remains.
    QTest::newRow("flags: trial raise being taken back, credits taken, row already withdrawn") << QByteArray(
        R"({"operation":"edit","entryId":"E1","stakeId":"S1","userId":"U1","isTrial":true,)"
        R"("amountCents":300,"action":"complete-stake","status":"returned","paymentDone":false,)"
        R"("newAmountCents":500,"creditsWanted":-200,"creditsMoved":-200,"rowDone":true,)"
        R"("undo":true,"rowWithdrawn":true})") << "edit" << QStringList {"credits pending 200"};
    // The sent credit step stays first, since its result is unknown. Then the row is marked
    // removed and the 300 credited back.
    QTest::newRow("flags: trial placement being taken back, credits sent")
        << QByteArray(
               R"({"operation":"place","entryId":"E1","stakeId":"S1","userId":"U1","isTrial":true,)"
               R"("amountCents":300,"action":"complete-stake","status":"returned","paymentDone":false,)"
               R"("creditsWanted":-300,"creditsMoved":0,"creditsFrom":500,"creditsTarget":200,)"
               R"("rowDone":true,"undo":true})")
        << "place"
        << QStringList {"credits sent -300 500->200", "writeStatus pending removed", "credits pending 300"};
    // The new hold was already released, so no steps remain.
    QTest::newRow("flags: real-money edit being taken back, new hold released")
        << QByteArray(R"({"operation":"edit","entryId":"E1","stakeId":"S1","userId":"U1","isTrial":false,)"
                      R"("paymentIntentId":"pi_1","amountCents":1000,"action":"complete-stake",)"
                      R"("status":"returned","paymentDone":false,"newAmountCents":700,)"
                      R"("newPaymentIntentId":"pi_2","holdDone":true,"undo":true,"holdReleased":true})")
        << "edit" << QStringList {};
    // While undoing, the steps read are the undo list, in its stored order.
    QTest::newRow("steps: trial raise being taken back, the row written back, credits left") << QByteArray(
        R"({"form":2,"operation":"edit","entryId":"E1","stakeId":"S1","userId":"U1","isTrial":true,)"
        R"("rowAmountCents":300,"steps":[)"
        R"({"kind":"writeAmount","state":"done","amountCents":500,"status":"authorized"},)"
        R"({"kind":"credits","state":"done","amountCents":-200,"status":"authorized"},)"
        R"({"kind":"local","state":"pending","amountCents":500,"status":"authorized"}],)"
        R"("undo":[{"kind":"credits","state":"pending","amountCents":200,"status":"authorized"},)"
        R"({"kind":"writeAmount","state":"done","amountCents":300,"status":"authorized"}],)"
        R"("undoing":true})") << "edit" << QStringList {"credits pending 200", "writeAmount done 300"};
    // A deleteRow undo step reads as a pending status write of "removed".
    QTest::newRow("steps: trial placement being taken back by deleting its row") << QByteArray(
        R"({"form":2,"operation":"place","entryId":"E1","stakeId":"S1","userId":"U1","isTrial":true,)"
        R"("rowAmountCents":300,"steps":[)"
        R"({"kind":"insertRow","state":"done","amountCents":300,"status":"authorized"},)"
        R"({"kind":"credits","state":"pending","amountCents":-300,"status":"authorized"},)"
        R"({"kind":"local","state":"pending","amountCents":0,"status":"authorized"}],)"
        R"("undo":[{"kind":"deleteRow","state":"pending","amountCents":300,"status":"authorized"}],)"
        R"("undoing":true})") << "place" << QStringList {"writeStatus pending removed"};
}

// What an earlier version stored (the settlement list, then one entry of
// flags per operation) reads as the steps it had left.
void TestModelJson::olderStakeSettlementsStillRead()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, kind);
    QFETCH(QStringList, steps);

    // Each stored text must read. The kind is checked through the "operation" key written back,
    // and the id is stakeId for settlements and entryId otherwise.
    const auto op = StakeOperation::fromJson(QJsonDocument::fromJson(stored).object());
    QVERIFY(op);
    QCOMPARE(op->toJson()["operation"].toString(), kind);
    QCOMPARE(op->id, kind == "settle" ? QStringLiteral("S1") : QStringLiteral("E1"));
    QStringList read;
    // Each step is turned into one line by describe, so the comparison covers kind, state and the
    // data each step names.
    for (const StakeStep &step : op->steps)
        read.append(describe(step));
    QCOMPARE(read, steps);
    // Written again, it reads back the same.
    QCOMPARE(StakeOperation::fromJson(op->toJson()), op);
}

// Supplies a main that runs every private slot without a GUI application. The moc include is
// needed because the Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestModelJson)
#include "tst_modeljson.moc"

void TestModelJson::stakeStepsNameWhatTheyAct_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<bool>("readable");

    // A minimal step with amount 0 and status authorized, so each row differs only by the fields
    // it adds.
    const auto step = [](const char *kind, const char *state) {
        return QJsonObject {{"kind", kind}, {"state", state}, {"amountCents", 0}, {"status", "authorized"}};
    };
    // Each object is mutated after its failing row, so the passing row differs by exactly the
    // added fields. Release and charge need a paymentIntentId; a sent credit step needs
    // creditsFrom and creditsTo.
    QJsonObject release = step("release", "pending");
    QTest::newRow("release without a hold") << release << false;
    release.insert("paymentIntentId", "pi_1");
    QTest::newRow("release of a hold") << release << true;
    QJsonObject charge = step("charge", "sent");
    QTest::newRow("charge without a hold") << charge << false;
    charge.insert("paymentIntentId", "pi_1");
    QTest::newRow("charge of a hold") << charge << true;
    QJsonObject credits = step("credits", "sent");
    QTest::newRow("credit change sent without its compare-and-set") << credits << false;
    credits.insert("creditsFrom", 500);
    credits.insert("creditsTo", 300);
    QTest::newRow("credit change sent") << credits << true;
}

void TestModelJson::stakeStepsNameWhatTheyAct()
{
    QFETCH(QJsonObject, json);
    QFETCH(bool, readable);
    // Reads a single step, not a whole operation, so only the step's own rules decide.
    QCOMPARE(StakeStep::fromJson(json).has_value(), readable);
}
