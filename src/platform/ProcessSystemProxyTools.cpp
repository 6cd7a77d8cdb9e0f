#include "platform/ProcessSystemProxyTools.h"

ProcessSystemProxyTools::ProcessSystemProxyTools(QString networksetupPath, QString killallPath)
    : m_networksetup(std::move(networksetupPath))
    , m_killall(std::move(killallPath))
{ }

ProcessResult ProcessSystemProxyTools::runNetworksetup(const QStringList &arguments, Output output)
{
    return ProcessRunner::run(m_networksetup, arguments,
        output == Output::Capture ? ProcessRunner::CaptureOutput : ProcessRunner::CaptureNothing);
}

ProcessResult ProcessSystemProxyTools::runKillall(const QStringList &arguments)
{
    return ProcessRunner::run(m_killall, arguments, ProcessRunner::CaptureNothing);
}
