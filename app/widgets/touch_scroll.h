#pragma once
// Finger scrolling for every scrollable area of the kiosk: a drag anywhere in
// the area scrolls it with the usual kinetic feel (it glides on after a flick
// and slows down), a drag that starts on a button scrolls without pressing it,
// and a plain tap still reaches the button under the finger.
class QAbstractScrollArea;
class QWidget;

namespace TouchScroll {
// Makes area scroll by finger and by a left-button drag, and scroll per
// pixel rather than per item or line.
void enable(QAbstractScrollArea *area);
// The same for a widget that scrolls itself (its viewport is itself).
void enableOn(QWidget *viewport);
// Whether enable() or enableOn() has been applied to this viewport.
bool isEnabledOn(const QWidget *viewport);
} // namespace TouchScroll
