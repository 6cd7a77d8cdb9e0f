#include "app/TessarwindApp.h"

#include "app/AppState.h"
#include "app/TessarwindAppDelegate.h"
#include "blocking/BlockedPageServer.h"
#include "blocking/BlockingService.h"
#include "blocking/ProxyLogger.h"
#include "engine/NotificationService.h"
#include "engine/SessionManager.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/BackendSettings.h"
#include "platform/ProcessSystemProxyTools.h"
#include "platform/SharedInstance.h"
#include "platform/UrlOpener.h"
#include "platform/UrlRouter.h"
#include "platform/UserDefaults.h"
#include "platform/WebAuthSession.h"
#include "services/StatisticsService.h"
#include "services/StripeService.h"
#include "services/SupabaseService.h"
#include "services/UserDefaultsAuthStorage.h"

#include <QDir>

namespace {

template <typename T> T *install(std::unique_ptr<T> &slot, T *instance)
{
    slot.reset(instance);
    SharedInstance<T>::install(instance);
    return instance;
}

template <typename T> void takeDown(std::unique_ptr<T> &slot)
{
    SharedInstance<T>::uninstall(slot.get());
    slot.reset();
}

} // namespace

TessarwindApp::TessarwindApp(SystemProxyTools *proxyTools, QObject *parent)
    : QObject(parent)
{
    if (!proxyTools) {
        m_ownProxyTools = std::make_unique<ProcessSystemProxyTools>();
        proxyTools = m_ownProxyTools.get();
    }
    install(m_alerts, new AlertPresenter);
    install(m_router, new UrlRouter);
    install(m_browser, new SystemBrowserOpener);
    install(m_storage, new StorageService);
    install(m_notifications, new NotificationService);
    install(m_blocking,
        new BlockingService(
            QDir::homePath(), BlockedPageServer::shared(), ProxyLogger::shared(), *proxyTools));
    install(m_sessions,
        new SessionManager(*m_storage, *m_blocking, *m_notifications, ProxyLogger::shared(), *m_alerts));
    install(m_backend,
        new SupabaseService(BackendSettings::fromEnvironment(),
            std::make_unique<UserDefaultsAuthStorage>(
                UserDefaults::standard(), UserDefaultsAuthStorage::backingFromEnvironment())));
    install(m_statistics, new StatisticsService(m_backend.get(), m_storage.get()));
    install(m_stripe, new StripeService(m_backend.get()));
    m_delegate = std::make_unique<TessarwindAppDelegate>(*m_sessions, *m_blocking, *m_alerts);
    setUrlOpener(m_browser.get());

    // Google's sign-in page opens in the browser; its callback comes back
    // through the URL router like the card set-up page's.
    m_backend->setWebAuthOpener([this](const QUrl &page, const QString &scheme) {
        auto *session = new WebAuthSession(page, scheme, this);
        session->setUrlOpener(m_opener);
        session->setRouter(m_router.get());
        Promise<Result<QUrl, BackendError>> promise;
        connect(session, &WebAuthSession::finished, this,
            [session, promise](const WebAuthSession::Outcome &outcome) {
                session->deleteLater();
                if (outcome.callbackUrl)
                    promise.resolve(*outcome.callbackUrl);
                else if (outcome.error)
                    promise.resolve(BackendError(
                        BackendError::Kind::Cancelled, WebAuthSession::describe(*outcome.error)));
                else
                    promise.resolve(BackendError(BackendError::Kind::Cancelled,
                        QStringLiteral("The sign-in page could not be opened.")));
            });
        session->start();
        return promise.future();
    });
}

TessarwindApp::~TessarwindApp()
{
    m_router->setFallbackHandler(nullptr);
    m_appState.reset();
    m_delegate.reset();
    takeDown(m_stripe);
    takeDown(m_statistics);
    takeDown(m_backend);
    takeDown(m_sessions);
    takeDown(m_blocking);
    takeDown(m_notifications);
    takeDown(m_storage);
    takeDown(m_browser);
    takeDown(m_router);
    takeDown(m_alerts);
    ProxyLogger::shared().waitUntilWritten(ProxyLogger::exitWait);
}

void TessarwindApp::setUrlOpener(UrlOpener *opener)
{
    if (!opener)
        opener = m_browser.get();
    m_opener = opener;
    m_stripe->setUrlOpener(opener);
}

void TessarwindApp::start()
{
    if (m_appState)
        return;
    m_appState = std::make_unique<AppState>(AppState::Services {
        *m_sessions, *m_storage, *m_statistics, *m_backend, *m_blocking, *m_notifications, *m_alerts});
    // Every opened address that no web sign-in is waiting for is the
    // sign-in callback.
    AppState *state = m_appState.get();
    m_router->setFallbackHandler([state](const QUrl &url) { state->handleOpenUrl(url); });
}
