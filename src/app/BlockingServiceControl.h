#pragma once

#include "engine/BlockingControl.h"

class BlockingService;
class ProxyLogger;

// The engine's blocking decisions carried out by BlockingService, its log
// lines written to the proxy log. Both must outlive it.
class BlockingServiceControl final : public BlockingControl
{
public:
    BlockingServiceControl(BlockingService &blocking, ProxyLogger &logger);

    void cleanupStaleProxy() override;
    void applyBlocking(const QStringList &domains) override;
    void removeBlocking() override;
    void log(const QString &message) override;

private:
    BlockingService &m_blocking;
    ProxyLogger &m_logger;
};
