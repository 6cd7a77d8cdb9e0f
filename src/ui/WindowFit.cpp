#include "ui/WindowFit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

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

bool WindowFit::mayChangeFrame(const QByteArray &eventType, const void *message, quintptr window)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The high bit marks an event another client sent (the window manager's
    // notice of the place it keeps).
    switch (event->response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY:
        return static_cast<const xcb_configure_notify_event_t *>(message)->window == window;
    case XCB_REPARENT_NOTIFY:
        return static_cast<const xcb_reparent_notify_event_t *>(message)->window == window;
    case XCB_PROPERTY_NOTIFY:
        return static_cast<const xcb_property_notify_event_t *>(message)->window == window;
    default:
        return false;
    }
}

void WindowFit::fitFirstSize(QWindow &window)
{
    auto *fit = new WindowFit(window);
    if (fit->fit()) {
        delete fit;
        return;
    }
    window.installEventFilter(fit);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installNativeEventFilter(fit);
}

WindowFit::WindowFit(QWindow &window)
    : QObject(&window)
    , m_window(window)
    , m_wanted(window.size())
    , m_given(window.size())
{ }

WindowFit::~WindowFit()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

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
        // The window's own place, its frame around it: a frame position
        // asked of a window already framed is taken as the window's by some
        // window managers (openbox), which leaves the frame where it was.
        if (const std::optional<QPoint> position = framePositionIn(area, m_window.frameGeometry()))
            m_window.setPosition(*position + QPoint(known.left(), known.top()));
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
    Q_UNUSED(watched);
    refit();
    return false;
}

bool WindowFit::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // Read once Qt has taken the event in: the frame it reports is then the
    // new one.
    if (m_window.handle() && mayChangeFrame(eventType, message, m_window.winId()))
        QMetaObject::invokeMethod(this, &WindowFit::refit, Qt::QueuedConnection);
    return false;
}

void WindowFit::refit()
{
    if (m_done)
        return;
    // Another size than the one given is the user's (or the desktop's): kept.
    if (m_window.size() != m_given || fit()) {
        m_done = true;
        m_window.removeEventFilter(this);
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
        deleteLater();
    }
}
