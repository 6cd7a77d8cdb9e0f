#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class AppState;
class KeyedRowsModel;

// The menu-bar overview: the sessions that run now (focus, scheduled in
// their window, repeating while active, pomodoro while active, in that
// order) and the scheduled sessions still to come. Read-only; recomputed
// when AppState's lists change and on every tick of the engine.
//
// Each row: kind ("focus", "scheduled", "repeating", "pomodoro",
// "upcoming"), timed (a bar and a countdown, else a subtitle), title,
// subtitle, countdown, progress, accent, stake (badge text, empty for none).
class MenuBarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(MenuBarModel)

    Q_PROPERTY(KeyedRowsModel *running READ running CONSTANT)
    Q_PROPERTY(KeyedRowsModel *upcoming READ upcoming CONSTANT)
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY sectionsChanged)
    Q_PROPERTY(bool hasUpcoming READ hasUpcoming NOTIFY sectionsChanged)

public:
    explicit MenuBarModel(QObject *parent = nullptr);
    MenuBarModel(AppState &appState, QObject *parent = nullptr);

    KeyedRowsModel *running() const { return m_running; }
    KeyedRowsModel *upcoming() const { return m_upcoming; }
    bool showsEmptyState() const;
    bool hasUpcoming() const;

    // Reads the lists and the clock again.
    void refresh();

signals:
    void sectionsChanged();

private:
    AppState &m_appState;
    KeyedRowsModel *m_running;
    KeyedRowsModel *m_upcoming;
};
