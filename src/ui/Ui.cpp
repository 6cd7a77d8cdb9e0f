#include "ui/Ui.h"

#include "app/TessarwindApp.h"
#include "platform/AlertPresenter.h"
#include "ui/platform/AppIcon.h"
#include "ui/platform/MessageBoxAlerts.h"
#include "ui/UiContext.h"

#include <QApplication>

namespace Ui {

void installPlatform()
{
    QApplication::setWindowIcon(AppIcon::make());
    AlertPresenter::shared();
}

std::unique_ptr<QObject> createScenes(TessarwindApp &app)
{
    UiContext::setApp(&app);
    app.alerts().setRunner(MessageBoxAlerts::run);
    return std::make_unique<QObject>();
}

} // namespace Ui
