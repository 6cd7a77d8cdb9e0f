#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QUrl;

// Keeps one running instance per user store. The first process takes the
// instance lock and listens on a local socket that only its own user can
// reach; a later process (typically the browser opening a tessarwind: address)
// hands its addresses to the running one and leaves, before it starts the
// proxy or opens the store. A later start with no address (the user starting
// the program again) asks the running one to show its window. Lock and socket
// live in the store's own folder, found through its real path, so every way of
// reaching one store (a linked home, a trailing "/" in the config path,
// another runtime folder) meets the same instance. Beside the lock file the
// instance holds a lock on the folder itself, which needs no room on the disk:
// a full folder still has one instance, which then may not listen (a later
// start then says so and leaves). Where the folder's lock can be had it alone
// decides. A store's folder that exists but cannot be written keeps only that
// lock, and the socket takes a name of the abstract namespace derived from the
// folder's real path and the user, so that a later start reaches the instance
// whatever its runtime folder. Where the store's folder cannot be made at all,
// or no lock can be had in it, lock and socket live together in a folder of
// the runtime folder named after the store's. A folder it locks is narrowed to
// the user first: another user who can open it could lock it and keep every
// start out. One who did so before is named when a start finds the lock held.
class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    enum class Claim
    {
        Primary, // this process is the running instance and listens
        Taken, // another process runs; forward() reaches it
        Unavailable, // the store's folder cannot be made or locked: run alone
    };

    // The folder of the user's store, links resolved where it exists.
    static QString defaultFolder();
    // The tessarwind: addresses among the command-line arguments.
    static QStringList urlArguments(const QStringList &arguments);

    // folder: where the lock and socket live (made 0700 when missing).
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    Q_DISABLE_COPY_MOVE(SingleInstance)

    Claim claim();
    // Hands the addresses (possibly none: then the running instance is asked
    // to show its window) to the running instance and waits until it has
    // taken them. False when no instance answered in time or it refused an
    // address; then error (when given) says why.
    bool forward(const QStringList &urls, int timeoutMs = 5000, QString *error = nullptr);

    // The start-up step of the program: claims the instance; when another one
    // runs, forwards the addresses among the arguments, prints a line when
    // there is something to say, and gives the exit code the process must
    // leave with. When this process goes on, its own addresses are emitted as
    // urlReceived() once the event loop runs.
    std::optional<int> handOffIfRunning(const QStringList &arguments);

    // Valid once claim() or forward() has run.
    QString socketPath() const { return m_socketPath; }

    // The user whose process holds the lock on the open file fd, as the
    // kernel's table of locks tells it; nothing when it cannot be told.
    static std::optional<uid_t> lockHolderUser(int fd);
    // The process holding a whole-file lock (flock) on the file of the device
    // major:minor and inode in table, the text of the kernel's table of locks
    // (/proc/locks); nothing when none is listed.
    static std::optional<pid_t> lockHolder(QByteArrayView table, uint major, uint minor, quint64 inode);
    // Who holds a lock this start finds taken (lockHolderUser unless a test
    // stands in for another user).
    void setLockHolderLookup(std::function<std::optional<uid_t>(int fd)> lookup)
    {
        m_lockHolderLookup = std::move(lookup);
    }

signals:
    // Each tessarwind: address handed over by a later process (or given to
    // this one), in order.
    void urlReceived(const QUrl &url);
    // A later process handed over no address: the user started the program
    // again, to see it.
    void reopenRequested();

private:
    bool locate();
    bool locateIn(const QString &folder);
    bool locateBeside();
    bool locateAside();
    // Takes the instance lock: false when another process holds it, nothing
    // when no lock can be had here.
    std::optional<bool> takeLock();
    // Takes the lock on the folder itself; false when another process holds it.
    std::optional<bool> lockFolder();
    void acceptConnections();
    // gaveAddress: the peer handed over an address before.
    void readFrom(QLocalSocket *socket, bool &gaveAddress);

    const QString m_folder;
    QString m_lockPath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    int m_folderLock = -1; // a descriptor of the folder, locked
    bool m_primary = false;
    int m_lockError = 0; // of the last lock that could not be had
    bool m_aside = false; // kept in the runtime folder: the store's folder cannot be had
    // The store's folder is read-only: m_lockPath is that folder, locked
    // itself, and m_socketPath a name in the abstract namespace.
    bool m_abstract = false;
    QLocalServer *m_server = nullptr;
    std::function<std::optional<uid_t>(int fd)> m_lockHolderLookup = &SingleInstance::lockHolderUser;
    // The user whose process holds the folder's lock, when another one does.
    std::optional<uid_t> m_lockHeldBy;
};
