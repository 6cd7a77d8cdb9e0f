// Runs the local blocking proxy alone, for the benchmarks: on a given port,
// with its log in a file of its own and an optional list of blocked domains.
//
//   proxy_bench_server [--port N] [--blocked FILE] [--log FILE]
//
// FILE holds one domain per line (blank lines and lines starting with "#" are
// skipped). Without --log the log goes to a temporary folder that is removed
// at exit. Prints "listening on 127.0.0.1:<port>" once it listens, then runs
// until SIGTERM or SIGINT.

#include "blocking/BlockedPageServer.h"
#include "blocking/ProxyLogger.h"

#include <QFile>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

void usage()
{
    std::fprintf(stderr, "usage: proxy_bench_server [--port N] [--blocked FILE] [--log FILE]\n");
    std::exit(2);
}

std::optional<QSet<QString>> readDomains(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QSet<QString> domains;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed().toLower();
        if (!line.isEmpty() && !line.startsWith(u'#'))
            domains.insert(line);
    }
    return domains;
}

} // namespace

int main(int argc, char *argv[])
{
    quint16 port = 0;
    QString blockedPath;
    QString logPath;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            usage();
        const char *value = argv[++i];
        if (std::strcmp(argv[i - 1], "--port") == 0) {
            bool ok = false;
            port = QString::fromUtf8(value).toUShort(&ok);
            if (!ok)
                usage();
        } else if (std::strcmp(argv[i - 1], "--blocked") == 0) {
            blockedPath = QString::fromUtf8(value);
        } else if (std::strcmp(argv[i - 1], "--log") == 0) {
            logPath = QString::fromUtf8(value);
        } else {
            usage();
        }
    }

    // Every thread the proxy starts inherits this mask, so the stop signals
    // reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<QTemporaryDir> logDir;
    if (logPath.isEmpty()) {
        logDir = std::make_unique<QTemporaryDir>();
        if (!logDir->isValid()) {
            std::fprintf(stderr, "proxy_bench_server: cannot create a temporary folder\n");
            return 1;
        }
        logPath = logDir->filePath(QStringLiteral("proxy.log"));
    }
    ProxyLogger logger(logPath);

    QSet<QString> domains;
    if (!blockedPath.isEmpty()) {
        const auto read = readDomains(blockedPath);
        if (!read) {
            std::fprintf(stderr, "proxy_bench_server: cannot read %s\n", qPrintable(blockedPath));
            return 1;
        }
        domains = *read;
    }

    // Owned by no one: the proxy has no stop, and the process ends with _Exit.
    auto *server = new BlockedPageServer(port, logger);
    server->setBlockedDomains(domains);
    server->start();
    if (!server->isListening()) {
        logger.waitUntilWritten();
        std::fprintf(stderr, "proxy_bench_server: not listening (see %s)\n", qPrintable(logPath));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u with %lld blocked domains\n", server->port(),
        static_cast<long long>(domains.size()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);

    // Connection workers may still run: leave without destroying anything
    // they use, after the log and the temporary folder are dealt with.
    logger.waitUntilWritten();
    if (logDir)
        logDir->remove();
    std::fflush(stdout);
    std::_Exit(0);
}
