#pragma once

#include "support/BackendStandin.h"
#include "support/StandinTools.h"
#include "support/TempHome.h"

#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class BlockedPageServer;
class TessarwindApp;
class UserDefaults;
struct Alert;

// The whole program as the application builds it (TessarwindApp), in a
// temporary home, against a started backend stand-in and the proxy tools'
// machine in memory (StandinTools), with a local proxy of its own (on a free
// port unless told), alerts answered from a script and notifications
// recorded.
//
//   AppFixture f;
//   QVERIFY(f.startBackend());   // optional: without it the backend is unreachable
//   f.startApp();                // AppState's whole start-up runs here
class AppFixture
{
public:
    AppFixture();
    // A second device of the same user: a home and a store of its own, on
    // first's stand-in backend. It must go before first does.
    explicit AppFixture(AppFixture &first);
    ~AppFixture();
    AppFixture(const AppFixture &) = delete;
    AppFixture &operator=(const AppFixture &) = delete;

    bool startBackend(const QStringList &extraArguments = {});
    // The port the program's proxy is made on and started with, as at
    // launch; before buildApp(). By default a free one (0).
    void setProxyPort(quint16 port) { m_proxyPort = port; }
    // Builds the composition root with the scripted alerts.
    void buildApp();
    // Builds the root (unless built) and runs AppState's start-up.
    void startApp();
    // Takes the program down (as at exit) without ending the test.
    void stopApp();

    TessarwindApp &app() const { return *m_app; }
    // The program's proxy, once built.
    BlockedPageServer &proxy() const { return *m_proxy; }
    TempHome &home() const { return *m_home; }
    StandinTools &tools() const { return *m_tools; }
    BackendStandin &standin() const { return m_first ? m_first->standin() : *m_standin; }
    bool hasBackend() const { return m_first ? m_first->hasBackend() : m_standin != nullptr; }
    // The file of the store the program reads and writes.
    QString storePath() const;

    // Alerts: each runs with the next scripted answer (a button title; an
    // unknown title or an empty script dismisses it). Every alert shown is
    // recorded.
    void answerAlerts(const QStringList &buttonTitles);
    // Runs once, inside the next alert, before it is answered (the time a
    // user takes to read it).
    void whileNextAlertOpen(std::function<void()> action);
    QList<Alert> shownAlerts() const;
    // Notifications posted so far, as "title|body".
    QStringList notifications() const;

    // A confirmed account on the stand-in, signed in through the program.
    // Answers the user id (upper case).
    QString signIn(const QString &email = QStringLiteral("user@example.com"),
        const QString &password = QStringLiteral("Secret-password1"));

private:
    struct Recorded;

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<StandinTools> m_tools;
    std::unique_ptr<BackendStandin> m_standin;
    std::unique_ptr<Recorded> m_recorded;
    quint16 m_proxyPort = 0;
    // Outlives the program, as the process's own does.
    std::unique_ptr<BlockedPageServer> m_proxy;
    std::unique_ptr<TessarwindApp> m_app;
    // A second device's: the first device, and the store of its own.
    AppFixture *m_first = nullptr;
    std::unique_ptr<UserDefaults> m_defaults;
};
