#include "platform/AlertPresenter.h"

#include "platform/Console.h"

QString AlertPresenter::run(const Alert &alert)
{
    if (!m_runner || m_dismissing) {
        Console::info(QStringLiteral("%1 %2").arg(alert.message, alert.informativeText));
        return {};
    }
    int answer = -1;
    {
        Scope open(*this);
        answer = m_runner(alert);
    }
    return answer >= 0 && answer < alert.buttons.size() ? alert.buttons.at(answer) : QString();
}

void AlertPresenter::dismissAll()
{
    m_dismissing = true;
    emit dismissRequested();
}

void AlertPresenter::alertWillOpen()
{
    ++m_openAlerts;
}

void AlertPresenter::alertDidClose()
{
    if (m_openAlerts == 0)
        return;
    if (--m_openAlerts == 0)
        emit alertClosed();
}

AlertPresenter::Scope::Scope(AlertPresenter &presenter)
    : m_presenter(presenter)
{
    m_presenter.alertWillOpen();
}

AlertPresenter::Scope::~Scope()
{
    m_presenter.alertDidClose();
}
