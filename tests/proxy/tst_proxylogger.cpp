#include "blocking/ProxyLogger.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

const QDateTime kMoment(QDate(2025, 3, 14), QTime(9, 26, 53, 589)); // local time
const QByteArray kStamp = "[2025-03-14 09:26:53.589] ";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// What the calls made by action print to standard output.
QByteArray captureStandardOutput(const QString &folder, const std::function<void()> &action)
{
    const QString captured = folder + QStringLiteral("/stdout");
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(QFile::encodeName(captured).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || file < 0)
        return "cannot capture standard output";
    ::dup2(file, STDOUT_FILENO);
    action();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    return readFile(captured);
}

// Takes every descriptor the process may still open, as a proxy at its
// connection limit does, and gives them back when it goes.
class DescriptorShortage
{
public:
    DescriptorShortage()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_limit);
        // A low limit, so that few are left to take.
        rlimit low = m_limit;
        low.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, 128);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;)
            m_taken.push_back(fd);
        m_full = errno == EMFILE;
    }
    ~DescriptorShortage()
    {
        for (int fd : m_taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_limit);
    }
    DescriptorShortage(const DescriptorShortage &) = delete;
    DescriptorShortage &operator=(const DescriptorShortage &) = delete;

    bool isFull() const { return m_full; }

private:
    rlimit m_limit = {};
    std::vector<int> m_taken;
    bool m_full = false;
};

// Bytes this process has read from files so far, all its threads together.
qint64 bytesRead()
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/io")).split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// While it lives, no file of the process may grow past limit bytes: a write
// that would is cut short, then fails with EFBIG, as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 limit)
    {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
        rlimit low = m_limit;
        low.rlim_cur = rlim_t(limit);
        m_set = ::setrlimit(RLIMIT_FSIZE, &low) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_limit);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return m_set; }

private:
    rlimit m_limit = {};
    void (*m_signal)(int) = SIG_DFL;
    bool m_set = false;
};

} // namespace

class TestProxyLogger : public QObject
{
    Q_OBJECT

private slots:
    void init() { Clock::setNow(kMoment); }
    void cleanup() { Clock::reset(); }

    void firstLineCreatesFolderAndFile();
    void echoesMessageToStandardOutput();
    void trimsToNewestLines_data();
    void trimsToNewestLines();
    void deletedFileIsCreatedAgain();
    void linesKeepTheirOrder();
    void longMessageIsCut_data();
    void longMessageIsCut();
    void floodKeepsNewestWaitingLines();
    void fileChangedByAnotherWriterIsCountedAgain();
    void logIsPrivate_data();
    void logIsPrivate();
    void unwritableLogIsSaidOnce();
    void linesReachTheLogWithNoDescriptorToSpare_data();
    void linesReachTheLogWithNoDescriptorToSpare();
    void aWriteCutShortLeavesNoPartialLine_data();
    void aWriteCutShortLeavesNoPartialLine();
    void aReadOnlyFolderKeepsTheBound();
    void anOvergrownLogIsReadOnlyAtItsEnd();
};

void TestProxyLogger::firstLineCreatesFolderAndFile()
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral(".tessarwind/proxy.log"));
    ProxyLogger logger(path);
    QVERIFY(QDir(home.filePath(QStringLiteral(".tessarwind"))).exists());
    QVERIFY(!QFile::exists(path));

    logger.log(QStringLiteral("Listening on 127.0.0.1:19384"));
    logger.waitUntilWritten();
    QCOMPARE(readFile(path), kStamp + "Listening on 127.0.0.1:19384\n");
}

void TestProxyLogger::echoesMessageToStandardOutput()
{
    QTemporaryDir dir;
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));
    const QByteArray printed = captureStandardOutput(
        dir.path(), [&logger] { logger.log(QStringLiteral("BLOCKED HTTPS example.com")); });

    QCOMPARE(printed, QByteArray("TessarwindProxy: BLOCKED HTTPS example.com\n"));
    logger.waitUntilWritten();
    QCOMPARE(readFile(logger.logPath()), kStamp + "BLOCKED HTTPS example.com\n");
}

void TestProxyLogger::trimsToNewestLines_data()
{
    QTest::addColumn<QList<QByteArray>>("existing"); // lines already in the file
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("linesAfter");

    const auto lines = [](int count, const QByteArray &filler) {
        QList<QByteArray> result;
        for (int i = 0; i < count; ++i)
            result.append("old " + QByteArray::number(i) + filler);
        return result;
    };
    QTest::addRow("998 lines and one more: no cut") << lines(998, "") << "new" << 999;
    QTest::addRow("999 lines and one more: cut to the newest 499") << lines(999, "") << "new" << 499;
    QTest::addRow("a message with line feeds counts each line") << lines(998, "") << "new\nsecond" << 499;
    QTest::addRow("file that is not UTF-8 is cut all the same")
        << lines(999, QByteArray("\xff\xfe latin-1 \xe9", 13)) << "new" << 499;
}

void TestProxyLogger::trimsToNewestLines()
{
    QFETCH(QList<QByteArray>, existing);
    QFETCH(QString, message);
    QFETCH(int, linesAfter);

    QTemporaryDir dir;
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));
    writeFile(logger.logPath(), existing.join('\n') + '\n');

    logger.log(message);
    logger.waitUntilWritten();

    QList<QByteArray> all = existing;
    all += (kStamp + message.toUtf8()).split('\n');
    const QList<QByteArray> expected = all.mid(all.size() - linesAfter);
    QCOMPARE(readFile(logger.logPath()), expected.join('\n') + '\n');
}

void TestProxyLogger::deletedFileIsCreatedAgain()
{
    QTemporaryDir dir;
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));
    logger.log(QStringLiteral("first"));
    logger.waitUntilWritten();
    QVERIFY(QFile::remove(logger.logPath()));

    logger.log(QStringLiteral("second"));
    logger.waitUntilWritten();
    QCOMPARE(readFile(logger.logPath()), kStamp + "second\n");
}

void TestProxyLogger::linesKeepTheirOrder()
{
    Clock::reset();
    QTemporaryDir dir;
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));
    // Each thread's own lines stay in the order it logged them.
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 100; ++i)
                logger.log(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    logger.waitUntilWritten();

    const QList<QByteArray> lines = readFile(logger.logPath()).split('\n');
    QCOMPARE(lines.size(), 301);
    int next[3] = {0, 0, 0};
    for (const QByteArray &line : lines.first(300)) {
        QVERIFY2(
            line.size() > kStamp.size() && line.startsWith('[') && line.at(kStamp.size() - 2) == ']', line);
        const QList<QByteArray> words = line.mid(kStamp.size()).split(' ');
        const int t = words.at(1).toInt();
        QCOMPARE(words.at(3).toInt(), next[t]++);
    }
}

void TestProxyLogger::longMessageIsCut_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged"); // in the file and on standard output

    const QString label = QStringLiteral("BLOCKED HTTPS ");
    const QString longHost = QString(60 * 1024, u'a') + QStringLiteral(".example");
    const qsizetype kept = ProxyLogger::maxMessageLength;
    QTest::addRow("a 60 KB host name") << label + longHost
                                       << label + longHost.first(kept - label.size())
            + QStringLiteral("… (%1 more characters)").arg(label.size() + longHost.size() - kept);
    const QString longest = label + QString(kept - label.size(), u'b');
    QTest::addRow("exactly the longest message: kept whole") << longest << longest;
    // A character outside the basic plane takes two units: never half of it.
    const QString astral = QString(kept - 1, u'c') + QStringLiteral("\U0001F600") + QStringLiteral("tail");
    QTest::addRow("a cut through a two-unit character leaves it out")
        << astral << QString(kept - 1, u'c') + QStringLiteral("… (6 more characters)");
}

void TestProxyLogger::longMessageIsCut()
{
    QFETCH(QString, message);
    QFETCH(QString, logged);

    QTemporaryDir dir;
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));
    const QByteArray printed = captureStandardOutput(dir.path(), [&] { logger.log(message); });
    QVERIFY(logger.waitUntilWritten());

    QCOMPARE(printed, "TessarwindProxy: " + logged.toUtf8() + '\n');
    const QByteArray file = readFile(logger.logPath());
    QCOMPARE(file.size(), (kStamp + logged.toUtf8() + '\n').size());
    QCOMPARE(file, kStamp + logged.toUtf8() + '\n');
}

// The writer is held, standing for a disk slower than the callers: what
// waits stays bounded, the end of the program does not wait for it, and the
// file gets the newest lines with a word on what was dropped.
void TestProxyLogger::floodKeepsNewestWaitingLines()
{
    QTemporaryDir dir;
    auto queue = std::make_shared<SerialQueue>("test.proxylogger");
    std::promise<void> release;
    queue->async([held = release.get_future().share()] { held.wait(); });
    {
        ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")), queue);
        const int extra = 700;
        const int total = ProxyLogger::maxQueuedLines + extra;
        captureStandardOutput(dir.path(), [&] {
            for (int i = 0; i < total; ++i)
                logger.log(QStringLiteral("line %1").arg(i));
        });
        QVERIFY(!logger.waitUntilWritten(std::chrono::milliseconds(50)));
        release.set_value();
        QVERIFY(logger.waitUntilWritten());

        QByteArray expected = kStamp + QByteArray::number(extra)
            + " lines dropped: they came faster than the log file could take them\n";
        for (int i = extra; i < total; ++i)
            expected += kStamp + "line " + QByteArray::number(i) + '\n';
        QCOMPARE(readFile(logger.logPath()), expected);

        // Writing goes on as usual afterwards.
        logger.log(QStringLiteral("after"));
        QVERIFY(logger.waitUntilWritten());
        QVERIFY(readFile(logger.logPath()).endsWith(kStamp + "after\n"));
    }
}

void TestProxyLogger::fileChangedByAnotherWriterIsCountedAgain()
{
    QTemporaryDir dir;
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));
    logger.log(QStringLiteral("first"));
    QVERIFY(logger.waitUntilWritten());

    // Another writer brings the file to the limit behind the logger's back.
    QByteArray others;
    for (int i = 0; i < ProxyLogger::maxLines - 2; ++i)
        others += "other " + QByteArray::number(i) + '\n';
    {
        QFile file(logger.logPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(others);
    }
    logger.log(QStringLiteral("last"));
    QVERIFY(logger.waitUntilWritten());

    const QList<QByteArray> lines = readFile(logger.logPath()).split('\n');
    QCOMPARE(lines.size(), 500);
    QCOMPARE(lines.at(lines.size() - 2), kStamp + "last");
}

void TestProxyLogger::logIsPrivate_data()
{
    QTest::addColumn<bool>("existing"); // a folder and file left by an older version
    QTest::addColumn<int>("linesBefore");

    QTest::addRow("new folder and file") << false << 0;
    QTest::addRow("0755 folder and 0644 file are narrowed") << true << 10;
    QTest::addRow("the file written again by a cut") << true << ProxyLogger::maxLines - 1;
}

void TestProxyLogger::logIsPrivate()
{
    QFETCH(bool, existing);
    QFETCH(int, linesBefore);

    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral(".tessarwind"));
    const QString path = folder + QStringLiteral("/proxy.log");
    constexpr auto everyoneReads = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (existing) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(
            folder, everyoneReads | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
        writeFile(path, QByteArray("old\n").repeated(linesBefore));
        QVERIFY(QFile::setPermissions(path, everyoneReads));
    }

    ProxyLogger logger(path);
    logger.log(QStringLiteral("BLOCKED HTTPS example.com"));
    QVERIFY(logger.waitUntilWritten());

    QVERIFY(readFile(path).endsWith(kStamp + "BLOCKED HTTPS example.com\n"));
    const auto accessOf = [](const QString &file) {
        return int(QFileInfo(file).permissions()
            & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser));
    };
    QCOMPARE(accessOf(folder), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QCOMPARE(accessOf(path), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

// A log that cannot be written is said on the console: once, and again only
// after a write has worked in between.
void TestProxyLogger::unwritableLogIsSaidOnce()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("home/.tessarwind"));
    ProxyLogger logger(folder + QStringLiteral("/proxy.log"));
    const auto logAll = [&](const QStringList &messages) {
        return captureStandardOutput(dir.path(), [&] {
            for (const QString &message : messages) {
                logger.log(message);
                logger.waitUntilWritten();
            }
        });
    };
    const QByteArray failure = "ProxyLogger: cannot write " + logger.logPath().toUtf8() + ": ";
    const auto failuresIn = [&](const QByteArray &printed) {
        int count = 0;
        for (const QByteArray &line : printed.split('\n'))
            count += line.startsWith(failure) ? 1 : 0;
        return count;
    };

    QVERIFY(QDir(folder).removeRecursively());
    QByteArray printed = logAll({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    // The writer's thread says it, so it may come before or after the line
    // that the caller printed.
    QCOMPARE(failuresIn(printed), 1);
    QVERIFY2(printed.contains("TessarwindProxy: one\n"), printed.constData());

    // Written again: nothing said; lost again: said again.
    QVERIFY(QDir().mkpath(folder));
    printed = logAll({QStringLiteral("four")});
    QCOMPARE(printed, QByteArray("TessarwindProxy: four\n"));
    QCOMPARE(readFile(logger.logPath()), kStamp + "four\n");
    QVERIFY(QDir(folder).removeRecursively());
    QCOMPARE(failuresIn(logAll({QStringLiteral("five"), QStringLiteral("six")})), 1);
}

void TestProxyLogger::linesReachTheLogWithNoDescriptorToSpare_data()
{
    QTest::addColumn<int>("linesBefore");

    QTest::addRow("history kept") << 60;
    // The cut needs a descriptor of its own: it comes once one is free.
    QTest::addRow("a cut is due") << ProxyLogger::maxLines - 1;
}

// The proxy says it cannot accept connections when every descriptor is in
// use: that line reaches the log, and the log keeps what it held.
void TestProxyLogger::linesReachTheLogWithNoDescriptorToSpare()
{
    QFETCH(int, linesBefore);

    QTemporaryDir dir;
    // The history is written beforehand: logged in one burst, the logger
    // would drop what came faster than its file took it.
    QByteArray history;
    for (int i = 0; i < linesBefore - 1; ++i)
        history += kStamp + QByteArray("BLOCKED HTTPS site") + QByteArray::number(i) + ".example\n";
    writeFile(dir.filePath(QStringLiteral("proxy.log")), history);
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));
    logger.log(QStringLiteral("BLOCKED HTTPS last.example"));
    history += kStamp + "BLOCKED HTTPS last.example\n";
    QVERIFY(logger.waitUntilWritten());
    QCOMPARE(readFile(logger.logPath()), history);

    const QByteArray shortage = "Cannot accept connections: Too many open files";
    {
        DescriptorShortage full;
        QVERIFY(full.isFull());
        logger.logFailure(QString::fromUtf8(shortage));
        QVERIFY(logger.waitUntilWritten());
    }
    QCOMPARE(readFile(logger.logPath()), history + kStamp + shortage + '\n');

    logger.log(QStringLiteral("Listening again"));
    QVERIFY(logger.waitUntilWritten());
    const QList<QByteArray> lines = readFile(logger.logPath()).split('\n');
    const qsizetype expected = linesBefore + 3 > ProxyLogger::maxLines ? 500 : linesBefore + 3;
    QCOMPARE(lines.size(), expected);
    QCOMPARE(lines.at(lines.size() - 3), kStamp + shortage);
    QCOMPARE(lines.at(lines.size() - 2), kStamp + "Listening again");
}

void TestProxyLogger::aWriteCutShortLeavesNoPartialLine_data()
{
    QTest::addColumn<QStringList>("cut"); // logged together, while the disk is full
    QTest::addColumn<int>("room"); // bytes the disk still takes
    QTest::addColumn<int>("kept"); // of the lines cut, those that stay whole

    QTest::addRow("the only line") << QStringList {"BLOCKED HTTPS cut.example"} << 20 << 0;
    const QStringList two {"BLOCKED HTTPS whole.example", "BLOCKED HTTPS cut.example"};
    QTest::addRow("the second of two: the first stays")
        << two << int(kStamp.size() + two.first().size() + 1 + 10) << 1;
    QTest::addRow("nothing written at all") << two << 0 << 0;
}

// A disk that fills up in the middle of a write: the line cut short goes,
// so that the next one, once there is room again, is a line of its own.
void TestProxyLogger::aWriteCutShortLeavesNoPartialLine()
{
    QFETCH(QStringList, cut);
    QFETCH(int, room);
    QFETCH(int, kept);

    QTemporaryDir dir;
    auto queue = std::make_shared<SerialQueue>("test.proxylogger");
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")), queue);
    logger.log(QStringLiteral("first"));
    QVERIFY(logger.waitUntilWritten());
    QByteArray expected = kStamp + "first\n";
    QCOMPARE(readFile(logger.logPath()), expected);
    {
        // The lines reach the file in one write.
        std::promise<void> release;
        queue->async([held = release.get_future().share()] { held.wait(); });
        FileSizeLimit full(expected.size() + room);
        QVERIFY(full.isSet());
        for (const QString &message : cut)
            logger.log(message);
        release.set_value();
        QVERIFY(logger.waitUntilWritten());
    }
    for (const QString &message : cut.first(kept))
        expected += kStamp + message.toUtf8() + '\n';
    QCOMPARE(readFile(logger.logPath()), expected);

    logger.log(QStringLiteral("after"));
    QVERIFY(logger.waitUntilWritten());
    QCOMPARE(readFile(logger.logPath()), expected + kStamp + "after\n");
}

// A folder the user made read-only takes no file beside the log, so the cut
// cannot replace it: the log is cut where it is.
void TestProxyLogger::aReadOnlyFolderKeepsTheBound()
{
    if (::geteuid() == 0)
        QSKIP("file permissions do not bind the superuser");
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral(".tessarwind"));
    ProxyLogger logger(folder + QStringLiteral("/proxy.log"));
    QList<QByteArray> lines;
    for (int i = 0; i < ProxyLogger::maxLines - 1; ++i)
        lines.append(kStamp + "BLOCKED HTTPS site" + QByteArray::number(i) + ".example");
    writeFile(logger.logPath(), lines.join('\n') + '\n');
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    const auto writable = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0700); });

    logger.log(QStringLiteral("new"));
    QVERIFY(logger.waitUntilWritten());
    lines.append(kStamp + "new");
    QCOMPARE(readFile(logger.logPath()), lines.mid(lines.size() - 499).join('\n') + '\n');
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {"proxy.log"});

    // It goes on from there, cut again at the limit.
    for (int i = 0; i < ProxyLogger::maxLines; ++i) {
        logger.log(QStringLiteral("later %1").arg(i));
        lines.append(kStamp + "later " + QByteArray::number(i));
        QVERIFY(logger.waitUntilWritten());
    }
    const QByteArray file = readFile(logger.logPath());
    QVERIFY(file.count('\n') < ProxyLogger::maxLines);
    QVERIFY(file.endsWith(lines.mid(lines.size() - 400).join('\n') + '\n'));
}

// A log grown far past its bound (while it could not be cut, or by another
// writer) is cut to its newest lines without being read whole.
void TestProxyLogger::anOvergrownLogIsReadOnlyAtItsEnd()
{
    QTemporaryDir dir;
    QByteArray grown;
    const QByteArray line
        = kStamp + QByteArray("BLOCKED HTTPS overgrown.example ").leftJustified(100, '.') + '\n';
    grown.reserve(40 * 1024 * 1024);
    while (grown.size() < 40 * 1024 * 1024)
        grown += line;
    writeFile(dir.filePath(QStringLiteral("proxy.log")), grown);
    ProxyLogger logger(dir.filePath(QStringLiteral("proxy.log")));

    const qint64 readBefore = bytesRead();
    QVERIFY(readBefore >= 0);
    logger.log(QStringLiteral("new"));
    QVERIFY(logger.waitUntilWritten());
    const qint64 read = bytesRead() - readBefore;
    QVERIFY2(read < 4 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes read").arg(read)));

    QCOMPARE(readFile(logger.logPath()), line.repeated(498) + kStamp + "new\n");
}

QTEST_GUILESS_MAIN(TestProxyLogger)
#include "tst_proxylogger.moc"
