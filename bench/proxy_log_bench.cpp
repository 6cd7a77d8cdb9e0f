// Measures what one line of the proxy log costs as its file fills: two logs
// in temporary folders, one holding 900 lines of 60,000 bytes (close to the
// limit of 1,000 lines, with lines as long as an older version wrote for
// blocked CONNECTs to huge host names: 54 MB), the other 900 lines of 10
// bytes. In 41 rounds each log takes its turn at one line logged and waited
// for. A line's cost must not grow with what the file already holds.
//
// Prints "PROXYLOG <bytes per line> <µs>" (medians), then the ratio (median
// of the ratios within each round) against its target, and exits 1 when it
// is missed:
//   a line at 60,000 bytes per line / at 10 bytes per line   <= 1.5

#include "blocking/ProxyLogger.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kRuns = 41;
constexpr int kLines = 900;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct Log
{
    explicit Log(int lineBytes)
        : lineBytes(lineBytes)
    {
        const QString path = folder.filePath(QStringLiteral("proxy.log"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write((QByteArray(lineBytes - 1, 'x') + '\n').repeated(kLines));
        file.close();
        logger = std::make_unique<ProxyLogger>(path);
        // The logger's first line counts the file's lines once; not measured.
        logger->log(QStringLiteral("start"));
        logger->waitUntilWritten();
    }

    double lineMicroseconds()
    {
        QElapsedTimer timer;
        timer.start();
        logger->log(QStringLiteral("BLOCKED HTTPS blocked.example"));
        logger->waitUntilWritten();
        return timer.nsecsElapsed() / 1000.0;
    }

    int lineBytes;
    QTemporaryDir folder;
    std::unique_ptr<ProxyLogger> logger;
};

} // namespace

int main()
{
    // Each line is echoed to standard output: not what is measured, and not
    // to be mixed with the figures.
    std::fflush(stdout);
    const int results = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);

    Log full(60000);
    Log light(10);
    QList<double> fullTimes;
    QList<double> lightTimes;
    QList<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
        // Both logs each round, in alternating order, so the machine's load
        // falls on both; the ratio is taken within the round.
        const bool fullFirst = run % 2 == 0;
        const double first = fullFirst ? full.lineMicroseconds() : light.lineMicroseconds();
        const double second = fullFirst ? light.lineMicroseconds() : full.lineMicroseconds();
        fullTimes.append(fullFirst ? first : second);
        lightTimes.append(fullFirst ? second : first);
        ratios.append(fullTimes.last() / lightTimes.last());
    }

    std::fflush(stdout);
    ::dup2(results, STDOUT_FILENO);
    ::close(results);
    ::close(null);
    std::printf("PROXYLOG %6d %10.1f us\n", light.lineBytes, median(lightTimes));
    std::printf("PROXYLOG %6d %10.1f us\n", full.lineBytes, median(fullTimes));
    const double ratio = median(ratios);
    std::printf("RATIO a line at %d bytes per line / at %d: %.2f (target <= 1.5)\n", full.lineBytes,
        light.lineBytes, ratio);
    return ratio <= 1.5 ? 0 : 1;
}
