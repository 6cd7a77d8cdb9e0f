#pragma once

#include "platform/ProcessRunner.h"

#include <QStringList>

// The system's tools for the proxy settings: networksetup, which reads and
// changes each network service's proxies, and killall, which makes a
// browser's networking process pick up new settings. The blocking machinery
// runs them through this, one command at a time and from its own thread, so
// engine, application and screen tests can put an in-memory machine in place
// of the programs.
class SystemProxyTools
{
public:
    virtual ~SystemProxyTools() = default;

    enum class Output
    {
        Discard, // only the exit status matters (the set commands)
        Capture, // the lines the command prints are wanted (the read commands)
    };

    // One networksetup command: its arguments, the sub-command first.
    virtual ProcessResult runNetworksetup(const QStringList &arguments, Output output) = 0;
    // One killall command; what it prints is not kept.
    virtual ProcessResult runKillall(const QStringList &arguments) = 0;
};
