#include "ui/Ui.h"

#include "app/TessarwindApp.h"
#include "platform/AlertPresenter.h"
#include "ui/Scenes.h"
#include "ui/UiContext.h"
#include "ui/main/IconProvider.h"
#include "ui/main/ShadowProvider.h"
#include "ui/platform/AppIcon.h"
#include "ui/platform/MessageBoxAlerts.h"
#include "ui/platform/RendererChoice.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QQmlEngine>

// Made by the QML module's build: registers the view-models and screens.
void qml_register_types_Tessarwind();

// The resources of a static library are linked in only when asked for.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace Ui {

namespace {

// One sans-serif family on every machine, so the screens look the same
// everywhere (installed with the program's packages).
constexpr auto kFontFamily = "Inter";

void applyFont()
{
    if (!QFontDatabase::hasFamily(QString::fromLatin1(kFontFamily)))
        return;
    QFont font = QGuiApplication::font();
    font.setFamily(QString::fromLatin1(kFontFamily));
    QGuiApplication::setFont(font);
}

} // namespace

void installPlatform(TessarwindApp &app)
{
    initResources();
    QApplication::setWindowIcon(AppIcon::make());
    applyFont();
    RendererChoice::apply();
    UiContext::setApp(&app);
    // Nobody could answer a message box on an offscreen display.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        app.alerts().setRunner(
            [&alerts = app.alerts()](const Alert &alert) { return MessageBoxAlerts::run(alert, alerts); });
}

void prepareEngine(QQmlEngine &engine)
{
    static const bool registered = [] {
        initResources();
        qml_register_types_Tessarwind();
        return true;
    }();
    Q_UNUSED(registered);
    applyFont();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("icons"), new IconProvider);
    engine.addImageProvider(QStringLiteral("shadow"), new ShadowProvider);
}

std::unique_ptr<QObject> createScenes(TessarwindApp &app)
{
    UiContext::setApp(&app);
    return std::make_unique<Scenes>(app);
}

} // namespace Ui
