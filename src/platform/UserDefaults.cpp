#include "platform/UserDefaults.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// In the JSON file of earlier versions each value was stored with its kind:
// data as {"data": base64}, booleans and text as JSON.
const QString kDataKey = QStringLiteral("data");
// Another writer holding the store this long means something is stuck.
constexpr std::chrono::seconds kBusyLimit {30};
// 1: the keys' table exists and the JSON file of earlier versions is in.
// 2: the lists' table exists too.
constexpr int kSchemaVersion = 2;

// Waits for another writer in short, uneven steps: one that takes the store
// again the moment it lets go would otherwise keep a writer waiting in long
// steps shut out until the limit.
int waitForOtherWriter(void *, int attempt)
{
    thread_local std::chrono::steady_clock::time_point started;
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0)
        started = now;
    else if (now - started >= kBusyLimit)
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(500 + QRandomGenerator::global()->bounded(2000)));
    return 1;
}

QString sqliteError(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

bool prepareFolder(const QString &folder)
{
    if (!PrivateFiles::makeFolder(folder)) {
        Console::warning(QStringLiteral("UserDefaults: cannot create ") + folder);
        return false;
    }
    return true;
}

// The database file exists, 0600, before SQLite opens it: its -wal and -shm
// files take the database's mode.
void prepareFile(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        PrivateFiles::narrow(file);
}

// Starting empty would let the next write replace the user's data for good;
// the unreadable file is kept beside it instead.
void moveAside(const QString &path)
{
    const QString stem = path + QStringLiteral(".unreadable-")
        + Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(path, aside)) {
        Console::warning(QStringLiteral(
            "UserDefaults: the settings file could not be read; kept it as %1 and started empty")
                             .arg(aside));
    } else {
        Console::warning(
            QStringLiteral("UserDefaults: the settings file %1 could not be read or moved aside").arg(path));
    }
}

// The file of earlier versions beside a store "<name>.<suffix>": "<name>.json".
QString legacyFilePath(const QString &storePath)
{
    const QFileInfo info(storePath);
    if (info.suffix() == QLatin1String("json"))
        return QString();
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".json"));
}

std::optional<UserDefaults::Value> valueFromJson(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool();
    if (v.isString())
        return v.toString();
    const QJsonValue data = v.toObject().value(kDataKey);
    if (!v.isObject() || !data.isString())
        return std::nullopt;
    const auto decoded
        = QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// A prepared statement that finalises itself.
class Statement final
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (db && sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            Console::warning(QStringLiteral("UserDefaults: cannot prepare %1: %2")
                                 .arg(QLatin1String(sql), sqliteError(db)));
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Q_DISABLE_COPY_MOVE(Statement)

    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt *get() const { return m_stmt; }

    void bindText(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(
            m_stmt, index, utf8.constData() ? utf8.constData() : "", int(utf8.size()), SQLITE_TRANSIENT);
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

} // namespace

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tessarwind/defaults.sqlite");
}

UserDefaults::UserDefaults(QString filePath)
    : m_filePath(std::move(filePath))
{
    open();
}

UserDefaults::~UserDefaults()
{
    waitUntilSynced();
    for (sqlite3 *reader : m_idleReaders)
        sqlite3_close_v2(reader);
    sqlite3_close_v2(m_db);
}

bool UserDefaults::openDatabase()
{
    // A file the user made read-only opens read-only: it reads, writes fail.
    if (sqlite3_open_v2(encoded(m_filePath).constData(), &m_db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK) {
        Console::warning(
            QStringLiteral("UserDefaults: cannot open %1: %2").arg(m_filePath, sqliteError(m_db)));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return true;
    }
    sqlite3_busy_handler(m_db, waitForOtherWriter, nullptr);
    // The first statement reads the file: one that is no database fails here.
    // A full sync of the log at each commit keeps every saved write.
    if (sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const int code = sqlite3_errcode(m_db);
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
            sqlite3_close_v2(m_db);
            m_db = nullptr;
            return false;
        }
        Console::warning(QStringLiteral("UserDefaults: cannot use a write-ahead log for %1: %2")
                             .arg(m_filePath, sqliteError(m_db)));
    }
    // The log is synced by the store's own thread (see syncLoop), and
    // emptied into the file there too: never by a write.
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA wal_autocheckpoint=0");
    const int probe = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (probe == SQLITE_READONLY || probe == SQLITE_CANTOPEN) {
        // A store the user made read-only, in a read-only folder, cannot get
        // the shared-memory file its log needs: it was closed cleanly, so its
        // file alone holds everything, read as it is.
        sqlite3_close_v2(m_db);
        const QByteArray uri
            = QUrl::fromLocalFile(QFileInfo(m_filePath).absoluteFilePath()).toEncoded() + "?immutable=1";
        if (sqlite3_open_v2(uri.constData(), &m_db,
                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr)
            != SQLITE_OK) {
            Console::warning(
                QStringLiteral("UserDefaults: cannot read %1: %2").arg(m_filePath, sqliteError(m_db)));
            sqlite3_close_v2(m_db);
            m_db = nullptr;
        }
    }
    // A damaged page would otherwise read as missing values and fail every
    // later write; the store is small, so the check is quick.
    if (m_db && isDamaged()) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    return true;
}

bool UserDefaults::isDamaged() const
{
    sqlite3_stmt *check = nullptr;
    int code = sqlite3_prepare_v2(m_db, "PRAGMA quick_check(1)", -1, &check, nullptr);
    bool damaged = false;
    if (code == SQLITE_OK) {
        code = sqlite3_step(check);
        damaged = code == SQLITE_ROW
            && qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok") != 0;
    }
    sqlite3_finalize(check);
    // Another failure (busy, input/output) says nothing about the file.
    return damaged || code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

void UserDefaults::open()
{
    if (!prepareFolder(QFileInfo(m_filePath).absolutePath()))
        return;
    prepareFile(m_filePath);
    if (!openDatabase()) {
        moveAside(m_filePath);
        for (const QString &file : {m_filePath + QStringLiteral("-wal"), m_filePath + QStringLiteral("-shm")})
            QFile::remove(file);
        prepareFile(m_filePath);
        if (!openDatabase())
            return;
    }
    if (!m_db)
        return;

    bool imported = false;
    QStringList keptAside;
    const bool done = transact([this, &imported, &keptAside](Transaction &tx) {
        if (!exec("CREATE TABLE IF NOT EXISTS defaults (key TEXT PRIMARY KEY NOT NULL, value)"))
            return false;
        Statement version(m_db, "PRAGMA user_version");
        if (!version || sqlite3_step(version.get()) != SQLITE_ROW)
            return false;
        const int found = sqlite3_column_int(version.get(), 0);
        if (found >= kSchemaVersion)
            return false; // nothing to do
        if (found < 1) {
            keptAside = importLegacyFile(tx);
            imported = true;
        }
        return exec("CREATE TABLE IF NOT EXISTS elements (list TEXT NOT NULL, position INTEGER NOT NULL, "
                    "lookup TEXT NOT NULL, value BLOB NOT NULL, PRIMARY KEY (list, position))")
            && exec("CREATE INDEX IF NOT EXISTS elements_lookup ON elements (list, lookup, position)")
            && exec("PRAGMA user_version = 2");
    });
    {
        Statement lists(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'elements'");
        m_hasLists = lists && sqlite3_step(lists.get()) == SQLITE_ROW;
    }
    const QString legacy = legacyFilePath(m_filePath);
    // Renamed once the import is on disk, never before.
    if (done && imported && QFileInfo::exists(legacy)) {
        for (const QString &line : std::as_const(keptAside))
            Console::warning(line);
        QFile::rename(legacy, legacy + QStringLiteral(".imported"));
    }
    // A store read as it is (read-only) is read the same way by its readers.
    m_immutable = sqlite3_db_readonly(m_db, "main") == 1;
    m_readable = true;
    m_syncedPath = QFileInfo(m_filePath).canonicalFilePath();
    if (sqlite3 *reader = openReader())
        giveBack(reader);
}

sqlite3 *UserDefaults::openReader() const
{
    if (!m_readable)
        return nullptr;
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(m_filePath).absoluteFilePath()).toEncoded()
        + (m_immutable ? "?immutable=1" : "");
    sqlite3 *reader = nullptr;
    if (sqlite3_open_v2(uri.constData(), &reader,
            (m_immutable ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI
                | SQLITE_OPEN_FULLMUTEX,
            nullptr)
        != SQLITE_OK) {
        Console::warning(QStringLiteral("UserDefaults: cannot open a reader of %1: %2")
                             .arg(m_filePath, sqliteError(reader)));
        sqlite3_close_v2(reader);
        return nullptr;
    }
    sqlite3_busy_handler(reader, waitForOtherWriter, nullptr);
    // It only ever reads.
    sqlite3_exec(reader, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    return reader;
}

sqlite3 *UserDefaults::takeReader() const
{
    {
        std::lock_guard lock(m_readersMutex);
        if (!m_idleReaders.empty()) {
            sqlite3 *reader = m_idleReaders.back();
            m_idleReaders.pop_back();
            return reader;
        }
    }
    // Every reader is in use by another thread: this one gets its own.
    return openReader();
}

void UserDefaults::giveBack(sqlite3 *reader) const
{
    if (!reader)
        return;
    // As many as ever read at once are kept, up to a few.
    constexpr std::size_t kIdleReaders = 4;
    {
        std::lock_guard lock(m_readersMutex);
        if (m_idleReaders.size() < kIdleReaders) {
            m_idleReaders.push_back(reader);
            return;
        }
    }
    sqlite3_close_v2(reader);
}

QStringList UserDefaults::importLegacyFile(Transaction &tx)
{
    const QString legacy = legacyFilePath(m_filePath);
    QFile file(legacy);
    if (legacy.isEmpty() || !file.exists())
        return {};
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            QStringList keptAside;
            const QJsonObject values = doc.object();
            for (auto it = values.begin(); it != values.end(); ++it) {
                if (const std::optional<Value> value = valueFromJson(it.value())) {
                    tx.set(it.key(), *value);
                    continue;
                }
                // The value's JSON text, as it stood in the file.
                const QByteArray text = QJsonDocument(QJsonArray {it.value()}).toJson(QJsonDocument::Compact);
                const QString aside = tx.keepAside(it.key(), text.mid(1, text.size() - 2));
                keptAside.append(
                    QStringLiteral("UserDefaults: the value of %1 in %2 could not be read; kept it as %3")
                        .arg(it.key(), legacy, aside));
            }
            return keptAside;
        }
        file.close();
    }
    moveAside(legacy);
    return {};
}

bool UserDefaults::exec(const char *sql) const
{
    if (!m_db)
        return false;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Console::warning(QStringLiteral("UserDefaults: %1 failed on %2: %3")
                             .arg(QLatin1String(sql), m_filePath, sqliteError(m_db)));
        return false;
    }
    return true;
}

int UserDefaults::stepRead(sqlite3_stmt *statement) const
{
    if (m_hooks.reading && !m_hooks.reading())
        return SQLITE_IOERR;
    return sqlite3_step(statement);
}

std::optional<UserDefaults::Value> UserDefaults::read(sqlite3 *db, const QString &key, bool &failed) const
{
    Statement select(db, "SELECT value FROM defaults WHERE key = ?");
    if (!select) {
        failed = true;
        return std::nullopt;
    }
    select.bindText(1, key);
    const int code = stepRead(select.get());
    if (code == SQLITE_DONE)
        return std::nullopt;
    if (code != SQLITE_ROW) {
        failed = true;
        return std::nullopt;
    }
    sqlite3_stmt *s = select.get();
    switch (sqlite3_column_type(s, 0)) {
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
    case SQLITE_INTEGER:
        return sqlite3_column_int64(s, 0) != 0;
    case SQLITE_TEXT:
        return QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), sqlite3_column_bytes(s, 0));
    default:
        return std::nullopt;
    }
}

void UserDefaults::sayReadFailed(const QString &what, sqlite3 *db) const
{
    Console::warning(
        QStringLiteral("UserDefaults: cannot read %1 from %2: %3").arg(what, m_filePath, sqliteError(db)));
}

bool UserDefaults::write(const QString &key, const Value &value)
{
    m_touched.insert(key);
    Statement insert(m_db, "INSERT OR REPLACE INTO defaults (key, value) VALUES (?, ?)");
    if (!insert)
        return false;
    insert.bindText(1, key);
    sqlite3_stmt *s = insert.get();
    if (const auto *bytes = std::get_if<QByteArray>(&value)) {
        // An empty value is still data, never NULL.
        if (bytes->isEmpty())
            sqlite3_bind_zeroblob(s, 2, 0);
        else
            sqlite3_bind_blob(s, 2, bytes->constData(), int(bytes->size()), SQLITE_TRANSIENT);
    } else if (const bool *flag = std::get_if<bool>(&value)) {
        sqlite3_bind_int(s, 2, *flag ? 1 : 0);
    } else {
        insert.bindText(2, std::get<QString>(value));
    }
    if (sqlite3_step(s) != SQLITE_DONE) {
        Console::warning(
            QStringLiteral("UserDefaults: cannot save %1 in %2: %3").arg(key, m_filePath, sqliteError(m_db)));
        return false;
    }
    return true;
}

bool UserDefaults::erase(const QString &key)
{
    m_touched.insert(key);
    Statement remove(m_db, "DELETE FROM defaults WHERE key = ?");
    if (!remove)
        return false;
    remove.bindText(1, key);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) {
        Console::warning(QStringLiteral("UserDefaults: cannot remove %1 from %2: %3")
                             .arg(key, m_filePath, sqliteError(m_db)));
        return false;
    }
    return true;
}

std::optional<UserDefaults::Value> UserDefaults::Transaction::value(const QString &key) const
{
    bool failed = false;
    std::optional<Value> found = m_store.read(m_store.m_db, key, failed);
    if (failed) {
        m_store.sayReadFailed(key, m_store.m_db);
        m_ok = false;
    }
    return found;
}

void UserDefaults::Transaction::set(const QString &key, const Value &value)
{
    m_ok = m_store.write(key, value) && m_ok;
}

void UserDefaults::Transaction::remove(const QString &key)
{
    m_ok = m_store.erase(key) && m_ok;
}

QString UserDefaults::Transaction::keepAside(const QString &key, const Value &value)
{
    const QString stem = key + QStringLiteral(".unreadable-")
        + Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = stem;
    for (int n = 2; contains(aside); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    set(aside, value);
    return aside;
}

QList<UserDefaults::Element> UserDefaults::selectElements(sqlite3 *db, const char *sql, const QString &list,
    const QString *lookup, const qint64 *position, bool &failed) const
{
    QList<Element> found;
    if (!db) {
        failed = true;
        return found;
    }
    if (!m_hasLists)
        return found;
    Statement select(db, sql);
    if (!select) {
        failed = true;
        return found;
    }
    select.bindText(1, list);
    if (lookup)
        select.bindText(2, *lookup);
    if (position)
        sqlite3_bind_int64(select.get(), 2, *position);
    sqlite3_stmt *s = select.get();
    int code = SQLITE_ROW;
    while ((code = stepRead(s)) == SQLITE_ROW) {
        Element element;
        element.position = sqlite3_column_int64(s, 0);
        element.lookup = QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(s, 1)), sqlite3_column_bytes(s, 1));
        element.value
            = QByteArray(static_cast<const char *>(sqlite3_column_blob(s, 2)), sqlite3_column_bytes(s, 2));
        found.append(std::move(element));
    }
    // Some elements, not all: as good as none.
    if (code != SQLITE_DONE) {
        failed = true;
        found.clear();
    }
    return found;
}

bool UserDefaults::step(sqlite3_stmt *statement, const QString &what)
{
    if (sqlite3_step(statement) == SQLITE_DONE)
        return true;
    Console::warning(
        QStringLiteral("UserDefaults: cannot %1 in %2: %3").arg(what, m_filePath, sqliteError(m_db)));
    return false;
}

QList<UserDefaults::Element> UserDefaults::Transaction::elements(const QString &list) const
{
    bool failed = false;
    QList<Element> found = m_store.selectElements(m_store.m_db,
        "SELECT position, lookup, value FROM elements WHERE list = ? ORDER BY position", list, nullptr,
        nullptr, failed);
    if (failed) {
        m_store.sayReadFailed(list, m_store.m_db);
        m_ok = false;
    }
    return found;
}

QList<UserDefaults::Element> UserDefaults::Transaction::elementsWithLookup(
    const QString &list, const QString &lookup) const
{
    bool failed = false;
    QList<Element> found = m_store.selectElements(m_store.m_db,
        "SELECT position, lookup, value FROM elements WHERE list = ? AND lookup = ? ORDER BY position", list,
        &lookup, nullptr, failed);
    if (failed) {
        m_store.sayReadFailed(list, m_store.m_db);
        m_ok = false;
    }
    return found;
}

std::optional<UserDefaults::Element> UserDefaults::Transaction::element(
    const QString &list, qint64 position) const
{
    bool failed = false;
    const QList<Element> found = m_store.selectElements(m_store.m_db,
        "SELECT position, lookup, value FROM elements WHERE list = ? AND position = ?", list, nullptr,
        &position, failed);
    if (failed) {
        m_store.sayReadFailed(list, m_store.m_db);
        m_ok = false;
    }
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

qint64 UserDefaults::Transaction::append(const QString &list, const QString &lookup, const QByteArray &value)
{
    qint64 position = 1;
    {
        // Unknown, it could take the place of an element already there.
        Statement last(m_store.m_db, "SELECT max(position) FROM elements WHERE list = ?");
        if (!last) {
            m_ok = false;
            return 0;
        }
        last.bindText(1, list);
        if (m_store.stepRead(last.get()) != SQLITE_ROW) {
            m_store.sayReadFailed(list, m_store.m_db);
            m_ok = false;
            return 0;
        }
        position = sqlite3_column_int64(last.get(), 0) + 1;
    }
    replace(list, Element {position, lookup, value});
    return position;
}

void UserDefaults::Transaction::replace(const QString &list, const Element &element)
{
    m_store.m_touched.insert(list);
    Statement insert(
        m_store.m_db, "INSERT OR REPLACE INTO elements (list, position, lookup, value) VALUES (?, ?, ?, ?)");
    if (!insert) {
        m_ok = false;
        return;
    }
    insert.bindText(1, list);
    sqlite3_bind_int64(insert.get(), 2, element.position);
    insert.bindText(3, element.lookup);
    // Never NULL, even when empty.
    if (element.value.isEmpty())
        sqlite3_bind_zeroblob(insert.get(), 4, 0);
    else
        sqlite3_bind_blob(
            insert.get(), 4, element.value.constData(), int(element.value.size()), SQLITE_TRANSIENT);
    m_ok = m_store.step(insert.get(), QStringLiteral("save an element of ") + list) && m_ok;
}

void UserDefaults::Transaction::removeElement(const QString &list, qint64 position)
{
    m_store.m_touched.insert(list);
    Statement remove(m_store.m_db, "DELETE FROM elements WHERE list = ? AND position = ?");
    if (!remove) {
        m_ok = false;
        return;
    }
    remove.bindText(1, list);
    sqlite3_bind_int64(remove.get(), 2, position);
    m_ok = m_store.step(remove.get(), QStringLiteral("remove an element of ") + list) && m_ok;
}

void UserDefaults::Transaction::clear(const QString &list)
{
    m_store.m_touched.insert(list);
    Statement remove(m_store.m_db, "DELETE FROM elements WHERE list = ?");
    if (!remove) {
        m_ok = false;
        return;
    }
    remove.bindText(1, list);
    m_ok = m_store.step(remove.get(), QStringLiteral("clear ") + list) && m_ok;
}

QList<UserDefaults::Element> UserDefaults::elements(const QString &list) const
{
    return readElements(list).elements;
}

UserDefaults::ElementsRead UserDefaults::readElements(const QString &list) const
{
    ElementsRead read;
    sqlite3 *reader = takeReader();
    read.elements = selectElements(reader,
        "SELECT position, lookup, value FROM elements WHERE list = ? ORDER BY position", list, nullptr,
        nullptr, read.failed);
    // A store that never opened said so then.
    if (read.failed && reader)
        sayReadFailed(list, reader);
    giveBack(reader);
    return read;
}

void UserDefaults::countWrites()
{
    // Counted once the writes are in (or undone), never before: a reader
    // that asks the revision first and reads next never keeps a value
    // older than the revision it holds.
    std::lock_guard lock(m_writesMutex);
    for (const QString &key : std::as_const(m_touched))
        ++m_writes[key];
    m_touched.clear();
}

bool UserDefaults::transact(const std::function<bool(Transaction &)> &step, OnDisk onDisk)
{
    const bool kept = transactHeld(step, onDisk);
    if (m_hooks.transacted)
        m_hooks.transacted();
    return kept;
}

bool UserDefaults::transactHeld(const std::function<bool(Transaction &)> &step, OnDisk onDisk)
{
    std::lock_guard lock(m_mutex);
    // Immediate: the write lock is taken before the first read, so what the
    // step reads cannot change under it.
    // A full sync at this commit syncs the log with every write before it
    // (set outside a transaction only).
    const bool now = onDisk == OnDisk::Now && exec("PRAGMA synchronous=FULL");
    if (!exec("BEGIN IMMEDIATE")) {
        if (now)
            exec("PRAGMA synchronous=NORMAL");
        return false;
    }
    Transaction tx(*this);
    bool kept = step(tx) && tx.m_ok && exec("COMMIT");
    if (!kept)
        exec("ROLLBACK");
    if (now)
        exec("PRAGMA synchronous=NORMAL");
    countWrites();
    rememberDataVersion();
    if (kept)
        noteWritten();
    return kept;
}

void UserDefaults::setTestHooks(TestHooks hooks)
{
    // The store's own thread reads them with this held.
    std::lock_guard lock(m_syncMutex);
    m_hooks = std::move(hooks);
}

void UserDefaults::noteWritten()
{
    {
        std::lock_guard lock(m_syncMutex);
        ++m_writesEnded;
        if (!m_syncRunning) {
            // The thread of an earlier burst of writes ended, or ends now.
            if (m_syncThread.joinable())
                m_syncThread.join();
            m_syncRunning = true;
            m_syncThread = std::thread([this] { syncLoop(); });
        }
    }
    m_syncWake.notify_all();
}

void UserDefaults::whenOnDisk(std::function<void()> done)
{
    {
        std::lock_guard lock(m_syncMutex);
        if (m_writesSynced < m_writesEnded) {
            m_onDisk.emplace_back(m_writesEnded, std::move(done));
            return;
        }
    }
    done();
}

void UserDefaults::waitUntilSynced()
{
    std::unique_lock lock(m_syncMutex);
    m_syncWake.wait(lock, [this] { return !m_syncRunning; });
    if (m_syncThread.joinable())
        m_syncThread.join();
}

void UserDefaults::syncLoop()
{
    sqlite3 *checkpointer = nullptr;
    std::unique_lock lock(m_syncMutex);
    // Until nothing is left to sync: a store that is not written keeps no
    // thread.
    while (m_writesSynced < m_writesEnded) {
        const quint64 target = m_writesEnded;
        const std::function<void()> syncing = m_hooks.syncing;
        lock.unlock();
        if (syncing)
            syncing();
        syncFiles(checkpointer);
        lock.lock();
        m_writesSynced = target;
        std::vector<std::function<void()>> due;
        for (auto it = m_onDisk.begin(); it != m_onDisk.end();) {
            if (it->first <= target) {
                due.push_back(std::move(it->second));
                it = m_onDisk.erase(it);
            } else {
                ++it;
            }
        }
        lock.unlock();
        for (const auto &done : due)
            done();
        lock.lock();
    }
    lock.unlock();
    sqlite3_close_v2(checkpointer);
    lock.lock();
    m_syncRunning = false;
    lock.unlock();
    m_syncWake.notify_all();
}

void UserDefaults::syncFiles(sqlite3 *&checkpointer) const
{
    // Any descriptor of a file syncs all of it. The log first: a write in it
    // is on disk then, whether or not it is in the file yet.
    const QString wal = m_syncedPath + QStringLiteral("-wal");
    for (const QString &path : {wal, m_syncedPath}) {
        const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::fdatasync(fd) != 0)
            Console::warning(QStringLiteral("UserDefaults: cannot sync %1: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        ::close(fd);
    }
    // The log emptied into the file once it grew (no write does it): a
    // passive checkpoint waits for no one.
    constexpr qint64 kLogLimit = 1 << 20;
    if (QFileInfo(wal).size() < kLogLimit)
        return;
    if (!checkpointer) {
        checkpointer = openReader();
        if (!checkpointer)
            return;
        sqlite3_exec(checkpointer, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
    }
    int logged = 0;
    int copied = 0;
    sqlite3_wal_checkpoint_v2(checkpointer, "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    const std::optional<Value> v = value(key);
    if (!v || !std::holds_alternative<QByteArray>(*v))
        return std::nullopt;
    return std::get<QByteArray>(*v);
}

std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    const std::optional<Value> v = value(key);
    if (!v || !std::holds_alternative<bool>(*v))
        return std::nullopt;
    return std::get<bool>(*v);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const std::optional<Value> v = value(key);
    if (!v || !std::holds_alternative<QString>(*v))
        return std::nullopt;
    return std::get<QString>(*v);
}

std::optional<UserDefaults::Value> UserDefaults::value(const QString &key) const
{
    return readValue(key).value;
}

UserDefaults::ValueRead UserDefaults::readValue(const QString &key) const
{
    ValueRead read;
    sqlite3 *reader = takeReader();
    read.value = this->read(reader, key, read.failed);
    if (read.failed && reader)
        sayReadFailed(key, reader);
    giveBack(reader);
    return read;
}

bool UserDefaults::contains(const QString &key) const
{
    return value(key).has_value();
}

void UserDefaults::rememberDataVersion() const
{
    // SQLite changes it on every commit of another connection (another
    // process, or this store's reader, which never commits), never on this
    // one's.
    Statement version(m_db, "PRAGMA data_version");
    if (version && sqlite3_step(version.get()) == SQLITE_ROW)
        m_dataVersion = sqlite3_column_int64(version.get(), 0);
}

UserDefaults::Revision UserDefaults::revision(const QString &key) const
{
    // A write in progress holds the writer; the version it read before
    // stands then, and another process's write shows at the next ask.
    if (std::unique_lock writer(m_mutex, std::try_to_lock); writer.owns_lock())
        rememberDataVersion();
    std::lock_guard lock(m_writesMutex);
    return Revision {m_writes.value(key), m_dataVersion};
}

bool UserDefaults::setData(const QString &key, const QByteArray &value)
{
    return writeOne([&] { return write(key, value); });
}

bool UserDefaults::setBool(const QString &key, bool value)
{
    return writeOne([&] { return write(key, value); });
}

bool UserDefaults::setString(const QString &key, const QString &value)
{
    return writeOne([&] { return write(key, value); });
}

bool UserDefaults::remove(const QString &key)
{
    return writeOne([&] { return erase(key); });
}

bool UserDefaults::writeOne(const std::function<bool()> &write)
{
    bool written = false;
    {
        std::lock_guard lock(m_mutex);
        written = write();
        countWrites();
        rememberDataVersion();
        if (written)
            noteWritten();
    }
    if (m_hooks.transacted)
        m_hooks.transacted();
    return written;
}

bool UserDefaults::copyValue(const QString &from, const QString &to)
{
    return transact([&](Transaction &tx) {
        const std::optional<Value> value = tx.value(from);
        if (!value)
            return false;
        tx.set(to, *value);
        return true;
    });
}
