#pragma once

#include "platform/SystemProxyTools.h"

#include <QString>

// The proxy tools as programs: each command starts the program at its path
// and waits for it to end.
class ProcessSystemProxyTools final : public SystemProxyTools
{
public:
    // The paths default to the platform's tools (see ProcessRunner).
    explicit ProcessSystemProxyTools(QString networksetupPath = ProcessRunner::networksetupPath(),
        QString killallPath = ProcessRunner::killallPath());
    Q_DISABLE_COPY_MOVE(ProcessSystemProxyTools)

    ProcessResult runNetworksetup(const QStringList &arguments, Output output) override;
    ProcessResult runKillall(const QStringList &arguments) override;

    const QString &networksetupPath() const { return m_networksetup; }
    const QString &killallPath() const { return m_killall; }

private:
    const QString m_networksetup;
    const QString m_killall;
};
