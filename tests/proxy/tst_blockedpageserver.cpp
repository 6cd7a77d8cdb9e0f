#include "blocking/BlockedPageServer.h"
#include "blocking/ProxyLogger.h"
#include "platform/ExitDeadline.h"
#include "platform/SerialQueue.h"
#include "support/RawClient.h"
#include "support/TestOrigin.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using Address = BlockedPageServer::Address;

namespace {

const QByteArray kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
const QByteArray kBadGateway = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
const QByteArray kPac = "HTTP/1.1 200 OK\r\n"
                        "Content-Type: application/x-ns-proxy-autoconfig\r\n"
                        "Content-Length: 0\r\n"
                        "Connection: close\r\n"
                        "Cache-Control: no-cache, no-store, must-revalidate\r\n"
                        "\r\n";
const QByteArray kRedirect = "HTTP/1.1 302 Found\r\n"
                             "Location: https://tessarwind.app/blocked\r\n"
                             "Connection: close\r\n"
                             "Cache-Control: no-store\r\n"
                             "\r\n";
const QByteArray kNoConnection = "<the origin was never reached>";

Address ipv4Address(quint16 port)
{
    Address a;
    auto *in = reinterpret_cast<sockaddr_in *>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.length = sizeof(sockaddr_in);
    a.family = AF_INET;
    a.socketType = SOCK_STREAM;
    return a;
}

Address ipv6LoopbackAddress(quint16 port)
{
    Address a;
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&a.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    a.length = sizeof(sockaddr_in6);
    a.family = AF_INET6;
    a.socketType = SOCK_STREAM;
    return a;
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
struct RefusingPort
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 port = 0;
    RefusingPort()
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~RefusingPort() { ::close(fd); }
};

// A port on 127.0.0.1 whose accept queue is full: a further connect is
// neither accepted nor refused, it just waits.
struct SilentPort
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 port = 0;
    std::unique_ptr<RawClient> filler;
    SilentPort()
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd, 0);
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        filler = std::make_unique<RawClient>(port);
    }
    ~SilentPort() { ::close(fd); }
};

// A proxy on a free port that logs into a file of its own. Names under
// example.com and example.org resolve to 127.0.0.1, so tunnels to them reach
// the test origin; port 443 resolves to nothing, since no origin of ours is
// there. Every look-up is recorded.
struct Proxy
{
    QTemporaryDir dir;
    ProxyLogger logger {dir.filePath(QStringLiteral("proxy.log"))};
    BlockedPageServer server {0, logger};
    std::mutex mutex;
    QStringList lookups;

    Proxy()
    {
        server.setResolver([this](const QByteArray &host, quint16 port) {
            {
                std::lock_guard lock(mutex);
                lookups.append(QString::fromUtf8(host) + u':' + QString::number(port));
            }
            if (port == 443)
                return std::vector<Address> {};
            const bool test = host.endsWith(".example.com") || host.endsWith(".example.org");
            return OriginConnector::resolve(test ? QByteArray("127.0.0.1") : host, port);
        });
    }

    void start()
    {
        server.start();
        QVERIFY(server.isListening());
    }

    QString firstLookup()
    {
        std::lock_guard lock(mutex);
        return lookups.value(0);
    }

    // Every message in the log file, without its time stamp.
    QStringList logLines()
    {
        logger.waitUntilWritten();
        QFile file(logger.logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                lines.append(QString::fromUtf8(line.mid(int(qstrlen("[2025-03-14 09:26:53.589] ")))));
        }
        return lines;
    }

    // What was logged after the two start lines.
    QStringList eventLines() { return logLines().mid(2); }
};

std::unique_ptr<RawClient> openTunnel(const Proxy &proxy, const QByteArray &target)
{
    auto client = std::make_unique<RawClient>(proxy.server.port());
    client->send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    if (client->read(kEstablished.size()) != kEstablished)
        return nullptr;
    return client;
}

} // namespace

class TestBlockedPageServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startLogsLimitAndPort();
    void bindFailureLeavesServerDownUntilTriedAgain();
    void makerWebHostIsASetting();
    void isBlocked_data();
    void isBlocked();
    void requests_data();
    void requests();
    void otherScriptFullStopsAreBlocked_data();
    void otherScriptFullStopsAreBlocked();
    void keptAliveConnections_data();
    void keptAliveConnections();
    void originBytesReachOnlyTheirClient_data();
    void originBytesReachOnlyTheirClient();
    void oddResponseHeaderLines_data();
    void oddResponseHeaderLines();
    void tunnelRelaysBothWays_data();
    void tunnelRelaysBothWays();
    void tunnelsShutDownWhenHostBecomesBlocked();
    void tunnelsToTheSiteOfAWebAddressShutDown();
    void tunnelStillConnectingWhenHostBecomesBlocked();
    void upgradedConnectionsShutDownWhenHostBecomesBlocked();
    void halfClosedClientGetsWholeResponse_data();
    void halfClosedClientGetsWholeResponse();
    void bulkTransfersArriveWhole_data();
    void bulkTransfersArriveWhole();
    void shutdownEndsBlockedBulkTransfer_data();
    void shutdownEndsBlockedBulkTransfer();
    void idleTunnelIsClosed();
    void clientThatStopsReadingIsLetGo_data();
    void clientThatStopsReadingIsLetGo();
    void clientThatWaitsBeforeItsRequestIsServed();
    void manyConnectionsWhileTunnelsAreOpen();
    void everyAddressIsTried_data();
    void everyAddressIsTried();
    void acceptFailuresBackOff();
    void destructorEndsOpenConnections();
    void connectionsPastTheBoundAreTurnedAway();
    void connectionsPastALowOpenFilesLimitAreTurnedAway();
    void boundFollowsTheOpenFilesLimit();
    void requestHeadHasADeadline_data();
    void requestHeadHasADeadline();
    void stopEndsConnectionsAndThreads();
    void exitWaitsShareOneDeadline();
};

void TestBlockedPageServer::initTestCase()
{
    qunsetenv("TESSARWIND_WEB_HOST");
}

void TestBlockedPageServer::startLogsLimitAndPort()
{
    Proxy proxy;
    QVERIFY(!proxy.server.isListening());
    proxy.start();
    QVERIFY(proxy.server.port() != 0);

    rlimit limit {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    QCOMPARE(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 65536));
    const QStringList expected {QStringLiteral("FD limit set to %1").arg(quint64(limit.rlim_cur)),
        QStringLiteral("Listening on 127.0.0.1:%1").arg(proxy.server.port())};
    QCOMPARE(proxy.logLines(), expected);

    // A second start does nothing.
    const quint16 port = proxy.server.port();
    proxy.server.start();
    QCOMPARE(proxy.server.port(), port);
    QCOMPARE(proxy.logLines(), expected);
    RawClient client(port);
    client.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
    QCOMPARE(client.readAll(), kPac);
}

void TestBlockedPageServer::bindFailureLeavesServerDownUntilTriedAgain()
{
    auto first = std::make_unique<Proxy>();
    first->start();
    const quint16 port = first->server.port();

    QTemporaryDir dir;
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));
    BlockedPageServer second(port, logger);
    QCOMPARE(second.startError(), QString());
    second.start();
    QVERIFY(!second.isListening());
    QCOMPARE(second.startError(), "Address already in use");
    // Tried again while the port is still held: the failure is not logged again.
    second.start();
    QVERIFY(!second.isListening());
    const auto logLines = [&logger] {
        logger.waitUntilWritten();
        QFile file(logger.logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
    };
    QList<QByteArray> lines = logLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].contains("] FD limit set to "));
    QVERIFY2(lines[1].endsWith("] Failed to bind: Address already in use"), lines[1].constData());

    first.reset();
    second.start();
    QVERIFY(second.isListening());
    QCOMPARE(second.port(), port);
    QCOMPARE(second.startError(), QString());
    lines = logLines();
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[2].endsWith(QStringLiteral("] Listening on 127.0.0.1:%1").arg(port).toUtf8()),
        lines[2].constData());
}

void TestBlockedPageServer::makerWebHostIsASetting()
{
    QCOMPARE(BlockedPageServer::makerWebHost(), QStringLiteral("tessarwind.app"));
    qputenv("TESSARWIND_WEB_HOST", "focus.example.net");
    const auto restore = qScopeGuard([] { qunsetenv("TESSARWIND_WEB_HOST"); });
    QCOMPARE(BlockedPageServer::makerWebHost(), QStringLiteral("focus.example.net"));

    Proxy proxy;
    proxy.start();
    proxy.server.setBlockedDomains({QStringLiteral("example.com")});
    RawClient client(proxy.server.port());
    client.send("GET http://example.com/ HTTP/1.1\r\n\r\n");
    const QByteArray reply = client.readAll();
    QCOMPARE(reply, QByteArray(kRedirect).replace("tessarwind.app", "focus.example.net"));
    QCOMPARE(reply.size(), 94 + qsizetype(qstrlen("focus.example.net")));
}

void TestBlockedPageServer::isBlocked_data()
{
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("blocked");

    const QStringList example {QStringLiteral("example.com")};
    QTest::addRow("nothing blocked") << QStringList() << "example.com" << false;
    QTest::addRow("equal") << example << "example.com" << true;
    QTest::addRow("subdomain") << example << "news.example.com" << true;
    QTest::addRow("deeper subdomain") << example << "a.b.example.com" << true;
    QTest::addRow("not at a label boundary") << example << "notexample.com" << false;
    QTest::addRow("other top-level domain") << example << "example.org" << false;
    QTest::addRow("parent of a blocked domain") << QStringList {"news.example.com"} << "example.com" << false;
    QTest::addRow("top-level domain blocked") << QStringList {"com"} << "example.com" << true;
    QTest::addRow("host in capitals") << example << "News.Example.COM" << true;
    QTest::addRow("domain in capitals") << QStringList {"Example.COM"} << "example.com" << true;
    QTest::addRow("host with trailing dot") << example << "example.com." << true;
    QTest::addRow("subdomain with trailing dot") << example << "news.example.com." << true;
    QTest::addRow("domain with trailing dot") << QStringList {"example.com."} << "example.com" << true;
    // The resolver takes any number of trailing dots for the name without them.
    QTest::addRow("host with two trailing dots") << example << "example.com.." << true;
    QTest::addRow("subdomain with three trailing dots") << example << "www.example.com..." << true;
    QTest::addRow("international host with two trailing dots")
        << QStringList {"xn--bcher-kva.de"} << QStringLiteral("www.bücher.de..") << true;
    QTest::addRow("other script's full stops at the end, twice")
        << example << QStringLiteral("example.com\u3002\uFF0E") << true;
    QTest::addRow("port is not cut off") << example << "example.com:443" << false;
    QTest::addRow("international domain, punycode host")
        << QStringList {QStringLiteral("bücher.de")} << "xn--bcher-kva.de" << true;
    QTest::addRow("punycode domain, international host")
        << QStringList {"xn--bcher-kva.de"} << QStringLiteral("www.Bücher.de") << true;
    QTest::addRow("ideographic full stop at the end")
        << example << QStringLiteral("example.com\u3002") << true;
    QTest::addRow("fullwidth full stop at the end") << example << QStringLiteral("example.com\uFF0E") << true;
    QTest::addRow("halfwidth ideographic full stop at the end")
        << example << QStringLiteral("news.example.com\uFF61") << true;
    QTest::addRow("ideographic full stops between labels")
        << example << QStringLiteral("news\u3002example\uFF0Ecom") << true;
    QTest::addRow("empty host") << example << "" << false;
    QTest::addRow("an empty domain blocks nothing") << QStringList {""} << "example.com." << false;

    // An entry written as a web address blocks the host it names, as that
    // host written alone would.
    const QStringList address {QStringLiteral("https://www.example.com/path")};
    QTest::addRow("web address: its host") << address << "www.example.com" << true;
    QTest::addRow("web address: its host in capitals") << address << "WWW.Example.COM" << true;
    QTest::addRow("web address: under its host") << address << "cdn.www.example.com" << true;
    QTest::addRow("web address: its host without www") << address << "example.com" << true;
    QTest::addRow("web address: another subdomain") << address << "mail.example.com" << false;
    QTest::addRow("web address: another site") << address << "example.org" << false;
    QTest::addRow("domain with www: the name without it")
        << QStringList {"www.example.com"} << "example.com." << true;
    QTest::addRow("domain with www: not the other subdomains")
        << QStringList {"www.example.com"} << "docs.example.com" << false;
    QTest::addRow("web address with a port, user, query and fragment")
        << QStringList {"http://ada@news.example.com:8080/a?b=c#d"} << "a.news.example.com" << true;
    QTest::addRow("web address without a scheme")
        << QStringList {"example.com/news"} << "example.com" << true;
    QTest::addRow("domain with a port") << QStringList {"example.com:8080"} << "example.com" << true;
    QTest::addRow("web address of an international name")
        << QStringList {QStringLiteral("https://bücher.de/")} << "www.xn--bcher-kva.de" << true;
    QTest::addRow("web address with a trailing dot")
        << QStringList {"https://example.com./"} << "news.example.com" << true;
    QTest::addRow("blanks around a domain") << QStringList {" example.com\t"} << "example.com" << true;
    QTest::addRow("web address without a host blocks nothing")
        << QStringList {"https://"} << "https" << false;
}

void TestBlockedPageServer::isBlocked()
{
    QFETCH(QStringList, domains);
    QFETCH(QString, host);
    QFETCH(bool, blocked);

    QTemporaryDir dir;
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));
    BlockedPageServer server(0, logger);
    const QSet<QString> set(domains.begin(), domains.end());
    server.setBlockedDomains(set);
    QCOMPARE(server.blockedDomains(), set);
    QCOMPARE(server.isBlocked(host), blocked);
}

void TestBlockedPageServer::requests_data()
{
    QTest::addColumn<QStringList>("blocked");
    // "{port}" stands for the origin's port, "{proxy}" for the proxy's;
    // "<split>" cuts the request in two writes.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply"); // everything the client gets before the end
    QTest::addColumn<QByteArray>("atOrigin");
    QTest::addColumn<QString>("lookup"); // the first name looked up, with its port
    QTest::addColumn<QString>("logLine");

    const QStringList example {QStringLiteral("example.com")};
    const QByteArray ok = TestOrigin::defaultReply();

    // Tunnels.
    QTest::addRow("blocked CONNECT")
        << example << QByteArray("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n")
        << kEstablished << kNoConnection << ""
        << "BLOCKED HTTPS example.com";
    QTest::addRow("blocked CONNECT logs the host as written")
        << example << QByteArray("CONNECT News.Example.COM:443 HTTP/1.1\r\n\r\n") << kEstablished
        << kNoConnection << ""
        << "BLOCKED HTTPS News.Example.COM";
    QTest::addRow("blocked CONNECT with a trailing dot")
        << example << QByteArray("CONNECT example.com.:443 HTTP/1.1\r\n\r\n") << kEstablished << kNoConnection
        << ""
        << "BLOCKED HTTPS example.com.";
    QTest::addRow("blocked CONNECT with two trailing dots")
        << example << QByteArray("CONNECT example.com..:443 HTTP/1.1\r\n\r\n") << kEstablished
        << kNoConnection << ""
        << "BLOCKED HTTPS example.com..";
    QTest::addRow("blocked CONNECT to a subdomain with two trailing dots")
        << example << QByteArray("CONNECT www.example.com..:443 HTTP/1.1\r\n\r\n") << kEstablished
        << kNoConnection << ""
        << "BLOCKED HTTPS www.example.com..";
    QTest::addRow("blocked CONNECT to an international name")
        << QStringList {QStringLiteral("bücher.de")}
        << QByteArray("CONNECT xn--bcher-kva.de:443 HTTP/1.1\r\n\r\n") << kEstablished << kNoConnection << ""
        << "BLOCKED HTTPS xn--bcher-kva.de";
    // Underscores and other printable characters are part of a name, matched
    // and looked up as they stand.
    QTest::addRow("blocked CONNECT to a name with an underscore")
        << QStringList {"my_host.example.com"}
        << QByteArray("CONNECT A.My_Host.example.com:443 HTTP/1.1\r\n\r\n") << kEstablished << kNoConnection
        << ""
        << "BLOCKED HTTPS A.My_Host.example.com";
    for (const char *host : {"my_host.example.com", "_service.example.com", "blocked!.example.com"}) {
        QTest::addRow("CONNECT to %s", host)
            << QStringList {"my-host.example.com", "myhost.example.com", "blocked.example.com"}
            << "CONNECT " + QByteArray(host) + ":{port} HTTP/1.1\r\n\r\n"
            << kEstablished << QByteArray() << QString::fromLatin1(host) + ":{port}"
            << "";
    }
    // A host that could reach another name than the one matched is refused
    // before it is matched or looked up: the resolver reads backslash
    // escapes as other letters.
    QTest::addRow("CONNECT with a line feed in the host")
        << example << QByteArray("CONNECT evil\n[2025-01-01]\\forged.example.com:443 HTTP/1.1\r\n\r\n")
        << kBadGateway << kNoConnection << ""
        << "";
    const QStringList blockedExample {QStringLiteral("blocked.example.com")};
    for (const char *host : {"\\098locked.example.com", "b\\locked.example.com", "blocked.example.co\\m",
             "\\066LOCKED.example.com", "www.\\098locked.example.com..", ".blocked.example.com",
             "blocked..example.com", "blocked%2eexample.com"}) {
        QTest::addRow("CONNECT to %s", host)
            << blockedExample << "CONNECT " + QByteArray(host) + ":{port} HTTP/1.1\r\n\r\n"
            << kBadGateway << kNoConnection << ""
            << "";
    }
    for (const char *character : {"\t", "\x7f"}) {
        QTest::addRow("CONNECT with the control character %d in the host", int(*character))
            << blockedExample
            << "CONNECT blocked" + QByteArray(character) + "x.example.com:{port} HTTP/1.1\r\n\r\n"
            << kBadGateway << kNoConnection << ""
            << "";
    }
    QTest::addRow("CONNECT without a target")
        << example << QByteArray("CONNECT \r\n\r\n") << QByteArray() << kNoConnection << ""
        << "";
    QTest::addRow("CONNECT without a port goes to 443")
        << example << QByteArray("CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n") << kBadGateway << kNoConnection
        << "127.0.0.1:443"
        << "";
    QTest::addRow("CONNECT with a port that is no number goes to 443")
        << example << QByteArray("CONNECT 127.0.0.1:abc HTTP/1.1\r\n\r\n") << kBadGateway << kNoConnection
        << "127.0.0.1:443"
        << "";
    QTest::addRow("CONNECT with a plus before the port")
        << QStringList() << QByteArray("CONNECT 127.0.0.1:+443 HTTP/1.1\r\n\r\n") << kBadGateway
        << kNoConnection << "127.0.0.1:443"
        << "";
    QTest::addRow("CONNECT port with many leading zeros")
        << QStringList() << QByteArray("CONNECT 127.0.0.1:0000000001 HTTP/1.1\r\n\r\n") << kBadGateway
        << kNoConnection << "127.0.0.1:1"
        << "";
    QTest::addRow("CONNECT port 65535 with leading zeros")
        << QStringList() << QByteArray("CONNECT 127.0.0.1:+00065535 HTTP/1.1\r\n\r\n") << kBadGateway
        << kNoConnection << "127.0.0.1:65535"
        << "";
    QTest::addRow("CONNECT port above 16 bits behind leading zeros goes to 443")
        << QStringList() << QByteArray("CONNECT 127.0.0.1:0065536 HTTP/1.1\r\n\r\n") << kBadGateway
        << kNoConnection << "127.0.0.1:443"
        << "";
    QTest::addRow("IPv6 literal is cut at its first colon")
        << QStringList() << QByteArray("CONNECT [2001:db8::1]:443 HTTP/1.1\r\n\r\n") << kBadGateway
        << kNoConnection << "[2001:443"
        << "";
    QTest::addRow("CONNECT to a closed port")
        << QStringList() << QByteArray("CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n") << kBadGateway << kNoConnection
        << "127.0.0.1:1"
        << "";
    QTest::addRow("NUL in a CONNECT host does not cut the name short")
        << QStringList {"localhost"} << QByteArrayLiteral("CONNECT localhost\0.x:{port} HTTP/1.1\r\n\r\n")
        << kBadGateway << kNoConnection << ""
        << "";
    // The proxy never reaches itself, however its address is written or resolved.
    QTest::addRow("CONNECT to the proxy's own address")
        << QStringList() << QByteArray("CONNECT 127.0.0.1:{proxy} HTTP/1.1\r\n\r\n") << kBadGateway
        << kNoConnection << "127.0.0.1:{proxy}"
        << "";
    QTest::addRow("CONNECT to a name that resolves to the proxy")
        << QStringList() << QByteArray("CONNECT loop.example.com:{proxy} HTTP/1.1\r\n\r\n") << kBadGateway
        << kNoConnection << "loop.example.com:{proxy}"
        << "";
    QTest::addRow("CONNECT to the unspecified address on the proxy's port")
        << QStringList() << QByteArray("CONNECT 0.0.0.0:{proxy} HTTP/1.1\r\n\r\n") << kBadGateway
        << kNoConnection << "0.0.0.0:{proxy}"
        << "";
    QTest::addRow("lower-case connect is a plain request")
        << example << QByteArray("connect example.com:443 HTTP/1.1\r\n\r\n") << QByteArray() << kNoConnection
        << ""
        << "";

    // Proxy auto-configuration.
    QTest::addRow("PAC in origin form")
        << example << QByteArray("GET /proxy.pac HTTP/1.1\r\nHost: x\r\n\r\n") << kPac << kNoConnection << ""
        << "";
    QTest::addRow("PAC by absolute URL is not forwarded")
        << QStringList() << QByteArray("GET http://127.0.0.1:{port}/x/proxy.pac HTTP/1.1\r\n\r\n") << kPac
        << kNoConnection << ""
        << "";

    // Plain HTTP, blocked.
    QTest::addRow("blocked GET by absolute URL")
        << example << QByteArray("GET http://News.Example.com/a HTTP/1.1\r\nHost: news.example.com\r\n\r\n")
        << kRedirect << kNoConnection << ""
        << "BLOCKED HTTP  News.Example.com";
    QTest::addRow("blocked GET by absolute URL with a trailing dot")
        << example << QByteArray("GET http://example.com./ HTTP/1.1\r\n\r\n") << kRedirect << kNoConnection
        << ""
        << "BLOCKED HTTP  example.com.";
    // The URL parser takes it for no URL: the request is refused, unsent.
    QTest::addRow("absolute URL with two trailing dots")
        << example << QByteArray("GET http://www.example.com../ HTTP/1.1\r\n\r\n") << QByteArray()
        << kNoConnection << ""
        << "";
    QTest::addRow("blocked GET by Host header with two trailing dots")
        << example << QByteArray("GET / HTTP/1.1\r\nHost: example.com..:80\r\n\r\n") << kRedirect
        << kNoConnection << ""
        << "BLOCKED HTTP  example.com..";
    QTest::addRow("blocked GET of a name with an underscore")
        << QStringList {"my_host.example.com"}
        << QByteArray("GET http://My_Host.example.com/ HTTP/1.1\r\n\r\n") << kRedirect << kNoConnection << ""
        << "BLOCKED HTTP  My_Host.example.com";
    QTest::addRow("blocked GET by Host header")
        << example << QByteArray("GET / HTTP/1.1\r\nHost: Example.com:8080\r\n\r\n") << kRedirect
        << kNoConnection << ""
        << "BLOCKED HTTP  Example.com";
    QTest::addRow("blocked GET with control characters in the Host header")
        << example << QByteArray("GET / HTTP/1.1\r\nHost: a\x1b[2J\rb.example.com\r\n\r\n") << kRedirect
        << kNoConnection << ""
        << "BLOCKED HTTP  a\\x1B[2J\\x0Db.example.com";
    // An entry written as a web address: its host, and the site without www.
    const QStringList address {QStringLiteral("https://www.example.com/path")};
    QTest::addRow("blocked GET of the host of a web address")
        << address << QByteArray("GET http://www.example.com/path HTTP/1.1\r\n\r\n") << kRedirect
        << kNoConnection << ""
        << "BLOCKED HTTP  www.example.com";
    QTest::addRow("blocked GET of a web address's site without www")
        << address << QByteArray("GET http://example.com HTTP/1.1\r\n\r\n") << kRedirect << kNoConnection
        << ""
        << "BLOCKED HTTP  example.com";
    QTest::addRow("blocked CONNECT to the host of a web address")
        << address << QByteArray("CONNECT www.example.com:443 HTTP/1.1\r\n\r\n") << kEstablished
        << kNoConnection << ""
        << "BLOCKED HTTPS www.example.com";
    QTest::addRow("blocked CONNECT to a web address's site without www")
        << address << QByteArray("CONNECT Example.com:443 HTTP/1.1\r\n\r\n") << kEstablished << kNoConnection
        << ""
        << "BLOCKED HTTPS Example.com";
    QTest::addRow("head cut inside its request line is decided whole")
        << example << QByteArray("GET http://exa<split>mple.com/ HTTP/1.1\r\n\r\n") << kRedirect
        << kNoConnection << ""
        << "BLOCKED HTTP  example.com";

    // Plain HTTP, refused without a reply.
    // A target in origin form is a path, even one that begins like an authority.
    QTest::addRow("origin-form path starting with two slashes is not an address")
        << QStringList() << QByteArray("GET //127.0.0.1:{port}/x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n")
        << QByteArray() << kNoConnection << ""
        << "";
    QTest::addRow("absolute URL to the proxy itself, path naming the origin")
        << QStringList()
        << QByteArray("GET http://loop.example.com:{proxy}//127.0.0.1:{port}/x HTTP/1.1\r\nHost: "
                      "loop.example.com:{proxy}\r\n\r\n")
        << QByteArray() << kNoConnection << "loop.example.com:{proxy}"
        << "";
    // Were the proxy to send the request to itself, it would decide on the
    // Host header there and answer with the redirect.
    QTest::addRow("absolute URL to the proxy itself")
        << example << QByteArray("GET http://127.0.0.1:{proxy}/x HTTP/1.1\r\nHost: example.com\r\n\r\n")
        << QByteArray() << kNoConnection << "127.0.0.1:{proxy}"
        << "";
    QTest::addRow("absolute URL to b\\locked.example.com")
        << QStringList {"blocked.example.com"}
        << QByteArray("GET http://b\\locked.example.com:{port}/ HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray()
        << kNoConnection << ""
        << "";
    QTest::addRow("allowed origin-form GET is not forwarded")
        << QStringList() << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n") << QByteArray()
        << kNoConnection << ""
        << "";
    QTest::addRow("port above 65535")
        << QStringList() << QByteArray("GET http://127.0.0.1:70000/ HTTP/1.1\r\n\r\n") << QByteArray()
        << kNoConnection << ""
        << "";
    QTest::addRow("request line without a target")
        << QStringList() << QByteArray("GET\r\n\r\n") << QByteArray() << kNoConnection << ""
        << "";
    QTest::addRow("head not UTF-8") << QStringList()
                                    << QByteArray("GET http://127.0.0.1:{port}/\xff HTTP/1.1\r\n\r\n")
                                    << QByteArray() << kNoConnection << ""
                                    << "";
    QTest::addRow("unreachable origin")
        << QStringList() << QByteArray("GET http://127.0.0.1:1/ HTTP/1.1\r\n\r\n") << QByteArray()
        << kNoConnection << "127.0.0.1:1"
        << "";
    QTest::addRow("unknown transfer coding")
        << QStringList()
        << QByteArray("POST http://127.0.0.1:{port}/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxx")
        << QByteArray() << kNoConnection << ""
        << "";
    QTest::addRow("two different lengths")
        << QStringList()
        << QByteArray(
               "POST http://127.0.0.1:{port}/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx")
        << QByteArray() << kNoConnection << ""
        << "";
    QTest::addRow("folded header line")
        << QStringList() << QByteArray("GET http://127.0.0.1:{port}/ HTTP/1.1\r\nX-A: 1\r\n chunked\r\n\r\n")
        << QByteArray() << kNoConnection << ""
        << "Closed a request with an invalid head: folded header line";
    // A CR that ends no line could end one at the origin.
    QTest::addRow("CR inside a header line")
        << QStringList()
        << QByteArray("POST http://127.0.0.1:{port}/ HTTP/1.1\r\nX-A: a\rTransfer-Encoding: chunked\r\n"
                      "Content-Length: 5\r\n\r\n0\r\n\r\n")
        << QByteArray() << kNoConnection << ""
        << "Closed a request with an invalid head: control character in a header line";
    QTest::addRow("CR in the request line")
        << QStringList() << QByteArray("GET http://127.0.0.1:{port}/ HTTP/1.1\rX-A: 1\r\n\r\n")
        << QByteArray() << kNoConnection << ""
        << "Closed a request with an invalid head: control character in the start line";
    QTest::addRow("NUL in a header value")
        << QStringList() << QByteArrayLiteral("GET http://127.0.0.1:{port}/ HTTP/1.1\r\nX-A: a\0b\r\n\r\n")
        << QByteArray() << kNoConnection << ""
        << "Closed a request with an invalid head: control character in a header line";
    QTest::addRow("control character in a header name")
        << QStringList() << QByteArray("GET http://127.0.0.1:{port}/ HTTP/1.1\r\nX-\x01A: a\r\n\r\n")
        << QByteArray() << kNoConnection << ""
        << "Closed a request with an invalid head: control character in a header line";
    QTest::addRow("transfer coding in an HTTP/1.0 request")
        << QStringList()
        << QByteArray("POST http://127.0.0.1:{port}/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
        << QByteArray() << kNoConnection << ""
        << "";

    // Plain HTTP, relayed.
    QTest::addRow("escapes and trailing slash kept, fragment dropped")
        << example
        << QByteArray("GET http://127.0.0.1:{port}/a%20b/?q=1#top HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: "
                      "*/*\r\n\r\n")
        << ok << QByteArray("GET /a%20b/?q=1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n\r\n")
        << "127.0.0.1:{port}"
        << "";
    QTest::addRow("empty path becomes /")
        << QStringList() << QByteArray("GET http://127.0.0.1:{port} HTTP/1.1\r\n\r\n") << ok
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n") << "127.0.0.1:{port}"
        << "";
    QTest::addRow("query without a path")
        << QStringList() << QByteArray("GET http://127.0.0.1:{port}?q=1 HTTP/1.1\r\n\r\n") << ok
        << QByteArray("GET /?q=1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n") << "127.0.0.1:{port}"
        << "";
    QTest::addRow("name with an underscore")
        << QStringList {"my-host.example.com", "myhost.example.com"}
        << QByteArray("GET http://my_host.example.com:{port}/x HTTP/1.1\r\n\r\n") << ok
        << QByteArray("GET /x HTTP/1.1\r\nHost: my_host.example.com:{port}\r\n\r\n")
        << "my_host.example.com:{port}"
        << "";
    QTest::addRow("name with capitals and a trailing dot")
        << QStringList() << QByteArray("GET http://LocalHost.:{port}/x HTTP/1.1\r\n\r\n") << ok
        << QByteArray("GET /x HTTP/1.1\r\nHost: localhost.:{port}\r\n\r\n") << "localhost:{port}"
        << "";
    QTest::addRow("bare line feeds keep the request line")
        << QStringList() << QByteArray("GET http://127.0.0.1:{port}/x HTTP/1.1\nHost: a\n\n") << ok
        << QByteArray("GET http://127.0.0.1:{port}/x HTTP/1.1\nHost: 127.0.0.1:{port}\n\n")
        << "127.0.0.1:{port}"
        << "";
    QTest::addRow("head in two reads")
        << QStringList() << QByteArray("GET http://127.0.0.1:{port}/s HTTP/1.1\r\nHo<split>st: a\r\n\r\n")
        << ok << QByteArray("GET /s HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n") << "127.0.0.1:{port}"
        << "";
    QTest::addRow("binary body behind a text head")
        << QStringList()
        << QByteArrayLiteral(
               "POST http://127.0.0.1:{port}/up HTTP/1.1\r\nContent-Length: 4\r\n\r\n\xff\xfe\x00\x01")
        << ok
        << QByteArrayLiteral(
               "POST /up HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 4\r\n\r\n\xff\xfe\x00\x01")
        << "127.0.0.1:{port}"
        << "";
    // The credentials are for this proxy, and the origin learns the host
    // from the target, whatever the client's Host header says.
    QTest::addRow("proxy credentials and the client's Host go no further")
        << example
        << QByteArray("GET http://127.0.0.1:{port}/x HTTP/1.1\r\nHost: news.example.com\r\n"
                      "Proxy-Authorization: Basic dXNlcjpwYXNz\r\nAccept: */*\r\nhost: b.example.com\r\n\r\n")
        << ok << QByteArray("GET /x HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\n\r\n")
        << "127.0.0.1:{port}"
        << "";
}

void TestBlockedPageServer::requests()
{
    QFETCH(QStringList, blocked);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, atOrigin);
    QFETCH(QString, lookup);
    QFETCH(QString, logLine);

    TestOrigin origin(TestOrigin::Mode::Http);
    const QByteArray port = QByteArray::number(origin.port());
    request.replace("{port}", port);
    atOrigin.replace("{port}", port);
    lookup.replace(QLatin1String("{port}"), QString::fromLatin1(port));

    Proxy proxy;
    proxy.start();
    proxy.server.setBlockedDomains(QSet<QString>(blocked.begin(), blocked.end()));
    // "{proxy}" stands for the proxy's own port.
    const QByteArray proxyPort = QByteArray::number(proxy.server.port());
    request.replace("{proxy}", proxyPort);
    lookup.replace(QLatin1String("{proxy}"), QString::fromLatin1(proxyPort));

    RawClient client(proxy.server.port());
    QVERIFY(client.isConnected());
    const qsizetype splitAt = request.indexOf("<split>");
    if (splitAt >= 0) {
        QVERIFY(client.send(request.left(splitAt)));
        // The proxy has read the first part before the rest is sent.
        QVERIFY(client.waitUntilPeerHasRead());
        QVERIFY(client.send(request.mid(splitAt + 7)));
    } else {
        QVERIFY(client.send(request));
    }
    // Said all it will: a kept-alive connection ends after the response.
    client.shutdownWrite();
    QCOMPARE(client.readAll(), reply);
    QVERIFY(client.sawEnd());

    if (atOrigin == kNoConnection) {
        QCOMPARE(origin.connectionCount(), 0);
    } else {
        // Everything has reached the origin once the proxy has let go of it;
        // on a busy machine that can take a while after the reply.
        QVERIFY(origin.waitUntilClosed(0, 30000));
        QCOMPARE(origin.received(0), atOrigin);
        QCOMPARE(origin.connectionCount(), 1);
    }
    QCOMPARE(proxy.firstLookup(), lookup);
    QCOMPARE(proxy.eventLines(), logLine.isEmpty() ? QStringList() : QStringList {logLine});
}

namespace {

// The answers of the scripted origins of the kept-alive tests, by path; any
// other path gets a body naming the origin and the path, which shows where
// each request went.
TestOrigin::Reply scriptedReply(const QByteArray &name, const QByteArray &requestLine)
{
    const QByteArray path = requestLine.split(' ').value(1);
    if (path == "/chunked")
        return {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nT: 1\r\n\r\n"};
    if (path == "/head" || path == "/304")
        return {"HTTP/1.1 " + QByteArray(path == "/304" ? "304 Not Modified" : "200 OK")
            + "\r\nContent-Length: 100\r\nConnection: keep-alive\r\n\r\n"};
    if (path == "/interim")
        return {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    if (path == "/close")
        return {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", true};
    if (path == "/chunkedlength")
        return {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: "
                "3\r\n\r\n3\r\nabc\r\n0\r\n\r\n"};
    if (path == "/named")
        return {"HTTP/1.1 200 OK\r\nConnection: X-Secret\r\nX-Secret: s\r\nContent-Length: 2\r\n\r\nok"};
    if (path == "/untilclose")
        return {"HTTP/1.1 200 OK\r\n\r\nrest", true};
    if (path == "/upgrade")
        return {"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: x\r\n\r\n"};
    if (path == "/401")
        return {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n"};
    if (path == "/letgo") // closes without having said so
        return {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true};
    if (path == "/drop") // reads the request and closes without an answer
        return {QByteArray(), true};
    if (path == "/nobody") // takes the request's body for the next request
        return {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nnobody!", false, false};
    if (path == "/late") // sends an answer nobody asked for after its response
        return {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true, 0,
            "HTTP/1.1 200 OK\r\nSet-Cookie: s=late\r\nContent-Length: 7\r\n\r\nunasked"};
    if (path == "/smuggled") // answered a while after the request it hides in
        return {"HTTP/1.1 200 OK\r\nSet-Cookie: s=smuggled\r\nContent-Length: 8\r\n\r\nsmuggled", false, true,
            300};
    const QByteArray body = name + path;
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body};
}

QByteArray okFrom(const QByteArray &name, const QByteArray &path)
{
    return scriptedReply(name, "GET " + path + " HTTP/1.1").bytes;
}

QByteArray receivedByAll(const TestOrigin &origin)
{
    QByteArray all;
    for (int i = 0; i < origin.connectionCount(); ++i)
        all += origin.received(i);
    return all;
}

} // namespace

void TestBlockedPageServer::keptAliveConnections_data()
{
    // "{a}" and "{b}" stand for the ports of two origins, reached as
    // a.example.com and b.example.com; "<next>" marks where the client waits
    // for the answers so far before it goes on.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ends"); // the proxy ends the connection after the reply
    QTest::addColumn<QByteArray>("atA");
    QTest::addColumn<int>("connectionsToA");
    QTest::addColumn<QByteArray>("atB");

    const QByteArray getA1 = "GET http://a.example.com:{a}/one HTTP/1.1\r\nHost: a.example.com\r\n\r\n";
    const QByteArray getA2 = "GET http://a.example.com:{a}/two HTTP/1.1\r\nHost: a.example.com\r\n\r\n";
    // The origin sees the host of the request's target, not the client's Host header.
    const QByteArray hostA = "Host: a.example.com:{a}\r\n";
    const QByteArray atA1 = "GET /one HTTP/1.1\r\n" + hostA + "\r\n";
    const QByteArray atA2 = "GET /two HTTP/1.1\r\n" + hostA + "\r\n";
    const QByteArray blocked = "GET http://news.blocked.example.org/ HTTP/1.1\r\n\r\n";

    QTest::addRow("second request on the connection is served")
        << getA1 + "<next>" + getA2 << okFrom("a", "/one") + okFrom("a", "/two") << false << atA1 + atA2 << 1
        << QByteArray();
    QTest::addRow("two hosts on one connection, each request to its own")
        << getA1 + "<next>GET http://b.example.com:{b}/two HTTP/1.1\r\nHost: b.example.com\r\n\r\n"
        << okFrom("a", "/one") + okFrom("b", "/two") << false << atA1 << 1
        << QByteArray("GET /two HTTP/1.1\r\nHost: b.example.com:{b}\r\n\r\n");
    QTest::addRow("allowed, then blocked")
        << getA1 + "<next>" + blocked + getA2 << okFrom("a", "/one") + kRedirect << true << atA1 << 1
        << QByteArray();
    QTest::addRow("pipelined requests are answered in order")
        << getA1 + getA2 + getA1 << okFrom("a", "/one") + okFrom("a", "/two") + okFrom("a", "/one") << false
        << atA1 + atA2 + atA1 << 1 << QByteArray();
    QTest::addRow("pipelined, blocked in the middle: nothing after it is sent")
        << getA1 + blocked + getA2 << okFrom("a", "/one") + kRedirect << true << atA1 << 1 << QByteArray();
    QTest::addRow("request body by length, then a request")
        << "POST http://a.example.com:{a}/p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + getA2
        << okFrom("a", "/p") + okFrom("a", "/two") << false
        << "POST /p HTTP/1.1\r\n" + hostA + "Content-Length: 3\r\n\r\nabc" + atA2 << 1 << QByteArray();
    QTest::addRow("chunked request body, then a request")
        << "POST http://a.example.com:{a}/c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
           "4;x=1\r\nwiki\r\n0\r\nX-Trailer: 1\r\n\r\n"
            + getA2
        << okFrom("a", "/c") + okFrom("a", "/two") << false
        << "POST /c HTTP/1.1\r\n" + hostA
            + "Transfer-Encoding: chunked\r\n\r\n4;x=1\r\nwiki\r\n0\r\nX-Trailer: 1\r\n\r\n" + atA2
        << 1 << QByteArray();
    // A length beside a transfer coding may be an attempt at smuggling: the
    // length goes no further, and the connection is not used again.
    QTest::addRow("request with a length beside chunked coding ends its connection")
        << "POST http://a.example.com:{a}/c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: "
           "99\r\n\r\n"
           "4;x=1\r\nwiki\r\n0\r\nX-Trailer: 1\r\n\r\n"
            + getA2
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\na/c") << true
        << "POST /c HTTP/1.1\r\n" + hostA
            + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n4;x=1\r\nwiki\r\n0\r\nX-Trailer: "
              "1\r\n\r\n"
        << 1 << QByteArray();
    QTest::addRow("response with a length beside chunked coding goes on without it")
        << "GET http://a.example.com:{a}/chunkedlength HTTP/1.1\r\n\r\n<next>" + getA2
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + okFrom("a", "/two")
        << false << "GET /chunkedlength HTTP/1.1\r\n" + hostA + "\r\n" + atA2 << 2 << QByteArray();
    QTest::addRow("headers named by Connection go no further, either way")
        << QByteArray("GET http://a.example.com:{a}/named HTTP/1.1\r\nConnection: X-Hop, TE\r\nX-Hop: 1\r\n"
                      "TE: trailers\r\nX-End: 1\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << false
        << "GET /named HTTP/1.1\r\n" + hostA + "X-End: 1\r\n\r\n"
        << 1 << QByteArray();
    QTest::addRow("chunked response, then a request")
        << "GET http://a.example.com:{a}/chunked HTTP/1.1\r\n\r\n" + getA2
        << okFrom("a", "/chunked") + okFrom("a", "/two") << false
        << "GET /chunked HTTP/1.1\r\nHost: a.example.com:{a}\r\n\r\n" + atA2 << 1 << QByteArray();
    QTest::addRow("HEAD: no body whatever the length says")
        << "HEAD http://a.example.com:{a}/head HTTP/1.1\r\n\r\n" + getA2
        << "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + okFrom("a", "/two") << false
        << "HEAD /head HTTP/1.1\r\nHost: a.example.com:{a}\r\n\r\n" + atA2 << 1 << QByteArray();
    QTest::addRow("304: no body") << "GET http://a.example.com:{a}/304 HTTP/1.1\r\n\r\n"
            + getA2 << "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n" + okFrom("a", "/two")
                                  << false << "GET /304 HTTP/1.1\r\nHost: a.example.com:{a}\r\n\r\n" + atA2
                                  << 1 << QByteArray();
    QTest::addRow("interim responses go through before the final one")
        << "GET http://a.example.com:{a}/interim HTTP/1.1\r\n\r\n" + getA2
        << okFrom("a", "/interim") + okFrom("a", "/two") << false
        << "GET /interim HTTP/1.1\r\nHost: a.example.com:{a}\r\n\r\n" + atA2 << 1 << QByteArray();
    QTest::addRow("no interim responses to an HTTP/1.0 client")
        << QByteArray("GET http://a.example.com:{a}/interim HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok") << false
        << "GET /interim HTTP/1.0\r\n" + hostA + "Connection: keep-alive\r\n\r\n"
        << 1 << QByteArray();
    // The origin connection ends with the client's.
    QTest::addRow("client that says Connection: close")
        << QByteArray("GET http://a.example.com:{a}/one HTTP/1.1\r\nConnection: close\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\na/one") << true
        << QByteArray("GET /one HTTP/1.1\r\nHost: a.example.com:{a}\r\nConnection: close\r\n\r\n") << 1
        << QByteArray();
    QTest::addRow("HTTP/1.0 client")
        << QByteArray("GET http://a.example.com:{a}/one HTTP/1.0\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\na/one") << true
        << QByteArray("GET /one HTTP/1.0\r\nHost: a.example.com:{a}\r\nConnection: close\r\n\r\n") << 1
        << QByteArray();
    QTest::addRow("origin closes after its response: the next request gets a new connection")
        << "GET http://a.example.com:{a}/close HTTP/1.1\r\n\r\n<next>" + getA2
        << "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + okFrom("a", "/two") << false
        << "GET /close HTTP/1.1\r\nHost: a.example.com:{a}\r\n\r\n" + atA2 << 2 << QByteArray();
    QTest::addRow("switch of protocols: bytes then go through as they are")
        << QByteArray(
               "GET http://a.example.com:{a}/upgrade HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: x\r\n\r\n"
               "<next>raw bytes\r\n\r\n")
        << "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: x\r\n\r\n"
            + okFrom("a", "bytes")
        << false
        << QByteArray("GET /upgrade HTTP/1.1\r\nHost: a.example.com:{a}\r\nUpgrade: x\r\nConnection: "
                      "upgrade\r\n\r\nraw bytes\r\n\r\n")
        << 1 << QByteArray();
    // A switch the request did not ask for would make the client's
    // connection a pipe to that origin, for whatever it sends next.
    QTest::addRow("switch of protocols nobody asked for is refused") << QByteArray(
        "GET http://a.example.com:{a}/upgrade HTTP/1.1\r\n\r\nGET http://b.example.com:{b}/two HTTP/1.1\r\n"
        "Cookie: s=b\r\n\r\n") << kBadGateway << true << "GET /upgrade HTTP/1.1\r\n" + hostA + "\r\n"
                                                                     << 1 << QByteArray();
    QTest::addRow("switch to a protocol not asked for is refused") << QByteArray(
        "GET http://a.example.com:{a}/upgrade HTTP/1.1\r\nConnection: upgrade\r\nUpgrade: y\r\n\r\n"
        "raw bytes\r\n\r\n") << kBadGateway << true
                                                                   << "GET /upgrade HTTP/1.1\r\n" + hostA
            + "Upgrade: y\r\nConnection: upgrade\r\n\r\n" << 1 << QByteArray();
    QTest::addRow("Upgrade without its Connection option asks for nothing")
        << QByteArray("GET http://a.example.com:{a}/upgrade HTTP/1.1\r\nUpgrade: x\r\n\r\nraw bytes\r\n\r\n")
        << kBadGateway << true << "GET /upgrade HTTP/1.1\r\n" + hostA + "\r\n"
        << 1 << QByteArray();
    QTest::addRow("HTTP/1.0 client cannot switch protocols")
        << QByteArray("GET http://a.example.com:{a}/upgrade HTTP/1.0\r\nConnection: keep-alive, upgrade\r\n"
                      "Upgrade: x\r\n\r\n")
        << kBadGateway << true << "GET /upgrade HTTP/1.0\r\n" + hostA + "Connection: keep-alive\r\n\r\n"
        << 1 << QByteArray();
    // An HTTP/1.0 client takes a connection for closed unless it is told otherwise.
    QTest::addRow("HTTP/1.0 client asking for keep-alive is told it is kept")
        << QByteArray("GET http://a.example.com:{a}/one HTTP/1.0\r\nConnection: keep-alive\r\n\r\n<next>"
                      "GET http://a.example.com:{a}/two HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\na/one"
                      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\na/two")
        << false
        << QByteArray("GET /one HTTP/1.0\r\nHost: a.example.com:{a}\r\nConnection: keep-alive\r\n\r\n"
                      "GET /two HTTP/1.0\r\nHost: a.example.com:{a}\r\nConnection: keep-alive\r\n\r\n")
        << 1 << QByteArray();
    QTest::addRow("HTTP/1.0 client asking for keep-alive, response until the origin closes")
        << QByteArray("GET http://a.example.com:{a}/untilclose HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nrest") << true
        << QByteArray("GET /untilclose HTTP/1.0\r\nHost: a.example.com:{a}\r\nConnection: keep-alive\r\n\r\n")
        << 1 << QByteArray();
    // A kept connection that the origin drops without answering: only a
    // request that may be repeated goes again, once, on a new connection.
    QTest::addRow("dropped without an answer: GET is sent again, once")
        << getA1 + "<next>GET http://a.example.com:{a}/drop HTTP/1.1\r\n\r\n"
        << okFrom("a", "/one") << true
        << atA1
            + "GET /drop HTTP/1.1\r\nHost: a.example.com:{a}\r\n\r\nGET /drop HTTP/1.1\r\nHost: "
              "a.example.com:{a}\r\n\r\n"
        << 2 << QByteArray();
    QTest::addRow("dropped without an answer: DELETE is not sent again")
        << getA1 + "<next>DELETE http://a.example.com:{a}/drop HTTP/1.1\r\n\r\n"
        << okFrom("a", "/one") << true << atA1 + "DELETE /drop HTTP/1.1\r\nHost: a.example.com:{a}\r\n\r\n"
        << 1 << QByteArray();
    QTest::addRow("dropped without an answer: POST with a length of 0 is not sent again")
        << getA1 + "<next>POST http://a.example.com:{a}/drop HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
        << okFrom("a", "/one") << true
        << atA1 + "POST /drop HTTP/1.1\r\nHost: a.example.com:{a}\r\nContent-Length: 0\r\n\r\n"
        << 1 << QByteArray();
    // Whether the proxy sees the close before the next request or only when
    // the request meets it (then the origin reads it too, and it is sent
    // again), the request is answered on a new connection.
    QTest::addRow("kept origin connection let go: the next request goes on a new one")
        << "GET http://a.example.com:{a}/letgo HTTP/1.1\r\n\r\n<next>" + getA2
        << "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + okFrom("a", "/two") << false
        << "GET /letgo HTTP/1.1\r\nHost: a.example.com:{a}\r\n\r\n" + atA2
            + "<or>GET /letgo HTTP/1.1\r\nHost: a.example.com:{a}\r\n\r\n" + atA2 + atA2
        << 2 << QByteArray();
    QTest::addRow("response until the origin closes ends the client's connection")
        << "GET http://a.example.com:{a}/untilclose HTTP/1.1\r\n\r\n" + getA2
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nrest") << true
        << QByteArray("GET /untilclose HTTP/1.1\r\nHost: a.example.com:{a}\r\n\r\n") << 1 << QByteArray();
}

void TestBlockedPageServer::keptAliveConnections()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ends);
    QFETCH(QByteArray, atA);
    QFETCH(int, connectionsToA);
    QFETCH(QByteArray, atB);

    TestOrigin a([](const QByteArray &line) { return scriptedReply("a", line); });
    TestOrigin b([](const QByteArray &line) { return scriptedReply("b", line); });
    for (QByteArray *text : {&request, &atA, &atB})
        text->replace("{a}", QByteArray::number(a.port())).replace("{b}", QByteArray::number(b.port()));
    Proxy proxy;
    proxy.start();
    proxy.server.setBlockedDomains({QStringLiteral("blocked.example.org")});

    RawClient client(proxy.server.port());
    QByteArray received;
    for (qsizetype from = 0;;) {
        const qsizetype next = request.indexOf("<next>", from);
        QVERIFY(client.send(request.mid(from, next < 0 ? -1 : next - from)));
        if (next < 0)
            break;
        // The answers so far come before the client goes on.
        received += client.read(reply.size(), 300);
        from = next + 6;
    }
    received += client.read(reply.size() - received.size());
    QCOMPARE(received, reply);
    if (ends) {
        QCOMPARE(client.readAll(), QByteArray());
        QVERIFY(client.sawEnd());
    } else {
        QCOMPARE(client.read(1, 300), QByteArray());
        QVERIFY(!client.sawEnd());
    }
    // "<or>" separates what the origin may have received instead.
    const auto expected = [&] {
        QByteArrayList any;
        for (qsizetype from = 0;;) {
            const qsizetype at = atA.indexOf("<or>", from);
            any.append(atA.mid(from, at < 0 ? -1 : at - from));
            if (at < 0)
                return any;
            from = at + 4;
        }
    }();
    QTRY_VERIFY2(expected.contains(receivedByAll(a)), receivedByAll(a).constData());
    QCOMPARE(a.connectionCount(), connectionsToA);
    QTRY_COMPARE(receivedByAll(b), atB);
}

namespace {

QByteArray getClosing(const QByteArray &host, const QByteArray &path)
{
    return "GET http://" + host + ".example.com:{" + host + "}" + path + " HTTP/1.1\r\nHost: " + host
        + ".example.com\r\nConnection: close\r\n\r\n";
}

// The reply as the proxy sends it to a client that asked to close.
QByteArray closing(QByteArray reply)
{
    return reply.insert(reply.indexOf("\r\n\r\n") + 2, "Connection: close\r\n");
}

} // namespace

void TestBlockedPageServer::originBytesReachOnlyTheirClient_data()
{
    // Client connections one after another, each ending after its request;
    // "{a}" as for the kept-alive rows.
    QTest::addColumn<QByteArrayList>("clients");
    QTest::addColumn<QByteArrayList>("replies"); // what each client gets, to its end
    QTest::addColumn<int>("connectionsToA");

    const QByteArray smuggling = "GET /smuggled HTTP/1.1\r\nHost: a.example.com\r\n\r\n";
    QTest::addRow("a later client's request gets a connection of its own")
        << QByteArrayList {getClosing("a", "/one"), getClosing("a", "/two")}
        << QByteArrayList {closing(okFrom("a", "/one")), closing(okFrom("a", "/two"))} << 2;
    QTest::addRow("an origin that reads no bodies: the answer to a request in a body stays with its client")
        << QByteArrayList {"POST http://a.example.com:{a}/nobody HTTP/1.1\r\nHost: a.example.com\r\n"
                           "Content-Length: "
                   + QByteArray::number(smuggling.size()) + "\r\nConnection: close\r\n\r\n" + smuggling,
               getClosing("a", "/account")}
        << QByteArrayList {closing(okFrom("a", "/nobody")), closing(okFrom("a", "/account"))} << 2;
    QTest::addRow("an origin that sends unasked bytes late: they reach no other client")
        << QByteArrayList {getClosing("a", "/late"), getClosing("a", "/account")}
        << QByteArrayList {closing(okFrom("a", "/late")), closing(okFrom("a", "/account"))} << 2;
}

// A connection to an origin carries the requests of the client connection
// it was opened for, and of no other.
void TestBlockedPageServer::originBytesReachOnlyTheirClient()
{
    QFETCH(QByteArrayList, clients);
    QFETCH(QByteArrayList, replies);
    QFETCH(int, connectionsToA);

    TestOrigin a([](const QByteArray &line) { return scriptedReply("a", line); });
    Proxy proxy;
    proxy.start();
    for (qsizetype i = 0; i < clients.size(); ++i) {
        RawClient client(proxy.server.port());
        QVERIFY(client.send(QByteArray(clients[i]).replace("{a}", QByteArray::number(a.port()))));
        QCOMPARE(client.readAll(), replies[i]);
        QVERIFY(client.sawEnd());
        QTRY_COMPARE(proxy.server.openConnectionCount(), 0);
    }
    QCOMPARE(a.connectionCount(), connectionsToA);
}

// A host ending in the full stop of another script names the same host as
// one ending in ".", and is refused on both paths.
void TestBlockedPageServer::otherScriptFullStopsAreBlocked_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("requestForm"); // "{host}" stands for the host
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logPrefix");

    const struct
    {
        const char *name;
        QString stop;
    } stops[] = {{"ideographic", QStringLiteral("\u3002")}, {"fullwidth", QStringLiteral("\uFF0E")},
        {"halfwidth ideographic", QStringLiteral("\uFF61")}};
    for (const auto &stop : stops) {
        const QString host = QStringLiteral("blocked.example") + stop.stop;
        QTest::addRow("%s, CONNECT", stop.name)
            << host << QByteArray("CONNECT {host}:443 HTTP/1.1\r\n\r\n") << kEstablished << "BLOCKED HTTPS ";
        QTest::addRow("%s, absolute URL", stop.name)
            << host << QByteArray("GET http://{host}/ HTTP/1.1\r\n\r\n") << kRedirect << "BLOCKED HTTP  ";
        QTest::addRow("%s, Host header", stop.name)
            << host << QByteArray("GET / HTTP/1.1\r\nHost: {host}\r\n\r\n") << kRedirect << "BLOCKED HTTP  ";
    }
}

void TestBlockedPageServer::otherScriptFullStopsAreBlocked()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, requestForm);
    QFETCH(QByteArray, reply);
    QFETCH(QString, logPrefix);

    Proxy proxy;
    proxy.start();
    proxy.server.setBlockedDomains({QStringLiteral("blocked.example")});
    RawClient client(proxy.server.port());
    QVERIFY(client.send(requestForm.replace("{host}", host.toUtf8())));
    QCOMPARE(client.readAll(), reply);
    QVERIFY(client.sawEnd());
    QCOMPARE(proxy.firstLookup(), QString());
    QCOMPARE(proxy.eventLines(), QStringList {logPrefix + host});
}

namespace {

// A response as the proxy relays it to a client that asked to close: with
// "Connection: close" added at the end of its head.
QByteArray relayedClosing(const QByteArray &response)
{
    const qsizetype headEnd
        = response.indexOf("\n\n") >= 0 ? response.indexOf("\n\n") + 1 : response.indexOf("\r\n\r\n") + 2;
    const QByteArray lineEnd = response.contains("\r\n") ? "\r\n" : "\n";
    return QByteArray(response).insert(headEnd, "Connection: close" + lineEnd);
}

} // namespace

void TestBlockedPageServer::oddResponseHeaderLines_data()
{
    QTest::addColumn<QByteArray>("response"); // the origin's, with "Connection: close" marking its end
    QTest::addColumn<QByteArray>("reply"); // what the client gets
    QTest::addColumn<QString>("logLine"); // what the proxy logs of it

    const QByteArray status = "HTTP/1.1 200 OK\r\n";
    const QByteArray end = "Content-Length: 2\r\n\r\nok";
    const auto refused = [](const char *reason) {
        return QStringLiteral("Refused a response with an invalid head from 127.0.0.1: ")
            + QLatin1String(reason);
    };
    QTest::addRow("blank before a colon")
        << status + "X-A : 1\r\n" + end << relayedClosing(status + "X-A : 1\r\n" + end) << QString();
    QTest::addRow("line without a colon") << status + "no colon here\r\n" + end
                                          << relayedClosing(status + "no colon here\r\n" + end) << QString();
    QTest::addRow("folded line") << status + "X-A: 1\r\n  and more\r\n" + end
                                 << relayedClosing(status + "X-A: 1\r\n  and more\r\n" + end) << QString();
    const QByteArray bareLineFeeds
        = "HTTP/1.1 200 OK\nX-A : 1\nnothing\nX-B: 2\n\tfolded\nContent-Length: 2\n\nok";
    QTest::addRow("all of them, bare line feeds")
        << bareLineFeeds << relayedClosing(bareLineFeeds) << QString();
    QTest::addRow("tab in a value") << status + "X-A: 1\t2\r\n" + end
                                    << relayedClosing(status + "X-A: 1\t2\r\n" + end) << QString();
    // The framing headers are read strictly.
    QTest::addRow("blank before the colon of a length")
        << status + "Content-Length : 5\r\n" + end << kBadGateway << refused("blank in a header name");
    QTest::addRow("transfer coding without a colon") << status + "Transfer-Encoding chunked\r\n" + end
                                                     << kBadGateway << refused("header line without a colon");
    QTest::addRow("folded transfer coding") << status + "Transfer-Encoding: gzip,\r\n chunked\r\n" + end
                                            << kBadGateway << refused("folded header line");
    QTest::addRow("folded Connection header") << status + "Connection: keep-alive,\r\n close\r\n" + end
                                              << kBadGateway << refused("folded header line");
    QTest::addRow("first header line folded")
        << status + " X-A: 1\r\n" + end << kBadGateway << refused("folded header line");
    QTest::addRow("transfer coding in an HTTP/1.0 response")
        << QByteArray("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
        << kBadGateway << QString();
    // A reader downstream may end a line at a CR of its own: the proxy
    // passes it on as a space, so that the client reads the head as the
    // proxy framed it.
    const QByteArray split = "X-A: a\rTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n";
    QTest::addRow("CR inside a value")
        << status + split << relayedClosing(status + QByteArray(split).replace("a\rT", "a T")) << QString();
    QTest::addRow("CR in the status line")
        << QByteArray("HTTP/1.1 200 OK\rTransfer-Encoding: chunked\r\n") + end
        << relayedClosing(QByteArray("HTTP/1.1 200 OK Transfer-Encoding: chunked\r\n") + end) << QString();
    QTest::addRow("CR before a line's CR LF")
        << status + "X-A: 1\r\r\n" + end << relayedClosing(status + "X-A: 1 \r\n" + end) << QString();
    // Other control characters make the response invalid.
    QTest::addRow("NUL in a value") << status + QByteArrayLiteral("X-A: a\0b\r\n") + end << kBadGateway
                                    << refused("control character in a header line");
    QTest::addRow("NUL in a name") << status + QByteArrayLiteral("X-\0A: a\r\n") + end << kBadGateway
                                   << refused("control character in a header line");
    QTest::addRow("escape in a value")
        << status + "X-A: \x1b[2J\r\n" + end << kBadGateway << refused("control character in a header line");
    QTest::addRow("DEL in a value") << status + "X-A: a\x7f\r\n" + end << kBadGateway
                                    << refused("control character in a header line");
    QTest::addRow("control character in a line without a colon")
        << status + "odd\x01line\r\n" + end << kBadGateway << refused("control character in a header line");
    QTest::addRow("control character in the status line") << QByteArray("HTTP/1.1 200 O\x0bK\r\n")
            + end << kBadGateway << refused("control character in the start line");
}

// Lines of a response head that are no proper "name: value" go on to the
// client as the origin sent them, unless they could change where the
// response ends; an invalid response gets a 502 instead.
void TestBlockedPageServer::oddResponseHeaderLines()
{
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, reply);
    QFETCH(QString, logLine);

    TestOrigin origin(TestOrigin::Mode::Http, response);
    Proxy proxy;
    proxy.start();
    RawClient client(proxy.server.port());
    QVERIFY(client.send("GET http://127.0.0.1:" + QByteArray::number(origin.port())
        + "/ HTTP/1.1\r\nConnection: close\r\n\r\n"));
    QCOMPARE(client.readAll(), reply);
    QVERIFY(client.sawEnd());
    QCOMPARE(proxy.eventLines(), logLine.isEmpty() ? QStringList() : QStringList {logLine});
}

void TestBlockedPageServer::tunnelRelaysBothWays_data()
{
    // The head as the client writes it, "<split>" where the first write ends.
    QTest::addColumn<QByteArray>("head");
    QTest::addRow("head in one write")
        << QByteArray("CONNECT LocalHost:{port} HTTP/1.1\r\nHost: LocalHost\r\n\r\n");
    QTest::addRow("head split over two writes")
        << QByteArray("CONNECT LocalHost:{port} HTTP/1.1\r\nHo<split>st: LocalHost\r\n"
                      "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
    QTest::addRow("split inside the blank line")
        << QByteArray("CONNECT LocalHost:{port} HTTP/1.1\r\nHost: LocalHost\r\n\r<split>\n");
}

void TestBlockedPageServer::tunnelRelaysBothWays()
{
    QFETCH(QByteArray, head);
    TestOrigin origin(TestOrigin::Mode::Echo);
    QTemporaryDir dir;
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));
    BlockedPageServer server(0, logger); // the system resolver
    server.start();

    // A TLS hello that is not text, sent in the same write as the end of the head.
    const QByteArray hello("\x16\x03\x01\x00\xff\xfe\x80", 7);
    RawClient client(server.port());
    head.replace("{port}", QByteArray::number(origin.port()));
    const qsizetype split = head.indexOf("<split>");
    if (split >= 0) {
        client.send(head.left(split));
        // The proxy has read the first part before the rest is sent.
        QVERIFY(client.waitUntilPeerHasRead());
        head = head.mid(split + 7);
    }
    client.send(head + hello);
    QCOMPARE(client.read(kEstablished.size() + hello.size()), kEstablished + hello);
    QCOMPARE(server.openTunnels(), (QHash<QString, int> {{QStringLiteral("localhost"), 1}}));

    client.send("ping");
    QCOMPARE(client.read(4), QByteArray("ping"));
    client.shutdownWrite();
    QCOMPARE(client.readAll(), QByteArray());
    QVERIFY(client.sawEnd());
    QVERIFY(origin.waitUntilClosed(0));
    QCOMPARE(origin.received(0), hello + "ping");
    QTRY_VERIFY(server.openTunnels().isEmpty());
}

void TestBlockedPageServer::tunnelsShutDownWhenHostBecomesBlocked()
{
    TestOrigin origin(TestOrigin::Mode::Echo);
    Proxy proxy;
    proxy.start();
    const QByteArray port = ':' + QByteArray::number(origin.port());
    auto mail1 = openTunnel(proxy, "Mail.Example.com" + port);
    auto mail2 = openTunnel(proxy, "mail.example.com" + port);
    auto news = openTunnel(proxy, "news.example.org" + port);
    QVERIFY(mail1 && mail2 && news);
    QCOMPARE(proxy.server.openTunnels(),
        (QHash<QString, int> {
            {QStringLiteral("mail.example.com"), 2}, {QStringLiteral("news.example.org"), 1}}));

    // Domains that were blocked already, or fewer of them, touch no tunnel.
    proxy.server.setBlockedDomains({QStringLiteral("example.net")});
    proxy.server.setBlockedDomains({QStringLiteral("example.net")});
    proxy.server.setBlockedDomains({});
    QCOMPARE(proxy.eventLines(), QStringList());
    mail1->send("a");
    QCOMPARE(mail1->read(1), QByteArray("a"));

    proxy.server.setBlockedDomains({QStringLiteral("example.com"), QStringLiteral("example.net")});
    QCOMPARE(proxy.eventLines(), QStringList {"Shut down 2 tunnel(s) to mail.example.com (now blocked)"});
    QCOMPARE(mail1->readAll(), QByteArray());
    QVERIFY(mail1->sawEnd());
    QCOMPARE(mail2->readAll(), QByteArray());
    QVERIFY(mail2->sawEnd());
    QTRY_COMPARE(proxy.server.openTunnels(), (QHash<QString, int> {{QStringLiteral("news.example.org"), 1}}));
    news->send("b");
    QCOMPARE(news->read(1), QByteArray("b"));

    // A host under two newly blocked domains is shut down once for each.
    proxy.server.setBlockedDomains(
        {QStringLiteral("example.com"), QStringLiteral("example.org"), QStringLiteral("News.Example.org.")});
    QCOMPARE(proxy.eventLines().mid(1),
        QStringList(2, QStringLiteral("Shut down 1 tunnel(s) to news.example.org (now blocked)")));
    QCOMPARE(news->readAll(), QByteArray());
    QVERIFY(news->sawEnd());
    QTRY_VERIFY(proxy.server.openTunnels().isEmpty());
}

// An entry written as a web address shuts down the tunnels to its host and
// to its site without www, but not to the site's other subdomains.
void TestBlockedPageServer::tunnelsToTheSiteOfAWebAddressShutDown()
{
    TestOrigin origin(TestOrigin::Mode::Echo);
    Proxy proxy;
    proxy.start();
    const QByteArray port = ':' + QByteArray::number(origin.port());
    auto bare = openTunnel(proxy, "Site.example.org" + port);
    auto www = openTunnel(proxy, "www.site.example.org" + port);
    auto mail = openTunnel(proxy, "mail.site.example.org" + port);
    QVERIFY(bare && www && mail);

    proxy.server.setBlockedDomains({QStringLiteral("https://www.site.example.org/news")});
    QStringList lines = proxy.eventLines();
    lines.sort();
    QCOMPARE(lines,
        (QStringList {"Shut down 1 tunnel(s) to site.example.org (now blocked)",
            "Shut down 1 tunnel(s) to www.site.example.org (now blocked)"}));
    QCOMPARE(bare->readAll(), QByteArray());
    QVERIFY(bare->sawEnd());
    QCOMPARE(www->readAll(), QByteArray());
    QVERIFY(www->sawEnd());
    mail->send("a");
    QCOMPARE(mail->read(1), QByteArray("a"));
}

void TestBlockedPageServer::tunnelStillConnectingWhenHostBecomesBlocked()
{
    TestOrigin origin(TestOrigin::Mode::Echo);
    Proxy proxy;
    // The set changes after the origin answered but before the tunnel is
    // registered, where a shutdown cannot find it yet.
    proxy.server.setTunnelConnectedHook([&proxy](const QString &host) {
        if (host == QLatin1String("mail.example.com"))
            proxy.server.setBlockedDomains({QStringLiteral("example.com")});
    });
    proxy.start();

    RawClient client(proxy.server.port());
    client.send("CONNECT mail.example.com:" + QByteArray::number(origin.port()) + " HTTP/1.1\r\n\r\nhello");
    QCOMPARE(client.readAll(), kEstablished);
    QVERIFY(client.sawEnd());
    QCOMPARE(proxy.eventLines(), QStringList {"BLOCKED HTTPS mail.example.com"});
    QVERIFY(origin.waitUntilClosed(0));
    QCOMPARE(origin.received(0), QByteArray());
    QVERIFY(proxy.server.openTunnels().isEmpty());
}

// A plain HTTP connection that switched protocols (a WebSocket) is relayed
// like a tunnel, and cut like one when its host becomes blocked.
void TestBlockedPageServer::upgradedConnectionsShutDownWhenHostBecomesBlocked()
{
    TestOrigin origin([](const QByteArray &line) { return scriptedReply("ws", line); });
    Proxy proxy;
    proxy.start();
    RawClient client(proxy.server.port());
    QVERIFY(client.send("GET http://ws.example.com:" + QByteArray::number(origin.port())
        + "/upgrade HTTP/1.1\r\nHost: ws.example.com\r\nConnection: Upgrade\r\nUpgrade: x\r\n\r\n"));
    const QByteArray switched = okFrom("ws", "/upgrade");
    QCOMPARE(client.read(switched.size()), switched);
    // What follows goes through as it is: the origin reads it as a request.
    QVERIFY(client.send("GET /frame HTTP/1.1\r\n\r\n"));
    QCOMPARE(client.read(okFrom("ws", "/frame").size()), okFrom("ws", "/frame"));
    QCOMPARE(proxy.server.openTunnels(), (QHash<QString, int> {{QStringLiteral("ws.example.com"), 1}}));

    proxy.server.setBlockedDomains({QStringLiteral("example.com")});
    QCOMPARE(proxy.eventLines(), QStringList {"Shut down 1 tunnel(s) to ws.example.com (now blocked)"});
    QCOMPARE(client.readAll(), QByteArray());
    QVERIFY(client.sawEnd());
    QTRY_VERIFY(proxy.server.openTunnels().isEmpty());
}

void TestBlockedPageServer::halfClosedClientGetsWholeResponse_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("answer"); // the proxy's own answer to the head
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("atOrigin");

    QTest::addRow("tunnel") << QByteArray("CONNECT 127.0.0.1:{port} HTTP/1.1\r\n\r\n") << kEstablished
                            << QByteArray("request") << QByteArray("request");
    QTest::addRow("plain HTTP")
        << QByteArray("POST http://127.0.0.1:{port}/ HTTP/1.1\r\nContent-Length: 7\r\n\r\n") << QByteArray()
        << QByteArray("request")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 7\r\n\r\nrequest");
}

void TestBlockedPageServer::halfClosedClientGetsWholeResponse()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, atOrigin);

    // This origin answers only once the client has said all it will say.
    const QByteArray response = "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(100000, 'r');
    TestOrigin origin(TestOrigin::Mode::ReplyAtEnd, response);
    head.replace("{port}", QByteArray::number(origin.port()));
    atOrigin.replace("{port}", QByteArray::number(origin.port()));
    Proxy proxy;
    proxy.start();

    RawClient client(proxy.server.port());
    client.send(head);
    QCOMPARE(client.read(answer.size()), answer);
    client.send(body);
    client.shutdownWrite();
    // A response that runs until the origin closes tells the client so.
    QCOMPARE(client.readAll(),
        answer.isEmpty() ? QByteArray(response).replace("\r\n\r\n", "\r\nConnection: close\r\n\r\n")
                         : response);
    QVERIFY(client.sawEnd());
    QVERIFY(origin.waitUntilClosed(0));
    QCOMPARE(origin.received(0), atOrigin);
}

namespace {

// Bytes that show where a piece went missing or came twice.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 65521) & 0xff);
    return bytes;
}

} // namespace

void TestBlockedPageServer::bulkTransfersArriveWhole_data()
{
    QTest::addColumn<bool>("splice");
    QTest::addColumn<bool>("tunnel");
    QTest::addColumn<int>("descriptorLimit"); // 0: from the open-files limit

    QTest::addRow("tunnel, through pipes") << true << true << 0;
    QTest::addRow("tunnel, copied") << false << true << 0;
    QTest::addRow("plain HTTP, through pipes") << true << false << 0;
    QTest::addRow("plain HTTP, copied") << false << false << 0;
    // A pipe's descriptors count against the limit: without room for them
    // the bytes are copied.
    QTest::addRow("tunnel, no room for pipes") << true << true << 2;
    QTest::addRow("plain HTTP, no room for pipes") << true << false << 2;
}

// Megabytes both ways, the client half-closing once it has sent all: every
// byte arrives once and in order, and the end of each direction comes through.
void TestBlockedPageServer::bulkTransfersArriveWhole()
{
    QFETCH(bool, splice);
    QFETCH(bool, tunnel);
    QFETCH(int, descriptorLimit);

    const QByteArray upload = pattern(3 * 1024 * 1024 + 17);
    const QByteArray response = "HTTP/1.1 200 OK\r\n\r\n" + pattern(4 * 1024 * 1024 + 5);
    TestOrigin origin(tunnel ? TestOrigin::Mode::Echo : TestOrigin::Mode::ReplyAtEnd, response);
    Proxy proxy;
    proxy.server.setSpliceEnabled(splice);
    if (descriptorLimit > 0)
        proxy.server.setDescriptorLimit(descriptorLimit);
    proxy.start();

    const QByteArray port = QByteArray::number(origin.port());
    QByteArray head;
    std::unique_ptr<RawClient> client;
    if (tunnel) {
        client = openTunnel(proxy, "127.0.0.1:" + port);
        QVERIFY(client);
    } else {
        client = std::make_unique<RawClient>(proxy.server.port());
        head = "POST http://127.0.0.1:" + port
            + "/up HTTP/1.1\r\nContent-Length: " + QByteArray::number(upload.size()) + "\r\n\r\n";
    }
    // Sent while the answer is read, so that neither side waits on the other.
    std::thread sender([&] {
        client->send(head + upload);
        client->shutdownWrite();
    });
    const QByteArray received = client->readAll(30000);
    sender.join();
    QVERIFY(client->sawEnd());
    // A response that runs until the origin closes tells the client so.
    QVERIFY(received
        == (tunnel ? upload
                   : QByteArray(response).replace(
                       "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nConnection: close\r\n")));
    QVERIFY(origin.waitUntilClosed(0, 30000));
    const QByteArray atOrigin = origin.received(0);
    if (tunnel) {
        QVERIFY(atOrigin == upload);
    } else {
        QVERIFY(atOrigin.startsWith("POST /up HTTP/1.1\r\n"));
        QVERIFY(atOrigin.endsWith(
            "\r\nContent-Length: " + QByteArray::number(upload.size()) + "\r\n\r\n" + upload));
    }
    QTRY_COMPARE(proxy.server.openConnectionCount(), 0);
    if (splice && descriptorLimit == 0)
        QVERIFY(proxy.server.splicedByteCount() > 0);
    else
        QCOMPARE(proxy.server.splicedByteCount(), 0);
    // What the connection held is free again.
    RawClient next(proxy.server.port());
    QVERIFY(next.send("GET /proxy.pac HTTP/1.1\r\n\r\n"));
    QCOMPARE(next.readAll(), kPac);
}

void TestBlockedPageServer::shutdownEndsBlockedBulkTransfer_data()
{
    QTest::addColumn<bool>("splice");
    QTest::addRow("through pipes") << true;
    QTest::addRow("copied") << false;
}

// A tunnel whose client sends without reading fills every buffer on the way
// until the relay waits to write; a change of the blocked set still ends it.
void TestBlockedPageServer::shutdownEndsBlockedBulkTransfer()
{
    QFETCH(bool, splice);

    TestOrigin origin(TestOrigin::Mode::Echo);
    Proxy proxy;
    proxy.server.setSpliceEnabled(splice);
    proxy.start();
    auto client = openTunnel(proxy, "mail.example.com:" + QByteArray::number(origin.port()));
    QVERIFY(client);
    std::thread sender([&] { client->send(pattern(64 * 1024 * 1024)); });
    // Until the echo has filled the client's buffers and the relay is stuck:
    // the origin has taken some of the upload and then no more. (Watching the
    // sockets' windows close instead proved unreliable with many connections
    // on the machine.)
    qsizetype taken = 0;
    int unchanged = 0;
    QElapsedTimer waited;
    waited.start();
    while (unchanged < 4 && waited.elapsed() < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const qsizetype now = origin.receivedSize(0);
        unchanged = now > 0 && now == taken ? unchanged + 1 : 0;
        taken = now;
    }
    QCOMPARE(unchanged, 4);

    proxy.server.setBlockedDomains({QStringLiteral("example.com")});
    QCOMPARE(proxy.eventLines(), QStringList {"Shut down 1 tunnel(s) to mail.example.com (now blocked)"});
    QTRY_VERIFY(proxy.server.openTunnels().isEmpty());
    QTRY_COMPARE(proxy.server.openConnectionCount(), 0);
    // The client sees the end of the connection once it reads.
    client->readAll(10000);
    QVERIFY(client->sawEnd());
    sender.join();
}

void TestBlockedPageServer::idleTunnelIsClosed()
{
    TestOrigin origin(TestOrigin::Mode::Silent);
    Proxy proxy;
    proxy.server.setIdleTimeout(300);
    proxy.start();

    auto client = openTunnel(proxy, "127.0.0.1:" + QByteArray::number(origin.port()));
    QVERIFY(client);
    QCOMPARE(client->readAll(10000), QByteArray());
    QVERIFY(client->sawEnd());
    QVERIFY(origin.waitUntilClosed(0));
    QTRY_VERIFY(proxy.server.openTunnels().isEmpty());

    // A client that connects and never sends its request is let go as well.
    RawClient silent(proxy.server.port());
    QCOMPARE(silent.readAll(10000), QByteArray());
    QVERIFY(silent.sawEnd());
    QTRY_COMPARE(proxy.server.openConnectionCount(), 0);
}

void TestBlockedPageServer::clientThatStopsReadingIsLetGo_data()
{
    QTest::addColumn<bool>("tunnel");
    QTest::addColumn<bool>("splice");
    QTest::addRow("tunnel, through pipes") << true << true;
    QTest::addRow("tunnel, copied") << true << false;
    QTest::addRow("plain HTTP, through pipes") << false << true;
    QTest::addRow("plain HTTP, copied") << false << false;
}

// A client that stops reading (a paused download) is let go once it has
// taken nothing for the idle time, as one that says nothing is.
void TestBlockedPageServer::clientThatStopsReadingIsLetGo()
{
    QFETCH(bool, tunnel);
    QFETCH(bool, splice);
    // Far more than the sockets between the proxy and the client hold.
    constexpr qsizetype bodySize = 32 * 1024 * 1024;
    TestOrigin origin(TestOrigin::Mode::Http,
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bodySize) + "\r\n\r\n"
            + QByteArray(bodySize, 'x'));
    Proxy proxy;
    proxy.server.setIdleTimeout(300);
    proxy.server.setSpliceEnabled(splice);
    proxy.start();

    const QByteArray target = "127.0.0.1:" + QByteArray::number(origin.port());
    std::unique_ptr<RawClient> client;
    if (tunnel) {
        client = openTunnel(proxy, target);
        QVERIFY(client);
        client->limitReceiveBuffer(16384);
        QVERIFY(client->send("GET / HTTP/1.1\r\n\r\n"));
    } else {
        client = std::make_unique<RawClient>(proxy.server.port());
        client->limitReceiveBuffer(16384);
        QVERIFY(client->send("GET http://" + target + "/ HTTP/1.1\r\n\r\n"));
    }
    // The client reads nothing more: the proxy's writes to it stall.
    QVERIFY(origin.waitForConnections(1));
    QTRY_COMPARE_WITH_TIMEOUT(proxy.server.openConnectionCount(), 0, 30000);
    QVERIFY(origin.waitUntilClosed(0, 30000));
    QVERIFY(proxy.server.openTunnels().isEmpty());
}

void TestBlockedPageServer::clientThatWaitsBeforeItsRequestIsServed()
{
    Proxy proxy;
    proxy.start();
    // Silent until the proxy, past the time it defers accepting a connection
    // that has sent nothing, has taken it.
    RawClient client(proxy.server.port());
    QTRY_COMPARE_WITH_TIMEOUT(proxy.server.openConnectionCount(), 1, 20000);
    QVERIFY(client.send("GET /proxy.pac HTTP/1.1\r\n\r\n"));
    QCOMPARE(client.readAll(), kPac);
    QVERIFY(client.sawEnd());
}

void TestBlockedPageServer::manyConnectionsWhileTunnelsAreOpen()
{
    TestOrigin origin(TestOrigin::Mode::Echo);
    Proxy proxy;
    proxy.start();
    const QByteArray target = "127.0.0.1:" + QByteArray::number(origin.port());
    std::vector<std::unique_ptr<RawClient>> tunnels;
    for (int i = 0; i < 40; ++i) {
        tunnels.push_back(openTunnel(proxy, target));
        QVERIFY(tunnels.back());
    }
    QTRY_COMPARE(proxy.server.openConnectionCount(), 40);

    // Threads of ended connections serve the next ones, never one that is
    // still open: every tunnel keeps relaying.
    for (int i = 0; i < 300; ++i) {
        RawClient client(proxy.server.port());
        client.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
        QCOMPARE(client.readAll(), kPac);
        if (i % 30 == 0) {
            auto &tunnel = tunnels[size_t(i / 30)];
            tunnel->send("ping");
            QCOMPARE(tunnel->read(4), QByteArray("ping"));
        }
    }
    QTRY_COMPARE(proxy.server.openConnectionCount(), 40);

    // Tunnels opened while so many connections come and go each get their own.
    std::vector<std::unique_ptr<RawClient>> more;
    for (int i = 0; i < 40; ++i) {
        more.push_back(openTunnel(proxy, target));
        QVERIFY(more.back());
    }
    for (auto &tunnel : more) {
        tunnel->send("pong");
        QCOMPARE(tunnel->read(4), QByteArray("pong"));
    }
    tunnels.clear();
    more.clear();
    QTRY_COMPARE(proxy.server.openConnectionCount(), 0);
    QTRY_VERIFY(proxy.server.openTunnels().isEmpty());
}

void TestBlockedPageServer::everyAddressIsTried_data()
{
    QTest::addColumn<QString>("first"); // what the first address is
    QTest::addColumn<bool>("reachable");

    QTest::addRow("IPv6 loopback first, origin on IPv4 only") << "ipv6" << true;
    QTest::addRow("first address refuses") << "refusing" << true;
    QTest::addRow("first address never answers") << "silent" << true;
    QTest::addRow("no address answers") << "refusing" << false;
}

void TestBlockedPageServer::everyAddressIsTried()
{
    QFETCH(QString, first);
    QFETCH(bool, reachable);

    TestOrigin origin(TestOrigin::Mode::Echo);
    RefusingPort refusing;
    SilentPort silent;
    std::vector<Address> addresses;
    if (first == QLatin1String("ipv6"))
        addresses.push_back(ipv6LoopbackAddress(origin.port()));
    else if (first == QLatin1String("refusing"))
        addresses.push_back(ipv4Address(refusing.port));
    else
        addresses.push_back(ipv4Address(silent.port));
    if (reachable)
        addresses.push_back(ipv4Address(origin.port()));

    Proxy proxy;
    proxy.server.setResolver([addresses](const QByteArray &, quint16) { return addresses; });
    proxy.server.setConnectTimeout(300);
    proxy.start();

    RawClient client(proxy.server.port());
    client.send("CONNECT origin.test:8080 HTTP/1.1\r\n\r\n");
    if (!reachable) {
        QCOMPARE(client.readAll(), kBadGateway);
        return;
    }
    QCOMPARE(client.read(kEstablished.size()), kEstablished);
    client.send("ping");
    QCOMPARE(client.read(4), QByteArray("ping"));
}

void TestBlockedPageServer::acceptFailuresBackOff()
{
    Proxy proxy;
    proxy.start();
    // The log file is closed again before descriptors run out.
    proxy.logger.waitUntilWritten();

    // Both clients connect before descriptors run out; the proxy accepts a
    // connection only once its first bytes have arrived.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(proxy.server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int clients[2] = {-1, -1};
    for (int &fd : clients) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    }
    const auto closeClients = qScopeGuard([&] {
        for (const int fd : clients)
            ::close(fd);
    });
    const auto send = [](int fd, const QByteArray &bytes) {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
    };
    const auto readToEnd = [](int fd) {
        QByteArray reply;
        char buffer[1024];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, n);
        return reply;
    };

    // Use up every descriptor the process may open, so that accept() fails.
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 1024;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(clients[0])) >= 0;)
        fillers.push_back(fd);
    const auto restore = qScopeGuard([&] {
        for (const int fd : fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    });

    // An accept() already waiting holds the descriptor it will hand out, so
    // the first connection still gets in. Its head stays unfinished: the
    // thread serving it stays busy and the proxy accepts the next one itself.
    QVERIFY(send(clients[0], "GET /proxy.pac HTTP/1.1\r\n"));
    // A loop that retried at once would fail millions of times in the
    // second after the first failure (which a busy machine may delay).
    QTRY_VERIFY_WITH_TIMEOUT(proxy.server.acceptFailureCount() >= 1, 10000);
    QVERIFY(send(clients[1], "GET /proxy.pac HTTP/1.1\r\n\r\n"));
    // A rate needs a span of time: the second watched here holds a handful
    // of backed-off retries and millions of immediate ones. A busy machine
    // only lowers the count, so the bound cannot fail for want of time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int failures = proxy.server.acceptFailureCount();
    QVERIFY2(failures <= 20, QByteArray::number(failures).constData());

    // With descriptors free again, the waiting connection is served.
    for (const int fd : fillers)
        ::close(fd);
    fillers.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QCOMPARE(readToEnd(clients[1]), kPac);
    QVERIFY(send(clients[0], "\r\n"));
    QCOMPARE(readToEnd(clients[0]), kPac);
}

void TestBlockedPageServer::destructorEndsOpenConnections()
{
    TestOrigin origin(TestOrigin::Mode::Echo);
    std::unique_ptr<RawClient> tunnel;
    std::unique_ptr<RawClient> idle;
    {
        Proxy proxy;
        proxy.start();
        tunnel = openTunnel(proxy, "127.0.0.1:" + QByteArray::number(origin.port()));
        QVERIFY(tunnel);
        idle = std::make_unique<RawClient>(proxy.server.port()); // has sent nothing yet
        QTRY_COMPARE(proxy.server.openConnectionCount(), 2);
    }
    QCOMPARE(tunnel->readAll(), QByteArray());
    QVERIFY(tunnel->sawEnd());
    QCOMPARE(idle->readAll(), QByteArray());
    QVERIFY(idle->sawEnd());
}

// Past the bound, a new connection is answered at once as one whose origin
// cannot be reached, and that is logged once; the open connections go on,
// and once one ends a new one is served.
void TestBlockedPageServer::connectionsPastTheBoundAreTurnedAway()
{
    TestOrigin origin(TestOrigin::Mode::Echo);
    Proxy proxy;
    // An idle tunnel holds its client's socket and its origin's: two fit.
    proxy.server.setDescriptorLimit(4);
    proxy.start();
    const QByteArray target = "127.0.0.1:" + QByteArray::number(origin.port());
    auto first = openTunnel(proxy, target);
    QVERIFY(first);
    auto second = openTunnel(proxy, target);
    QVERIFY(second);
    QCOMPARE(proxy.server.openConnectionCount(), 2);
    // The proxy answers once its connect() completes, which can be before
    // the origin's thread has accepted the connection.
    QVERIFY(origin.waitForConnections(2, 30000));

    for (int i = 0; i < 2; ++i) {
        RawClient tunnel(proxy.server.port());
        QVERIFY(tunnel.send("CONNECT " + target + " HTTP/1.1\r\n\r\n"));
        QCOMPARE(tunnel.readAll(), kBadGateway);
        QVERIFY(tunnel.sawEnd());
        RawClient request(proxy.server.port());
        QVERIFY(request.send("GET /proxy.pac HTTP/1.1\r\n\r\n"));
        QCOMPARE(request.readAll(), QByteArray());
        QVERIFY(request.sawEnd());
    }
    QCOMPARE(origin.connectionCount(), 2);
    QCOMPARE(proxy.server.openConnectionCount(), 2);
    QCOMPARE(proxy.eventLines(),
        QStringList {"Connection limit reached (4 descriptors in use): turning new connections away"});
    // The open tunnels still relay.
    QVERIFY(second->send("ping"));
    QCOMPARE(second->read(4), QByteArray("ping"));

    first.reset();
    QTRY_COMPARE(proxy.server.openConnectionCount(), 1);
    RawClient next(proxy.server.port());
    QVERIFY(next.send("GET /proxy.pac HTTP/1.1\r\n\r\n"));
    QCOMPARE(next.readAll(), kPac);
    QVERIFY(next.sawEnd());
}

// A hard open-files limit not far above what the process holds is met by a
// bound below what it can really open: clients past it are turned away at
// once, and none is left waiting unanswered while accept() fails.
void TestBlockedPageServer::connectionsPastALowOpenFilesLimitAreTurnedAway()
{
    // The proxy raises its soft limit to the hard one, so the hard one is
    // lowered, which cannot be undone without privilege: this runs in a
    // process of its own.
    const char *const inChild = "TESSARWIND_TEST_LOW_OPEN_FILES_LIMIT";
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer ends a process that starts a child once it has threads.
    QSKIP("runs in a child process, which ThreadSanitizer does not allow here");
#endif
    if (!qEnvironmentVariableIsSet(inChild)) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(inChild), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QCoreApplication::applicationFilePath(), {QString::fromLatin1(QTest::currentTestFunction())});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        return;
    }

    // The clients' sockets are made before the proxy starts, so that they
    // are among what the process holds when it sets its bound: in the
    // program they would be in other processes.
    constexpr int clientCount = 40;
    std::vector<int> clients;
    const auto closeClients = qScopeGuard([&] {
        for (const int fd : clients)
            ::close(fd);
    });
    for (int i = 0; i < clientCount; ++i) {
        clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        QVERIFY(clients.back() >= 0);
    }
    Proxy proxy;
    // Admitted clients stay, waiting for the rest of their head.
    proxy.server.setIdleTimeout(60000);
    proxy.logger.waitUntilWritten();

    int open = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (const dirent *entry = ::readdir(dir))
            open += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    QVERIFY(open > 0);
    // Room for a few connections beside what is open now: fewer than the
    // least bound the proxy used to keep.
    rlimit low {rlim_t(open + 8), rlim_t(open + 8)};
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    proxy.start();

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(proxy.server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Unfinished heads: a client let in holds its descriptor.
    const QByteArray head = "CONNECT 127.0.0.1:9 HTTP/1.1\r\n";
    for (const int fd : clients) {
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), ssize_t(head.size()));
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    std::vector<QByteArray> replies(clients.size());
    std::vector<bool> ended(clients.size(), false);
    const auto endedCount = [&] {
        for (size_t i = 0; i < clients.size(); ++i) {
            char buffer[256];
            while (!ended[i]) {
                const ssize_t n = ::recv(clients[i], buffer, sizeof buffer, 0);
                if (n > 0) {
                    replies[i].append(buffer, n);
                    continue;
                }
                ended[i] = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
        }
        return int(std::count(ended.cbegin(), ended.cend(), true));
    };
    // Every client is either served or answered.
    QTRY_COMPARE_WITH_TIMEOUT(endedCount() + proxy.server.openConnectionCount(), clientCount, 10000);
    QVERIFY(proxy.server.openConnectionCount() > 0);
    for (size_t i = 0; i < clients.size(); ++i) {
        if (ended[i])
            QCOMPARE(replies[i], kBadGateway);
    }
    QCOMPARE(proxy.server.acceptFailureCount(), 0);
    const QStringList events = proxy.eventLines();
    QCOMPARE(events.size(), 1);
    QVERIFY2(events[0].startsWith("Connection limit reached"), qPrintable(events[0]));
}

// A browser may hold a thousand connections open through the proxy (tunnels
// of many tabs, heads not yet finished): a new one is still served at once.
void TestBlockedPageServer::boundFollowsTheOpenFilesLimit()
{
    Proxy proxy;
    // The unfinished heads stay open while the test needs them.
    proxy.server.setIdleTimeout(120000);
    proxy.start();
    constexpr int open = 1100;
    // Each connection holds a descriptor here and one in the proxy, and the
    // proxy keeps room for pipes.
    rlimit limit {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 6 * open)
        QSKIP("the open-files limit allows too few connections for this test");

    std::vector<std::unique_ptr<RawClient>> unfinished;
    for (int i = 0; i < open; ++i) {
        unfinished.push_back(std::make_unique<RawClient>(proxy.server.port()));
        QVERIFY(unfinished.back()->send("GET /proxy.pac HTTP/1.1\r\n"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(proxy.server.openConnectionCount(), open, 60000);

    RawClient client(proxy.server.port());
    QVERIFY(client.send("GET /proxy.pac HTTP/1.1\r\n\r\n"));
    QCOMPARE(client.readAll(), kPac);
    QVERIFY(client.sawEnd());
}

void TestBlockedPageServer::requestHeadHasADeadline_data()
{
    QTest::addColumn<QByteArray>("head"); // sent a byte at a time, never ending
    QTest::addRow("plain HTTP") << QByteArray("GET http://127.0.0.1:1/ HTTP/1.1\r\nX-Slow: ");
    QTest::addRow("CONNECT") << QByteArray("CONNECT 127.0.0.1:1 HTTP/1.1\r\nX-Slow: ");
}

// A client that sends its head a byte at a time, each well within the idle
// time, is let go once the idle time has passed since its head's first byte.
void TestBlockedPageServer::requestHeadHasADeadline()
{
    QFETCH(QByteArray, head);
    Proxy proxy;
    proxy.server.setIdleTimeout(500);
    proxy.start();

    RawClient client(proxy.server.port());
    QVERIFY(client.send(head));
    // Goes on trickling until the proxy ends the connection, for at most
    // many times the idle time.
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = !client.send("a");
        client.read(1, 50);
        ended = ended || client.sawEnd();
    }
    QVERIFY(ended);
    QTRY_COMPARE(proxy.server.openConnectionCount(), 0);
}

void TestBlockedPageServer::stopEndsConnectionsAndThreads()
{
    TestOrigin origin(TestOrigin::Mode::Echo);
    Proxy proxy;
    proxy.start();
    auto tunnel = openTunnel(proxy, "127.0.0.1:" + QByteArray::number(origin.port()));
    QVERIFY(tunnel);
    RawClient idle(proxy.server.port()); // has sent nothing yet
    QTRY_COMPARE(proxy.server.openConnectionCount(), 2);

    proxy.server.stop();
    // Every thread has ended by the time it returns.
    QCOMPARE(proxy.server.openConnectionCount(), 0);
    QVERIFY(!proxy.server.isListening());
    QCOMPARE(tunnel->readAll(), QByteArray());
    QVERIFY(tunnel->sawEnd());
    QCOMPARE(idle.readAll(), QByteArray());
    QVERIFY(idle.sawEnd());

    proxy.server.stop(); // a second time does nothing
    proxy.server.start(); // nor does a start after it
    QVERIFY(!proxy.server.isListening());
}

// The end of the program waits for the log (when the root is torn down and
// again at exit) and for the proxy's threads: each wait takes only what is
// left of one deadline, though the log writer and a connection are stuck.
void TestBlockedPageServer::exitWaitsShareOneDeadline()
{
    QTemporaryDir dir;
    // The writer is held, standing for a disk that does not answer.
    auto queue = std::make_shared<SerialQueue>("test.exitlog");
    std::promise<void> releaseWriter;
    queue->async([held = releaseWriter.get_future().share()] { held.wait(); });
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")), queue);
    BlockedPageServer server(0, logger);
    // A connection in a name look-up that does not come back.
    std::promise<void> releaseLookup;
    std::atomic<bool> inLookup {false};
    server.setResolver([&inLookup, held = releaseLookup.get_future().share()](const QByteArray &, quint16) {
        inLookup = true;
        held.wait();
        return std::vector<Address> {};
    });
    server.start();
    RawClient client(server.port());
    QVERIFY(client.send("CONNECT slow.example.com:8080 HTTP/1.1\r\n\r\n"));
    QTRY_VERIFY(inLookup);

    ExitDeadline deadline(std::chrono::milliseconds(300));
    std::atomic<bool> exited {false};
    std::thread exiting([&] {
        deadline.begin();
        logger.waitUntilWritten(deadline.left());
        server.stop(deadline.left());
        logger.waitUntilWritten(deadline.left());
        exited = true;
    });
    const auto release = qScopeGuard([&] {
        releaseWriter.set_value();
        releaseLookup.set_value();
        exiting.join();
    });
    // Less than any one of the waits took alone when each had its own.
    QTRY_VERIFY_WITH_TIMEOUT(exited, 1900);
}

QTEST_GUILESS_MAIN(TestBlockedPageServer)
#include "tst_blockedpageserver.moc"
