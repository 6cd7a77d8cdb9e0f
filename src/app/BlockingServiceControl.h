#pragma once

#include "engine/BlockingControl.h"

#include <QTimer>

#include <optional>

class BlockedPageServer;
class BlockingNotice;
class BlockingService;
class ProxyLogger;

// The engine's blocking decisions carried out by BlockingService, its log
// lines written to the proxy log.
//
// The system's settings are pointed only at a proxy that listens: while it
// cannot (another program holds its port), a switch-on is held back, the
// notice says why, and the start is tried again on a timer and at every
// later switch-on, until it listens and the held switch-on goes through. A
// switch-off drops what was held back. Everything given must outlive it.
class BlockingServiceControl final : public BlockingControl
{
public:
    static constexpr int kRetryIntervalMs = 5000;

    BlockingServiceControl(
        BlockingService &blocking, ProxyLogger &logger, BlockedPageServer &proxy, BlockingNotice &notice);

    void cleanupStaleProxy() override;
    void applyBlocking(const QStringList &domains) override;
    void removeBlocking() override;
    void log(const QString &message) override;

    // Tests: how often a held-back switch-on tries the proxy again.
    void setRetryInterval(int msecs);

private:
    // True when the proxy listens, after trying to start it when it did not.
    bool proxyListens();

    BlockingService &m_blocking;
    ProxyLogger &m_logger;
    BlockedPageServer &m_proxy;
    BlockingNotice &m_notice;
    // The switch-on waiting for the proxy to listen.
    std::optional<QStringList> m_heldBack;
    QTimer m_retry;
};
