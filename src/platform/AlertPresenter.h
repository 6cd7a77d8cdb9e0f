#pragma once

#include <QObject>

// Whether a modal alert is open. The screens' alert code marks each modal
// alert it runs; the session engine pauses its repeating timers meanwhile and
// catches up when the last one closes. Main thread only.
class AlertPresenter final : public QObject
{
    Q_OBJECT

public:
    static AlertPresenter &shared();

    AlertPresenter() = default;
    Q_DISABLE_COPY_MOVE(AlertPresenter)

    bool isAlertOpen() const { return m_openAlerts > 0; }

    // Around every modal alert; alerts may nest.
    void alertWillOpen();
    void alertDidClose();

    // Marks one alert open for as long as it lives.
    class Scope final
    {
    public:
        explicit Scope(AlertPresenter &presenter = AlertPresenter::shared());
        ~Scope();
        Q_DISABLE_COPY_MOVE(Scope)

    private:
        AlertPresenter &m_presenter;
    };

signals:
    // The last open alert has closed.
    void alertClosed();

private:
    int m_openAlerts = 0;
};
