#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWindow;

// Fits a window's first size to its screen's free area, its frame included.
// A window manager adds the frame only once the window is shown and tells its
// size later still: until then a frame as large as the usual desktops' is
// assumed, and once the real one is known the window is fitted to it. A
// window manager that starts after the window is shown may frame it where the
// title bar lies above the screen: the frame is then moved into it. Such a
// window manager frames the window without moving it, so nothing but the
// frame changes: on X11 the window's own notices of its place and
// properties (the frame's extents among them) fit it again as well.
class WindowFit final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowFit)

public:
    // A title bar and borders of the usual window managers, with room to spare.
    static constexpr QMargins kAssumedFrame {8, 40, 8, 8};

    // The size for a window that wants wanted in area, its frame taking
    // frame's room, never below minimum; nothing when wanted fits as it is.
    static std::optional<QSize> fittedSize(
        const QRect &area, QSize wanted, QSize minimum, const QMargins &frame);

    // Where a frame at frame goes so that it lies in area, its top-left
    // corner first when it is larger; nothing when it lies there already.
    static std::optional<QPoint> framePositionIn(const QRect &area, const QRect &frame);

    // Fits window, before it is shown, and again once its frame is known,
    // unless its size was changed meanwhile (by the user). The fit lives
    // beside the window until then.
    static void fitFirstSize(QWindow &window);

    // Whether an event of the display server may tell of a change of the
    // frame of the window with the id window: one that reports its place
    // (as a window manager sends after framing it), its new parent (the
    // frame) or a change of its properties (the frame's extents).
    static bool mayChangeFrame(const QByteArray &eventType, const void *message, quintptr window);

    ~WindowFit() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    explicit WindowFit(QWindow &window);
    // Fits the window to the frame known now (or assumed); true once the
    // frame is known.
    bool fit();
    // Fits again unless the user sized the window; ends the fit once done.
    void refit();

    QWindow &m_window;
    const QSize m_wanted;
    QSize m_given; // the size the last fit gave
    bool m_done = false;
};
