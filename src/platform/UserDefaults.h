#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QSet>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A typed key-value store for the user's data: an SQLite database under the
// user's config folder ($XDG_CONFIG_HOME/tessarwind/defaults.sqlite; folder
// 0700, file 0600) with one row per key, so a write of one key never touches
// another. Each write is a transaction of its own, in the write-ahead log
// when it returns: every reader (of any process) sees it at once, and the
// program ending or being killed loses nothing. The disk's sync, which can
// take a second beside a busy writer, is not waited for: the store's own
// thread syncs the log after the writes (and empties it into the file), so
// only what the system itself loses (a power cut) can lose the last writes.
// A write made with OnDisk::Now is synced before it returns (and with it
// every earlier write); whenOnDisk() says when the writes so far are. Several processes may share one store:
// nothing is cached, every read sees the latest value any of them wrote, and transact() runs a
// read-change-write that no other writer can come between. A value read as
// another kind than it was stored reads as nothing. Safe to use from several
// threads.
//
// Reads (and revision()) go through connections of their own and see the
// last committed state: they never wait for a write or a transact() step in
// progress, however long it runs, so the main thread reads while a worker
// writes. Each read in progress has a reader connection to itself, so two
// threads read at once and neither waits for the other's read (the main
// thread's for the history's worker's). Writes wait for each other; keep
// transact() steps short.
//
// A read that fails (a statement that fails or finds the store busy beyond
// the limit, a reader that could not open) is not a missing value: the
// plain reads answer nothing then, with a console line, and readValue() and
// readElements() say it failed. Within transact() a failed read fails the
// step: none of its writes is kept, so nothing is written on a decision made
// from it.
//
// Beside the keys it holds lists whose elements are rows of their own, so
// that one element is added or changed without the others being read or
// written: each element keeps its place in its list and a lookup text (the
// writer's, say an id) by which it is found without reading the others. A
// list and a key may share a name; they are apart.
//
// On first open the JSON file of earlier versions beside it (defaults.json,
// one object of key to value) is imported and renamed "<name>.imported"; a
// value in it that cannot be read is kept aside (Transaction::keepAside, its
// JSON text as data) with a console line.
// A file that exists but cannot be read (the store or that JSON file, or a
// store with a damaged page) is moved aside (next to it, with ".unreadable-<UTC time>" appended) before the
// store starts empty, so no later write can destroy it; one console line
// says where it went.
class UserDefaults final
{
public:
    // A stored value of one of the three kinds.
    using Value = std::variant<QByteArray, bool, QString>;

    // One element of a list: its place (elements come in the order of
    // their places), its lookup text and its data.
    struct Element
    {
        qint64 position = 0;
        QString lookup;
        QByteArray value;

        bool operator==(const Element &) const = default;
    };

    // The reads and writes of one transact() step.
    class Transaction final
    {
    public:
        std::optional<Value> value(const QString &key) const;
        bool contains(const QString &key) const { return value(key).has_value(); }
        void set(const QString &key, const Value &value);
        void remove(const QString &key);
        // Stores value under "<key>.unreadable-<UTC time yyyyMMddTHHmmssZ>"
        // ("-2", "-3"... when that key is taken) and returns that key: a
        // value that cannot be read is kept there for the user, never lost.
        QString keepAside(const QString &key, const Value &value);

        // The list's elements, in order.
        QList<Element> elements(const QString &list) const;
        // Those whose lookup text is lookup, in order.
        QList<Element> elementsWithLookup(const QString &list, const QString &lookup) const;
        // The element at position, when there is one.
        std::optional<Element> element(const QString &list, qint64 position) const;
        // Adds an element after the last; returns its place.
        qint64 append(const QString &list, const QString &lookup, const QByteArray &value);
        void replace(const QString &list, const Element &element);
        void removeElement(const QString &list, qint64 position);
        void clear(const QString &list);

    private:
        friend class UserDefaults;
        explicit Transaction(UserDefaults &store)
            : m_store(store)
        { }
        UserDefaults &m_store;
        // A failed read fails the step too.
        mutable bool m_ok = true;
    };

    // Where the current user's store is kept.
    static QString standardFilePath();

    explicit UserDefaults(QString filePath);
    ~UserDefaults();

    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    std::optional<QByteArray> data(const QString &key) const;
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    // The value under key, whatever its kind.
    std::optional<Value> value(const QString &key) const;
    // Whether the key holds a value of any kind.
    bool contains(const QString &key) const;
    // The list's elements, in order, read at once.
    QList<Element> elements(const QString &list) const;

    // What a read found, and whether it failed: then nothing is known of the
    // value (or the list), which is neither missing nor empty.
    struct ValueRead
    {
        std::optional<Value> value;
        bool failed = false;
    };
    struct ElementsRead
    {
        QList<Element> elements;
        bool failed = false;
    };
    ValueRead readValue(const QString &key) const;
    ElementsRead readElements(const QString &list) const;

    // Differs from an earlier one whenever the value under key may have
    // changed since: a write of the key (or of the list of that name)
    // through this store, once it ended, or any write to the file by
    // another process (seen at the first ask while this store is not
    // writing: it never waits for a write). Cheap enough to ask every
    // second, so a reader that asks it first and reads next can keep what it
    // decoded until it changes.
    struct Revision
    {
        quint64 ownWrites = 0;
        qint64 otherConnections = 0;

        bool operator==(const Revision &) const = default;
    };
    Revision revision(const QString &key) const;

    // Each write returns whether it reached the disk; when it did not, the
    // key keeps its old value.
    bool setData(const QString &key, const QByteArray &value);
    bool setBool(const QString &key, bool value);
    bool setString(const QString &key, const QString &value);
    bool remove(const QString &key);
    // Copies the value under from, whatever its kind, to the key to.
    // Returns false when from holds nothing or the write failed.
    bool copyValue(const QString &from, const QString &to);

    // Runs step as one transaction: what it reads is what no other writer
    // (thread or process) changes before its writes land. The writes are kept
    // when step returns true and they all succeed; otherwise none is. Returns
    // whether writes were kept. step must use only the transaction it is
    // given, not this store's other calls.
    enum class OnDisk
    {
        Soon, // synced by the store's own thread
        Now // synced before transact() returns
    };
    bool transact(const std::function<bool(Transaction &)> &step, OnDisk onDisk = OnDisk::Soon);

    // Calls done (on the store's own thread, or at once on this one) once
    // every write that ended before this call is synced to the disk.
    void whenOnDisk(std::function<void()> done);
    // Waits until every write so far is synced and the store's own thread
    // has ended (it runs while there is something to sync). It waits for the
    // disk: for tests and tools, e.g. before a process forks.
    void waitUntilSynced();

    const QString &filePath() const { return m_filePath; }

    // For tests, set before other threads use the store. reading runs on the
    // reading thread before each read statement, with the connection it
    // reads through held (a reader's, or the writer's within transact());
    // when it answers false the statement fails as a failing disk's would.
    // transacted runs after each write or transact() step, once the writer
    // let go. syncing runs on the store's own thread before each sync.
    struct TestHooks
    {
        std::function<bool()> reading;
        std::function<void()> transacted;
        std::function<void()> syncing;
    };
    void setTestHooks(TestHooks hooks);

private:
    void open();
    // False only when the file is no database (it is closed then); a file
    // that cannot be opened at all leaves m_db null.
    bool openDatabase();
    // The open database fails SQLite's quick check: a page is damaged.
    bool isDamaged() const;
    // The console lines to print once the import is kept.
    QStringList importLegacyFile(Transaction &tx);
    // A connection that only reads, opened once the store is up to date;
    // nullptr when it cannot be opened.
    sqlite3 *openReader() const;
    // An idle reader, or a new one: the calling thread's alone until given
    // back.
    sqlite3 *takeReader() const;
    void giveBack(sqlite3 *reader) const;
    // Through db: m_db with m_mutex held, or a reader taken. failed is set
    // when the read failed.
    std::optional<Value> read(sqlite3 *db, const QString &key, bool &failed) const;
    QList<Element> selectElements(sqlite3 *db, const char *sql, const QString &list, const QString *lookup,
        const qint64 *position, bool &failed) const;
    // Steps a read statement (after the reading hook).
    int stepRead(sqlite3_stmt *statement) const;
    // Says a read failed (one console line).
    void sayReadFailed(const QString &what, sqlite3 *db) const;
    // transact() until the writer lets go.
    bool transactHeld(const std::function<bool(Transaction &)> &step, OnDisk onDisk);
    // A write ended: the store's own thread syncs it.
    void noteWritten();
    // The store's own thread.
    void syncLoop();
    void syncFiles(sqlite3 *&checkpointer) const;
    // With m_mutex held.
    bool write(const QString &key, const Value &value);
    bool erase(const QString &key);
    bool exec(const char *sql) const;
    // One write outside transact(), counted.
    bool writeOne(const std::function<bool()> &write);
    // With m_mutex held, once writes ended: counts the keys they touched.
    void countWrites();
    // With m_mutex held: notes the writer's view of other connections' commits.
    void rememberDataVersion() const;
    // With m_mutex held: false (with a console line) when the step failed.
    bool step(sqlite3_stmt *statement, const QString &what);

    const QString m_filePath;
    // The writer: every write and transact() step.
    mutable std::mutex m_mutex;
    sqlite3 *m_db = nullptr;
    // The readers not in use: every read outside a step takes one (or opens
    // one) and gives it back.
    mutable std::mutex m_readersMutex;
    mutable std::vector<sqlite3 *> m_idleReaders;
    // The store opened (readers may be opened), and is read as it is
    // (read-only, immutable).
    bool m_readable = false;
    bool m_immutable = false;
    TestHooks m_hooks;
    // The files to sync: the database's (links resolved) and its log.
    QString m_syncedPath;
    // The store's own thread and what it knows (with m_syncMutex held):
    // writes counted as they end, those synced, and who waits for which.
    std::thread m_syncThread;
    std::mutex m_syncMutex;
    std::condition_variable m_syncWake;
    quint64 m_writesEnded = 0;
    quint64 m_writesSynced = 0;
    bool m_syncRunning = false;
    std::vector<std::pair<quint64, std::function<void()>>> m_onDisk;
    // Keys and lists written by the writes in progress (with m_mutex held).
    QSet<QString> m_touched;
    // Writes through this store, per key, counted once they ended.
    mutable std::mutex m_writesMutex;
    QHash<QString, quint64> m_writes;
    // The writer's PRAGMA data_version when it last looked.
    mutable std::atomic<qint64> m_dataVersion {0};
    // The lists' table exists: a store that could not be brought up to date
    // (made read-only) has none, and its lists read as empty.
    bool m_hasLists = false;
};
