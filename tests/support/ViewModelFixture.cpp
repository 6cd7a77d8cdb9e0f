/*
 * Builds AppState over real services in a temporary home: a recording notification centre, alerts
 * answered at once, a backend address that leads nowhere and a sign-in kept in memory. Services
 * holds them as members, so they are built in declaration order and destroyed in reverse, each
 * taking references to those above it. The fixture forgets the shared store before and after, so
 * its services use the file in this home, and tears AppState down before the services it refers
 * to.
 */
#include "support/ViewModelFixture.h"
#include "support/TestDefaults.h"

#include "app/AppState.h"
#include "app/BlockingNotice.h"
#include "app/BlockingServiceControl.h"
#include "blocking/BlockedPageServer.h"
#include "blocking/BlockingService.h"
#include "blocking/ProxyLogger.h"
#include "engine/NotificationService.h"
#include "engine/SessionManager.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/AuthSessionStore.h"
#include "platform/BackendSettings.h"
#include "platform/RecordingNotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"
#include "support/TempHome.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

BackendSettings nowhere()
{
    BackendSettings settings;
    // Nothing listens on the discard port: a request that is sent fails.
    settings.projectUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    settings.publishableKey = QString::fromLatin1(BackendSettings::kDefaultPublishableKey);
    return settings;
}

} // namespace

// In the order the composition root builds them; they go in reverse.
struct ViewModelFixture::Services
{
    // Members are built in their declaration order, not this list's: notifications takes
    // notificationCenter and sessions takes alerts, both declared above them, so they already
    // exist.
    explicit Services(const QString &home)
        : logger(home + QStringLiteral("/proxy.log"))
        , server(0, logger)
        , storage(TestDefaults::standard())
        , notifications(notificationCenter)
        // No program at all: every switch fails at once, without a process.
        , blocking(home, server, logger, QString(), QString())
        , blockingNotice(notifications)
        , blockingControl(blocking, logger, server, blockingNotice)
        , sessions(storage, blockingControl, notifications, alerts)
        , backend(nowhere(), std::make_unique<MemoryAuthSessionStore>())
        , statistics(backend, storage)
    {
        // Every alert is answered with -1 at once, so nothing waits on a dialog.
        alerts.setRunner([](const Alert &) { return -1; });
    }

    ProxyLogger logger;
    BlockedPageServer server;
    RecordingNotificationCenter notificationCenter;
    AlertPresenter alerts;
    StorageService storage;
    NotificationService notifications;
    BlockingService blocking;
    BlockingNotice blockingNotice;
    BlockingServiceControl blockingControl;
    SessionManager sessions;
    SupabaseService backend;
    StatisticsService statistics;
    std::unique_ptr<AppState> state;
};

ViewModelFixture::ViewModelFixture()
    : m_home(std::make_unique<TempHome>())
{
    // m_home already pointed the environment at the temporary folder; forgetting the store opened
    // under the previous HOME makes Services' storage open the file in this one.
    TestDefaults::reset();
    m_services = std::make_unique<Services>(m_home->path());
    Services &s = *m_services;
    // AppState comes last, as it takes references to the services built just before.
    s.state = std::make_unique<AppState>(AppState::Services {
        s.sessions, s.storage, s.statistics, s.backend, s.blocking, s.notifications, s.alerts});
}

ViewModelFixture::~ViewModelFixture()
{
    // AppState goes first while the services it refers to still exist, then the services, then the
    // store they used, and the home with its environment last.
    m_services->state.reset();
    m_services.reset();
    TestDefaults::reset();
    m_home.reset();
}

AppState &ViewModelFixture::state() const
{
    return *m_services->state;
}

SessionManager &ViewModelFixture::engine() const
{
    return m_services->sessions;
}

StorageService &ViewModelFixture::storage() const
{
    return m_services->storage;
}

int ViewModelFixture::openBackendRequests() const
{
    // The manager is found among the client's children; a client without one stops the whole test
    // run.
    const auto *network = m_services->backend.client().findChild<QNetworkAccessManager *>();
    if (!network)
        qFatal("the backend client has no network access manager to look at");
    return int(network->findChildren<QNetworkReply *>().size());
}
