#include "platform/SingleInstance.h"

#include "platform/Console.h"
#include "platform/PrivateFiles.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

const QString kScheme = QStringLiteral("tessarwind");
// A handed-over address longer than this is refused, and the sender told.
constexpr qint64 kMaxLine = 16 * 1024;
// A peer that neither finishes nor leaves is cut off after this long.
constexpr int kPeerTimeoutMs = 5000;
// Room for a socket path, its terminating zero included (sockaddr_un).
constexpr qsizetype kMaxSocketPath = 107;
const QByteArray kRefusal = "error an address is longer than " + QByteArray::number(kMaxLine) + " bytes\n";

bool isOwnUser(QLocalSocket *socket)
{
    ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::geteuid();
}

} // namespace

QString SingleInstance::defaultFolder()
{
    // The store itself may be a link into another folder: its target's folder
    // is the store's.
    const QFileInfo store(UserDefaults::standardFilePath());
    if (store.exists())
        return QFileInfo(store.canonicalFilePath()).absolutePath();
    return store.absolutePath();
}

QStringList SingleInstance::urlArguments(const QStringList &arguments)
{
    QStringList urls;
    for (const QString &argument : arguments) {
        if (argument.startsWith(kScheme + u':', Qt::CaseInsensitive))
            urls.append(argument);
    }
    return urls;
}

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{ }

namespace {

// Makes folder (0700) where it is missing; false when it cannot be had.
bool haveFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QFileInfo(folder).isDir();
}

// A name derived from a path, short enough for any socket address.
QString hashedName(const QString &path)
{
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("tessarwind-") + QString::fromLatin1(hash.toHex().left(16));
}

} // namespace

bool SingleInstance::locate()
{
    if (!m_lockPath.isEmpty())
        return true;
    // Lock and socket live together: a folder that cannot take the socket (a
    // read-only one) keeps neither, or a later start would find the lock there
    // and no one to hand its addresses to.
    if (haveFolder(m_folder) && ::access(QFile::encodeName(m_folder).constData(), W_OK | X_OK) == 0)
        return locateIn(m_folder);
    // A store's folder that exists but cannot be written can still be locked,
    // and a socket outside every folder meets every start, whatever runtime
    // folder it has (another one, or a read-only one).
    if (QFileInfo(m_folder).isDir())
        return locateBeside();
    // The store's folder cannot be made or written (it or its parent is
    // read-only, say): the instance is kept in a folder of the runtime folder
    // named after the store's, so that every start still meets the same one.
    return locateAside();
}

bool SingleInstance::locateAside()
{
    // The nearest folder that exists, through its real path, and the rest
    // of the name as it is.
    QFileInfo store(m_folder);
    QString rest;
    while (!store.exists() && !store.isRoot()) {
        rest = QLatin1Char('/') + store.fileName() + rest;
        store.setFile(store.absolutePath());
    }
    const QString name = hashedName(store.canonicalFilePath() + rest);
    const QString folder
        = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') + name;
    if (!haveFolder(folder)) {
        Console::warning(QStringLiteral("SingleInstance: cannot create ") + m_folder);
        return false;
    }
    m_aside = true;
    return locateIn(folder);
}

bool SingleInstance::locateBeside()
{
    const QString folder = QFileInfo(m_folder).canonicalFilePath();
    m_lockPath = folder;
    m_socketPath = QStringLiteral("%1-%2").arg(hashedName(folder)).arg(::geteuid());
    m_abstract = true;
    return true;
}

bool SingleInstance::locateIn(const QString &where)
{
    // The real path, so that every name of the folder leads to one lock.
    const QString folder = QFileInfo(where).canonicalFilePath();
    m_lockPath = folder + QStringLiteral("/instance.lock");
    m_socketPath = folder + QStringLiteral("/instance.sock");
    if (QFile::encodeName(m_socketPath).size() > kMaxSocketPath) {
        // Too long for a socket address: a name in the runtime folder (private
        // to the user) derived from the same real path.
        m_socketPath = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/')
            + hashedName(folder) + QStringLiteral(".sock");
    }
    return true;
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_folderLock >= 0)
        ::close(m_folderLock);
}

std::optional<pid_t> SingleInstance::lockHolder(QByteArrayView table, uint major, uint minor, quint64 inode)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:11158082 0 EOF": the holder's
    // process and the file as major:minor (hexadecimal) and inode. A waiter's
    // line has "->" after the number and holds nothing.
    const QList<QByteArray> lines = table.toByteArray().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK")
            continue;
        const QList<QByteArray> file = fields.at(5).split(':');
        if (file.size() != 3)
            continue;
        bool majorOk = false, minorOk = false, inodeOk = false, pidOk = false;
        const bool same = file.at(0).toUInt(&majorOk, 16) == major && file.at(1).toUInt(&minorOk, 16) == minor
            && file.at(2).toULongLong(&inodeOk) == inode;
        const qint64 pid = fields.at(4).toLongLong(&pidOk);
        // A process outside this one's view is listed as 0.
        if (same && majorOk && minorOk && inodeOk && pidOk && pid > 0)
            return pid_t(pid);
    }
    return std::nullopt;
}

std::optional<uid_t> SingleInstance::lockHolderUser(int fd)
{
    struct stat file
    {
    };
    if (::fstat(fd, &file) != 0)
        return std::nullopt;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<pid_t> pid
        = lockHolder(locks.readAll(), ::major(file.st_dev), ::minor(file.st_dev), quint64(file.st_ino));
    struct stat process
    {
    };
    if (!pid || ::stat(QByteArray("/proc/" + QByteArray::number(*pid)).constData(), &process) != 0)
        return std::nullopt;
    return process.st_uid;
}

std::optional<bool> SingleInstance::lockFolder()
{
    const QString folder = m_abstract ? m_lockPath : QFileInfo(m_lockPath).absolutePath();
    // Another user who can open the folder could lock it and keep every
    // start out.
    PrivateFiles::narrow(folder);
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK && m_lockHolderLookup) {
            if (const std::optional<uid_t> holder = m_lockHolderLookup(fd); holder && *holder != ::geteuid())
                m_lockHeldBy = holder;
        }
        ::close(fd);
        if (error == EWOULDBLOCK)
            return false;
        return std::nullopt;
    }
    m_folderLock = fd;
    return true;
}

std::optional<bool> SingleInstance::takeLock()
{
    // Every running instance holds its folder's lock wherever the folder can
    // be locked: then that lock alone decides, and whatever stands at the lock
    // file's name (a stale file, a folder) keeps no start out.
    const std::optional<bool> lockedFolder = lockFolder();
    if (lockedFolder == false)
        return false;
    // A read-only folder holds no lock file: its own lock is all there is.
    if (m_abstract)
        return lockedFolder;
    auto lock = std::make_unique<QLockFile>(m_lockPath);
    // Stale only when its process is gone, never by age: a long-running
    // instance keeps its lock.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return true;
    }
    if (lockedFolder)
        return true;
    // Without the folder's lock the lock file decides, when it is a file.
    const QFileInfo file(m_lockPath);
    if (lock->error() == QLockFile::LockFailedError && (file.isFile() || !file.exists()))
        return false;
    m_lockError = int(lock->error());
    return std::nullopt;
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_primary)
        return Claim::Primary;
    if (!locate())
        return Claim::Unavailable;
    std::optional<bool> locked = takeLock();
    // Neither lock can be had in the store's folder: the runtime folder's.
    if (!locked && !m_aside) {
        m_lockPath.clear();
        m_abstract = false;
        if (locateAside())
            locked = takeLock();
    }
    if (!locked) {
        Console::warning(QStringLiteral("SingleInstance: cannot take the instance lock %1 (error %2)")
                             .arg(m_lockPath)
                             .arg(m_lockError));
        return Claim::Unavailable;
    }
    if (!*locked)
        return Claim::Taken;
    m_primary = true;

    // We hold the lock, so a socket left at the path is a crashed run's. A
    // name outside every folder ends with the process that held it; anyone
    // may reach it, so every peer's user is checked.
    auto *server = new QLocalServer(this);
    if (m_abstract) {
        server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    } else {
        QLocalServer::removeServer(m_socketPath);
        server->setSocketOptions(QLocalServer::UserAccessOption);
    }
    if (!server->listen(m_socketPath)) {
        // Still the one instance: a later start finds no one to hand its
        // addresses to, says so and leaves.
        Console::warning(QStringLiteral("SingleInstance: cannot listen on %1: %2")
                             .arg(m_socketPath, server->errorString()));
        delete server;
        return Claim::Primary;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Claim::Primary;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!isOwnUser(socket)) {
            Console::warning(QStringLiteral("SingleInstance: refused a connection from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const auto gaveAddress = std::make_shared<bool>(false);
        connect(socket, &QLocalSocket::readyRead, this,
            [this, socket, gaveAddress] { readFrom(socket, *gaveAddress); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
        readFrom(socket, *gaveAddress);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket, bool &gaveAddress)
{
    if (socket->state() != QLocalSocket::ConnectedState)
        return;
    // One address per line; an empty line ends the hand-over and is answered
    // "ok", so the sender knows the addresses arrived before it exits. An
    // address too long to take is answered with an error line instead, and
    // the rest is not read. A hand-over of no address is the user starting
    // the program again: the window is wanted.
    const auto answer = [socket](const QByteArray &reply) {
        socket->write(reply);
        socket->flush();
        socket->disconnectFromServer();
    };
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.isEmpty()) {
            answer("ok\n");
            if (!gaveAddress)
                emit reopenRequested();
            return;
        }
        if (line.size() > kMaxLine) {
            answer(kRefusal);
            return;
        }
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        gaveAddress = true;
        if (url.isValid() && url.scheme().compare(kScheme, Qt::CaseInsensitive) == 0)
            emit urlReceived(url);
        else
            Console::debug(QStringLiteral(
                "SingleInstance: ignored a handed-over argument that is no tessarwind address"));
    }
    if (socket->bytesAvailable() > kMaxLine)
        answer(kRefusal);
}

bool SingleInstance::forward(const QStringList &urls, int timeoutMs, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!locate())
        return fail(QStringLiteral("the instance folder %1 cannot be made").arg(m_folder));
    QByteArray payload;
    for (const QString &text : urls) {
        // Encoded form: no raw line break can split an address in two.
        const QUrl url(text, QUrl::TolerantMode);
        if (url.isValid())
            payload += url.toEncoded() + '\n';
    }
    payload += '\n';

    QElapsedTimer elapsed;
    elapsed.start();
    const auto remaining = [&] { return int(std::max<qint64>(0, timeoutMs - elapsed.elapsed())); };

    // The running instance may hold the lock but not listen yet: try again
    // until the time is up.
    const QString noAnswer = QStringLiteral("the running instance did not answer");
    QLocalSocket socket;
    if (m_abstract)
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(remaining()))
            break;
        socket.abort();
        if (remaining() == 0)
            return fail(noAnswer);
        QThread::msleep(50);
    }
    // A name outside every folder may be taken by another user: the addresses
    // (sign-in codes among them) go to no one but this user's own instance.
    if (!isOwnUser(&socket))
        return fail(QStringLiteral("the instance's socket belongs to another user"));
    socket.write(payload);
    // The answer may come before everything is written (a refusal).
    while (socket.bytesToWrite() > 0 && !socket.canReadLine()) {
        if (!socket.waitForBytesWritten(remaining()))
            break;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(remaining()))
            return fail(noAnswer);
    }
    const QByteArray reply = socket.readLine().trimmed();
    if (reply == "ok")
        return true;
    if (reply.startsWith("error "))
        return fail(QString::fromUtf8(reply.mid(6)));
    return fail(noAnswer);
}

std::optional<int> SingleInstance::handOffIfRunning(const QStringList &arguments)
{
    if (claim() != Claim::Taken) {
        QList<QUrl> own;
        for (const QString &text : urlArguments(arguments.mid(1))) {
            const QUrl url(text, QUrl::TolerantMode);
            if (url.isValid())
                own.append(url);
        }
        // Later, so that whoever waits for them is connected by then.
        if (!own.isEmpty()) {
            QMetaObject::invokeMethod(
                this,
                [this, own] {
                    for (const QUrl &url : own)
                        emit urlReceived(url);
                },
                Qt::QueuedConnection);
        }
        return std::nullopt;
    }
    const QStringList urls = urlArguments(arguments.mid(1));
    if (m_lockHeldBy) {
        // No instance of this user's runs: nothing would ever answer.
        const passwd *user = ::getpwuid(*m_lockHeldBy);
        const QString name
            = user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("uid %1").arg(*m_lockHeldBy);
        const QString folder = m_abstract ? m_lockPath : QFileInfo(m_lockPath).absolutePath();
        Console::warning(QStringLiteral("Tessarwind cannot start: another user (%1) holds the lock on %2.")
                             .arg(name, folder));
        return 1;
    }
    QString error;
    if (!forward(urls, 5000, &error)) {
        Console::warning(urls.isEmpty()
                ? QStringLiteral("Tessarwind is already running, but %1.").arg(error)
                : QStringLiteral("Tessarwind could not hand over the address: %1.").arg(error));
        return 1;
    }
    if (urls.isEmpty())
        Console::info(QStringLiteral("Tessarwind is already running."));
    return 0;
}
