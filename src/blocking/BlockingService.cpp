/*
 * Points the system proxy settings of each known network service at the local proxy and puts the
 * user's own settings back, by running networksetup through SystemProxyTools. Every change runs on
 * one serial queue: applyBlocking and removeBlocking queue their work and return, while
 * cleanupOnQuit and cleanupStaleProxy wait for theirs. Before the first switch the user's settings
 * go to a JSON file and a dirty flag is created, so performStaleCleanup can repair a half-done
 * switch at the next launch. Results reach the blocking state and its signals through
 * setPublished, where a rising serial lets a newer publication win over an older one still queued.
 */
#include "blocking/BlockingService.h"

#include "blocking/BlockedPageServer.h"
#include "blocking/ProxyLogger.h"
#include "platform/Console.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessSystemProxyTools.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace {

// Option names of networksetup's setters; each is followed by the service name and then its
// values, as in {kWebProxy, service, host, port}.
const QString kWebProxy = QStringLiteral("-setwebproxy");
const QString kWebProxyState = QStringLiteral("-setwebproxystate");
const QString kSecureWebProxy = QStringLiteral("-setsecurewebproxy");
const QString kSecureWebProxyState = QStringLiteral("-setsecurewebproxystate");
const QString kAutoProxyState = QStringLiteral("-setautoproxystate");
const QString kAutoProxyURL = QStringLiteral("-setautoproxyurl");

// Only spaces and tabs: QString::trimmed() would take other white space too.
QString trimSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // Example: a tab and a space before "Port: 8080 " are dropped, as is the trailing space,
    // leaving "Port: 8080"; a line of only blanks becomes empty.
    while (start < end && (text.at(start) == u' ' || text.at(start) == u'\t'))
        ++start;
    while (end > start && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// The value of a "Label: value" line. A line holding only the label (the
// tool prints "Server: " for no server, and the line is trimmed first) gives
// an empty value, not the label.
QString valueOf(const QString &line, const QString &label)
{
    QString value = line;
    // Removes every occurrence of the label followed by a space. Example: "Port: 8080" gives
    // "8080", while a bare "Port:" has no space to match, stays whole and is caught by the
    // comparison below.
    value.remove(label + u' ');
    value = trimSpacesAndTabs(value);
    return value == label ? QString() : value;
}

// The argument list as it appears in the launch failure line:
// ["-setwebproxy", "Wi-Fi", "127.0.0.1", "19384"]
QString describeArguments(const QStringList &arguments)
{
    QStringList quoted;
    for (QString argument : arguments) {
        // Backslashes are doubled first, so the backslashes added for quotes and newlines are not
        // doubled again; example: a"b is shown as "a\"b".
        argument.replace(u'\\', QStringLiteral("\\\\"));
        argument.replace(u'"', QStringLiteral("\\\""));
        argument.replace(u'\n', QStringLiteral("\\n"));
        quoted.append(u'"' + argument + u'"');
    }
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QJsonObject toJson(const SavedProxy &saved)
{
    // The keys must match those savedProxyFromJson reads back; ports are kept as text, as
    // networksetup prints them.
    return QJsonObject {{"httpEnabled", saved.httpEnabled}, {"httpHost", saved.httpHost},
        {"httpPort", saved.httpPort}, {"httpsEnabled", saved.httpsEnabled}, {"httpsHost", saved.httpsHost},
        {"httpsPort", saved.httpsPort}, {"pacEnabled", saved.pacEnabled}, {"pacURL", saved.pacURL}};
}

std::optional<SavedProxy> savedProxyFromJson(const QJsonObject &object)
{
    static const QStringList flags {"httpEnabled", "httpsEnabled", "pacEnabled"};
    static const QStringList texts {"httpHost", "httpPort", "httpsHost", "httpsPort", "pacURL"};
    // An entry missing any of the eight keys, or holding one of the wrong JSON type, is rejected
    // whole, so a damaged file never yields half-filled settings.
    for (const QString &key : flags) {
        if (!object.value(key).isBool())
            return std::nullopt;
    }
    for (const QString &key : texts) {
        if (!object.value(key).isString())
            return std::nullopt;
    }
    SavedProxy saved;
    saved.httpEnabled = object.value("httpEnabled").toBool();
    saved.httpHost = object.value("httpHost").toString();
    saved.httpPort = object.value("httpPort").toString();
    saved.httpsEnabled = object.value("httpsEnabled").toBool();
    saved.httpsHost = object.value("httpsHost").toString();
    saved.httpsPort = object.value("httpsPort").toString();
    saved.pacEnabled = object.value("pacEnabled").toBool();
    saved.pacURL = object.value("pacURL").toString();
    return saved;
}

} // namespace

ProxyReading ProxyReading::parse(const QByteArray &output)
{
    ProxyReading reading;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(output);
    // Output that is not valid UTF-8 yields the reading as default-constructed, with no field
    // taken from it.
    if (decoder.hasError())
        return reading;
    // Lines are matched by their label prefix; a later line with the same label overwrites an
    // earlier one, and unknown lines are ignored.
    for (const QString &rawLine : text.split(u'\n')) {
        const QString line = trimSpacesAndTabs(rawLine);
        // The proxy counts as on when this line holds "Yes" anywhere after the label; any other
        // text reads as off.
        if (line.startsWith(QLatin1String("Enabled:")))
            reading.enabled = line.contains(QLatin1String("Yes"));
        else if (line.startsWith(QLatin1String("Server:")))
            reading.server = valueOf(line, QStringLiteral("Server:"));
        else if (line.startsWith(QLatin1String("Port:")))
            reading.port = valueOf(line, QStringLiteral("Port:"));
        else if (line.startsWith(QLatin1String("URL:")))
            reading.url = valueOf(line, QStringLiteral("URL:"));
    }
    return reading;
}

// Uses tools owned elsewhere, which must outlive this object; each instance makes its own serial
// queue.
BlockingService::BlockingService(
    const QString &homePath, BlockedPageServer &server, ProxyLogger &logger, SystemProxyTools &tools)
    : m_tessarwindDir(homePath + QStringLiteral("/.tessarwind"))
    , m_server(server)
    , m_logger(logger)
    , m_tools(tools)
    , m_queue(std::make_unique<SerialQueue>("com.tessarwind.proxy"))
{ }

// Builds and owns process-backed tools from the two executable paths; m_tools then refers to that
// owned instance.
BlockingService::BlockingService(const QString &homePath, BlockedPageServer &server, ProxyLogger &logger,
    const QString &networksetupPath, const QString &killallPath)
    : m_tessarwindDir(homePath + QStringLiteral("/.tessarwind"))
    , m_server(server)
    , m_logger(logger)
    , m_ownTools(std::make_unique<ProcessSystemProxyTools>(networksetupPath, killallPath))
    , m_tools(*m_ownTools)
    , m_queue(std::make_unique<SerialQueue>("com.tessarwind.proxy"))
{ }

BlockingService::~BlockingService()
{
    // Runs what is still queued while every member is alive.
    m_queue.reset();
}

// A fixed list of service names; callers check each with -getinfo and skip the ones this machine
// does not have.
QStringList BlockingService::networkServices()
{
    QStringList services {QStringLiteral("Wi-Fi"), QStringLiteral("USB 10/100/1000 LAN"),
        QStringLiteral("Thunderbolt Bridge"), QStringLiteral("iPhone USB"), QStringLiteral("Ethernet")};
#if !defined(Q_OS_MACOS)
    // The Linux build's networksetup lists each desktop's proxy settings as a
    // service of its own.
    services << QStringLiteral("GNOME") << QStringLiteral("KDE");
#endif
    return services;
}

QStringList BlockingService::sortedBlockedDomains() const
{
    // A sorted copy of the published set, since a QSet has no stable order.
    QStringList list(m_blockedDomains.begin(), m_blockedDomains.end());
    std::sort(list.begin(), list.end());
    return list;
}

void BlockingService::applyBlocking(const QStringList &domains)
{
    QSet<QString> set;
    // Lower-casing collapses spellings that differ only in case, so "Example.com" and
    // "example.com" count once.
    for (const QString &domain : domains)
        set.insert(domain.toLower());
    // The set is captured by value, so the caller may change or drop its list at once.
    m_queue->async([this, set] { performApply(set); });
}

void BlockingService::removeBlocking()
{
    m_queue->async([this] { performRemove(); });
}

void BlockingService::cleanupOnQuit(CleanupReason reason)
{
    bool cleaned = false;
    quint64 serial = 0;
    // Runs synchronously on the queue, so every switch queued earlier has finished first; a Quit
    // also marks the service so that later switch-ons are dropped by performApply.
    m_queue->sync([&] {
        if (reason == CleanupReason::Quit)
            m_quitCleanedUp = true;
        if (!m_engaged)
            return;
        m_server.setBlockedDomains({});
        restoreProxySettings();
        removeDirtyFlag();
        // The serial is taken on the queue after every earlier one, so a publication still queued
        // from before is ignored when it arrives.
        serial = ++m_publishSerial;
        cleaned = true;
    });
    if (!cleaned)
        return;
    // Published on the calling thread at once rather than through the event loop.
    setPublished(serial, false, {});
    m_logger.log(QStringLiteral("Cleaned up proxy on app quit"));
}

void BlockingService::cleanupStaleProxy()
{
    // Returns only once the repair has finished.
    m_queue->sync([this] { performStaleCleanup(); });
}

void BlockingService::waitUntilIdle()
{
    m_queue->waitUntilIdle();
}

void BlockingService::performApply(const QSet<QString> &domains)
{
    if (m_quitCleanedUp) {
        // A decision that reached the queue after the quit clean-up: the
        // settings stay restored.
        Console::debug(QStringLiteral("BlockingService: a switch-on after the quit clean-up was dropped"));
        return;
    }
    // The proxy knows what to refuse before the settings point at it.
    m_server.setBlockedDomains(domains);
    const EnableOutcome outcome = enableProxy();
    QString reason = outcome.stopped;
    // A failure found by enableProxy comes first; otherwise the three cases tell whether
    // networksetup never ran, no listed service exists, or every service's commands failed.
    // Example: every -getinfo launch failing leaves anyServiceFound false and launchError set,
    // giving the first message.
    if (reason.isEmpty() && !outcome.anyServiceSwitched) {
        if (!outcome.anyServiceFound && !outcome.launchError.isEmpty())
            reason = QStringLiteral("networksetup could not be started: ") + outcome.launchError;
        else if (!outcome.anyServiceFound)
            reason = QStringLiteral("no known network service was found");
        else
            reason = QStringLiteral("networksetup failed for every network service");
    }
    // On failure nothing is published, so the visible blocking state stays as it was, though some
    // services may already point at the local proxy.
    if (!reason.isEmpty()) {
        m_logger.log(
            QStringLiteral("Failed to point the system proxy settings at the local proxy: ") + reason);
        return;
    }
    publishFromQueue(true, domains);
    m_logger.log(
        QStringLiteral("Soft-updated to %1 blocked domains (proxy stays active)").arg(domains.size()));
}

void BlockingService::performRemove()
{
    // Without any switched service there is nothing to restore, and nothing is published either.
    if (!m_engaged)
        return;
    // Nothing is refused any more before the settings stop pointing at the proxy.
    m_server.setBlockedDomains({});
    restoreProxySettings();
    removeDirtyFlag();
    publishFromQueue(false, {});
    m_logger.log(QStringLiteral("Removed blocking, restored original proxy settings"));
}

// Switches each existing service in turn and reports what happened; it stops at the first service
// whose settings cannot be kept or whose dirty flag cannot be written, leaving later services
// untouched.
BlockingService::EnableOutcome BlockingService::enableProxy()
{
    EnableOutcome outcome;
    const QString port = proxyPort();
    bool settingChanged = false;
    bool flagWritten = false;
    for (const QString &service : networkServices()) {
        const ProcessResult info = runGetInfo(service);
        // A launch failure is remembered but the next service is still tried; the last launch
        // error wins.
        if (!info.started()) {
            outcome.launchError = info.errorString;
            continue;
        }
        // A non-zero exit means this service does not exist here.
        if (!info.succeeded())
            continue;
        outcome.anyServiceFound = true;

        // Read every time, to tell whether the switch below changes anything:
        // browsers are made to pick up new settings only then, since ending
        // their networking process breaks downloads under way.
        const SavedProxy current = readSettings(service);
        // Only the first switch-on since the last restore keeps a copy, so later switch-ons, which
        // read settings already pointing at the proxy, never overwrite the user's own.
        if (!m_savedSettings.contains(service)) {
            m_savedSettings.insert(service, current);
            // On disk before anything is switched, so a crash cannot lose
            // them: without that copy nothing more is switched.
            const QString error = writeSavedSettingsFile();
            if (!error.isEmpty()) {
                m_savedSettings.remove(service); // read and kept again next time
                outcome.stopped
                    = QStringLiteral("the settings of %1 could not be kept: %2").arg(service, error);
                break;
            }
        }

        if (!flagWritten) {
            // The flag is there before the first change, so a crash at any
            // point after it is seen at the next launch; without it nothing
            // is switched.
            ensureDirectory();
            const QString error = createDirtyFlag();
            if (!error.isEmpty()) {
                outcome.stopped = QStringLiteral("the dirty flag could not be written: ") + error;
                break;
            }
            flagWritten = true;
        }
        if (!pointsAtLocalProxy(current))
            settingChanged = true;
        // Set before the commands run, so even a partly failed switch is restored later by
        // performRemove or the quit clean-up.
        m_engaged = true;
        // Each command runs whatever the previous one returned, since the call comes before the
        // &&; the service counts as switched only when all five succeed.
        bool switched = runNetworksetup({kAutoProxyState, service, onOff(false)});
        switched = runNetworksetup({kWebProxy, service, proxyHost(), port}) && switched;
        switched = runNetworksetup({kWebProxyState, service, onOff(true)}) && switched;
        switched = runNetworksetup({kSecureWebProxy, service, proxyHost(), port}) && switched;
        switched = runNetworksetup({kSecureWebProxyState, service, onOff(true)}) && switched;
        if (switched)
            outcome.anyServiceSwitched = true;
    }
    // Example: if every service already pointed at the local proxy, only the blocked set changed
    // and the WebKit networking process is left alone.
    if (outcome.anyServiceSwitched && settingChanged)
        killSafariNetworking();
    // When the stop comes after some service was switched, the kept settings stay so that service
    // can still be restored.
    if (!outcome.stopped.isEmpty() && !m_engaged) {
        // Nothing points at the local proxy: the next switch-on reads the
        // settings afresh.
        m_savedSettings.clear();
        QFile::remove(savedSettingsPath());
    }
    return outcome;
}

void BlockingService::restoreProxySettings()
{
    for (const QString &service : networkServices()) {
        // Services that are gone are skipped; their kept settings are dropped with the rest below.
        if (!serviceExists(service))
            continue;
        const auto saved = m_savedSettings.constFind(service);
        if (saved != m_savedSettings.constEnd()) {
            // The URL is set before the state is switched on; with the automatic proxy off, the
            // saved URL is left untouched.
            if (saved->pacEnabled) {
                runNetworksetup({kAutoProxyURL, service, saved->pacURL});
                runNetworksetup({kAutoProxyState, service, onOff(true)});
            } else {
                runNetworksetup({kAutoProxyState, service, onOff(false)});
            }
            restoreSavedProxy(service, false, saved->httpEnabled, saved->httpHost, saved->httpPort);
            restoreSavedProxy(service, true, saved->httpsEnabled, saved->httpsHost, saved->httpsPort);
        } else {
            // A service that appeared after the switch-on: nothing to go back to.
            runNetworksetup({kAutoProxyState, service, onOff(false)});
            runNetworksetup({kWebProxy, service, QString(), QStringLiteral("0")});
            runNetworksetup({kWebProxyState, service, onOff(false)});
            runNetworksetup({kSecureWebProxy, service, QString(), QStringLiteral("0")});
            runNetworksetup({kSecureWebProxyState, service, onOff(false)});
        }
    }
    // Kept copies are dropped only after every service was handled, whatever each command
    // returned, so the next switch-on reads the settings afresh.
    m_savedSettings.clear();
    QFile::remove(savedSettingsPath());
    QFile::remove(pacFilePath());
    m_engaged = false;
}

// Puts one of a service's two proxies, the plain or the secure one, back to its saved state.
void BlockingService::restoreSavedProxy(
    const QString &service, bool secure, bool enabled, const QString &host, const QString &port)
{
    if (enabled) {
        runNetworksetup({secure ? kSecureWebProxy : kWebProxy, service, host, port});
        runNetworksetup({secure ? kSecureWebProxyState : kWebProxyState, service, onOff(true)});
    } else {
        restoreDisabledProxy(service, secure, host, port);
    }
}

void BlockingService::restoreDisabledProxy(
    const QString &service, bool secure, const QString &host, const QString &port)
{
    // The server and port go back too, so the local proxy's address is not
    // left behind in the user's settings. A saved address that is the local
    // proxy's own (left by an older run) is cleared instead.
    QString savedHost = host;
    QString savedPort = port;
    // Example: with the local proxy on port 19384, a saved address equal to proxyHost() and
    // "19384" is sent as an empty server with port "0"; an empty saved port also becomes "0".
    if (savedHost == proxyHost() && savedPort == proxyPort()) {
        savedHost.clear();
        savedPort.clear();
    }
    if (savedPort.isEmpty())
        savedPort = QStringLiteral("0");
    runNetworksetup({secure ? kSecureWebProxy : kWebProxy, service, savedHost, savedPort});
    runNetworksetup({secure ? kSecureWebProxyState : kWebProxyState, service, onOff(false)});
}

void BlockingService::performStaleCleanup()
{
    if (QFile::exists(dirtyFlagPath()))
        m_logger.log(QStringLiteral("Dirty flag detected — disabling proxy from previous session"));

    // The user's own settings as the previous run kept them before switching.
    // While they are kept, whatever a half-done switch-on, restore or earlier
    // clean-up left is put back; they go only once everything is back.
    const QHash<QString, SavedProxy> kept = readSavedSettingsFile();
    const QString port = proxyPort();
    // Both URL forms this program may have set for the automatic proxy, the local proxy's own path
    // and a file URL; an automatic proxy switched on at either is switched off.
    const QString localPACURL
        = QStringLiteral("http://") + proxyHost() + u':' + port + QStringLiteral("/proxy.pac");
    const QString pacFileURL = QStringLiteral("file://") + pacFilePath();

    for (const QString &service : networkServices()) {
        if (!serviceExists(service))
            continue;
        const ProxyReading autoProxy = getAutoProxyURL(service);
        const bool localAutoProxy = autoProxy.url == pacFileURL || autoProxy.url == localPACURL;
        if (autoProxy.enabled && localAutoProxy)
            runNetworksetup({kAutoProxyState, service, onOff(false)});
        const ProxyReading web = getProxy(service, QStringLiteral("-getwebproxy"));
        const ProxyReading secure = getProxy(service, QStringLiteral("-getsecurewebproxy"));
        const auto saved = kept.constFind(service);
        // A service with no kept copy is passed as null, so only traces of the local proxy are
        // cleared for it.
        const SavedProxy *savedProxy = saved != kept.constEnd() ? &*saved : nullptr;
        repairStaleProxy(service, false, web, savedProxy);
        repairStaleProxy(service, true, secure, savedProxy);
        // Switching on turns the automatic proxy off first; a restore sets its
        // URL, which turns it on. Off with the kept URL is the switch's doing.
        if (savedProxy && savedProxy->pacEnabled && !autoProxy.enabled && !localAutoProxy
            && autoProxy.url == savedProxy->pacURL) {
            runNetworksetup({kAutoProxyURL, service, savedProxy->pacURL});
            runNetworksetup({kAutoProxyState, service, onOff(true)});
        }
    }
    // The files go only after every service has been repaired; an interrupted repair finds them at
    // the next launch and runs again.
    QFile::remove(pacFilePath());
    removeDirtyFlag();
    QFile::remove(savedSettingsPath());
}

void BlockingService::repairStaleProxy(
    const QString &service, bool secure, const ProxyReading &current, const SavedProxy *saved)
{
    // The proxy points at the local proxy when both its server and port match proxyHost() and
    // proxyPort().
    const bool local = current.server == proxyHost() && current.port == proxyPort();
    // A clearing cut short between its two commands: on, with no server.
    const bool halfCleared = current.enabled && current.server.isEmpty()
        && (current.port.isEmpty() || current.port == QLatin1String("0"));
    // Without a kept copy the user's address is unknown, so only an address that is the local
    // proxy's, or a half-cleared one, is cleared and switched off.
    if (!saved) {
        if (local || halfCleared)
            restoreDisabledProxy(service, secure, QString(), QString());
        return;
    }
    const bool enabled = secure ? saved->httpsEnabled : saved->httpEnabled;
    const QString &host = secure ? saved->httpsHost : saved->httpHost;
    const QString &savedPort = secure ? saved->httpsPort : saved->httpPort;
    // Example: kept as enabled at host h and port 8080 but found at h and 8080 switched off, the
    // proxy is switched back on; found at any other address that is not the local one, it is left
    // alone.
    const bool savedAddress = current.server == host && current.port == savedPort;
    // The kept server in the wrong state is a restore cut short between
    // setting the server (which switches it on) and switching it off.
    if (local || halfCleared || (savedAddress && current.enabled != enabled))
        restoreSavedProxy(service, secure, enabled, host, savedPort);
}

ProcessResult BlockingService::runGetInfo(const QString &service)
{
    // Output is discarded; only whether the tool started and succeeded is used.
    return m_tools.runNetworksetup({QStringLiteral("-getinfo"), service}, SystemProxyTools::Output::Discard);
}

bool BlockingService::serviceExists(const QString &service)
{
    // True only when networksetup started and exited successfully for this service.
    return runGetInfo(service).succeeded();
}

ProxyReading BlockingService::getProxy(const QString &service, const QString &flag)
{
    const ProcessResult result = m_tools.runNetworksetup({flag, service}, SystemProxyTools::Output::Capture);
    // A tool that did not start yields a default reading.
    if (!result.started())
        return {};
    ProxyReading reading = ProxyReading::parse(result.standardOutput);
    // Only the enabled flag, server and port are used from this output; any URL line is dropped.
    reading.url.clear();
    return reading;
}

ProxyReading BlockingService::getAutoProxyURL(const QString &service)
{
    const ProcessResult result = m_tools.runNetworksetup(
        {QStringLiteral("-getautoproxyurl"), service}, SystemProxyTools::Output::Capture);
    if (!result.started())
        return {};
    // Only the enabled flag and URL are kept; server and port stay default.
    const ProxyReading reading = ProxyReading::parse(result.standardOutput);
    ProxyReading autoProxy;
    autoProxy.enabled = reading.enabled;
    autoProxy.url = reading.url;
    return autoProxy;
}

SavedProxy BlockingService::readSettings(const QString &service)
{
    const ProxyReading web = getProxy(service, QStringLiteral("-getwebproxy"));
    const ProxyReading secure = getProxy(service, QStringLiteral("-getsecurewebproxy"));
    const ProxyReading autoProxy = getAutoProxyURL(service);
    // Filled positionally, so the argument order must follow SavedProxy's member order.
    return SavedProxy {web.enabled, web.server, web.port, secure.enabled, secure.server, secure.port,
        autoProxy.enabled, autoProxy.url};
}

bool BlockingService::runNetworksetup(const QStringList &arguments)
{
    const ProcessResult result = m_tools.runNetworksetup(arguments, SystemProxyTools::Output::Discard);
    // Only a launch failure is logged; a command that ran and failed just returns false, and
    // several callers ignore that result.
    if (!result.started()) {
        m_logger.logFailure(QStringLiteral("networksetup failed to launch: ") + describeArguments(arguments)
            + QStringLiteral(" — ") + result.errorString);
        return false;
    }
    return result.succeeded();
}

void BlockingService::killSafariNetworking()
{
    // A -9 kill of every process with that name; the success line is logged whenever killall
    // started, whatever its exit status.
    const ProcessResult result
        = m_tools.runKillall({QStringLiteral("-9"), QStringLiteral("com.apple.WebKit.Networking")});
    if (!result.started()) {
        m_logger.logFailure(QStringLiteral("WebKit.Networking kill failed (Safari may not be running): ")
            + result.errorString);
        return;
    }
    m_logger.log(QStringLiteral("Killed Safari WebKit.Networking process to force proxy refresh"));
}

void BlockingService::ensureDirectory()
{
    // It holds the user's own settings and the log of blocked sites.
    PrivateFiles::makeFolder(m_tessarwindDir);
}

QString BlockingService::createDirtyFlag()
{
    // Creates or empties the flag file; only its existence matters. An empty string means success,
    // otherwise the path and Qt's error text.
    QFile flag(dirtyFlagPath());
    if (!flag.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return dirtyFlagPath() + QStringLiteral(": ") + flag.errorString();
    return {};
}

void BlockingService::removeDirtyFlag()
{
    QFile::remove(dirtyFlagPath());
}

QString BlockingService::writeSavedSettingsFile()
{
    // Rewrites the whole map on every call. QSaveFile writes to a temporary file and replaces the
    // old one only on commit, so an interrupted write leaves the previous file whole.
    ensureDirectory();
    QJsonObject services;
    for (auto it = m_savedSettings.cbegin(); it != m_savedSettings.cend(); ++it)
        services.insert(it.key(), toJson(it.value()));
    const QByteArray content = QJsonDocument(services).toJson(QJsonDocument::Compact);
    QSaveFile file(savedSettingsPath());
    if (file.open(QIODevice::WriteOnly)) {
        // A file system without modes is no reason to stop.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A short write or a failed commit leaves the temporary file uncommitted, so it is
        // discarded and the error reported.
        if (file.write(content) == content.size() && file.commit())
            return {};
    }
    return savedSettingsPath() + QStringLiteral(": ") + file.errorString();
}

QHash<QString, SavedProxy> BlockingService::readSavedSettingsFile() const
{
    QHash<QString, SavedProxy> result;
    QFile file(savedSettingsPath());
    // A missing or unreadable file gives an empty map; text that is not a JSON object yields an
    // empty object and so an empty map as well.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QJsonObject services = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = services.constBegin(); it != services.constEnd(); ++it) {
        if (const auto saved = savedProxyFromJson(it.value().toObject()))
            result.insert(it.key(), *saved);
    }
    return result;
}

QString BlockingService::proxyPort() const
{
    // The server's bound port while it listens, otherwise the port it was asked for, so a server
    // asked for port 0 and not listening gives "0".
    return QString::number(m_server.port());
}

bool BlockingService::pointsAtLocalProxy(const SavedProxy &settings) const
{
    const QString port = proxyPort();
    // True only with the automatic proxy off and both proxies on at the local address; a
    // half-switched service counts as not pointing there, so switching it counts as a change.
    return !settings.pacEnabled && settings.httpEnabled && settings.httpHost == proxyHost()
        && settings.httpPort == port && settings.httpsEnabled && settings.httpsHost == proxyHost()
        && settings.httpsPort == port;
}

void BlockingService::publishFromQueue(bool blocking, const QSet<QString> &domains)
{
    // The serial is incremented on the queue's thread; the publication is delivered later on this
    // object's thread through its event loop.
    const quint64 serial = ++m_publishSerial;
    QMetaObject::invokeMethod(
        this, [this, serial, blocking, domains] { setPublished(serial, blocking, domains); },
        Qt::QueuedConnection);
}

void BlockingService::setPublished(quint64 serial, bool blocking, const QSet<QString> &domains)
{
    // Older or repeated serials are dropped. Example: the quit clean-up publishes serial 5
    // directly, then a queued publication with serial 4 arrives and is ignored.
    if (serial <= m_publishedSerial)
        return;
    m_publishedSerial = serial;
    // Signals fire only for a real change, so a repeated publication of the same state is silent.
    if (m_blockedDomains != domains) {
        m_blockedDomains = domains;
        emit blockedDomainsChanged();
    }
    if (m_isBlocking != blocking) {
        m_isBlocking = blocking;
        emit isBlockingChanged(blocking);
    }
}
