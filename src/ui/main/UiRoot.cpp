/*
 * Gives QML one singleton that holds the app taken from UiContext and a copy of AppState's clock.
 * now starts from Clock::now() and then takes each value AppState's nowChanged carries,
 * re-emitting it for bindings.
 */
#include "UiRoot.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "app/TessarwindAppDelegate.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"

UiRoot::UiRoot(TessarwindApp &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_now(Clock::now())
{
    connect(&app.appState(), &AppState::nowChanged, this, [this](const QDateTime &now) {
        m_now = now;
        emit nowChanged();
    });
}

UiRoot *UiRoot::create(QQmlEngine *, QJSEngine *)
{
    return new UiRoot(UiContext::app());
}

void UiRoot::quit()
{
    m_app.delegate().requestQuit();
}
