#include "platform/AlertPresenter.h"

AlertPresenter &AlertPresenter::shared()
{
    static AlertPresenter instance;
    return instance;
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
