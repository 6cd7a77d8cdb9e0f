#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (log-out, shut-down, Ctrl-C) reach the event
// loop as a signal of this object. The handler only writes the signal's
// number into a pipe, which is all a signal handler may safely do; the event
// loop reads it. The handlers are installed at construction, but the pipe is
// read only from startDelivery() on, once someone listens: a signal caught
// before waits in the pipe. One instance per process.
//
// Before the handlers exist such a signal would end the process at once,
// before the last run's settings are put back: hold() blocks the signals
// from before the libraries' initialisers run (the program calls it from
// .preinit_array), and the construction unblocks them, so one that came
// meanwhile reaches the handler then. Threads started while they are
// held keep them blocked, which leaves them to the threads that take them.
class QuitSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuitSignals)

public:
    // Blocks the signals in the calling thread (and the threads it starts)
    // until an instance is made: the first thing the program does, before
    // the libraries' initialisers. Only the signal mask is touched: it may
    // run before any static object is made.
    static void hold();

    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    void startDelivery();

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
