#pragma once

#include <QString>
#include <QStringList>

// What SessionManager asks of the blocking machinery, which stands beside the
// engine rather than below it: the composition root hands it one that passes
// each call on to BlockingService and the proxy log.
class BlockingControl
{
public:
    virtual ~BlockingControl() = default;

    // Once at launch, before anything is switched on: puts back whatever a
    // previous run left pointing at the local proxy. Waits until done.
    virtual void cleanupStaleProxy() = 0;
    // Queue a switch-on with these domains, or a switch-off, and return at
    // once; they take effect in call order.
    virtual void applyBlocking(const QStringList &domains) = 0;
    virtual void removeBlocking() = 0;
    // One line in the proxy log, without waiting for the file.
    virtual void log(const QString &message) = 0;
};
