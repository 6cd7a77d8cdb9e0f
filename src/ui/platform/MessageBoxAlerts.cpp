#include "ui/platform/MessageBoxAlerts.h"

#include "platform/AlertPresenter.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QWidget>

namespace MessageBoxAlerts {

namespace {

// The body's width: wide enough for about three lines, within these bounds.
constexpr int kMinBodyWidth = 300;
constexpr int kMaxBodyWidth = 460;
constexpr int kBodyLines = 3;

// An alert's buttons stand in its own order from the trailing edge, the
// first (the default) outermost, whatever order the desktop's theme gives
// dialog buttons: the order GNOME uses for these roles.
class AlertButtonOrder final : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
        QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonLayout)
            return QDialogButtonBox::GnomeLayout;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A message box words its informative text to the width of its short
// message, which wraps a body of two sentences into six lines: the body asks
// for a width of its own, enough for a few lines.
void widenForBody(QMessageBox &box)
{
    for (QLabel *label : box.findChildren<QLabel *>()) {
        if (label->text() != box.informativeText() || label->text().isEmpty())
            continue;
        const int oneLine = label->fontMetrics().horizontalAdvance(label->text());
        // A few characters more per line than a third: words do not break
        // where the thirds fall.
        const int slack = 8 * label->fontMetrics().averageCharWidth();
        label->setMinimumWidth(
            qMin(oneLine, qBound(kMinBodyWidth, oneLine / kBodyLines + slack, kMaxBodyWidth)));
    }
}

} // namespace

int run(const Alert &alert, AlertPresenter &presenter)
{
    // Made before the box, which uses it until it is gone.
    AlertButtonOrder order;
    QMessageBox box;
    // A box of fixed size: a title and a close button, nothing to maximize.
    box.setWindowFlags(
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box.setWindowTitle(QApplication::applicationName());
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    widenForBody(box);
    // Every alert shows the application's icon, whatever its style.
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    if (auto *buttonBox = box.findChild<QDialogButtonBox *>())
        buttonBox->setStyle(&order);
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
    QObject::connect(&presenter, &AlertPresenter::dismissRequested, &box, &QMessageBox::reject);
    box.exec();
    return int(buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
}

} // namespace MessageBoxAlerts
