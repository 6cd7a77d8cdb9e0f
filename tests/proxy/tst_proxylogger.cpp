#include "blocking/ProxyLogger.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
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
    const QString captured = dir.filePath(QStringLiteral("stdout"));

    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(QFile::encodeName(captured).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(saved >= 0 && file >= 0);
    ::dup2(file, STDOUT_FILENO);
    logger.log(QStringLiteral("BLOCKED HTTPS example.com"));
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);

    QCOMPARE(readFile(captured), QByteArray("TessarwindProxy: BLOCKED HTTPS example.com\n"));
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

QTEST_GUILESS_MAIN(TestProxyLogger)
#include "tst_proxylogger.moc"
