#include "ui/Scenes.h"

#include "app/TessarwindApp.h"
#include "app/TessarwindAppDelegate.h"
#include "platform/Console.h"
#include "ui/Ui.h"
#include "ui/WindowFit.h"
#include "ui/main/ScreenSources.h"
#include "ui/platform/MenuBarIcon.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>

Scenes::Scenes(TessarwindApp &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_engine(new QQmlEngine)
{
    Ui::prepareEngine(*m_engine);
    openMainWindow();
    m_popup = makeWindow(QStringLiteral("main/MenuBarPopup.qml"));
    if (m_popup) {
        connect(m_popup, SIGNAL(openMainWindowRequested()), this, SLOT(openMainWindowFromPopup()));
        // A click elsewhere closes the popup, as a menu would.
        connect(m_popup, &QWindow::activeChanged, this, [this] {
            if (m_popup && !m_popup->isActive())
                m_popup->hide();
        });
    }
    makeTray();
    // The program started again: its window comes back, tray or not.
    connect(&m_app.delegate(), &TessarwindAppDelegate::reopenRequested, this, &Scenes::openMainWindow);
}

Scenes::~Scenes()
{
    m_tray.reset();
    delete m_popup;
    delete m_mainWindow;
}

QQuickWindow *Scenes::makeWindow(const QString &path)
{
    QQmlComponent component(m_engine.get(), ScreenSources::moduleFile(path));
    QObject *object = component.create();
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        Console::warning(QStringLiteral("Scenes: ") + component.errorString().trimmed());
        delete object;
        return nullptr;
    }
    return window;
}

void Scenes::openMainWindow()
{
    const bool made = !m_mainWindow;
    if (made)
        m_mainWindow = makeWindow(QStringLiteral("main/MainWindow.qml"));
    if (!m_mainWindow)
        return;
    // A window larger than its screen's free area is made as large as that
    // area, frame included (never below its smallest size), and placed at
    // the area's corner, so its title bar and header stay on screen.
    if (made)
        WindowFit::fitFirstSize(*m_mainWindow);
    if (m_mainWindow->visibility() == QWindow::Minimized)
        m_mainWindow->showNormal();
    else
        m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->requestActivate();
}

void Scenes::openMainWindowFromPopup()
{
    if (m_popup)
        m_popup->hide();
    openMainWindow();
}

void Scenes::togglePopup()
{
    if (!m_popup)
        return;
    if (m_popup->isVisible()) {
        m_popup->hide();
        return;
    }
    // Under the tray icon where the desktop says where it is, else at the
    // pointer; kept inside the screen.
    QRect anchor = m_tray ? m_tray->geometry() : QRect();
    if (anchor.isEmpty())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    QPoint at(anchor.center().x() - m_popup->width() / 2, anchor.bottom() + 4);
    if (at.y() + m_popup->height() > area.bottom())
        at.setY(anchor.top() - m_popup->height() - 4);
    at.setX(qBound(area.left(), at.x(), area.right() - m_popup->width()));
    at.setY(qBound(area.top(), at.y(), area.bottom() - m_popup->height()));
    m_popup->setPosition(at);
    m_popup->show();
    m_popup->raise();
    m_popup->requestActivate();
}

void Scenes::makeTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Closing the window leaves the program running all the same: a
        // session goes on blocking and a scheduled one still starts, and
        // starting the program again shows the window.
        Console::warning(
            QStringLiteral("Tessarwind: no system tray on this desktop; the menu-bar extra is not shown"));
        return;
    }
    m_tray = std::make_unique<QSystemTrayIcon>(MenuBarIcon::make());
    m_tray->setToolTip(QStringLiteral("Tessarwind"));
    connect(
        m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                togglePopup();
        });
    // Desktops that only show a tray icon's menu still get both actions.
    auto *menu = new QMenu;
    connect(m_tray.get(), &QObject::destroyed, menu, &QObject::deleteLater);
    menu->addAction(QStringLiteral("Open Tessarwind"), this, &Scenes::openMainWindow);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit Tessarwind"), this, [this] { m_app.delegate().requestQuit(); });
    m_tray->setContextMenu(menu);
    m_tray->show();
}
