#include "support/AppFixture.h"
#include "support/TestDefaults.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "blocking/BlockedPageServer.h"
#include "blocking/ProxyLogger.h"
#include "platform/AlertPresenter.h"
#include "platform/RecordingNotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/DesktopIdentity.h"

#include <QJsonObject>
#include <QTest>

#include <utility>

struct AppFixture::Recorded
{
    QStringList answers;
    std::function<void()> whileNextAlertOpen;
    QList<Alert> alerts;
    RecordingNotificationCenter notifications;
    std::unique_ptr<DesktopIdentity> identity;
};

AppFixture::AppFixture()
    : m_home(std::make_unique<TempHome>())
    , m_recorded(std::make_unique<Recorded>())
{
    TestDefaults::reset();
    // The proxy settings change in memory: the engine's every decision would
    // otherwise start the networksetup program several times.
    m_tools = std::make_unique<StandinTools>(m_home->path(), StandinTools::Mode::InMemory);
    // Installed, so notifications are posted (to the recording centre the
    // program is given).
    m_recorded->identity = std::make_unique<DesktopIdentity>(m_home->path(), true);
    qputenv("TESSARWIND_AUTH_STORE", "file");
    // Without a stand-in the backend is an address nothing listens on.
    qputenv("TESSARWIND_BACKEND_URL", "http://127.0.0.1:9");
    qputenv("TESSARWIND_BACKEND_KEY", BackendStandin::defaultAnonKey().toUtf8());
}

AppFixture::AppFixture(AppFixture &first)
    : m_home(std::make_unique<TempHome>())
    , m_recorded(std::make_unique<Recorded>())
    , m_first(&first)
{
    m_tools = std::make_unique<StandinTools>(m_home->path(), StandinTools::Mode::InMemory);
    m_recorded->identity = std::make_unique<DesktopIdentity>(m_home->path(), true);
    m_defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
}

QString AppFixture::storePath() const
{
    // The first device's store is opened when first asked for, in its own
    // home even when a later device's home was made meanwhile.
    const TempHome::Entered home = m_home->enter();
    return m_defaults ? m_defaults->filePath() : TestDefaults::standard().filePath();
}

AppFixture::~AppFixture()
{
    if (m_first) {
        // The first device's settings and store stay as they are.
        stopApp();
        m_proxy.reset();
        m_defaults.reset();
        m_recorded->identity.reset();
        m_tools.reset();
        m_home.reset();
        return;
    }
    stopApp();
    m_proxy.reset();
    m_standin.reset();
    qunsetenv("TESSARWIND_BACKEND_URL");
    qunsetenv("TESSARWIND_BACKEND_KEY");
    qunsetenv("TESSARWIND_AUTH_STORE");
    m_recorded->identity.reset();
    m_tools.reset();
    TestDefaults::reset();
    m_home.reset();
}

bool AppFixture::startBackend(const QStringList &extraArguments)
{
    m_standin = std::make_unique<BackendStandin>(
        QStringList {"--anon-key", BackendStandin::defaultAnonKey(), "--password-iterations", "1000"}
        + extraArguments);
    if (!m_standin->start())
        return false;
    qputenv("TESSARWIND_BACKEND_URL", m_standin->baseUrl().toUtf8());
    return true;
}

void AppFixture::buildApp()
{
    // The store, the program's folder and the proxy's are found from the
    // environment: this device's home, not the last one made.
    const TempHome::Entered home = m_home->enter();
    if (!m_proxy) {
        // Started before the program is built, as at launch; on a free port
        // unless told, so tests can run side by side.
        m_proxy = std::make_unique<BlockedPageServer>(m_proxyPort, ProxyLogger::shared());
        m_proxy->start();
    }
    m_app = std::make_unique<TessarwindApp>(
        TessarwindApp::Platform {m_defaults ? *m_defaults : TestDefaults::standard(), m_tools->systemTools(),
            m_recorded->notifications, *m_proxy, ProxyLogger::shared()});
    Recorded *recorded = m_recorded.get();
    m_app->alerts().setRunner([recorded](const Alert &alert) {
        recorded->alerts.append(alert);
        if (const auto action = std::exchange(recorded->whileNextAlertOpen, nullptr))
            action();
        const QString answer = recorded->answers.isEmpty() ? QString() : recorded->answers.takeFirst();
        return int(alert.buttons.indexOf(answer));
    });
}

void AppFixture::startApp()
{
    if (!m_app)
        buildApp();
    const TempHome::Entered home = m_home->enter();
    m_app->start();
}

void AppFixture::stopApp()
{
    m_app.reset();
}

void AppFixture::answerAlerts(const QStringList &buttonTitles)
{
    m_recorded->answers = buttonTitles;
}

void AppFixture::whileNextAlertOpen(std::function<void()> action)
{
    m_recorded->whileNextAlertOpen = std::move(action);
}

QList<Alert> AppFixture::shownAlerts() const
{
    return m_recorded->alerts;
}

QStringList AppFixture::notifications() const
{
    QStringList posted;
    for (const NotificationRequest &request : m_recorded->notifications.delivered)
        posted.append(request.title + QLatin1Char('|') + request.body);
    return posted;
}

QString AppFixture::signIn(const QString &email, const QString &password)
{
    standin().service(
        "POST", QStringLiteral("users"), QJsonObject {{"email", email}, {"password", password}});
    AppState &state = m_app->appState();
    bool done = false;
    state.signIn(email, password).then([&done](const auto &) { done = true; });
    if (!QTest::qWaitFor([&done] { return done; }, 10000))
        return {};
    return state.account().userId();
}
