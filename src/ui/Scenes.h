#pragma once

#include <QObject>

#include <memory>

class QQmlEngine;
class QQuickWindow;
class QSystemTrayIcon;
class TessarwindApp;

// The program's two scenes: the main window ("Tessarwind", 1100 × 700, less
// on a smaller screen) and the menu-bar extra, here a tray icon whose click
// opens a frameless popup with the overview of running sessions. Where the
// desktop has no tray the program runs without it and says so once. Starting
// the program again brings the main window back, tray or not.
class Scenes final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Scenes)

public:
    explicit Scenes(TessarwindApp &app, QObject *parent = nullptr);
    ~Scenes() override;

    QQmlEngine &engine() const { return *m_engine; }
    QQuickWindow *mainWindow() const { return m_mainWindow; }
    QQuickWindow *menuBarPopup() const { return m_popup; }

    // "Open Tessarwind": the main window, made again if it was destroyed,
    // shown, raised and given the focus.
    void openMainWindow();
    // Shows the popup near the given point (the tray icon), or hides it.
    void togglePopup();

private slots:
    void openMainWindowFromPopup();

private:
    QQuickWindow *makeWindow(const QString &path);
    void makeTray();

    TessarwindApp &m_app;
    std::unique_ptr<QQmlEngine> m_engine;
    QQuickWindow *m_mainWindow = nullptr;
    QQuickWindow *m_popup = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};
