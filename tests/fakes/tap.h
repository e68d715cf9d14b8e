#pragma once
// Taps the way a finger does: the press and release go to the top-level
// window at the target's visible centre, and the window finds the receiver.
// A tap fails (QTest failure naming what is in the way) when the widget found
// under that point is neither the target nor one of its children, so an
// overlay or a stray widget that would swallow a customer's tap fails the test.
//
// A target inside a scrolling area is first scrolled into view, as a person
// would scroll to it before tapping; a target that cannot be brought into view
// still fails.
//
// A finger only lands on a screen: a spot of the window that lies off every
// screen fails too. Finger scrolling holds a press back and then hands it to
// the widget it finds at that spot on the screen, so off the screen the press
// would be lost and only the release would arrive. The tests' screen
// (tests/data/offscreen_screen.json, given to the offscreen platform by
// tests/CMakeLists.txt) holds every window the tests show.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QPoint>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace Tap {

inline QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(w->objectName());
    // The nearest named ancestor says where an anonymous widget lives.
    if (w->objectName().isEmpty())
        for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
            if (!p->objectName().isEmpty()) {
                name += QStringLiteral(" in %1 \"%2\"").arg(QString::fromLatin1(p->metaObject()->className()), p->objectName());
                break;
            }
    return name;
}

// Brings target into view in every scrolling area that holds it.
inline void scrollIntoView(QWidget *target)
{
    for (QWidget *p = target ? target->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(p)) {
            area->ensureWidgetVisible(target, 8, 8);
            QCoreApplication::processEvents();
        }
}

// The widget a finger at the target's visible centre (plus offset) would
// reach; nullptr when the target is not visible in a window.
inline QWidget *widgetUnder(QWidget *target, QPoint *windowPos = nullptr, QPoint offset = {})
{
    if (!target || !target->isVisible())
        return nullptr;
    QWidget *window = target->window();
    const QRect visible = target->visibleRegion().boundingRect();
    const QPoint local = (visible.isEmpty() ? target->rect().center() : visible.center()) + offset;
    const QPoint pos = target->mapTo(window, local);
    if (windowPos)
        *windowPos = pos;
    if (!window->rect().contains(pos))
        return nullptr; // outside the window: no finger gets there
    return window->childAt(pos) ? window->childAt(pos) : window;
}

// Whether a tap at the target's centre would reach it (or one of its children).
inline bool reaches(QWidget *target, QString *blocker = nullptr)
{
    QWidget *under = widgetUnder(target);
    const bool ok = under && (under == target || target->isAncestorOf(under));
    if (!ok && blocker)
        *blocker = describe(under);
    return ok;
}

namespace detail {
// The window's native handle, exposed, or nullptr after a test failure.
inline QWindow *exposedWindow(QWidget *target, const char *file, int line)
{
    QWidget *window = target->window();
    QWindow *handle = window->windowHandle();
    if (!handle || !window->isVisible()) {
        QTest::qFail("tap: the target's window is not shown (show it first)", file, line);
        return nullptr;
    }
    if (!handle->isExposed() && !QTest::qWaitForWindowExposed(handle)) {
        QTest::qFail("tap: the target's window never got exposed", file, line);
        return nullptr;
    }
    return handle;
}

// Where a finger on target lands, in window coordinates, or nullopt after a
// test failure naming what is in the way.
inline std::optional<QPoint> landing(QWidget *target, QPoint offset, const char *what, const char *file, int line)
{
    if (!target) {
        QTest::qFail(qPrintable(QStringLiteral("%1: no target").arg(QLatin1String(what))), file, line);
        return std::nullopt;
    }
    // A finger lands on what the screen shows: widgets added a moment ago are
    // laid out and shown first (and ones on their way out are gone).
    const QPointer<QWidget> guard(target);
    const QString name = describe(target);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (!guard) {
        QTest::qFail(qPrintable(QStringLiteral("%1 on %2: it was deleted before the finger got there").arg(QLatin1String(what), name)),
                     file, line);
        return std::nullopt;
    }
    if (target->isVisible())
        scrollIntoView(target);
    QPoint pos;
    QWidget *under = widgetUnder(target, &pos, offset);
    if (under) {
        const QPoint global = target->window()->mapToGlobal(pos);
        if (!QGuiApplication::screenAt(global)) {
            const QScreen *screen = QGuiApplication::primaryScreen();
            const QString msg = QStringLiteral("%1 on %2 lands at (%3, %4) of the screen, off every screen (the screen is %5x%6): "
                                               "no finger gets there")
                                    .arg(QLatin1String(what), describe(target))
                                    .arg(global.x())
                                    .arg(global.y())
                                    .arg(screen ? screen->geometry().width() : 0)
                                    .arg(screen ? screen->geometry().height() : 0);
            QTest::qFail(qPrintable(msg), file, line);
            return std::nullopt;
        }
    }
    if (!under || !(under == target || target->isAncestorOf(under))) {
        const QString msg = QStringLiteral("%1 on %2 would reach %3 instead")
                                .arg(QLatin1String(what), describe(target),
                                     target->isVisible() ? describe(under) : QStringLiteral("nothing (not visible)"));
        QTest::qFail(qPrintable(msg), file, line);
        return std::nullopt;
    }
    return pos;
}
} // namespace detail

// Taps target through its window. Use as: QVERIFY(Tap::tap(button));
[[nodiscard]] inline bool tap(QWidget *target, QPoint offset = {})
{
    const std::optional<QPoint> pos = detail::landing(target, offset, "tap", __FILE__, __LINE__);
    if (!pos)
        return false;
    QWindow *handle = detail::exposedWindow(target, __FILE__, __LINE__);
    if (!handle)
        return false;
    QTest::mouseClick(handle, Qt::LeftButton, {}, *pos);
    return true;
}

// Taps target at a point of its own (local coordinates), for a spot inside
// a widget such as one row of a list. Fails like tap().
[[nodiscard]] inline bool tapAt(QWidget *target, QPoint local)
{
    if (!target) {
        QTest::qFail("tap: no target", __FILE__, __LINE__);
        return false;
    }
    scrollIntoView(target);
    const QRect visible = target->visibleRegion().boundingRect();
    return tap(target, local - (visible.isEmpty() ? target->rect().center() : visible.center()));
}

// A tap made waitedMs before it reaches the window, as the taps made while
// the UI thread is held reach it once it lets go: its press and release are
// stamped with the time the finger made them, on the clock QTest stamps its
// own events with (the clock the tests measure a tap's wait against, see
// tests/pointer_clock.cpp). Fails like tap().
[[nodiscard]] inline bool tapAfterStall(QWidget *target, int waitedMs)
{
    const std::optional<QPoint> pos = detail::landing(target, {}, "tap", __FILE__, __LINE__);
    if (!pos)
        return false;
    QWindow *handle = detail::exposedWindow(target, __FILE__, __LINE__);
    if (!handle)
        return false;
    // The clock has run at least that long (it starts near zero).
    QTest::lastMouseTimestamp = qMax(QTest::lastMouseTimestamp, waitedMs + 1);
    const int madeAt = QTest::lastMouseTimestamp - waitedMs;
    const QPointF global = handle->mapToGlobal(QPointF(*pos));
    qt_handleMouseEvent(handle, QPointF(*pos), global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {}, madeAt);
    qt_handleMouseEvent(handle, QPointF(*pos), global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                        madeAt + 80);
    QCoreApplication::processEvents();
    return true;
}

// A finger put down on target and held until lift(): for what happens on
// the screen between a press and its release. Fails like tap().
struct Finger
{
    QPointer<QWindow> window;
    QPoint pos;
    void lift() const
    {
        if (window)
            QTest::mouseRelease(window, Qt::LeftButton, {}, pos);
    }
};
[[nodiscard]] inline std::optional<Finger> press(QWidget *target)
{
    const std::optional<QPoint> pos = detail::landing(target, {}, "press", __FILE__, __LINE__);
    if (!pos)
        return std::nullopt;
    QWindow *handle = detail::exposedWindow(target, __FILE__, __LINE__);
    if (!handle)
        return std::nullopt;
    QTest::mousePress(handle, Qt::LeftButton, {}, *pos);
    return Finger{handle, *pos};
}

// A finger put down on start, moved by `by` in `steps` even steps of
// `stepMs` each, and lifted: the way a person drags a list. Fails like tap()
// when start cannot be reached.
[[nodiscard]] inline bool drag(QWidget *start, QPoint by, int steps = 12, int stepMs = 16)
{
    const std::optional<QPoint> pos = detail::landing(start, {}, "drag", __FILE__, __LINE__);
    if (!pos)
        return false;
    QWindow *handle = detail::exposedWindow(start, __FILE__, __LINE__);
    if (!handle)
        return false;
    // Real time passes between the moves (QTest's own delay only stamps the
    // events): a scroller measures the finger's speed against the clock.
    QTest::mousePress(handle, Qt::LeftButton, {}, *pos);
    for (int i = 1; i <= steps; ++i) {
        QTest::qWait(stepMs);
        QTest::mouseMove(handle, *pos + by * i / steps, stepMs);
    }
    QTest::qWait(stepMs);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, *pos + by, stepMs);
    return true;
}

} // namespace Tap
