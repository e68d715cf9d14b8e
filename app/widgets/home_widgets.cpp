#include "widgets/home_widgets.h"

#include "widgets/kiosk_theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

void setLabelLook(QLabel *label, const QFont &font, const QColor &color)
{
    if (label->font() != font)
        label->setFont(font);
    QPalette pal = label->palette();
    if (pal.color(QPalette::WindowText) != color) {
        pal.setColor(QPalette::WindowText, color);
        label->setPalette(pal);
    }
}

void CounterBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(Theme::kNoticeRed));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

void HeaderCartButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? (fill.isValid() ? fill : Theme::color(Theme::kNoticeOrange)) : QColor(0xBD, 0xBD, 0xBD));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    CardIcons::paint(p, CardIcons::Icon::Bag, QRectF(rect()).adjusted(5, 11, -5, -11), Qt::white);
}

IconWidget::IconWidget(CardIcons::Icon icon, QColor color, int size, QWidget *parent)
    : QWidget(parent), _icon(icon), _color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconWidget::setColor(const QColor &c)
{
    if (c != _color) {
        _color = c;
        update();
    }
}

void IconWidget::setIcon(CardIcons::Icon icon)
{
    if (icon != _icon) {
        _icon = icon;
        update();
    }
}

void IconWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    CardIcons::paint(p, _icon, QRectF(rect()), _color);
}

PressWatcher::PressWatcher(
    QWidget *target, std::function<int()> holdMs, std::function<void()> onTap, std::function<void()> onLongPress)
    : QObject(target), _holdMs(std::move(holdMs)), _onTap(std::move(onTap)), _onLong(std::move(onLongPress))
{
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, this, [this] {
        _fired = true;
        if (_onLong)
            _onLong();
    });
    target->installEventFilter(this);
}

bool PressWatcher::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *m = static_cast<QMouseEvent *>(event);
        if (m->button() != Qt::LeftButton)
            return false;
        _pressPos = m->position().toPoint();
        _fired = false;
        _pressed = true;
        _timer.start(_holdMs ? _holdMs() : 500);
        return true;
    }
    case QEvent::MouseMove: {
        auto *m = static_cast<QMouseEvent *>(event);
        if (_pressed && (m->position().toPoint() - _pressPos).manhattanLength() > 18) {
            _pressed = false;
            _timer.stop();
        }
        return _pressed;
    }
    case QEvent::MouseButtonRelease: {
        if (!_pressed)
            return false;
        _pressed = false;
        const bool wasLong = _fired;
        _timer.stop();
        if (!wasLong && _onTap)
            _onTap();
        return true;
    }
    default:
        return false;
    }
}

QSize PillButton::sizeHint() const
{
    const QFontMetrics fm(textFont);
    const int w = padding.left() + (icon ? iconSize + 6 : 0) + fm.horizontalAdvance(text()) + padding.right();
    const int h = padding.top() + qMax(fm.height(), icon ? iconSize : 0) + padding.bottom();
    return {w, h};
}

void PillButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(rimWidth / 2, rimWidth / 2, -rimWidth / 2, -rimWidth / 2);
    const double rr = radius < 0 ? r.height() / 2 : radius;
    p.setPen(rimWidth > 0 && rim.alpha() > 0 ? QPen(rim, rimWidth) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, rr, rr);
    int x = padding.left();
    if (icon) {
        CardIcons::paint(p, *icon, QRectF(x, (height() - iconSize) / 2.0, iconSize, iconSize), ink);
        x += iconSize + 6;
    }
    p.setPen(ink);
    p.setFont(textFont);
    p.drawText(QRect(x, 0, width() - x - padding.right() + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
