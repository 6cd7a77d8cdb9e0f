#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// A modal alert as the program asks for it: the look is the presenter's.
struct Alert
{
    enum class Style
    {
        Informational,
        Warning,
        Critical,
    };

    Style style = Style::Warning;
    QString message;
    QString informativeText;
    // In the order shown; the first is the default.
    QStringList buttons;
    // The index of the button that destroys something, or -1.
    int destructiveButton = -1;
};

// Runs modal alerts and knows whether one is open. The screens install the
// runner that shows them (a message box); tests install one that answers from
// a script. The session engine pauses its repeating timers while an alert is
// open and catches up when the last one closes. Main thread only.
class AlertPresenter final : public QObject
{
    Q_OBJECT

public:
    // Shows the alert and answers with the index of the button pressed, or
    // -1 when it was dismissed otherwise.
    using Runner = std::function<int(const Alert &)>;

    AlertPresenter() = default;
    Q_DISABLE_COPY_MOVE(AlertPresenter)

    bool isAlertOpen() const { return m_openAlerts > 0; }

    // Without a runner (no window system) the alert is printed and counts as
    // dismissed: nothing that asks for a confirmation goes ahead.
    void setRunner(Runner runner) { m_runner = std::move(runner); }

    // Runs one alert modally; the alert counts as open meanwhile. Answers the
    // title of the button pressed, or an empty text.
    QString run(const Alert &alert);

    // Closes the open alerts as dismissed (their runners close them on
    // dismissRequested()) and answers every later one so without showing it:
    // nobody is left to answer them (the program quits).
    void dismissAll();

    // Around every modal alert; alerts may nest.
    void alertWillOpen();
    void alertDidClose();

    // Marks one alert open for as long as it lives.
    class Scope final
    {
    public:
        explicit Scope(AlertPresenter &presenter);
        ~Scope();
        Q_DISABLE_COPY_MOVE(Scope)

    private:
        AlertPresenter &m_presenter;
    };

signals:
    // The last open alert has closed.
    void alertClosed();
    // The open alerts are to close as dismissed.
    void dismissRequested();

private:
    Runner m_runner;
    int m_openAlerts = 0;
    bool m_dismissing = false;
};
