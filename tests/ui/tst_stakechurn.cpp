// Three devices of one account on one backend, driven from a seed through a
// random mix of what users do with stakes (placing, raising and cutting,
// removing, staking a focus session and completing or quitting it,
// synchronising, relaunching), with operations of different devices in flight
// together, answers cut by errors, lost past the client's time-out, carried
// out late or answered with an error after the client gave up, and requests
// that never leave because a device's connections are refused. Afterwards
// every device relaunches and synchronises, and the backend and the three
// devices must agree: the trial credits are the start less what trial stakes
// hold or lost, but for what the program said it could not know (each such
// line names its amount and which way it errs) and what trial amount writes
// carried out late did again; every device shows the authorised rows, every
// hold follows the row naming it, and no device has anything left to finish.
//
// The modes cut-head, cut-body and closed put the devices behind a relay that
// breaks the way back of a request the backend carried out: its answer cut
// after the head, cut in the middle of its body, or the connection closed
// right after the request went on (an HTTP/1.1 client may send it again).
//
// TESSARWIND_CHURN_SEEDS ("1,2,3" or "1-20"), TESSARWIND_CHURN_MODES ("none,
// error,lost,late,dropped,refused,cut-head,cut-body,closed") and
// TESSARWIND_CHURN_ROUNDS replace the short rows run by default, for longer
// runs (scripts/stake-churn).

#include "app/AppState.h"
#include "app/BlocklistSync.h"
#include "app/StakeDesk.h"
#include "app/StakeJournal.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/BackendClient.h"
#include "platform/Clock.h"
#include "services/SupabaseService.h"
#include "support/AppFixture.h"
#include "support/Await.h"
#include "support/StdoutCapture.h"
#include "support/TcpRelay.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace {

// Short, so that an answer under load can come after the client gave up.
constexpr int kClientTimeoutMs = 1500;
// A lost, late or dropped answer comes well past the client's time-out.
constexpr int kFaultDelayMs = 3 * kClientTimeoutMs;
// How many rounds a device's connections stay refused, at most.
constexpr int kMostRefusedRounds = 4;
// Every wait for the devices' operations is bounded by this.
constexpr int kSettleMs = 30'000;
// The devices' clock moves on to complete sessions, but stays well within an
// access token's hour: a token the clock ages out is refreshed, and a
// relaunch in the middle of that is not what this test is about.
constexpr qint64 kMostClockAdvanceMs = 40 * 60 * 1000;
constexpr int kDefaultRounds = 30;
constexpr qint64 kStartingCredits = SupabaseService::kStartingCreditsCents;
constexpr int kDevices = 3;

QList<QJsonObject> objects(const QJsonValue &array)
{
    QList<QJsonObject> list;
    for (const QJsonValue value : array.toArray())
        list.append(value.toObject());
    return list;
}

// The relay's fault a transport mode arms.
std::optional<TcpRelay::Fault> transportFault(const QString &mode)
{
    if (mode == QLatin1String("cut-head"))
        return TcpRelay::Fault::CutAfterHead;
    if (mode == QLatin1String("cut-body"))
        return TcpRelay::Fault::CutMidBody;
    if (mode == QLatin1String("closed"))
        return TcpRelay::Fault::ClosedAfterRequest;
    return std::nullopt;
}

// "1,2,7-9" as 1, 2, 7, 8, 9.
QList<quint32> parseSeeds(const QString &text)
{
    QList<quint32> seeds;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.trimmed().split(QLatin1Char('-'));
        const quint32 first = range.first().toUInt();
        const quint32 last = range.size() == 2 ? range.last().toUInt() : first;
        for (quint32 seed = first; seed <= last; ++seed)
            seeds.append(seed);
    }
    return seeds;
}

// The amounts in cents the console lines matching pattern name.
QList<qint64> amountsNamed(const QStringList &lines, const QRegularExpression &pattern)
{
    QList<qint64> amounts;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            amounts.append(match.captured(1).toLongLong());
    }
    return amounts;
}

// Every sum of some of amounts (none included: 0).
std::set<qint64> subsetSums(const QList<qint64> &amounts)
{
    std::set<qint64> sums {0};
    for (const qint64 amount : amounts) {
        const std::set<qint64> before = sums;
        for (const qint64 sum : before)
            sums.insert(sum + amount);
    }
    return sums;
}

// The value of the filter param name in a logged request ("eq.5" as "5").
QString paramValue(const QJsonObject &request, const QString &name)
{
    for (const QJsonValue param : request["params"].toArray()) {
        if (param[0].toString() == name) {
            const QString value = param[1].toString();
            return value.startsWith(QLatin1String("eq.")) ? value.mid(3) : value;
        }
    }
    return {};
}

} // namespace

class TestStakeChurn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void churnAgrees_data();
    void churnAgrees();

private:
    // One user operation started on a device and how it ended.
    struct Operation
    {
        enum class State
        {
            Pending,
            Succeeded,
            Failed,
            Abandoned
        };
        int device = 0;
        QString kind; // place, edit, remove, sync
        QString stakeId; // the stake it concerns (for a placement, once known)
        qint64 amountCents = 0; // placed or edited to
        bool trial = false;
        QStringList shownBefore; // a placement's: the stakes shown anywhere before it
        State state = State::Pending;
        // When it started and ended, counted in operations started and ended.
        int startedAt = 0;
        int endedAt = 0;
        // A removal's: the backend answered its row change, unfaulted, with
        // the row it wrote (from a stale view the write matches no row).
        bool rowChangeAnswered = false;
    };
    using OperationPtr = std::shared_ptr<Operation>;

    AppState &state(int device) const { return m_devices[device]->app().appState(); }
    StakeDesk &desk(int device) const { return m_devices[device]->app().stakeDesk(); }
    bool running(int device) const { return m_running[device]; }
    void launch(int device, int timeoutMs);
    void stop(int device);
    void track(const StakeDesk::Outcome &outcome, const OperationPtr &op);
    void track(const Future<Nothing> &done, const OperationPtr &op);
    void ended(const OperationPtr &op, Operation::State state);
    // The backend answered, unfaulted, a request marking the stake removed.
    bool removalAnswered(const QString &stakeId) const;
    // With TESSARWIND_CHURN_TRACE set, what the churn does, on standard error.
    void trace(const QString &line) const;
    static QString describe(const Operation &op);
    QStringList shownAnywhere() const;
    bool settled(int device) const;
    // Waits until no operation is in flight on any device; false when the
    // bound passed first.
    bool waitAllSettled(int timeoutMs);
    // What is still in flight: operations without an end.
    QString inFlight() const;
    void armFault(std::mt19937 &random, const QString &mode, int round);
    // Refused mode: each device reaches the backend through a relay of its
    // own, and the rounds its relay stays off end.
    void switchRelaysOn(int round);

    // One round's action on one device; false when there was nothing to do
    // it on.
    bool place(int device, std::mt19937 &random);
    bool edit(int device, std::mt19937 &random);
    bool remove(int device, std::mt19937 &random);
    bool startSession(int device, std::mt19937 &random);
    bool completeSessions(std::mt19937 &random);
    bool quitSession(int device, std::mt19937 &random);
    bool sync(int device);
    bool relaunch(int device);

    // What disagrees between the backend and the devices, one line each.
    QStringList disagreements(const QString &mode, const QStringList &console);
    // Where nothing else touched a stake, what the last operation on it was
    // answered as doing stands in its row.
    QStringList undoneRequests(const QList<QJsonObject> &rows) const;
    // What trial amount writes carried out late moved the credits off by,
    // signed (credits minus the start less what trial stakes hold), one
    // entry each.
    QList<qint64> lateAmountWrites(const QList<QJsonObject> &rows, QStringList *said) const;

    std::vector<std::unique_ptr<AppFixture>> m_devices;
    // Refused mode: one per device; the transport modes: one for all.
    std::vector<std::unique_ptr<TcpRelay>> m_relays;
    int m_relayOffUntil[kDevices] = {}; // the round a device's relay comes back
    bool m_running[kDevices] = {};
    std::vector<OperationPtr> m_operations;
    std::unique_ptr<StdoutCapture> m_console;
    QString m_userId;
    int m_faultsArmed = 0;
    int m_events = 0; // operations started and ended so far
    qint64 m_clockAdvancedMs = 0;
    QStringList m_sessionStakes; // stakes a session was started on
    bool m_trace = !qEnvironmentVariableIsEmpty("TESSARWIND_CHURN_TRACE");
};

void TestStakeChurn::initTestCase()
{
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TestStakeChurn::cleanup()
{
    // The later devices go before the first, whose stand-in they use.
    while (!m_devices.empty())
        m_devices.pop_back();
    m_relays.clear();
    std::fill(std::begin(m_relayOffUntil), std::end(m_relayOffUntil), 0);
    std::fill(std::begin(m_running), std::end(m_running), false);
    m_operations.clear();
    m_sessionStakes.clear();
    m_faultsArmed = 0;
    m_events = 0;
    m_clockAdvancedMs = 0;
    if (m_console) {
        // What the program printed, after the test's own lines that it caught.
        const QByteArray caught = m_console->text().toUtf8();
        m_console.reset();
        std::fwrite(caught.constData(), 1, size_t(caught.size()), stdout);
        std::fflush(stdout);
    }
    Clock::reset();
}

void TestStakeChurn::launch(int device, int timeoutMs)
{
    AppFixture &fixture = *m_devices[device];
    // The program finds the backend's address in the environment when it is
    // built: this device's relay, when there are relays.
    if (!m_relays.empty())
        qputenv("TESSARWIND_BACKEND_URL",
            QStringLiteral("http://127.0.0.1:%1")
                .arg(m_relays[std::min<size_t>(device, m_relays.size() - 1)]->port())
                .toUtf8());
    fixture.startApp();
    m_running[device] = true;
    fixture.app().backend().client().setRequestTimeout(timeoutMs);
}

void TestStakeChurn::stop(int device)
{
    // What was in flight on it gets no answer.
    for (const OperationPtr &op : m_operations) {
        if (op->device == device && op->state == Operation::State::Pending)
            ended(op, Operation::State::Abandoned);
    }
    m_devices[device]->stopApp();
    m_running[device] = false;
}

void TestStakeChurn::trace(const QString &line) const
{
    if (m_trace)
        std::fprintf(stderr, "churn: %s\n", qPrintable(line));
}

QString TestStakeChurn::describe(const Operation &op)
{
    static const char *const states[] = {"pending", "succeeded", "failed", "abandoned"};
    return QStringLiteral("device %1 %2 %3 %4 cents %5 (%6)")
        .arg(op.device + 1)
        .arg(op.kind, op.stakeId)
        .arg(op.amountCents)
        .arg(op.trial ? "trial" : "real")
        .arg(states[int(op.state)]);
}

void TestStakeChurn::ended(const OperationPtr &op, Operation::State state)
{
    if (op->state != Operation::State::Pending)
        return;
    op->state = state;
    op->endedAt = ++m_events;
    trace(QStringLiteral("ended %1").arg(describe(*op)));
}

void TestStakeChurn::track(const StakeDesk::Outcome &outcome, const OperationPtr &op)
{
    op->startedAt = ++m_events;
    trace(QStringLiteral("started %1").arg(describe(*op)));
    m_operations.push_back(op);
    outcome.then(
        this,
        [this, op](const std::optional<QString> &refusal) {
            if (op->state != Operation::State::Pending)
                return;
            ended(op, refusal ? Operation::State::Failed : Operation::State::Succeeded);
            if (op->kind == QLatin1String("place") && !refusal && running(op->device)) {
                // The stake it placed: the one new stake its device shows,
                // when a synchronisation brought no other meanwhile.
                QStringList added;
                for (const Stake &stake : state(op->device).activeStakes()) {
                    if (!op->shownBefore.contains(stake.id))
                        added.append(stake.id);
                }
                if (added.size() == 1)
                    op->stakeId = added.first();
            }
        },
        [this, op] { ended(op, Operation::State::Abandoned); });
}

void TestStakeChurn::track(const Future<Nothing> &done, const OperationPtr &op)
{
    op->startedAt = ++m_events;
    trace(QStringLiteral("started %1").arg(describe(*op)));
    m_operations.push_back(op);
    done.then(
        this,
        [this, op](const Nothing &) {
            if (op->state != Operation::State::Pending)
                return;
            ended(op, Operation::State::Succeeded);
            if (op->kind == QLatin1String("remove"))
                op->rowChangeAnswered = removalAnswered(op->stakeId);
        },
        [this, op] { ended(op, Operation::State::Abandoned); });
}

bool TestStakeChurn::removalAnswered(const QString &stakeId) const
{
    const QJsonArray log
        = m_devices.front()->standin().service("GET", "requests").json()["requests"].toArray();
    return std::any_of(log.begin(), log.end(), [&stakeId](const QJsonValue &request) {
        if (request["method"].toString() != QLatin1String("PATCH")
            || request["path"].toString() != QLatin1String("/rest/v1/stakes")
            || request["body"]["status"].toString() != QLatin1String("removed") || request["fault"].toBool()
            || request["status"].toInt() / 100 != 2 || request["rows"].toInt() == 0)
            return false;
        const QJsonArray params = request["params"].toArray();
        return std::any_of(params.begin(), params.end(), [&stakeId](const QJsonValue &param) {
            return param[0].toString() == QLatin1String("id")
                && param[1].toString().compare(QStringLiteral("eq.") + stakeId, Qt::CaseInsensitive) == 0;
        });
    });
}

QStringList TestStakeChurn::shownAnywhere() const
{
    QStringList ids;
    for (int device = 0; device < kDevices; ++device) {
        if (!running(device))
            continue;
        for (const Stake &stake : state(device).activeStakes())
            ids.append(stake.id);
    }
    return ids;
}

bool TestStakeChurn::settled(int device) const
{
    // A stake may stay busy past its operation's end: what is owed after an
    // error waits for the next retry (a timer, a launch, a synchronisation).
    return std::none_of(m_operations.cbegin(), m_operations.cend(), [device](const OperationPtr &op) {
        return op->device == device && op->state == Operation::State::Pending;
    });
}

bool TestStakeChurn::waitAllSettled(int timeoutMs)
{
    // Nothing refused waits on a relay that stays off.
    switchRelaysOn(std::numeric_limits<int>::max());
    QDeadlineTimer deadline(timeoutMs);
    if (!QTest::qWaitFor(
            [this] {
                for (int device = 0; device < kDevices; ++device) {
                    if (!settled(device))
                        return false;
                }
                return true;
            },
            timeoutMs))
        return false;
    for (int device = 0; device < kDevices; ++device) {
        if (running(device)
            && !state(device).waitForBackendWork(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return true;
}

QString TestStakeChurn::inFlight() const
{
    QStringList what;
    for (const OperationPtr &op : m_operations) {
        if (op->state == Operation::State::Pending)
            what.append(describe(*op));
    }
    if (!what.isEmpty())
        return what.join(QStringLiteral(", "));
    // Work of the program's own: what each journal still holds.
    for (int device = 0; device < kDevices; ++device) {
        if (!running(device))
            continue;
        StakeJournal &journal = state(device).stakeJournal();
        QStringList entries;
        for (const StakeOperation &op : m_devices[device]->app().storage().loadStakeJournal().operations)
            entries.append(QString::fromUtf8(QJsonDocument(op.toJson()).toJson(QJsonDocument::Compact)));
        what.append(QStringLiteral("device %1: %2 runs, entries [%3]")
                        .arg(device + 1)
                        .arg(journal.runs().count())
                        .arg(entries.join(QStringLiteral("; "))));
    }
    return QStringLiteral("backend work (%1)").arg(what.join(QStringLiteral(", ")));
}

void TestStakeChurn::switchRelaysOn(int round)
{
    for (int device = 0; device < int(m_relays.size()); ++device) {
        if (!m_relays[device]->isOn() && round >= m_relayOffUntil[device]) {
            QVERIFY2(m_relays[device]->switchOn(), "a relay could not listen on its port again");
            trace(QStringLiteral("device %1 connects again").arg(device + 1));
        }
    }
}

void TestStakeChurn::armFault(std::mt19937 &random, const QString &mode, int round)
{
    if (mode == QLatin1String("refused")) {
        // A device's requests fail before they are written, for a few rounds.
        const int device = std::uniform_int_distribution<int>(0, kDevices - 1)(random);
        m_relayOffUntil[device]
            = round + 1 + std::uniform_int_distribution<int>(0, kMostRefusedRounds - 1)(random);
        if (m_relays[device]->isOn()) {
            m_relays[device]->switchOff();
            ++m_faultsArmed;
            trace(QStringLiteral("device %1 refused until round %2")
                      .arg(device + 1)
                      .arg(m_relayOffUntil[device]));
        }
        return;
    }

    struct Target
    {
        const char *method;
        const char *path;
        const char *action;
    };
    static const Target targets[] = {
        {"POST", "/rest/v1/stakes", nullptr},
        {"PATCH", "/rest/v1/stakes", nullptr},
        {"PATCH", "/rest/v1/platform_credits", nullptr},
        {"POST", "/functions/v1/stripe", "create-payment-intent"},
        {"POST", "/functions/v1/stripe", "complete-stake"},
        {"POST", "/functions/v1/stripe", "forfeit-stake"},
    };
    const Target &target
        = targets[std::uniform_int_distribution<int>(0, int(std::size(targets)) - 1)(random)];
    QJsonObject fault {{"method", target.method}, {"path", target.path}, {"times", 1}};
    if (target.action)
        fault.insert("action", target.action);
    if (mode == QLatin1String("error")) {
        fault.insert("status", 500);
        fault.insert("body", QJsonObject {{"message", "could not serialize access"}});
    } else if (mode == QLatin1String("dropped")) {
        // An error answer the client no longer waits for; the request is
        // not carried out.
        fault.insert("status", 503);
        fault.insert("body", QJsonObject {{"message", "upstream request timeout"}});
        fault.insert("delay_ms", kFaultDelayMs);
    } else if (mode == QLatin1String("lost")) {
        fault.insert("hold_reply", true);
        fault.insert("delay_ms", kFaultDelayMs);
    } else {
        fault.insert("delay_ms", kFaultDelayMs);
        fault.insert("carry_out_late", true);
    }
    if (const std::optional<TcpRelay::Fault> transport = transportFault(mode)) {
        // The backend carries the request out; the way back breaks.
        m_relays.front()->addFault({*transport, target.method, target.path,
            target.action ? QByteArray("\"action\":\"") + target.action + '"' : QByteArray()});
        ++m_faultsArmed;
        return;
    }
    const auto added = m_devices.front()->standin().service("POST", "faults", fault);
    QVERIFY2(added.status == 201, added.body.constData());
    ++m_faultsArmed;
}

bool TestStakeChurn::place(int device, std::mt19937 &random)
{
    auto op = std::make_shared<Operation>();
    op->device = device;
    op->kind = QStringLiteral("place");
    op->trial = std::uniform_int_distribution<int>(0, 3)(random) != 0;
    op->amountCents = 100
        * (op->trial ? std::uniform_int_distribution<int>(1, 3)(random)
                     : std::uniform_int_distribution<int>(5, 20)(random));
    op->shownBefore = shownAnywhere();
    track(desk(device).placeStake(state(device).currentUser(), op->amountCents, op->trial), op);
    return true;
}

bool TestStakeChurn::edit(int device, std::mt19937 &random)
{
    const QList<Stake> shown = state(device).activeStakes();
    if (shown.isEmpty())
        return false;
    const Stake stake = shown[std::uniform_int_distribution<int>(0, int(shown.size()) - 1)(random)];
    qint64 amount = stake.amountCents;
    while (amount == stake.amountCents)
        amount = 100
            * (stake.isTrial ? std::uniform_int_distribution<int>(1, 4)(random)
                             : std::uniform_int_distribution<int>(1, 25)(random));
    auto op = std::make_shared<Operation>();
    op->device = device;
    op->kind = QStringLiteral("edit");
    op->stakeId = stake.id;
    op->amountCents = amount;
    op->trial = stake.isTrial;
    track(desk(device).editStake(stake, amount), op);
    return true;
}

bool TestStakeChurn::remove(int device, std::mt19937 &random)
{
    const QList<Stake> shown = state(device).activeStakes();
    if (shown.isEmpty())
        return false;
    const Stake stake = shown[std::uniform_int_distribution<int>(0, int(shown.size()) - 1)(random)];
    auto op = std::make_shared<Operation>();
    op->device = device;
    op->kind = QStringLiteral("remove");
    op->stakeId = stake.id;
    op->trial = stake.isTrial;
    track(desk(device).removeStake(stake), op);
    return true;
}

bool TestStakeChurn::startSession(int device, std::mt19937 &random)
{
    // One focus session at a time on a device, as the screens allow.
    if (!state(device).activeSessions().isEmpty())
        return false;
    const QList<Stake> available = state(device).availableStakes();
    if (available.isEmpty())
        return false;
    const Stake stake = available[std::uniform_int_distribution<int>(0, int(available.size()) - 1)(random)];
    FocusSession session;
    session.id = newId();
    session.blocklists = {"Social Media"};
    // Short, so that the clock completing sessions stays within the token's
    // hour.
    session.durationMinutes = 1;
    session.startedAt = Clock::now();
    session.expiresAt = session.startedAt.addSecs(std::uniform_int_distribution<int>(10, 80)(random));
    session.stakeId = stake.id;
    session.stakePaymentIntentId = stake.paymentIntentId;
    session.stakeAmountCents = stake.amountCents;
    session.stakeIsTrial = stake.isTrial;
    m_devices[device]->app().sessions().addSession(session);
    m_sessionStakes.append(stake.id);
    trace(QStringLiteral("device %1 session on %2 until %3")
              .arg(device + 1)
              .arg(stake.id, session.expiresAt.toString(Qt::ISODate)));
    return true;
}

bool TestStakeChurn::completeSessions(std::mt19937 &random)
{
    // Time passes for every device: the sessions it outlasts complete.
    const qint64 step = qint64(std::uniform_int_distribution<int>(20, 90)(random)) * 1000;
    if (m_clockAdvancedMs + step > kMostClockAdvanceMs)
        return false;
    m_clockAdvancedMs += step;
    Clock::advance(step);
    trace(QStringLiteral("clock to %1").arg(Clock::now().toString(Qt::ISODate)));
    for (int device = 0; device < kDevices; ++device) {
        if (running(device))
            m_devices[device]->app().sessions().tick();
    }
    return true;
}

bool TestStakeChurn::quitSession(int device, std::mt19937 &random)
{
    const QList<FocusSession> sessions = state(device).activeSessions();
    if (sessions.isEmpty())
        return false;
    const FocusSession session
        = sessions[std::uniform_int_distribution<int>(0, int(sessions.size()) - 1)(random)];
    state(device).endFocusSession(session.id);
    trace(QStringLiteral("device %1 quits the session on %2")
              .arg(device + 1)
              .arg(session.stakeId.value_or(QString())));
    return true;
}

bool TestStakeChurn::sync(int device)
{
    auto op = std::make_shared<Operation>();
    op->device = device;
    op->kind = QStringLiteral("sync");
    track(state(device).blocklistSync().syncWithBackend(), op);
    return true;
}

bool TestStakeChurn::relaunch(int device)
{
    trace(QStringLiteral("device %1 relaunches").arg(device + 1));
    stop(device);
    launch(device, kClientTimeoutMs);
    return true;
}

void TestStakeChurn::churnAgrees_data()
{
    QTest::addColumn<quint32>("seed");
    // none, error, lost, late, dropped, refused, cut-head, cut-body, closed
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("rounds");

    const QByteArray seedsText = qgetenv("TESSARWIND_CHURN_SEEDS");
    const QByteArray modesText = qgetenv("TESSARWIND_CHURN_MODES");
    const QByteArray roundsText = qgetenv("TESSARWIND_CHURN_ROUNDS");
    const QList<quint32> seeds
        = seedsText.isEmpty() ? QList<quint32> {1, 2} : parseSeeds(QString::fromUtf8(seedsText));
    // Where the program cannot tell whether a change was made it says so,
    // and the check allows exactly what those lines name.
    const QStringList modes = modesText.isEmpty()
        ? QStringList {"none", "error", "lost", "late"}
        : QString::fromUtf8(modesText).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int rounds = roundsText.isEmpty() ? kDefaultRounds : roundsText.toInt();
    for (const quint32 seed : seeds) {
        for (const QString &mode : modes)
            QTest::addRow("seed %u %s", seed, qPrintable(mode.trimmed())) << seed << mode.trimmed() << rounds;
    }
    // By default, also one row of an answer cut on its way back and one of
    // a request the HTTP stack would send again.
    if (seedsText.isEmpty() && modesText.isEmpty()) {
        QTest::addRow("seed 1 cut-body") << quint32(1) << QStringLiteral("cut-body") << rounds;
        QTest::addRow("seed 2 closed") << quint32(2) << QStringLiteral("closed") << rounds;
    }
}

void TestStakeChurn::churnAgrees()
{
    QFETCH(quint32, seed);
    QFETCH(QString, mode);
    QFETCH(int, rounds);

    Clock::setNow(QDateTime::currentDateTime());
    m_devices.push_back(std::make_unique<AppFixture>());
    // The whole run's requests stay in the log: the checks read them.
    QVERIFY(m_devices.front()->startBackend({QStringLiteral("--request-log"), QStringLiteral("1000000")}));
    if (mode == QLatin1String("refused") || transportFault(mode)) {
        const quint16 standinPort = QUrl(m_devices.front()->standin().baseUrl()).port();
        for (int device = 0; device < (transportFault(mode) ? 1 : kDevices); ++device) {
            m_relays.push_back(std::make_unique<TcpRelay>(standinPort));
            QVERIFY(m_relays.back()->listen());
        }
    }
    for (int device = 1; device < kDevices; ++device)
        m_devices.push_back(std::make_unique<AppFixture>(*m_devices.front()));
    m_console = std::make_unique<StdoutCapture>();
    for (int device = 0; device < kDevices; ++device) {
        launch(device, BackendClient::kRequestTimeoutMs);
        m_userId = m_devices[device]->signIn();
        QVERIFY(!m_userId.isEmpty());
        QVERIFY(QTest::qWaitFor(
            [this, device] {
                return state(device).currentUser().has_value()
                    && !state(device).blocklistSync().isSynchronising();
            },
            20000));
        QVERIFY(state(device).waitForBackendWork(20000));
        m_devices[device]->app().backend().client().setRequestTimeout(kClientTimeoutMs);
    }
    // Three devices are three stores: one store shared would make two
    // journals run each other's entries.
    QStringList stores;
    for (const auto &device : m_devices)
        stores.append(QFileInfo(device->storePath()).canonicalFilePath());
    stores.removeDuplicates();
    QCOMPARE(stores.size(), kDevices);
    m_devices.front()->standin().service("POST", "payment-methods", QJsonObject {{"user_id", m_userId}});

    std::mt19937 random(seed);
    int operations = 0;
    QString unsettled; // where operations stayed in flight
    for (int round = 0; round < rounds; ++round) {
        switchRelaysOn(round);
        if (mode != QLatin1String("none") && std::uniform_int_distribution<int>(0, 2)(random) == 0) {
            armFault(random, mode, round);
            if (QTest::currentTestFailed())
                return;
        }
        const int device = std::uniform_int_distribution<int>(0, kDevices - 1)(random);
        const int action = std::uniform_int_distribution<int>(0, 99)(random);
        bool done = false;
        if (action < 20)
            done = place(device, random);
        else if (action < 34)
            done = edit(device, random);
        else if (action < 46)
            done = remove(device, random);
        else if (action < 58)
            done = startSession(device, random);
        else if (action < 66)
            done = completeSessions(random);
        else if (action < 72)
            done = quitSession(device, random);
        else if (action < 84)
            done = sync(device);
        else if (action < 91)
            done = relaunch(device);
        else if (!waitAllSettled(kSettleMs))
            unsettled = QStringLiteral("round %1: %2").arg(round).arg(inFlight());
        operations += done ? 1 : 0;
        // Several operations of different devices stay in flight together;
        // now and then all of them are waited for.
        const auto pending = std::count_if(m_operations.cbegin(), m_operations.cend(),
            [](const OperationPtr &op) { return op->state == Operation::State::Pending; });
        if (unsettled.isEmpty() && pending >= 5 && !waitAllSettled(kSettleMs))
            unsettled = QStringLiteral("round %1: %2").arg(round).arg(inFlight());
        // What stays in flight is a finding; waiting on would only repeat it.
        if (!unsettled.isEmpty())
            break;
        // The event loop runs between actions, as between a user's clicks.
        QTest::qWait(std::uniform_int_distribution<int>(0, 50)(random));
    }
    if (unsettled.isEmpty() && !waitAllSettled(kSettleMs))
        unsettled = QStringLiteral("the end of the churn: %1").arg(inFlight());

    // The faults stop; what the backend still carries out late lands before
    // the devices look.
    const QList<QJsonObject> left
        = objects(m_devices.front()->standin().service("GET", "faults").json()["faults"]);
    int faultsInjected = m_faultsArmed - int(left.size());
    m_devices.front()->standin().service("DELETE", "faults");
    if (transportFault(mode)) {
        faultsInjected = m_relays.front()->faultsMet();
        m_relays.front()->clearFaults();
    }
    switchRelaysOn(std::numeric_limits<int>::max());
    // With a trace, every answer's status is waited for too, so the trace
    // shows what a lost request did.
    if (mode == QLatin1String("late") || m_trace) {
        QVERIFY(QTest::qWaitFor(
            [this] {
                const QJsonArray log
                    = m_devices.front()->standin().service("GET", "requests").json()["requests"].toArray();
                return std::all_of(log.begin(), log.end(),
                    [](const QJsonValue &request) { return request.toObject().contains("status"); });
            },
            kSettleMs));
    }
    // Every device relaunches, then all synchronise twice in turn.
    for (int device = 0; device < kDevices; ++device) {
        stop(device);
        launch(device, BackendClient::kRequestTimeoutMs);
        QVERIFY(QTest::qWaitFor([this, device] { return state(device).currentUser().has_value(); }, 20000));
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int device = 0; device < kDevices; ++device) {
            QVERIFY(awaitReady(state(device).blocklistSync().syncWithBackend()));
            QVERIFY(state(device).waitForBackendWork(20000));
        }
    }

    const QStringList console = m_console->lines();
    QStringList problems = disagreements(mode, console);
    if (!unsettled.isEmpty())
        problems.prepend(QStringLiteral("operations still in flight after %1 s at %2")
                             .arg(kSettleMs / 1000)
                             .arg(unsettled));
    const QString summary
        = QStringLiteral("churn seed=%1 mode=%2 rounds=%3 operations=%4 faults=%5 result=%6")
              .arg(seed)
              .arg(mode)
              .arg(rounds)
              .arg(operations)
              .arg(faultsInjected)
              .arg(problems.isEmpty() ? QStringLiteral("pass") : QStringLiteral("FAIL"));
    const QByteArray report = (summary + QLatin1Char('\n')
        + (problems.isEmpty() ? QString()
                              : QStringLiteral("  ") + problems.join(QStringLiteral("\n  ")) + '\n'))
                                  .toUtf8();
    // Written past the capture, so it shows whatever follows.
    if (m_trace && !problems.isEmpty()) {
        // What the backend was asked, for finding the path that went wrong.
        for (const QJsonObject &request :
            objects(m_devices.front()->standin().service("GET", "requests").json()["requests"])) {
            if (!request["path"].toString().startsWith(QLatin1String("/rest/v1/stakes"))
                && !request["path"].toString().startsWith(QLatin1String("/rest/v1/platform_credits"))
                && !request["path"].toString().startsWith(QLatin1String("/functions")))
                continue;
            trace(QStringLiteral("request ") + QString::number(request["seq"].toInteger()) + QLatin1Char(' ')
                + request["time"].toString() + QLatin1Char(' ') + request["caller"].toString().left(12)
                + QLatin1Char(' ') + request["method"].toString() + QLatin1Char(' ')
                + request["path"].toString() + QStringLiteral(" ?") + request["query"].toString()
                + QLatin1Char(' ')
                + QString::fromUtf8(QJsonDocument(request["body"].toObject()).toJson(QJsonDocument::Compact))
                + QStringLiteral(" -> ") + QString::number(request["status"].toInt())
                + (request["fault"].toBool() ? QStringLiteral(" (fault)") : QString())
                + (request.contains("rows") ? QStringLiteral(", %1 rows").arg(request["rows"].toInt())
                                            : QString())
                + (request["late"].toBool() ? QStringLiteral(", carried out late before request %1")
                                                  .arg(request["done_seq"].toInteger())
                                            : QString()));
        }
    }
    const QByteArray caught = m_console->text().toUtf8();
    m_console.reset();
    std::fwrite(caught.constData(), 1, size_t(caught.size()), stdout);
    std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    std::fflush(stdout);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

QStringList TestStakeChurn::disagreements(const QString &mode, const QStringList &console)
{
    QStringList problems;
    BackendStandin &standin = m_devices.front()->standin();
    QList<QJsonObject> rows;
    for (const QJsonObject &row : objects(standin.service("GET", "rows/stakes").json())) {
        if (row["user_id"].toString().compare(m_userId, Qt::CaseInsensitive) == 0)
            rows.append(row);
    }
    const QList<QJsonObject> intents = objects(standin.service("GET", "payments").json()["payment_intents"]);
    qint64 credits = -1;
    for (const QJsonObject &row : objects(standin.service("GET", "rows/platform_credits").json())) {
        if (row["user_id"].toString().compare(m_userId, Qt::CaseInsensitive) == 0)
            credits = row["trial_credits_cents"].toInteger();
    }
    // Lines the program prints when it takes an answer it never had, each
    // with the amount and the way the credits would be off if it guessed
    // wrong. The client's short time-out can lose an answer in any mode,
    // under load.
    Q_UNUSED(mode);
    const QRegularExpression erring(QStringLiteral("the trial credits are (\\d+) cents too (high|low)"));
    QList<qint64> unknown; // credits minus what they should be, each if guessed wrong
    for (const QString &line : console) {
        const QRegularExpressionMatch match = erring.match(line);
        if (match.hasMatch())
            unknown.append(
                match.captured(1).toLongLong() * (match.captured(2) == QLatin1String("high") ? 1 : -1));
        else if (line.contains(QLatin1String("trial credit cents whose answer was lost")))
            problems.append(
                QStringLiteral("a line takes credits as moved without saying how they would err: %1")
                    .arg(line));
    }
    QList<qint64> holdsLost = amountsNamed(
        console, QRegularExpression(QStringLiteral("The answer to a hold of (\\d+) cents was lost")));

    // Every device shows the authorised rows.
    QStringList remote;
    qint64 trialOut = 0;
    for (const QJsonObject &row : rows) {
        const QString status = row["status"].toString();
        if (status == "authorized")
            remote.append(QStringLiteral("%1 %2 %3 %4")
                              .arg(row["id"].toString().toUpper())
                              .arg(row["amount_cents"].toInteger())
                              .arg(row["is_trial"].toBool() ? "trial" : "real")
                              .arg(row["payment_intent_id"].toString()));
        if (row["is_trial"].toBool() && (status == "authorized" || status == "forfeited"))
            trialOut += row["amount_cents"].toInteger();
    }
    remote.sort();
    for (int device = 0; device < kDevices; ++device) {
        QStringList local;
        for (const Stake &stake : state(device).activeStakes())
            local.append(QStringLiteral("%1 %2 %3 %4")
                             .arg(stake.id.toUpper())
                             .arg(stake.amountCents)
                             .arg(stake.isTrial ? "trial" : "real")
                             .arg(stake.paymentIntentId.value_or(QString())));
        local.sort();
        if (local != remote)
            problems.append(QStringLiteral("device %1 shows [%2], the authorised rows are [%3]")
                                .arg(device + 1)
                                .arg(local.join(QStringLiteral(", ")), remote.join(QStringLiteral(", "))));
        const qsizetype entries = m_devices[device]->app().storage().loadStakeJournal().operations.size();
        if (entries != 0)
            problems.append(
                QStringLiteral("device %1 has %2 journal entries left").arg(device + 1).arg(entries));
    }

    // Every credit change counted once, but for those the program said it
    // could not know and those a late write made again: the difference is
    // what some of them add up to, nothing else.
    const qint64 expected = kStartingCredits - trialOut;
    QStringList lateSaid;
    const QList<qint64> late = lateAmountWrites(rows, &lateSaid);
    const std::set<qint64> reachable = subsetSums(unknown + late);
    if (!reachable.contains(credits - expected)) {
        const auto signedList = [](const QList<qint64> &amounts) {
            QStringList texts;
            for (const qint64 amount : amounts)
                texts.append(QStringLiteral("%1%2").arg(amount > 0 ? "+" : "").arg(amount));
            return texts.isEmpty() ? QStringLiteral("none") : texts.join(QLatin1Char(' '));
        };
        problems.append(
            QStringLiteral("trial credits %1, the start less what trial stakes hold or lost is %2 "
                           "(difference %3; the program's lines allow %4; late amount writes %5)")
                .arg(credits)
                .arg(expected)
                .arg(credits - expected)
                .arg(signedList(unknown), signedList(late)));
        for (const QString &line : lateSaid)
            problems.append(line);
    }

    // A hold stays only under an authorised stake, for its amount; a
    // forfeited stake's hold is charged; every other hold is released, but
    // for a hold whose answer the program said was lost.
    for (const QJsonObject &intent : intents) {
        const QString id = intent["id"].toString();
        const auto named = std::find_if(rows.cbegin(), rows.cend(),
            [&id](const QJsonObject &row) { return row["payment_intent_id"].toString() == id; });
        const QString rowStatus = named == rows.cend() ? QString() : (*named)["status"].toString();
        const QString wanted = rowStatus == "authorized" ? QStringLiteral("requires_capture")
            : rowStatus == "forfeited"                   ? QStringLiteral("succeeded")
                                                         : QStringLiteral("canceled");
        const QString status = intent["status"].toString();
        const qint64 amount = intent["amount_cents"].toInteger();
        if (status != wanted) {
            if (named == rows.cend() && status == "requires_capture" && holdsLost.removeOne(amount))
                continue;
            problems.append(
                QStringLiteral("hold %1 of %2 cents under a stake %3 is %4")
                    .arg(id)
                    .arg(amount)
                    .arg(rowStatus.isEmpty() ? QStringLiteral("nobody names") : rowStatus, status));
        } else if (rowStatus == "authorized" && amount != (*named)["amount_cents"].toInteger()) {
            problems.append(QStringLiteral("hold %1 is of %2 cents, its stake of %3")
                                .arg(id)
                                .arg(amount)
                                .arg((*named)["amount_cents"].toInteger()));
        }
    }

    problems += undoneRequests(rows);

    // What the backend answered as done was done: each placement answered
    // so left a row of its kind.
    for (const bool trial : {true, false}) {
        const auto placed
            = std::count_if(m_operations.cbegin(), m_operations.cend(), [trial](const OperationPtr &op) {
                  return op->kind == QLatin1String("place") && op->trial == trial
                      && op->state == Operation::State::Succeeded;
              });
        const auto made = std::count_if(rows.cbegin(), rows.cend(),
            [trial](const QJsonObject &row) { return row["is_trial"].toBool() == trial; });
        if (placed > made)
            problems.append(QStringLiteral("%1 %2 placements answered as made, %3 rows")
                                .arg(placed)
                                .arg(trial ? "trial" : "real money")
                                .arg(made));
    }
    return problems;
}

QList<qint64> TestStakeChurn::lateAmountWrites(const QList<QJsonObject> &rows, QStringList *said) const
{
    // A trial amount write is conditional on the row's status and amount
    // only. Carried out late, it can meet the amount it was conditional on
    // again (its resend was made, then another device set the amount back)
    // and change the row a second time with no credits moved: the credits
    // are off by what it changed. Each write that met a row more than once,
    // once late at least, counts once for each time past the first.
    QMap<QString, QList<QJsonObject>> applied; // stake, seen amount, new amount
    for (const QJsonObject &request :
        objects(m_devices.front()->standin().service("GET", "requests").json()["requests"])) {
        if (request["method"].toString() != QLatin1String("PATCH")
            || request["path"].toString() != QLatin1String("/rest/v1/stakes")
            || !request["body"].toObject().contains("amount_cents") || request["fault"].toBool()
            || request["status"].toInt() / 100 != 2 || request["rows"].toInt() == 0)
            continue;
        const QString stakeId = paramValue(request, QStringLiteral("id")).toUpper();
        const auto row = std::find_if(rows.cbegin(), rows.cend(), [&stakeId](const QJsonObject &r) {
            return r["id"].toString().compare(stakeId, Qt::CaseInsensitive) == 0;
        });
        const QString seen = paramValue(request, QStringLiteral("amount_cents"));
        if (row == rows.cend() || !(*row)["is_trial"].toBool() || seen.isEmpty())
            continue;
        applied
            [QStringLiteral("%1 %2 %3").arg(stakeId, seen).arg(request["body"]["amount_cents"].toInteger())]
                .append(request);
    }
    QList<qint64> amounts;
    for (auto it = applied.cbegin(); it != applied.cend(); ++it) {
        const QList<QJsonObject> &writes = it.value();
        const auto late = std::count_if(
            writes.cbegin(), writes.cend(), [](const QJsonObject &r) { return r["late"].toBool(); });
        const qsizetype again = std::min<qsizetype>(late, writes.size() - 1);
        if (again == 0)
            continue;
        const QStringList key = it.key().split(QLatin1Char(' '));
        for (qsizetype i = 0; i < again; ++i)
            amounts.append(key[2].toLongLong() - key[1].toLongLong());
        said->append(QStringLiteral("stake %1: a trial amount write %2 -> %3 cents met its row %4 times, "
                                    "%5 of them late")
                         .arg(key[0], key[1], key[2])
                         .arg(writes.size())
                         .arg(late));
    }
    return amounts;
}

QStringList TestStakeChurn::undoneRequests(const QList<QJsonObject> &rows) const
{
    QStringList problems;
    QMap<QString, QList<OperationPtr>> byStake;
    for (const OperationPtr &op : m_operations) {
        if (!op->stakeId.isEmpty() && op->kind != QLatin1String("sync"))
            byStake[op->stakeId.toUpper()].append(op);
    }
    for (auto it = byStake.cbegin(); it != byStake.cend(); ++it) {
        // Only a stake no session held, whose operations each ended with an
        // answer before the next began: anything else may rightly have
        // moved it on.
        if (m_sessionStakes.contains(it.key(), Qt::CaseInsensitive))
            continue;
        const QList<OperationPtr> &ops = it.value();
        bool clean = true;
        for (qsizetype i = 0; i < ops.size(); ++i) {
            if (ops[i]->state != Operation::State::Succeeded
                || (i > 0 && ops[i]->startedAt < ops[i - 1]->endedAt))
                clean = false;
        }
        if (!clean)
            continue;
        const Operation &last = *ops.last();
        const auto row = std::find_if(rows.cbegin(), rows.cend(), [&it](const QJsonObject &r) {
            return r["id"].toString().compare(it.key(), Qt::CaseInsensitive) == 0;
        });
        const QString status = row == rows.cend() ? QStringLiteral("missing") : (*row)["status"].toString();
        const qint64 amount = row == rows.cend() ? 0 : (*row)["amount_cents"].toInteger();
        if (last.kind == QLatin1String("remove")) {
            if (last.rowChangeAnswered && status == QLatin1String("authorized"))
                problems.append(QStringLiteral("stake %1: its removal was answered, its row is authorized")
                                    .arg(it.key()));
        } else if (status != QLatin1String("authorized") || amount != last.amountCents) {
            problems.append(QStringLiteral("stake %1: %2 to %3 cents was answered, its row is %4 at %5 cents")
                                .arg(it.key(), last.kind == QLatin1String("place") ? "placed" : "edited")
                                .arg(last.amountCents)
                                .arg(status)
                                .arg(amount));
        }
    }
    return problems;
}

QTEST_MAIN(TestStakeChurn)
#include "tst_stakechurn.moc"
