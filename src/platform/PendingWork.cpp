#include "platform/PendingWork.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <memory>

PendingWork::PendingWork(QObject *parent)
    : QObject(parent)
{ }

PendingWork::~PendingWork() = default;

void PendingWork::track(const Future<Nothing> &work)
{
    if (work.isReady() || work.isAbandoned())
        return;
    ++m_count;
    // Work whose promise went unresolved has ended all the same.
    const auto ended = [this] {
        if (--m_count == 0)
            emit drained();
    };
    work.then(
        this, [ended](const Nothing &) { ended(); }, ended);
}

bool PendingWork::waitUntilDone(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Work that ends can start more as it ends (the next of a queue): the
    // wait goes on until none is left, not only until a first drain.
    while (m_count > 0 && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &PendingWork::drained, &loop, &QEventLoop::quit);
        if (!deadline.isForever())
            timer.start(std::chrono::milliseconds(deadline.remainingTime()));
        loop.exec();
    }
    return m_count == 0;
}

void PendingWork::whenDone(int timeoutMs, QObject *context, std::function<void(bool)> done)
{
    if (m_count == 0) {
        done(true);
        return;
    }
    // Whichever comes first answers; the other finds the call already made.
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(done));
    QPointer<QObject> guard(context);
    auto answer = [this, pending, guard](bool) {
        if (!*pending || !guard)
            return;
        auto call = std::move(*pending);
        *pending = nullptr;
        call(m_count == 0);
    };
    connect(
        this, &PendingWork::drained, context, [answer] { answer(true); }, Qt::SingleShotConnection);
    QTimer::singleShot(timeoutMs, context, [answer] { answer(false); });
}

Future<Nothing> PendingWork::whenDrained()
{
    if (m_count == 0)
        return Future<Nothing>::ready(Nothing());
    Promise<Nothing> done;
    connect(
        this, &PendingWork::drained, this, [done] { done.resolve(Nothing()); }, Qt::SingleShotConnection);
    return done.future();
}
