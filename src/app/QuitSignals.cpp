/*
 * Carries quit signals through a pipe into the event loop. The constructor makes a non-blocking,
 * close-on-exec pipe and a disabled read notifier on it, installs onSignal with SA_RESTART and
 * then unblocks the signals. startDelivery turns the notifier on, and readPipe emits one
 * received() for each byte it reads.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// A global, since the handler can reach no object; -1 means there is no pipe.
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signalNumber)
{
    // The handler's write may change errno, so it is put back for the code the signal interrupted.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a quit request; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

sigset_t quitSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kSignals)
        sigaddset(&set, signalNumber);
    return set;
}

} // namespace

void QuitSignals::hold()
{
    const sigset_t set = quitSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    const sigset_t held = quitSignalSet();
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // No handler can work: the signals end the process as they would
        // without one.
        ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
    // A signal held since the start is handled now, into the pipe.
    ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

// The default handlers come back before the pipe closes, so no handler writes to a closed or
// reused descriptor.
QuitSignals::~QuitSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
    if (g_pipe[0] >= 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

void QuitSignals::startDelivery()
{
    if (m_notifier)
        m_notifier->setEnabled(true);
}

void QuitSignals::readPipe()
{
    unsigned char byte = 0;
    // The read end is non-blocking: the loop stops once the pipe is empty instead of stalling the
    // event loop.
    while (::read(g_pipe[0], &byte, 1) == 1)
        emit received(byte);
}
