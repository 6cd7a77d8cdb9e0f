#include "platform/UserDefaults.h"
#include "support/StdoutCapture.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestUserDefaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void kinds_data();
    void kinds();
    void survivesReopening();
    void privateFolderAndFile();
    void writesAreAtomic();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void failedWriteKeepsTheOldFile();
    void copyValueKeepsTheKind();
    void standardStoreFollowsTheConfigFolder();
    void severalThreads();

private:
    std::unique_ptr<TempHome> m_home;
    QString path() const { return m_home->filePath(QStringLiteral(".config/tessarwind/defaults.json")); }
};

void TestUserDefaults::init()
{
    m_home = std::make_unique<TempHome>();
}

void TestUserDefaults::cleanup()
{
    UserDefaults::resetStandard();
    m_home.reset();
}

void TestUserDefaults::kinds_data()
{
    QTest::addColumn<QString>("storedAs");
    QTest::addColumn<QString>("readAs");
    QTest::addColumn<bool>("readable");

    const QStringList kinds{"data", "bool", "string"};
    for (const QString &stored : kinds) {
        for (const QString &read : kinds)
            QTest::addRow("%s read as %s", qPrintable(stored), qPrintable(read)) << stored << read << (stored == read);
    }
}

void TestUserDefaults::kinds()
{
    QFETCH(QString, storedAs);
    QFETCH(QString, readAs);
    QFETCH(bool, readable);

    UserDefaults defaults(path());
    const QString key = QStringLiteral("tessarwind.k");
    // Values that could pass for another kind if the store were careless.
    const QByteArray bytes("true\0\x01\xff", 7);
    if (storedAs == "data")
        QVERIFY(defaults.setData(key, bytes));
    else if (storedAs == "bool")
        QVERIFY(defaults.setBool(key, false));
    else
        QVERIFY(defaults.setString(key, QStringLiteral("dHJ1ZQ==")));

    QVERIFY(defaults.contains(key));
    if (readAs == "data") {
        QCOMPARE(defaults.data(key).has_value(), readable);
        if (readable)
            QCOMPARE(*defaults.data(key), bytes);
    } else if (readAs == "bool") {
        QCOMPARE(defaults.boolValue(key).has_value(), readable);
        if (readable)
            QCOMPARE(*defaults.boolValue(key), false);
    } else {
        QCOMPARE(defaults.string(key).has_value(), readable);
        if (readable)
            QCOMPARE(*defaults.string(key), QStringLiteral("dHJ1ZQ=="));
    }
    QVERIFY(!defaults.data(QStringLiteral("tessarwind.never")));
    QVERIFY(!defaults.contains(QStringLiteral("tessarwind.never")));
}

void TestUserDefaults::survivesReopening()
{
    {
        UserDefaults defaults(path());
        QVERIFY(defaults.setData("d", QByteArray("[1,2,3]")));
        QVERIFY(defaults.setData("empty", QByteArray()));
        QVERIFY(defaults.setBool("b", true));
        QVERIFY(defaults.setString("s", QString::fromUtf8("Zoë")));
        QVERIFY(defaults.setString("gone", "x"));
        QVERIFY(defaults.remove("gone"));
        QVERIFY(defaults.remove("never-there"));
    }
    UserDefaults reopened(path());
    QCOMPARE(reopened.data("d"), std::optional<QByteArray>("[1,2,3]"));
    QCOMPARE(reopened.data("empty"), std::optional<QByteArray>(QByteArray()));
    QCOMPARE(reopened.boolValue("b"), std::optional<bool>(true));
    QCOMPARE(reopened.string("s"), std::optional<QString>(QString::fromUtf8("Zoë")));
    QVERIFY(!reopened.contains("gone"));

    // A data value whose text is not base64 reads as nothing.
    writeFile(path(), R"({"d":{"data":"@@not base64@@"},"b":true})");
    UserDefaults edited(path());
    QVERIFY(!edited.data("d"));
    QCOMPARE(edited.boolValue("b"), std::optional<bool>(true));
}

void TestUserDefaults::privateFolderAndFile()
{
    const mode_t oldMask = ::umask(0);
    UserDefaults defaults(path());
    QVERIFY(defaults.setBool("b", true));
    ::umask(oldMask);
    QCOMPARE(modeOf(QFileInfo(path()).absolutePath()), mode_t(0700));
    QCOMPARE(modeOf(path()), mode_t(0600));

    // A file or folder someone opened up is narrowed again on the next write.
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    ::chmod(QFile::encodeName(QFileInfo(path()).absolutePath()).constData(), 0755);
    QVERIFY(defaults.setBool("b", false));
    QCOMPARE(modeOf(QFileInfo(path()).absolutePath()), mode_t(0700));
    QCOMPARE(modeOf(path()), mode_t(0600));
}

void TestUserDefaults::writesAreAtomic()
{
    UserDefaults defaults(path());
    QVERIFY(defaults.setData("big", QByteArray(200'000, 'x')));

    // A reader never sees a half-written file, only one whole document or the next.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            QFile f(path());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            if (!QJsonDocument::fromJson(f.readAll()).isObject())
                ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 60; ++i)
        defaults.setData("big", QByteArray(200'000 + i * 1000, char('a' + i % 26)));
    done = true;
    reader.join();
    QVERIFY(reads > 0);
    QCOMPARE(torn.load(), 0);

    // No temporary files are left beside it.
    const QStringList entries = QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(entries, QStringList{"defaults.json"});
}

void TestUserDefaults::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("cut short") << QByteArray(R"({"tessarwind.stakes":{"data":"W10=")");
    QTest::newRow("not an object") << QByteArray("[1,2]");
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
}

void TestUserDefaults::unreadableFileIsKeptAside()
{
    QFETCH(QByteArray, contents);

    writeFile(path(), contents);
    StdoutCapture out;
    UserDefaults defaults(path());
    QVERIFY(!defaults.contains("tessarwind.stakes"));
    QVERIFY(defaults.setBool("tessarwind.isAuthenticated", true));

    const QDir folder(QFileInfo(path()).absolutePath());
    const QStringList aside = folder.entryList({"defaults.json.unreadable-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(folder.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), contents);
    const QStringList lines = out.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(aside.first()), qPrintable(lines.first()));

    // A second unreadable file does not replace the first one kept aside.
    writeFile(path(), contents);
    UserDefaults again(path());
    QCOMPARE(folder.entryList({"defaults.json.unreadable-*"}, QDir::Files).size(), 2);
}

void TestUserDefaults::failedWriteKeepsTheOldFile()
{
    if (::geteuid() == 0)
        QSKIP("file permissions do not bind the superuser");
    UserDefaults defaults(path());
    QVERIFY(defaults.setString("s", "old"));
    const QString folder = QFileInfo(path()).absolutePath();
    ::chmod(QFile::encodeName(folder).constData(), 0500);
    const bool saved = defaults.setString("s", "new");
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QVERIFY(!saved);
    QCOMPARE(UserDefaults(path()).string("s"), std::optional<QString>("old"));
}

void TestUserDefaults::copyValueKeepsTheKind()
{
    UserDefaults defaults(path());
    QVERIFY(defaults.setString("a", "text"));
    QVERIFY(defaults.copyValue("a", "b"));
    QCOMPARE(defaults.string("b"), std::optional<QString>("text"));
    QVERIFY(!defaults.data("b"));
    QVERIFY(!defaults.copyValue("missing", "c"));
    QVERIFY(!defaults.contains("c"));
}

void TestUserDefaults::standardStoreFollowsTheConfigFolder()
{
    QCOMPARE(UserDefaults::standardFilePath(), path());
    QVERIFY(UserDefaults::standard().setBool("tessarwind.isAuthenticated", true));
    QVERIFY(QFile::exists(path()));
    UserDefaults::resetStandard();
    QCOMPARE(UserDefaults::standard().boolValue("tessarwind.isAuthenticated"), std::optional<bool>(true));
}

void TestUserDefaults::severalThreads()
{
    UserDefaults defaults(path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&defaults, t] {
            for (int i = 0; i < 25; ++i) {
                const QString key = QStringLiteral("t%1.k%2").arg(t).arg(i);
                defaults.setString(key, key);
                defaults.setData(QStringLiteral("shared"), key.toUtf8());
                (void)defaults.string(key);
                (void)defaults.data(QStringLiteral("shared"));
            }
        });
    }
    for (auto &t : threads)
        t.join();
    UserDefaults reopened(path());
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i) {
            const QString key = QStringLiteral("t%1.k%2").arg(t).arg(i);
            QCOMPARE(reopened.string(key), std::optional<QString>(key));
        }
    }
    QVERIFY(reopened.data("shared").has_value());
}

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
