// Measures what one blocking decision costs: BlockedPageServer::isBlocked
// against blocked sets of 100, 10,000 and 100,000 domains, with the same
// hosts asked each time. The cost should not grow with the set.
//
// Prints one line per set size, "LOOKUP <domains> <ns per lookup> ns", the
// best of several passes, then the ratios to the smallest set.

#include "blocking/BlockedPageServer.h"
#include "blocking/ProxyLogger.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr int kPasses = 7;
constexpr int kLookupsPerPass = 1'000'000;

// The i-th blocked domain; a set of size n holds the first n of them, so the
// hits below (all among the first 100) are hits in every set.
QString blockedDomain(int i)
{
    return QStringLiteral("site%1.blocked%2.test").arg(i).arg(i % 97);
}

// A browsing-like mix: half misses of two to five labels, a quarter exact
// hits, a quarter hits on subdomains, some in capitals.
QList<QString> queryHosts()
{
    QList<QString> hosts;
    for (int i = 0; i < 1024; ++i) {
        switch (i % 8) {
        case 0:
            hosts << QStringLiteral("example%1.com").arg(i);
            break;
        case 1:
            hosts << QStringLiteral("www.news%1.example.org").arg(i);
            break;
        case 2:
            hosts << QStringLiteral("cdn%1.static.media.example.net").arg(i);
            break;
        case 3:
            hosts << QStringLiteral("a.b.site%1.blocked.test").arg(i);
            break; // near miss
        case 4:
            hosts << blockedDomain(i % 100);
            break;
        case 5:
            hosts << blockedDomain(i % 100).toUpper();
            break;
        case 6:
            hosts << QStringLiteral("www.") + blockedDomain(i % 100);
            break;
        case 7:
            hosts << QStringLiteral("img.cdn.") + blockedDomain(i % 100);
            break;
        }
    }
    return hosts;
}

struct Result
{
    double nsPerLookup = 0;
    long long hits = 0;
};

Result measure(BlockedPageServer &server, const QList<QString> &hosts)
{
    Result result;
    result.nsPerLookup = 1e300;
    for (int pass = 0; pass < kPasses; ++pass) {
        long long hits = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLookupsPerPass; ++i)
            hits += server.isBlocked(hosts[i % hosts.size()]) ? 1 : 0;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / kLookupsPerPass;
        result.nsPerLookup = std::min(result.nsPerLookup, ns);
        result.hits = hits;
    }
    return result;
}

} // namespace

int main()
{
    QTemporaryDir logDir;
    if (!logDir.isValid()) {
        std::fprintf(stderr, "host_match: cannot create a temporary folder\n");
        return 1;
    }
    ProxyLogger logger(logDir.filePath(QStringLiteral("proxy.log")));
    // Never started: only the matching is measured.
    BlockedPageServer server(0, logger);

    const QList<QString> hosts = queryHosts();
    const int sizes[] = {100, 10'000, 100'000};
    Result results[3];
    for (int s = 0; s < 3; ++s) {
        QSet<QString> domains;
        domains.reserve(sizes[s]);
        for (int i = 0; i < sizes[s]; ++i)
            domains.insert(blockedDomain(i));
        server.setBlockedDomains(domains);
        results[s] = measure(server, hosts);
        std::printf("LOOKUP %d %.1f ns (%lld hits in %d lookups)\n", sizes[s], results[s].nsPerLookup,
            results[s].hits, kLookupsPerPass);
        std::fflush(stdout);
    }
    for (int s = 1; s < 3; ++s)
        std::printf(
            "RATIO %d/%d %.2f\n", sizes[s], sizes[0], results[s].nsPerLookup / results[0].nsPerLookup);

    // The same hosts must get the same answers whatever the set's size.
    if (results[1].hits != results[0].hits || results[2].hits != results[0].hits) {
        std::fprintf(stderr, "host_match: the hits differ between set sizes\n");
        return 1;
    }
    logger.waitUntilWritten();
    return 0;
}
