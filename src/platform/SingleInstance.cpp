#include "platform/SingleInstance.h"

#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "tessarwind.instance")

namespace {

const QString kScheme = QStringLiteral("tessarwind");
// A handed-over address longer than this is dropped; a peer that sends this
// much without a line break is cut off.
constexpr qint64 kMaxLine = 16 * 1024;
// A peer that neither finishes nor leaves is cut off after this long.
constexpr int kPeerTimeoutMs = 5000;

QString instanceDirectory()
{
    // The runtime folder is private to the user (0700), which keeps other
    // users away from the socket before any check of ours runs.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

bool isOwnUser(QLocalSocket *socket)
{
    ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::geteuid();
}

} // namespace

QString SingleInstance::defaultKey()
{
    const QByteArray hash
        = QCryptographicHash::hash(UserDefaults::standardFilePath().toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("tessarwind-") + QString::fromLatin1(hash.toHex().left(16));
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

SingleInstance::SingleInstance(QString key, QObject *parent)
    : QObject(parent)
    , m_key(std::move(key))
    , m_socketPath(instanceDirectory() + u'/' + m_key + QStringLiteral(".sock"))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_server)
        return Claim::Primary;
    if (!m_lock) {
        const QString directory = QFileInfo(m_socketPath).absolutePath();
        if (!QDir().mkpath(directory)) {
            qCWarning(lcInstance) << "cannot create" << directory;
            return Claim::Unavailable;
        }
        auto lock = std::make_unique<QLockFile>(directory + u'/' + m_key + QStringLiteral(".lock"));
        // Stale only when its process is gone, never by age: a long-running
        // instance keeps its lock.
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError)
                return Claim::Taken;
            qCWarning(lcInstance) << "cannot take the instance lock" << lock->error();
            return Claim::Unavailable;
        }
        m_lock = std::move(lock);
    }

    // We hold the lock, so a socket left at the path is a crashed run's.
    QLocalServer::removeServer(m_socketPath);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        qCWarning(lcInstance) << "cannot listen on" << m_socketPath << server->errorString();
        delete server;
        return Claim::Unavailable;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Claim::Primary;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!isOwnUser(socket)) {
            qCWarning(lcInstance) << "refused a connection from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    // One address per line; an empty line ends the hand-over and is answered
    // "ok", so the sender knows the addresses arrived before it exits.
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.isEmpty()) {
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            return;
        }
        if (line.size() > kMaxLine)
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(kScheme, Qt::CaseInsensitive) == 0)
            emit urlReceived(url);
        else
            qCDebug(lcInstance) << "ignored a handed-over argument that is no tessarwind address";
    }
    if (socket->bytesAvailable() > kMaxLine)
        socket->abort();
}

bool SingleInstance::forward(const QStringList &urls, int timeoutMs)
{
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
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(remaining()))
            break;
        socket.abort();
        if (remaining() == 0)
            return false;
        QThread::msleep(50);
    }
    socket.write(payload);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining()))
            return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(remaining()))
            return false;
    }
    return socket.readLine() == "ok\n";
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
    if (forward(urlArguments(arguments.mid(1))))
        return 0;
    qCWarning(lcInstance) << "another instance holds the lock but did not answer";
    return 1;
}
