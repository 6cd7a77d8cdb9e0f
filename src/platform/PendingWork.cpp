#include "platform/PendingWork.h"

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
    if (m_count == 0)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &PendingWork::drained, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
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
