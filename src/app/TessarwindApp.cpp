/*
 * Builds the program's services over the given platform objects, each after the services it takes
 * by reference, and gives the backend a way to open web sign-in pages. AppState and the stake desk
 * and card-on-file built over it come only with start(), which does nothing on a second call. The
 * destructor first detaches the URL router and the delegate from AppState, then resets everything
 * roughly in reverse of construction before waiting on the proxy log.
 */
#include "app/TessarwindApp.h"

#include "app/AppState.h"
#include "app/BlockingNotice.h"
#include "app/BlockingServiceControl.h"
#include "app/CardOnFile.h"
#include "app/CommitmentHistory.h"
#include "app/StakeDesk.h"
#include "app/TessarwindAppDelegate.h"
#include "blocking/BlockingService.h"
#include "blocking/ProxyLogger.h"
#include "engine/NotificationService.h"
#include "engine/SessionManager.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/BackendSettings.h"
#include "platform/ExitDeadline.h"
#include "platform/UrlOpener.h"
#include "platform/UrlRouter.h"
#include "platform/WebAuthSession.h"
#include "services/StatisticsService.h"
#include "services/StripeService.h"
#include "services/SupabaseService.h"
#include "services/UserDefaultsAuthStorage.h"

#include <QDir>

TessarwindApp::TessarwindApp(const Platform &platform, QObject *parent)
    : QObject(parent)
    , m_proxyLog(platform.proxyLog)
{
    m_alerts = std::make_unique<AlertPresenter>();
    m_router = std::make_unique<UrlRouter>();
    m_browser = std::make_unique<SystemBrowserOpener>();
    m_storage = std::make_unique<StorageService>(platform.defaults);
    m_notifications = std::make_unique<NotificationService>(platform.notificationCenter);
    m_blocking = std::make_unique<BlockingService>(
        QDir::homePath(), platform.proxy, platform.proxyLog, platform.proxyTools);
    m_blockingNotice = std::make_unique<BlockingNotice>(*m_notifications);
    m_blockingControl = std::make_unique<BlockingServiceControl>(
        *m_blocking, platform.proxyLog, platform.proxy, *m_blockingNotice);
    // Each object here takes only objects built above it; moving a line above one it dereferences
    // would dereference an empty pointer.
    m_sessions
        = std::make_unique<SessionManager>(*m_storage, *m_blockingControl, *m_notifications, *m_alerts);
    m_backend = std::make_unique<SupabaseService>(BackendSettings::fromEnvironment(),
        std::make_unique<UserDefaultsAuthStorage>(
            platform.defaults, UserDefaultsAuthStorage::backingFromEnvironment()));
    m_statistics = std::make_unique<StatisticsService>(*m_backend, *m_storage);
    m_stripe = std::make_unique<StripeService>(*m_backend, *m_router, *m_browser);
    m_commitmentHistory = std::make_unique<CommitmentHistory>(*m_statistics);
    m_delegate = std::make_unique<TessarwindAppDelegate>(*m_sessions, *m_blocking, *m_alerts);
    // Must follow m_stripe's creation, since setUrlOpener passes the opener on to it. It also sets
    // m_opener, which the sign-in lambda reads only when called, so a later replacement opener is
    // the one used.
    setUrlOpener(m_browser.get());

    // Google's sign-in page opens in the browser; its callback comes back
    // through the URL router like the card set-up page's.
    m_backend->setWebAuthOpener([this](const QUrl &page, const QString &scheme) {
        // Each sign-in gets its own session, parented to this object and deleted later from its
        // own finished handler rather than inside it.
        auto *session = new WebAuthSession(page, scheme, *m_opener, *m_router, this);
        Promise<Result<QUrl, BackendError>> promise;
        connect(session, &WebAuthSession::finished, this,
            [session, promise](const WebAuthSession::Outcome &outcome) {
                session->deleteLater();
                // A callback URL means success; otherwise the promise resolves as Cancelled, with
                // the session's described error or, when it reports none, a fixed message.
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
    // The router's fallback and the delegate both hold a raw AppState pointer, so they are cleared
    // before AppState is reset; otherwise a late URL or quit could reach freed state.
    m_router->setFallbackHandler(nullptr);
    m_delegate->setAppState(nullptr);
    // The stake desk and card-on-file use AppState's account and journal and the backend, so they
    // go first; commitment history goes before the statistics service it was built over.
    m_cardOnFile.reset();
    m_stakeDesk.reset();
    m_appState.reset();
    m_delegate.reset();
    m_stripe.reset();
    m_commitmentHistory.reset();
    m_statistics.reset();
    m_backend.reset();
    m_sessions.reset();
    m_blockingControl.reset();
    m_blockingNotice.reset();
    m_blocking.reset();
    m_notifications.reset();
    m_storage.reset();
    m_browser.reset();
    m_router.reset();
    m_alerts.reset();
    // At the program's end this shares one deadline with the waits that
    // follow main().
    m_proxyLog.waitUntilWritten(ExitDeadline::process().left());
}

void TessarwindApp::setUrlOpener(UrlOpener *opener)
{
    if (!opener)
        opener = m_browser.get();
    m_opener = opener;
    m_stripe->setUrlOpener(*opener);
}

void TessarwindApp::start()
{
    // A second call returns here, keeping the AppState and stake objects already built.
    if (m_appState)
        return;
    m_appState = std::make_unique<AppState>(AppState::Services {
        *m_sessions, *m_storage, *m_statistics, *m_backend, *m_blocking, *m_notifications, *m_alerts});
    m_stakeDesk = std::make_unique<StakeDesk>(m_appState->account(), m_appState->stakeJournal());
    m_cardOnFile = std::make_unique<CardOnFile>(*m_backend, *m_stripe);
    // Every opened address that no web sign-in is waiting for is the
    // sign-in callback.
    AppState *state = m_appState.get();
    m_delegate->setAppState(state);
    m_router->setFallbackHandler([state](const QUrl &url) { state->handleOpenUrl(url); });
    // The first showing of the Statistics or Commitment tab finds the
    // history counted, however long it is.
    m_statistics->tallyAside();
}
