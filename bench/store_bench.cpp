// Measures what the user's store costs as the session history grows: with
// 100, 1,000 and 10,000 history records stored, the median cost of
//   setBool              one plain value written (it must not grow with the history),
//   loadSessionHistory   the history read and decoded,
//   createHistoryRecord  a session's start recorded (signed out: local only),
//   recordSessionEnd     a session's end recorded.
//
// Prints one line per size and operation, "STORE <records> <operation> <µs>"
// (medians), then the ratios (medians of the ratios within each round)
// against their targets, and exits 1 when one is missed:
//   setBool at 10,000 / setBool at 100                  <= 1.5
//   recordSessionEnd / loadSessionHistory at 10,000      <= 3
//   createHistoryRecord at 10,000 / at 100               <= 2
//   recordSessionEnd at 10,000 / at 100                  <= 2
// (one record added or ended costs the same at any size of the history).
// At 100 records a write's flush to disk outweighs the decoding, so the
// second ratio is high there by nature; it is printed for reference.

#include "model/StorageService.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

constexpr int kRuns = 41;
const QList<int> kSizes {100, 1000, 10000};

SessionHistoryRecord record(int i, const QString &status)
{
    SessionHistoryRecord h;
    h.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    h.userId = QStringLiteral("local");
    h.sessionType = QStringLiteral("focus");
    h.startedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + qint64(i) * 3600, Qt::UTC);
    if (status != QLatin1String("active"))
        h.endedAt = h.startedAt.addSecs(1500);
    h.durationMinutes = 25;
    h.status = status;
    h.blocklists = {QStringLiteral("Games"), QStringLiteral("Social")};
    return h;
}

struct Store
{
    explicit Store(int size)
        : size(size)
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
        defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
        storage = std::make_unique<StorageService>(*defaults);
        statistics = std::make_unique<StatisticsService>(*storage);
        // Finished sessions, then as many running ones as the end runs need.
        QList<SessionHistoryRecord> history;
        for (int i = 0; i < size - kRuns; ++i)
            history.append(record(i, QStringLiteral("completed")));
        for (int i = size - kRuns; i < size; ++i) {
            history.append(record(i, QStringLiteral("active")));
            running.append(history.last().id);
        }
        storage->saveSessionHistory(history);
    }

    int size;
    QTemporaryDir home;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<StatisticsService> statistics;
    QStringList running;
};

double micros(const std::function<void()> &op)
{
    QElapsedTimer timer;
    timer.start();
    op();
    return double(timer.nsecsElapsed()) / 1000.0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::map<int, std::unique_ptr<Store>> stores;
    for (const int size : kSizes)
        stores[size] = std::make_unique<Store>(size);

    // Rounds in which every size takes its turn, so that a change in the
    // machine's load falls on all of them; ratios are taken within a round.
    const QStringList operations {"setBool", "loadSessionHistory", "recordSessionEnd", "createHistoryRecord"};
    std::map<int, std::map<QString, QList<double>>> times;
    QList<double> setBoolRatios;
    QList<double> createRatios;
    QList<double> endGrowthRatios;
    std::map<int, QList<double>> endRatios;
    for (int run = 0; run < kRuns; ++run) {
        for (const int size : kSizes) {
            Store &s = *stores[size];
            auto &t = times[size];
            t["setBool"].append(
                micros([&] { s.defaults->setBool(StorageService::Keys::isAuthenticated, run % 2 == 0); }));
            t["loadSessionHistory"].append(micros([&] {
                if (s.storage->loadSessionHistory()->size() < size)
                    std::abort();
            }));
            t["recordSessionEnd"].append(
                micros([&] { s.statistics->recordSessionEnd(s.running[run], QStringLiteral("completed")); }));
            t["createHistoryRecord"].append(micros([&] {
                s.statistics->createHistoryRecord(
                    QStringLiteral("focus"), 25, {QStringLiteral("Games")}, 0, false);
            }));
            endRatios[size].append(t["recordSessionEnd"].last() / t["loadSessionHistory"].last());
        }
        setBoolRatios.append(times[10000]["setBool"].last() / times[100]["setBool"].last());
        createRatios.append(
            times[10000]["createHistoryRecord"].last() / times[100]["createHistoryRecord"].last());
        endGrowthRatios.append(
            times[10000]["recordSessionEnd"].last() / times[100]["recordSessionEnd"].last());
    }
    for (const int size : kSizes) {
        // Every end was written.
        if (stores[size]->storage->loadSessionHistory()->at(size - 1).status != QLatin1String("completed"))
            std::abort();
        for (const QString &name : operations)
            std::printf("STORE %6d %-20s %10.1f us\n", size, qPrintable(name), median(times[size][name]));
    }

    const double setBoolRatio = median(setBoolRatios);
    std::printf("RATIO setBool at 10000 / at 100: %.2f (target <= 1.5)\n", setBoolRatio);
    for (const int size : kSizes)
        std::printf("RATIO recordSessionEnd / loadSessionHistory at %d: %.2f%s\n", size,
            median(endRatios[size]), size == 10000 ? " (target <= 3)" : "");
    const double createRatio = median(createRatios);
    const double endGrowthRatio = median(endGrowthRatios);
    std::printf("RATIO createHistoryRecord at 10000 / at 100: %.2f (target <= 2)\n", createRatio);
    std::printf("RATIO recordSessionEnd at 10000 / at 100: %.2f (target <= 2)\n", endGrowthRatio);
    return setBoolRatio <= 1.5 && median(endRatios[10000]) <= 3.0 && createRatio <= 2.0
            && endGrowthRatio <= 2.0
        ? 0
        : 1;
}
