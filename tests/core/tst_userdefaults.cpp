/*
 * Exercises UserDefaults, a key-value store kept in a file under the home's config folder. Every
 * test slot gets a fresh temporary home from init, and cleanup resets the shared standard store
 * and then drops that home. The tests check that values keep their kind (data, bool or string),
 * survive reopening, and are imported once from a JSON file beside the store. They also check that
 * unreadable input is moved aside under an .unreadable- suffix and reported in one stdout line.
 * Later slots cover file modes, symlinks, failed writes and writers in several processes and
 * threads, and use test hooks to show that reads and writes are not held up by another write, read
 * or disk sync in progress.
 */
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "support/ChildProcesses.h"
#include "support/StdoutCapture.h"
#include "support/TempHome.h"
#include "support/TestDefaults.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// Returns only the permission bits of path, including the setuid, setgid and sticky bits, or 0
// when stat fails, so a missing file matches none of the modes the tests expect.
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates every missing parent folder first, so a legacy JSON file can be written before any
    // store has made its folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY inside this helper only returns from the helper; the failure is still recorded
    // against the running test.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Each private slot is one QTest case; a slot ending in _data supplies the rows for the slot of
// the same name without that suffix.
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
    void processesKeepEachOthersWrites();
    void importsTheJsonFileOfEarlierVersions();
    void unreadableImportedValuesAreKeptAside_data();
    void unreadableImportedValuesAreKeptAside();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void damagedPageIsKeptAside();
    void failedWriteKeepsTheOldValue();
    void symlinkedStoreWritesThroughToItsTarget();
    void copyValueKeepsTheKind();
    void standardStoreFollowsTheConfigFolder();
    void severalThreads();
    void readsDoNotWaitForAWriteInProgress();
    void aFailedReadIsNoMissingValue();
    void threadsReadAtOnce();
    void writesDoNotWaitForTheDiskSync();

private:
    // Replaced for every test, so each test starts with an empty config folder; path and
    // legacyPath resolve inside it and are valid only between init and cleanup.
    std::unique_ptr<TempHome> m_home;
    QString path() const { return m_home->filePath(QStringLiteral(".config/tessarwind/defaults.sqlite")); }
    // The JSON file of earlier versions, in the same folder as the store, which is where opening
    // the store looks for it to import.
    QString legacyPath() const
    {
        return m_home->filePath(QStringLiteral(".config/tessarwind/defaults.json"));
    }
};

void TestUserDefaults::init()
{
    m_home = std::make_unique<TempHome>();
}

void TestUserDefaults::cleanup()
{
    // Reset before the home goes, so the next standard() call builds a new store rather than
    // reusing this test's instance.
    TestDefaults::reset();
    m_home.reset();
}

// Builds the full 3 by 3 cross of stored kind and read kind, giving nine rows. Only the three rows
// where both kinds match expect a value; "bool read as string", for example, expects string() to
// give nothing.
void TestUserDefaults::kinds_data()
{
    QTest::addColumn<QString>("storedAs");
    QTest::addColumn<QString>("readAs");
    QTest::addColumn<bool>("readable");

    const QStringList kinds {"data", "bool", "string"};
    for (const QString &stored : kinds) {
        for (const QString &read : kinds)
            QTest::addRow("%s read as %s", qPrintable(stored), qPrintable(read))
                << stored << read << (stored == read);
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
    // The bytes carry an embedded NUL, kept by the explicit length 7, so a store that treated data
    // as C text would shorten them.
    if (storedAs == "data")
        QVERIFY(defaults.setData(key, bytes));
    else if (storedAs == "bool")
        QVERIFY(defaults.setBool(key, false));
    else
        QVERIFY(defaults.setString(key, QStringLiteral("dHJ1ZQ==")));

    // contains is true whatever the value's kind, even in rows where the typed read below comes
    // back empty.
    QVERIFY(defaults.contains(key));
    if (readAs == "data") {
        // A typed read of another kind gives an empty optional rather than a converted value.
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
    // A key never written is neither readable as data nor contained.
    QVERIFY(!defaults.data(QStringLiteral("tessarwind.never")));
    QVERIFY(!defaults.contains(QStringLiteral("tessarwind.never")));
}

void TestUserDefaults::survivesReopening()
{
    {
        // The inner scope destroys this store before the reopen, so the reopened store sees only
        // what reached the file.
        UserDefaults defaults(path());
        QVERIFY(defaults.setData("d", QByteArray("[1,2,3]")));
        // An empty byte array is stored as a present but empty value, distinct from an absent one,
        // as the reopened read checks.
        QVERIFY(defaults.setData("empty", QByteArray()));
        QVERIFY(defaults.setBool("b", true));
        QVERIFY(defaults.setString("s", QString::fromUtf8("Zoë")));
        QVERIFY(defaults.setString("gone", "x"));
        QVERIFY(defaults.remove("gone"));
        // Removing a key that never existed still reports success.
        QVERIFY(defaults.remove("never-there"));
    }
    UserDefaults reopened(path());
    QCOMPARE(reopened.data("d"), std::optional<QByteArray>("[1,2,3]"));
    QCOMPARE(reopened.data("empty"), std::optional<QByteArray>(QByteArray()));
    QCOMPARE(reopened.boolValue("b"), std::optional<bool>(true));
    QCOMPARE(reopened.string("s"), std::optional<QString>(QString::fromUtf8("Zoë")));
    QVERIFY(!reopened.contains("gone"));

    // A data value whose text is not base64 reads as nothing.
    for (const QString &file : {path(), path() + "-wal", path() + "-shm"})
        QFile::remove(file);
    // With the store and its -wal and -shm files deleted, the next open imports this legacy file.
    // There, data is an object holding base64 text and a bool is plain JSON.
    writeFile(legacyPath(), R"({"d":{"data":"@@not base64@@"},"b":true})");
    UserDefaults edited(path());
    // Only the bad entry is lost; the bool beside it still imports.
    QVERIFY(!edited.data("d"));
    QCOMPARE(edited.boolValue("b"), std::optional<bool>(true));
}

void TestUserDefaults::privateFolderAndFile()
{
    // With umask 0, new files would come out wide open, so the 0700 and 0600 checks prove that the
    // store sets the modes itself.
    const mode_t oldMask = ::umask(0);
    {
        UserDefaults defaults(path());
        QVERIFY(defaults.setBool("b", true));
        ::umask(oldMask);
        QCOMPARE(modeOf(QFileInfo(path()).absolutePath()), mode_t(0700));
        // The -wal and -shm files exist while the store is open after a write, and each must be
        // 0600 like the store itself.
        for (const QString &file : {path(), path() + "-wal", path() + "-shm"})
            QCOMPARE(modeOf(file), mode_t(0600));
    }

    // A file or folder someone opened up is narrowed again when the store opens.
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    ::chmod(QFile::encodeName(QFileInfo(path()).absolutePath()).constData(), 0755);
    // Reopening and writing must narrow the widened folder and file back to 0700 and 0600.
    UserDefaults reopened(path());
    QVERIFY(reopened.setBool("b", false));
    QCOMPARE(modeOf(QFileInfo(path()).absolutePath()), mode_t(0700));
    QCOMPARE(modeOf(path()), mode_t(0600));
}

void TestUserDefaults::processesKeepEachOthersWrites()
{
    // Each process writes keys of its own and counts in one shared key with
    // a read-change-write; none may lose what the other wrote.
    constexpr int kWrites = 200;
    // Written by a temporary store before the children start; it must survive all their writes.
    UserDefaults(path()).setString("before", "kept");
    // The lambda gets the child's index and uses it in its key names, so the two sets of keys
    // never overlap.
    const bool done = runInChildProcesses(2, [this](int child) {
        UserDefaults defaults(path());
        for (int i = 0; i < kWrites; ++i) {
            if (!defaults.setBool(QStringLiteral("p%1.k%2").arg(child).arg(i), true))
                return false;
            // Reads and rewrites count in one step. If the two processes' steps could interleave,
            // an increment would be lost and the final count would fall short.
            const bool counted = defaults.transact([](UserDefaults::Transaction &tx) {
                const auto count = tx.value("count");
                // An absent count starts from text 0; the value is taken as a QString because
                // count is only ever set as a string.
                const QString text = count ? std::get<QString>(*count) : QStringLiteral("0");
                tx.set("count", QString::number(text.toInt() + 1));
                return true;
            });
            if (!counted)
                return false;
        }
        return true;
    });
    QVERIFY(done);
    UserDefaults defaults(path());
    for (int child = 0; child < 2; ++child) {
        for (int i = 0; i < kWrites; ++i)
            QVERIFY(defaults.boolValue(QStringLiteral("p%1.k%2").arg(child).arg(i)).value_or(false));
    }
    // 200 increments in each of two children give 400.
    QCOMPARE(defaults.string("count"), std::optional<QString>(QString::number(2 * kWrites)));
    QCOMPARE(defaults.string("before"), std::optional<QString>("kept"));
}

void TestUserDefaults::importsTheJsonFileOfEarlierVersions()
{
    // Data is an object with base64 text, bool and string are plain JSON, one data text is empty,
    // and the number under odd fits none of these forms.
    writeFile(legacyPath(),
        R"({"tessarwind.stakes":{"data":"W10="},"tessarwind.isAuthenticated":true,)"
        R"("tessarwind.userId":"U1","supabase.auth.session":{"data":""},"odd":12})");
    {
        UserDefaults defaults(path());
        QCOMPARE(defaults.data("tessarwind.stakes"), std::optional<QByteArray>("[]"));
        QCOMPARE(defaults.boolValue("tessarwind.isAuthenticated"), std::optional<bool>(true));
        QCOMPARE(defaults.string("tessarwind.userId"), std::optional<QString>("U1"));
        QCOMPARE(defaults.data("supabase.auth.session"), std::optional<QByteArray>(QByteArray()));
        // A plain number is not imported under its own key.
        QVERIFY(!defaults.contains("odd"));
        // Written after the import, so the check below can tell whether a second import overwrote
        // it.
        QVERIFY(defaults.setString("tessarwind.userId", "U2"));
    }
    // A finished import renames the legacy file with the .imported suffix.
    QVERIFY(!QFile::exists(legacyPath()));
    QVERIFY(QFile::exists(legacyPath() + ".imported"));

    // Imported once: a later open keeps what was written since.
    QVERIFY(QFile::copy(legacyPath() + ".imported", legacyPath()));
    QCOMPARE(UserDefaults(path()).string("tessarwind.userId"), std::optional<QString>("U2"));
}

void TestUserDefaults::unreadableImportedValuesAreKeptAside_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("value"); // its JSON text in the earlier file
    // Each row is one legacy entry the store cannot read, given as its raw JSON text in the file.
    QTest::addRow("data that is no base64") << "tessarwind.stakes" << QByteArray(R"({"data":"W1*!0="})");
    QTest::addRow("a number") << "tessarwind.activeSessions" << QByteArray("3");
    QTest::addRow("an object of another form")
        << "tessarwind.userProfile" << QByteArray(R"({"base64":"W10="})");
}

void TestUserDefaults::unreadableImportedValuesAreKeptAside()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, value);

    // A fixed clock makes the aside key predictable: the key gains .unreadable- and that UTC time,
    // written as date, T, time and Z.
    Clock::setNow(QDateTime(QDate(2026, 3, 2), QTime(10, 4, 5), Qt::UTC));
    // Builds the legacy file from a readable userId plus the row's key and raw value.
    writeFile(legacyPath(), R"({"tessarwind.userId":"U1",")" + key.toUtf8() + "\":" + value + "}");
    StdoutCapture out;
    std::optional<QByteArray> kept;
    {
        UserDefaults defaults(path());
        QCOMPARE(defaults.string("tessarwind.userId"), std::optional<QString>("U1"));
        // The unreadable entry is not imported under its own key; its raw JSON bytes are kept as a
        // data value under the suffixed key.
        QVERIFY(!defaults.contains(key));
        kept = defaults.data(key + ".unreadable-20260302T100405Z");
    }
    // Reset before the checks, because a failing QCOMPARE returns and would leave the fixed clock
    // for later tests.
    Clock::reset();
    QCOMPARE(kept, std::optional<QByteArray>(value));
    const QStringList lines = out.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(key + ".unreadable-20260302T100405Z"), qPrintable(lines.first()));
    // One bad entry does not stop the file from being marked imported.
    QVERIFY(QFile::exists(legacyPath() + ".imported"));
}

void TestUserDefaults::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<bool>("legacy"); // the JSON file of earlier versions, or the store
    QTest::addColumn<QByteArray>("contents");
    // Rows cover both the legacy JSON file and the store file itself, each one cut short, not an
    // object, or binary.
    for (const bool legacy : {false, true}) {
        const char *which = legacy ? "earlier file" : "store";
        QTest::addRow("%s cut short", which)
            << legacy << QByteArray(R"({"tessarwind.stakes":{"data":"W10=")");
        QTest::addRow("%s not an object", which) << legacy << QByteArray("[1,2]");
        QTest::addRow("%s binary", which) << legacy << QByteArray("\x00\xff\xfe", 3);
    }
}

void TestUserDefaults::unreadableFileIsKeptAside()
{
    QFETCH(bool, legacy);
    QFETCH(QByteArray, contents);

    // Only this file is damaged. The store is always opened at path(), and that open imports the
    // legacy file beside it.
    const QString file = legacy ? legacyPath() : path();
    const QString name = QFileInfo(file).fileName();
    writeFile(file, contents);
    StdoutCapture out;
    {
        // Opening must still give a working empty store: nothing is read from the damaged file,
        // and new writes succeed.
        UserDefaults defaults(path());
        QVERIFY(!defaults.contains("tessarwind.stakes"));
        QVERIFY(defaults.setBool("tessarwind.isAuthenticated", true));
    }

    const QDir folder(QFileInfo(path()).absolutePath());
    // The damaged file is moved aside under its own name plus .unreadable- and a suffix; there
    // must be exactly one such file, holding the same bytes, and one stdout line naming it.
    const QStringList aside = folder.entryList({name + ".unreadable-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(folder.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), contents);
    const QStringList lines = out.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(aside.first()), qPrintable(lines.first()));
    QCOMPARE(UserDefaults(path()).boolValue("tessarwind.isAuthenticated"), std::optional<bool>(true));

    // A second unreadable file does not replace the first one kept aside.
    if (!legacy) {
        // Only for the store: a second bad store must get a distinct aside name rather than
        // replace the first, which leaves two files.
        writeFile(file, contents);
        UserDefaults again(path());
        QCOMPARE(folder.entryList({name + ".unreadable-*"}, QDir::Files).size(), 2);
    }
}

void TestUserDefaults::damagedPageIsKeptAside()
{
    {
        UserDefaults defaults(path());
        // 64 values of 2000 bytes make roughly 128 KB, many pages, so the zeroed middle page holds
        // data rather than the header.
        for (int i = 0; i < 64; ++i)
            QVERIFY(defaults.setData(QStringLiteral("key %1").arg(i), QByteArray(2000, char('a' + i % 26))));
    }
    // One page in the middle of the file zeroed, the first one (the header)
    // left as it was.
    QFile file(path());
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The page size this test assumes for the store file.
    const qint64 pageSize = 4096;
    const qint64 pages = file.size() / pageSize;
    QVERIFY(pages > 8);
    // Dividing before multiplying lands on a page boundary; for example, 40 pages give an offset
    // of 20 * 4096.
    QVERIFY(file.seek(pages / 2 * pageSize));
    QCOMPARE(file.write(QByteArray(pageSize, '\0')), pageSize);
    file.close();
    // Snapshot of the damaged bytes, used to check that the aside copy is the file exactly as it
    // was before the store opened it.
    const QByteArray damaged = [this] {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    StdoutCapture out;
    {
        UserDefaults defaults(path());
        // A fresh store that keeps what is written from now on.
        QVERIFY(!defaults.contains("key 0"));
        QVERIFY(defaults.setData("tessarwind.sessionHistory", "[]"));
    }
    QCOMPARE(UserDefaults(path()).data("tessarwind.sessionHistory"), std::optional<QByteArray>("[]"));

    const QDir folder(QFileInfo(path()).absolutePath());
    // The aside file takes the store's file name, defaults.sqlite, plus the .unreadable- suffix.
    const QStringList aside = folder.entryList({"defaults.sqlite.unreadable-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(folder.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), damaged);
    const QStringList lines = out.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(aside.first()), qPrintable(lines.first()));
}

void TestUserDefaults::failedWriteKeepsTheOldValue()
{
    // The superuser ignores mode bits, so the read-only setup would not make the write fail.
    if (::geteuid() == 0)
        QSKIP("file permissions do not bind the superuser");
    UserDefaults(path()).setString("s", "old");
    // The user made the store read-only; the store must not undo that.
    const QString folder = QFileInfo(path()).absolutePath();
    ::chmod(QFile::encodeName(path()).constData(), 0400);
    ::chmod(QFile::encodeName(folder).constData(), 0500);
    // Starts as true, so the check below proves that setString actually returned false.
    bool saved = true;
    std::optional<QString> read;
    {
        UserDefaults defaults(path());
        saved = defaults.setString("s", "new");
        read = defaults.string("s");
    }
    // The modes are read before the chmods below restore them, so the restore cannot hide a store
    // that widened them. Restoring comes before any check because a failing check returns, which
    // would leave a folder whose files cannot be removed.
    const mode_t folderMode = modeOf(folder);
    const mode_t fileMode = modeOf(path());
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    ::chmod(QFile::encodeName(path()).constData(), 0600);
    QVERIFY(!saved);
    QCOMPARE(folderMode, mode_t(0500));
    QCOMPARE(fileMode, mode_t(0400));
    // The failed write leaves the old value in place, both in the same store and after a reopen.
    QCOMPARE(read, std::optional<QString>("old"));
    QCOMPARE(UserDefaults(path()).string("s"), std::optional<QString>("old"));
}

void TestUserDefaults::symlinkedStoreWritesThroughToItsTarget()
{
    // The store is a link into another folder: that folder holds the data
    // and the store's log beside it; the link stays a link.
    const QString target = m_home->filePath("synced/tessarwind.sqlite");
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
    // Makes path() a symbolic link to a target that does not exist yet.
    QVERIFY(QFile::link(target, path()));
    {
        UserDefaults defaults(path());
        QVERIFY(defaults.setString("s", "through"));
        // The -wal file is created next to the link's target, not next to the link.
        QVERIFY(QFile::exists(target + "-wal"));
        QVERIFY(!QFile::exists(path() + "-wal"));
    }
    // Writing must not have replaced the link with a regular file.
    QVERIFY(QFileInfo(path()).isSymLink());
    QCOMPARE(UserDefaults(target).string("s"), std::optional<QString>("through"));
}

void TestUserDefaults::copyValueKeepsTheKind()
{
    UserDefaults defaults(path());
    QVERIFY(defaults.setString("a", "text"));
    // The copy keeps the string kind, so reading b as data gives nothing.
    QVERIFY(defaults.copyValue("a", "b"));
    QCOMPARE(defaults.string("b"), std::optional<QString>("text"));
    QVERIFY(!defaults.data("b"));
    // Copying a missing key fails and creates nothing.
    QVERIFY(!defaults.copyValue("missing", "c"));
    QVERIFY(!defaults.contains("c"));
}

void TestUserDefaults::standardStoreFollowsTheConfigFolder()
{
    // The standard path follows the home's config folder, so inside the temporary home it equals
    // path().
    QCOMPARE(UserDefaults::standardFilePath(), path());
    QVERIFY(TestDefaults::standard().setBool("tessarwind.isAuthenticated", true));
    QVERIFY(QFile::exists(path()));
    // After the reset, standard() must read the value back from the file rather than from the
    // dropped instance.
    TestDefaults::reset();
    QCOMPARE(TestDefaults::standard().boolValue("tessarwind.isAuthenticated"), std::optional<bool>(true));
}

void TestUserDefaults::severalThreads()
{
    UserDefaults defaults(path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads share one store instance. Each writes 25 keys of its own, which must all
        // survive, and overwrites shared, which ends with whichever write came last.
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

void TestUserDefaults::readsDoNotWaitForAWriteInProgress()
{
    UserDefaults defaults(path());
    QVERIFY(defaults.setString("name", "before"));
    // Gives the list one element before the held step, so a read taken during that step should
    // still count 1.
    QVERIFY(defaults.transact([](UserDefaults::Transaction &tx) {
        tx.append("list", "a", "first");
        return true;
    }));
    // Must be unchanged while the step is open and different once it has committed.
    const UserDefaults::Revision before = defaults.revision("name");

    // A step held open by another thread until the reads are done (or,
    // should they wait for it, until a long limit lets them go on).
    std::promise<void> opened;
    std::promise<void> readsDone;
    std::future<void> released = readsDone.get_future();
    bool stepTimedOut = false;
    std::thread writer([&] {
        defaults.transact([&](UserDefaults::Transaction &tx) {
            tx.set("name", QStringLiteral("during"));
            tx.append("list", "b", "second");
            opened.set_value();
            // The step stays open inside transact until readsDone is set; a timeout after 30
            // seconds means the main thread's reads were blocked behind the step.
            stepTimedOut = released.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
            return true;
        });
    });
    // Waits until the step has made its changes but not committed them.
    opened.get_future().wait();

    // What was committed before the step, read while it is open.
    const std::optional<QString> name = defaults.string("name");
    const bool contains = defaults.contains("name");
    const qsizetype elements = defaults.elements("list").size();
    const UserDefaults::Revision during = defaults.revision("name");
    // Set only after all four reads, so each of them ran while the step was open.
    readsDone.set_value();
    writer.join();
    QVERIFY2(!stepTimedOut, "the reads waited for the write in progress");
    QCOMPARE(name, std::optional<QString>("before"));
    QVERIFY(contains);
    // Still one element: the uncommitted append is not visible.
    QCOMPARE(elements, 1);
    QCOMPARE(during, before);

    // And what it wrote, once it is in.
    QCOMPARE(defaults.string("name"), std::optional<QString>("during"));
    QCOMPARE(defaults.elements("list").size(), 2);
    QVERIFY(defaults.revision("name") != before);
}

void TestUserDefaults::aFailedReadIsNoMissingValue()
{
    UserDefaults defaults(path());
    QVERIFY(defaults.setString("name", "stored"));
    QVERIFY(defaults.transact([](UserDefaults::Transaction &tx) {
        tx.append("list", "a", "first");
        return true;
    }));
    // A missing key is a successful read with no value, distinct from a failed read.
    const UserDefaults::ValueRead missing = defaults.readValue("never");
    QVERIFY(!missing.failed);
    QVERIFY(!missing.value);
    QVERIFY(!defaults.readElements("never").failed);

    // Every read statement fails from now on, as on a failing disk.
    defaults.setTestHooks({[] { return false; }, {}, {}});
    StdoutCapture out;
    const UserDefaults::ValueRead value = defaults.readValue("name");
    QVERIFY(value.failed);
    QVERIFY(!value.value);
    const UserDefaults::ElementsRead list = defaults.readElements("list");
    QVERIFY(list.failed);
    QVERIFY(list.elements.isEmpty());
    // A step that decides on what it could not read writes nothing.
    const bool kept = defaults.transact([](UserDefaults::Transaction &tx) {
        if (!tx.value("name"))
            tx.set("name", QStringLiteral("made from nothing"));
        if (tx.elements("list").isEmpty())
            tx.append("list", "b", "made from nothing");
        return true;
    });
    QVERIFY(!kept);
    // The read failure is reported on stdout.
    QVERIFY(!out.lines().isEmpty());
    defaults.setTestHooks({});
    QCOMPARE(defaults.string("name"), std::optional<QString>("stored"));
    // The list still holds only the element appended before the failure.
    QCOMPARE(defaults.elements("list"), (QList<UserDefaults::Element> {{1, "a", "first"}}));

    // A store that could not be opened at all (its folder is a file) is
    // not read as empty either.
    writeFile(m_home->filePath("blocked"), "a file");
    UserDefaults unopened(m_home->filePath("blocked/defaults.sqlite"));
    QVERIFY(unopened.readValue("name").failed);
    QVERIFY(unopened.readElements("list").failed);
}

void TestUserDefaults::threadsReadAtOnce()
{
    UserDefaults defaults(path());
    QVERIFY(defaults.setString("name", "stored"));
    QVERIFY(defaults.transact([](UserDefaults::Transaction &tx) {
        tx.append("list", "a", "first");
        return true;
    }));

    // One thread's read held open, its connection in hand, until the other
    // thread's reads are done (or, should they wait for it, a long limit).
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::promise<void> holding;
    std::promise<void> readsDone;
    std::future<void> released = readsDone.get_future();
    std::atomic<bool> held {false};
    bool holdTimedOut = false;
    std::thread::id holder;
    UserDefaults::TestHooks hooks;
    // Holds only the first read on the reader thread: the exchange makes the hold happen once, and
    // the thread id check leaves the main thread's reads unblocked.
    hooks.reading = [&] {
        if (std::this_thread::get_id() == holder && !held.exchange(true)) {
            holding.set_value();
            holdTimedOut = released.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
        }
        return true;
    };
    defaults.setTestHooks(hooks);
    std::optional<QString> heldRead;
    std::thread reader([&] {
        started.wait();
        heldRead = defaults.string("name");
    });
    // Set before go is released, so the reader's hook sees its own id once started.wait returns.
    holder = reader.get_id();
    go.set_value();
    // Waits until the reader is inside its read with its connection in hand.
    holding.get_future().wait();

    // These reads must go ahead while the other thread's read is held.
    const std::optional<QString> name = defaults.string("name");
    const qsizetype elements = defaults.elements("list").size();
    readsDone.set_value();
    reader.join();
    defaults.setTestHooks({});
    QVERIFY2(!holdTimedOut, "a read waited for another thread's read");
    QCOMPARE(name, std::optional<QString>("stored"));
    QCOMPARE(elements, 1);
    QCOMPARE(heldRead, std::optional<QString>("stored"));
}

void TestUserDefaults::writesDoNotWaitForTheDiskSync()
{
    UserDefaults defaults(path());
    // The store's first sync of the disk held (as a busy disk would hold
    // it) until this thread's writes are done, or a long limit.
    std::promise<void> syncing;
    std::future<void> syncStarted = syncing.get_future();
    std::promise<void> writesDone;
    std::future<void> released = writesDone.get_future();
    std::atomic<bool> first {true};
    std::atomic<bool> syncTimedOut {false};
    std::atomic<bool> onDisk {false};
    UserDefaults::TestHooks hooks;
    // Holds only the first sync, which runs on the store's own thread; a write that waited for it
    // would stall until the 30-second limit.
    hooks.syncing = [&] {
        if (first.exchange(false)) {
            syncing.set_value();
            syncTimedOut = released.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
        }
    };
    defaults.setTestHooks(hooks);
    // This write starts the first sync, and setString must return while that sync is held.
    QVERIFY(defaults.setString("first", "written"));
    QVERIFY2(syncStarted.wait_for(std::chrono::seconds(30)) == std::future_status::ready,
        "no sync on a thread of the store's own");

    // Writes end, and read back at once, while the disk's sync is under way;
    // one that must be on disk at once syncs by itself.
    QVERIFY(defaults.setString("second", "written"));
    QVERIFY(defaults.transact([](UserDefaults::Transaction &tx) {
        tx.append("list", "a", "element");
        return true;
    }));
    // OnDisk::Now requires this step to be on disk at once, so it syncs by itself rather than
    // waiting behind the held sync.
    QVERIFY(defaults.transact(
        [](UserDefaults::Transaction &tx) {
            tx.set("owed", true);
            return true;
        },
        UserDefaults::OnDisk::Now));
    QCOMPARE(defaults.string("second"), std::optional<QString>("written"));
    QCOMPARE(defaults.elements("list").size(), 1);
    QCOMPARE(defaults.boolValue("owed"), std::optional<bool>(true));
    // The callback must not run while the first sync is held; onDisk is read before the release to
    // check this.
    defaults.whenOnDisk([&] { onDisk = true; });
    const bool onDiskWhileHeld = onDisk;
    writesDone.set_value();
    // Polls while spinning the event loop for up to 30000 ms, so a callback delivered after the
    // release still counts.
    QTRY_VERIFY_WITH_TIMEOUT(onDisk, 30000);
    QVERIFY(!onDiskWhileHeld);
    QVERIFY2(!syncTimedOut, "the writes waited for the disk's sync");
    defaults.setTestHooks({});
}

// Supplies a main that runs the tests without a GUI; the moc include provides the Q_OBJECT code
// for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
