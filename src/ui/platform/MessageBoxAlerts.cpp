#include "ui/platform/MessageBoxAlerts.h"

#include "platform/AlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace MessageBoxAlerts {

int run(const Alert &alert)
{
    QMessageBox box;
    box.setWindowTitle(QApplication::applicationName());
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    // Every alert shows the application's icon, whatever its style.
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    QList<QPushButton *> buttons;
    for (int i = 0; i < alert.buttons.size(); ++i) {
        const auto role = i == alert.destructiveButton ? QMessageBox::DestructiveRole
            : i == 0                                   ? QMessageBox::AcceptRole
                                                       : QMessageBox::RejectRole;
        QPushButton *button = box.addButton(alert.buttons.at(i), role);
        button->setObjectName(QStringLiteral("alertButton%1").arg(i));
        buttons.append(button);
    }
    if (!buttons.isEmpty())
        box.setDefaultButton(buttons.first());
    box.setObjectName(QStringLiteral("alert"));
    box.activateWindow();
    box.raise();
    box.exec();
    return int(buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
}

} // namespace MessageBoxAlerts
