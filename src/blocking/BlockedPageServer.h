#pragma once

// Temporary stand-in until the local proxy lands: it keeps the blocked set and
// the port, and listens nowhere.

#include <QSet>
#include <QString>
#include <QtGlobal>

#include <mutex>

class ProxyLogger;

class BlockedPageServer final
{
public:
    static BlockedPageServer &shared();
    BlockedPageServer(quint16 port, ProxyLogger &logger);

    BlockedPageServer(const BlockedPageServer &) = delete;
    BlockedPageServer &operator=(const BlockedPageServer &) = delete;

    void start();
    quint16 port() const;
    bool isListening() const;
    void setBlockedDomains(const QSet<QString> &domains);
    QSet<QString> blockedDomains() const;
    bool isBlocked(const QString &host) const;
    static QString makerWebHost();

private:
    quint16 m_port;
    bool m_listening = false;
    mutable std::mutex m_mutex;
    QSet<QString> m_domains;
};
