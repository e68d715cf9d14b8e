#include "widgets/touch_input.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QProxyStyle>
#include <QStyleFactory>

namespace {

// The platform's own style, less the focus rectangles.
class NoFocusFrameStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_FrameFocusRect)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_FocusFrame_AboveWidget)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Gives every button and list the touch screen's focus policy as it is
// first shown.
class TapTakesNoFocus : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w))
                w->setFocusPolicy(Qt::NoFocus);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

namespace TouchInput {

void install()
{
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    // A fresh instance of the current style as the base: the proxy owns its
    // base, and the application deletes the style it replaces.
    const QString base = QApplication::style() ? QApplication::style()->name() : QString();
    QApplication::setStyle(new NoFocusFrameStyle(base.isEmpty() ? nullptr : QStyleFactory::create(base)));
    qApp->installEventFilter(new TapTakesNoFocus(qApp));
    for (QWidget *w : QApplication::allWidgets())
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w))
            w->setFocusPolicy(Qt::NoFocus);
}

} // namespace TouchInput
