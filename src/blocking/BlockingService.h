#pragma once

#include "platform/ProcessRunner.h"
#include "platform/SystemProxyTools.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class BlockedPageServer;
class ProxyLogger;
class SerialQueue;

// One network service's proxy settings as found before blocking first
// switched them. Ports stay text, as the tool prints them.
struct SavedProxy
{
    bool httpEnabled = false;
    QString httpHost;
    QString httpPort;
    bool httpsEnabled = false;
    QString httpsHost;
    QString httpsPort;
    bool pacEnabled = false;
    QString pacURL;

    bool operator==(const SavedProxy &) const = default;
};

// What one read command printed: "Enabled:", "Server:", "Port:" and "URL:".
struct ProxyReading
{
    bool enabled = false;
    QString server;
    QString port;
    QString url;

    static ProxyReading parse(const QByteArray &output);
};

// Switches blocking on and off at the level of the system's proxy settings.
//
// Switching on points the web and secure-web proxy of every known network
// service at the local proxy and switches the automatic proxy off, after
// keeping each service's own settings; switching off puts those back. All
// settings are read and changed through the networksetup tool (see
// SystemProxyTools). A dirty flag file marks the time the settings may point
// at the local proxy, and the user's own settings are kept beside it, so a
// launch after a crash can put everything back.
//
// Every tool run happens on one serial queue ("com.tessarwind.proxy"), one
// request at a time, in the order the requests were made; the switched-on
// state lives with that work. The published isBlocking and blockedDomains are
// copies for observers, set on the main thread.
class BlockingService final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isBlocking READ isBlocking NOTIFY isBlockingChanged)
    Q_PROPERTY(QStringList blockedDomains READ sortedBlockedDomains NOTIFY blockedDomainsChanged)

public:
    // homePath holds the ".tessarwind" folder. The tools run every command;
    // they must outlive the service.
    BlockingService(
        const QString &homePath, BlockedPageServer &server, ProxyLogger &logger, SystemProxyTools &tools);
    // The same with the programs at these paths, by default the platform's
    // (see ProcessRunner).
    BlockingService(const QString &homePath, BlockedPageServer &server, ProxyLogger &logger,
        const QString &networksetupPath = ProcessRunner::networksetupPath(),
        const QString &killallPath = ProcessRunner::killallPath());
    ~BlockingService() override;
    Q_DISABLE_COPY_MOVE(BlockingService)

    // Queue a switch-on with these domains (lower-cased, merged) and return at
    // once. An empty list keeps the settings pointed at the local proxy,
    // which then blocks nothing.
    void applyBlocking(const QStringList &domains);
    // Queue a switch-off and return at once; nothing happens when blocking is
    // not switched on by the time it runs.
    void removeBlocking();

    enum class CleanupReason
    {
        Quit, // the program is ending: nothing is switched on afterwards
        SignOut, // the program goes on: later requests still take effect
    };
    // Restores the settings when blocking is on, waiting until every command
    // has run. Requests made before it run first. After a quit clean-up every
    // later switch-on is dropped.
    void cleanupOnQuit(CleanupReason reason = CleanupReason::Quit);
    // Once at launch, before anything is switched on: switches off whatever a
    // previous run left pointing at the local proxy and brings back the user's
    // settings kept from that run. Waits until done.
    void cleanupStaleProxy();

    // Tests: waits until every request made so far has run.
    void waitUntilIdle();

    bool isBlocking() const { return m_isBlocking; }
    QSet<QString> blockedDomains() const { return m_blockedDomains; }
    QStringList sortedBlockedDomains() const;

    QString tessarwindDir() const { return m_tessarwindDir; }
    QString dirtyFlagPath() const { return m_tessarwindDir + QStringLiteral("/.dirty"); }
    QString pacFilePath() const { return m_tessarwindDir + QStringLiteral("/proxy.pac"); }
    // The user's own settings while blocking is on (kept 0600).
    QString savedSettingsPath() const { return m_tessarwindDir + QStringLiteral("/saved-proxy.json"); }

    static QStringList networkServices();
    static QString proxyHost() { return QStringLiteral("127.0.0.1"); }

signals:
    void isBlockingChanged(bool isBlocking);
    void blockedDomainsChanged();

private:
    struct EnableOutcome
    {
        bool anyServiceFound = false;
        bool anyServiceSwitched = false;
        QString launchError;
        // Why the switch-on stopped before it was done (nothing when it was not).
        QString stopped;
    };

    // On the queue.
    void performApply(const QSet<QString> &domains);
    void performRemove();
    EnableOutcome enableProxy();
    void restoreProxySettings();
    void performStaleCleanup();
    void repairStaleProxy(
        const QString &service, bool secure, const ProxyReading &current, const SavedProxy *saved);
    void restoreDisabledProxy(const QString &service, bool secure, const QString &host, const QString &port);
    void restoreSavedProxy(
        const QString &service, bool secure, bool enabled, const QString &host, const QString &port);
    ProcessResult runGetInfo(const QString &service);
    bool serviceExists(const QString &service);
    ProxyReading getProxy(const QString &service, const QString &flag);
    ProxyReading getAutoProxyURL(const QString &service);
    SavedProxy readSettings(const QString &service);
    bool runNetworksetup(const QStringList &arguments);
    void killSafariNetworking();
    void ensureDirectory();
    // Each gives the failure's description, or nothing when it worked.
    QString createDirtyFlag();
    void removeDirtyFlag();
    QString writeSavedSettingsFile();
    QHash<QString, SavedProxy> readSavedSettingsFile() const;
    QString proxyPort() const;
    bool pointsAtLocalProxy(const SavedProxy &settings) const;

    // Published state: queued to the main thread with a serial number, so a
    // copy set directly (clean-up on quit) is never overwritten by an older one.
    void publishFromQueue(bool blocking, const QSet<QString> &domains);
    void setPublished(quint64 serial, bool blocking, const QSet<QString> &domains);

    const QString m_tessarwindDir;
    BlockedPageServer &m_server;
    ProxyLogger &m_logger;
    std::unique_ptr<SystemProxyTools> m_ownTools; // when built from paths
    SystemProxyTools &m_tools;

    // Owned by the queue.
    QHash<QString, SavedProxy> m_savedSettings;
    bool m_engaged = false; // settings may point at the local proxy
    bool m_quitCleanedUp = false; // the quit clean-up has run

    std::atomic<quint64> m_publishSerial {0};
    // Main thread.
    quint64 m_publishedSerial = 0;
    bool m_isBlocking = false;
    QSet<QString> m_blockedDomains;

    std::unique_ptr<SerialQueue> m_queue; // last: stopped first
};
