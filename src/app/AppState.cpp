// AppState: its fields, the session-list mirrors and the start-up sequence.

#include "app/AppState.h"

#include "blocking/BlockingService.h"
#include "engine/NotificationService.h"
#include "engine/SessionManager.h"
#include "model/StorageService.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"

#include <QTimer>

const QString AppState::kLocalUser = QStringLiteral("local");

namespace {

QPointer<AppState> g_shared;

} // namespace

AppState::AppState(const Services &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_blocklists(defaultBlocklists())
{
    g_shared = this;

    if (const std::optional<Blocklists> stored = storage().loadBlocklists()) {
        m_blocklists = *stored;
    } else {
        m_blocklists = defaultBlocklists();
        storage().saveBlocklists(m_blocklists);
    }
    m_isAuthenticated = storage().defaults().boolValue(StorageService::Keys::isAuthenticated).value_or(false);
    m_currentUser = storage().loadUserProfile();
    rebuildActiveStakes(loadStakes());

    // The engine reports ends to this object for as long as it lives.
    const QPointer<AppState> self(this);
    SessionManager &engine = sessionManager();
    engine.onFocusSessionExpired = [self](const FocusSession &session) {
        if (self)
            self->handleFocusSessionExpired(session);
    };
    engine.onScheduledSessionExpired = [self](const ScheduledSession &session) {
        if (self)
            self->handleScheduledSessionExpired(session);
    };
    engine.onPomodoroSessionCompleted = [self](const PomodoroSession &session) {
        if (self)
            self->handlePomodoroSessionCompleted(session);
    };
    engine.onBlockingStateChanged = [self] {
        if (self)
            self->handleBlockingStateChanged();
    };

    recoverFromForceQuit();
    cleanUpGhostHistory();
    engine.loadSessions(m_blocklists);
    bindSessionLists();
    observeAuthState();
    m_services.notifications.requestPermission();
    if (m_isAuthenticated)
        QTimer::singleShot(0, this, [this] { validateStoredSession(); });
}

AppState::~AppState()
{
    SessionManager &engine = sessionManager();
    engine.onFocusSessionExpired = nullptr;
    engine.onScheduledSessionExpired = nullptr;
    engine.onPomodoroSessionCompleted = nullptr;
    engine.onBlockingStateChanged = nullptr;
    if (g_shared == this)
        g_shared = nullptr;
}

AppState *AppState::shared()
{
    return g_shared.data();
}

void AppState::bindSessionLists()
{
    // Each change reaches the mirror one turn of the event loop later, in
    // order; the first delivery carries the lists as loaded.
    SessionManager *engine = &sessionManager();
    const auto mirror = [this, engine](auto signal, auto copy) {
        connect(engine, signal, this, copy, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, copy, Qt::QueuedConnection);
    };
    mirror(&SessionManager::activeSessionsChanged, [this, engine] {
        m_activeSessions = engine->activeSessions();
        emit activeSessionsChanged();
    });
    mirror(&SessionManager::scheduledSessionsChanged, [this, engine] {
        m_scheduledSessions = engine->scheduledSessions();
        emit scheduledSessionsChanged();
    });
    mirror(&SessionManager::repeatingSessionsChanged, [this, engine] {
        m_repeatingSessions = engine->repeatingSessions();
        emit repeatingSessionsChanged();
    });
    mirror(&SessionManager::pomodoroSessionsChanged, [this, engine] {
        m_pomodoroSessions = engine->pomodoroSessions();
        emit pomodoroSessionsChanged();
    });
    connect(engine, &SessionManager::ticked, this, &AppState::nowChanged);
}

void AppState::setSelectedTab(TabSelection tab)
{
    if (m_selectedTab == tab)
        return;
    m_selectedTab = tab;
    emit selectedTabChanged();
}

void AppState::setSelectedSessionSubTab(SessionSubTab tab)
{
    if (m_selectedSessionSubTab == tab)
        return;
    m_selectedSessionSubTab = tab;
    emit selectedSessionSubTabChanged();
}

void AppState::setBlocklists(const Blocklists &blocklists)
{
    if (m_blocklists == blocklists)
        return;
    m_blocklists = blocklists;
    emit blocklistsChanged();
}

void AppState::setCurrentUser(const std::optional<UserProfile> &user)
{
    if (m_currentUser == user)
        return;
    m_currentUser = user;
    emit currentUserChanged();
}

void AppState::setAuthenticated(bool authenticated)
{
    if (m_isAuthenticated == authenticated)
        return;
    m_isAuthenticated = authenticated;
    emit isAuthenticatedChanged();
}

QUrl AppState::avatarUrl() const
{
    if (!m_currentUser || !m_currentUser->avatarURL)
        return {};
    // A picture address from the account may be anything; only a web
    // address is loaded.
    const QUrl url(*m_currentUser->avatarURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

QSet<QString> AppState::stakeIdsInUse() const
{
    QSet<QString> ids;
    const auto collect = [&ids](const auto &sessions) {
        for (const auto &session : sessions) {
            if (session.stakeId)
                ids.insert(*session.stakeId);
        }
    };
    collect(m_activeSessions);
    collect(m_scheduledSessions);
    collect(m_repeatingSessions);
    collect(m_pomodoroSessions);
    return ids;
}

QList<Stake> AppState::availableStakes() const
{
    const QSet<QString> inUse = stakeIdsInUse();
    QList<Stake> available;
    for (const Stake &stake : m_activeStakes) {
        if (!inUse.contains(stake.id))
            available.append(stake);
    }
    return available;
}

bool AppState::isBuiltInBlocklist(const QString &name)
{
    return defaultBlocklistNames().contains(name);
}

QString AppState::userId() const
{
    return storage().defaults().string(StorageService::Keys::userId).value_or(kLocalUser);
}

bool AppState::waitForBackendWork(int timeoutMs)
{
    return m_pendingWork.waitUntilDone(timeoutMs);
}

QList<Stake> AppState::loadStakes() const
{
    return storage().loadStakes().value_or(QList<Stake>());
}

void AppState::saveStakes(const QList<Stake> &stakes)
{
    storage().saveStakes(stakes);
    rebuildActiveStakes(stakes);
}

void AppState::rebuildActiveStakes(const QList<Stake> &stakes)
{
    // Only the signed-in user's stakes are offered and shown: after a
    // sign-out, or with another account, the previous user's stakes (and
    // their payment holds) stay stored but out of reach.
    const QString user = userId();
    QList<Stake> active;
    for (const Stake &stake : stakes) {
        if (stake.status == StakeStatus::Authorized && stake.userId.compare(user, Qt::CaseInsensitive) == 0)
            active.append(stake);
    }
    if (active == m_activeStakes)
        return;
    m_activeStakes = active;
    emit activeStakesChanged();
}
