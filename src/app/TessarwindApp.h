#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

class AlertPresenter;
class AppState;
class BlockedPageServer;
class BlockingNotice;
class BlockingService;
class BlockingServiceControl;
class CardOnFile;
class CommitmentHistory;
class NotificationCenter;
class NotificationService;
class ProxyLogger;
class SessionManager;
class StatisticsService;
class StakeDesk;
class StorageService;
class StripeService;
class SupabaseService;
class SystemBrowserOpener;
class SystemProxyTools;
class TessarwindAppDelegate;
class UrlOpener;
class UrlRouter;
class UserDefaults;

// The composition root: builds the program's services in order over the
// outside things it is given, hands each service what it uses, creates
// AppState, and takes everything down in reverse before the application
// object ends. Nothing in the program reaches a service any other way; the
// screens reach them only through it.
//
// The local proxy and its log are given, not built: they start before
// everything else and live until the process ends, since the proxy's
// connection threads may still be running while the program exits.
class TessarwindApp final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TessarwindApp)

public:
    // What the program works with outside itself; each must outlive the root.
    struct Platform
    {
        // The user's store of settings, sessions and history.
        UserDefaults &defaults;
        // Change the system's proxy settings (tests: an in-memory machine).
        SystemProxyTools &proxyTools;
        // Where notifications go.
        NotificationCenter &notificationCenter;
        // The local proxy and its log. A proxy that could not start is
        // started again when blocking is wanted.
        BlockedPageServer &proxy;
        ProxyLogger &proxyLog;
    };

    explicit TessarwindApp(const Platform &platform, QObject *parent = nullptr);
    ~TessarwindApp() override;

    // AppState's start-up, the sign-in callback on the URL router, the
    // Google sign-in page through the system browser, and the stored history
    // counted aside for the screens.
    void start();

    AppState &appState() const { return *m_appState; }
    TessarwindAppDelegate &delegate() const { return *m_delegate; }
    AlertPresenter &alerts() const { return *m_alerts; }
    StorageService &storage() const { return *m_storage; }
    NotificationService &notifications() const { return *m_notifications; }
    BlockingService &blocking() const { return *m_blocking; }
    // Switch-ons held back while the local proxy cannot listen, and what the
    // user is told meanwhile.
    BlockingServiceControl &blockingControl() const { return *m_blockingControl; }
    BlockingNotice &blockingNotice() const { return *m_blockingNotice; }
    SessionManager &sessions() const { return *m_sessions; }
    SupabaseService &backend() const { return *m_backend; }
    StatisticsService &statistics() const { return *m_statistics; }
    StripeService &stripe() const { return *m_stripe; }
    UrlRouter &urlRouter() const { return *m_router; }
    // The money operations the screens start; they exist from start() on
    // and end before AppState and the services they use.
    StakeDesk &stakeDesk() const { return *m_stakeDesk; }
    CardOnFile &cardOnFile() const { return *m_cardOnFile; }
    // The commitment screen's history list, kept between its showings.
    CommitmentHistory &commitmentHistory() const { return *m_commitmentHistory; }
    // Where web pages (Google's sign-in, the card set-up page) open: the
    // system browser unless replaced (tests script a browser); null puts the
    // system browser back.
    void setUrlOpener(UrlOpener *opener);

private:
    ProxyLogger &m_proxyLog;
    std::unique_ptr<AlertPresenter> m_alerts;
    std::unique_ptr<UrlRouter> m_router;
    std::unique_ptr<SystemBrowserOpener> m_browser;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<NotificationService> m_notifications;
    std::unique_ptr<BlockingService> m_blocking;
    std::unique_ptr<BlockingNotice> m_blockingNotice;
    std::unique_ptr<BlockingServiceControl> m_blockingControl;
    std::unique_ptr<SessionManager> m_sessions;
    std::unique_ptr<SupabaseService> m_backend;
    std::unique_ptr<StatisticsService> m_statistics;
    std::unique_ptr<StripeService> m_stripe;
    std::unique_ptr<TessarwindAppDelegate> m_delegate;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<StakeDesk> m_stakeDesk;
    std::unique_ptr<CardOnFile> m_cardOnFile;
    std::unique_ptr<CommitmentHistory> m_commitmentHistory;
    UrlOpener *m_opener = nullptr;
};
