#pragma once

class AlertPresenter;
struct Alert;

// Modal alerts as message boxes: the style's icon (the application's own for
// informational alerts), the message, the informative text, and the buttons
// in the order given, the destructive one marked as such. The program's
// window is brought to the front first. The box closes as dismissed when the
// presenter asks for it.
namespace MessageBoxAlerts {
int run(const Alert &alert, AlertPresenter &presenter);
}
