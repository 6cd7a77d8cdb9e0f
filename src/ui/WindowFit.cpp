#include "ui/WindowFit.h"

#include <QEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

std::optional<QSize> WindowFit::fittedSize(
    const QRect &area, QSize wanted, QSize minimum, const QMargins &frame)
{
    const QSize room(
        area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    const QSize size = wanted.boundedTo(room).expandedTo(minimum);
    if (size == wanted)
        return std::nullopt;
    return size;
}

std::optional<QPoint> WindowFit::framePositionIn(const QRect &area, const QRect &frame)
{
    // The top-left corner wins where the frame is larger: the title bar is
    // what the user drags.
    const QPoint position(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())),
        std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
    if (position == frame.topLeft())
        return std::nullopt;
    return position;
}

void WindowFit::fitFirstSize(QWindow &window)
{
    auto *fit = new WindowFit(window);
    if (fit->fit())
        delete fit;
    else
        window.installEventFilter(fit);
}

WindowFit::WindowFit(QWindow &window)
    : QObject(&window)
    , m_window(window)
    , m_wanted(window.size())
    , m_given(window.size())
{ }

bool WindowFit::fit()
{
    const QScreen *screen = m_window.screen();
    if (!screen)
        return true;
    // A window without decoration gets no frame; any other has none known
    // until the window manager has framed it.
    const bool frameless = m_window.flags().testFlag(Qt::FramelessWindowHint);
    const QMargins known = m_window.frameMargins();
    const bool isKnown = frameless || !known.isNull();
    const QRect area = screen->availableGeometry();
    const std::optional<QSize> size
        = fittedSize(area, m_wanted, m_window.minimumSize(), isKnown ? known : kAssumedFrame);
    if (size && *size != m_window.size()) {
        m_window.resize(*size);
        m_window.setFramePosition(area.topLeft());
    } else if (isKnown) {
        if (const std::optional<QPoint> position = framePositionIn(area, m_window.frameGeometry()))
            m_window.setFramePosition(*position);
    }
    m_given = m_window.size();
    return isKnown;
}

bool WindowFit::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Expose:
    case QEvent::Move:
    case QEvent::Resize:
        break;
    default:
        return false;
    }
    // Another size than the one given is the user's (or the desktop's): kept.
    if (m_window.size() != m_given || fit()) {
        watched->removeEventFilter(this);
        deleteLater();
    }
    return false;
}
