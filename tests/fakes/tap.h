#pragma once
// Taps the way a finger does: the press and release go to the top-level
// window at the target's visible centre, and the window finds the receiver.
// A tap fails (QTest failure naming what is in the way) when the widget found
// under that point is neither the target nor one of its children, so an
// overlay or a stray widget that would swallow a customer's tap fails the test.
#include <QApplication>
#include <QPoint>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace Tap {

inline QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(w->objectName());
    return name;
}

// The widget a finger at the target's centre would reach; nullptr when the
// target is not visible in a window.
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

// Taps target through its window. Use as: QVERIFY(Tap::tap(button));
// or Tap::tapOrFail(button) inside a test function (it returns on failure).
[[nodiscard]] inline bool tap(QWidget *target, QPoint offset = {})
{
    if (!target) {
        QTest::qFail("tap: no target", __FILE__, __LINE__);
        return false;
    }
    QPoint pos;
    QWidget *under = widgetUnder(target, &pos, offset);
    if (!under || !(under == target || target->isAncestorOf(under))) {
        const QString msg = QStringLiteral("tap on %1 would reach %2 instead")
                                .arg(describe(target), target->isVisible() ? describe(under) : QStringLiteral("nothing (not visible)"));
        QTest::qFail(qPrintable(msg), __FILE__, __LINE__);
        return false;
    }
    QWindow *handle = target->window()->windowHandle();
    if (!handle) {
        QTest::qFail("tap: the target's window has no native window (show it first)", __FILE__, __LINE__);
        return false;
    }
    QTest::mouseClick(handle, Qt::LeftButton, {}, pos);
    return true;
}

} // namespace Tap
