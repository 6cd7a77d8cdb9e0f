#pragma once

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;
class TessarwindApp;

// The screens' one way into the program: the composition root the scenes
// (or a test) installed in UiContext, the per-second "now" of the engine's
// tick that countdowns follow, and the program-wide actions of the windows.
// View-models made in QML read the same composition root when they are made.
class UiRoot : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_DISABLE_COPY_MOVE(UiRoot)

    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)

public:
    explicit UiRoot(TessarwindApp &app, QObject *parent = nullptr);
    static UiRoot *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    TessarwindApp &app() const { return m_app; }
    QDateTime now() const { return m_now; }

    // Every Quit of the program goes through the quit confirmation.
    Q_INVOKABLE void quit();

signals:
    void nowChanged();

private:
    TessarwindApp &m_app;
    QDateTime m_now;
};
