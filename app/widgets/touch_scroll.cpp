#include "widgets/touch_scroll.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QScroller>
#include <QScrollerProperties>

namespace TouchScroll {

void enableOn(QWidget *viewport)
{
    if (!viewport || isEnabledOn(viewport))
        return;
    // One gesture per widget: grabbing a second kind replaces the first, and
    // a touch-only gesture would let the touch's synthesised press reach a
    // button while the list scrolls. A finger that no widget takes as touch
    // arrives as left-button mouse input, so the mouse gesture serves both,
    // with its press delay: a press is held back until it is clear whether a
    // tap (the button gets it) or a drag (the list scrolls, the button never
    // sees it) follows.
    QScroller::grabGesture(viewport, QScroller::LeftMouseButtonGesture);
    QScroller *scroller = QScroller::scroller(viewport);
    QScrollerProperties props = scroller->scrollerProperties();
    // No rubber band past the ends: a kiosk list stops at its edge.
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                          QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                          QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    // Smooth on the kiosk's 60 Hz screens (the default redraws at 30).
    props.setScrollMetric(QScrollerProperties::FrameRate, QVariant::fromValue(QScrollerProperties::Fps60));
    scroller->setScrollerProperties(props);
    viewport->setProperty("kioskTouchScroll", true);
}

void enable(QAbstractScrollArea *area)
{
    if (!area)
        return;
    // Item lists glide by pixels; per-item steps would jerk under the finger.
    if (auto *view = qobject_cast<QAbstractItemView *>(area)) {
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    }
    enableOn(area->viewport());
}

bool isEnabledOn(const QWidget *viewport) { return viewport && viewport->property("kioskTouchScroll").toBool(); }

} // namespace TouchScroll
