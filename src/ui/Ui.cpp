#include "ui/Ui.h"

#include "app/TessarwindApp.h"
#include "platform/AlertPresenter.h"
#include "ui/platform/AppIcon.h"
#include "ui/platform/MessageBoxAlerts.h"
#include "ui/UiContext.h"

#include <QApplication>

namespace Ui {

void installPlatform(TessarwindApp &app)
{
    QApplication::setWindowIcon(AppIcon::make());
    UiContext::setApp(&app);
    // Nobody could answer a message box on an offscreen display.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        app.alerts().setRunner(MessageBoxAlerts::run);
}

std::unique_ptr<QObject> createScenes(TessarwindApp &app)
{
    Q_UNUSED(app);
    return std::make_unique<QObject>();
}

} // namespace Ui
