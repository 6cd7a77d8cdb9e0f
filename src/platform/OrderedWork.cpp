#include "platform/OrderedWork.h"

OrderedWork::OrderedWork(QObject *parent)
    : QObject(parent)
{ }

OrderedWork::~OrderedWork() = default;

void OrderedWork::enqueue(Step step)
{
    m_steps.push_back(std::move(step));
    if (!m_busy)
        runNext();
}

void OrderedWork::runNext()
{
    // Iterative: a step that settles at once must not recurse.
    while (!m_steps.empty()) {
        m_busy = true;
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        const Future<Nothing> done = step();
        if (!done.isReady() && !done.isAbandoned()) {
            done.then(
                this, [this](const Nothing &) { runNext(); }, [this] { runNext(); });
            return;
        }
    }
    m_busy = false;
    emit idle();
}

Future<Nothing> OrderedWork::whenIdle()
{
    if (!m_busy)
        return Future<Nothing>::ready(Nothing());
    Promise<Nothing> done;
    connect(
        this, &OrderedWork::idle, this, [done] { done.resolve(Nothing()); }, Qt::SingleShotConnection);
    return done.future();
}
