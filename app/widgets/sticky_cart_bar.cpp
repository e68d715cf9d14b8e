#include "widgets/sticky_cart_bar.h"

#include "widgets/home_widgets.h"
#include "widgets/kiosk_theme.h"
#include "widgets/product_card.h"

#include <QPainter>
#include <QPainterPath>

using HomeFonts::poppins;

StickyCartBar::StickyCartBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("stickyCartBar"));
    _chip = new HitArea(this);
    _chip->setObjectName(QStringLiteral("servirLlevarChip"));
    _button = new HitArea(this);
    _button->setObjectName(QStringLiteral("verPedidoButton"));
}

void StickyCartBar::setLook(const Look &look)
{
    _look = look;
    _layout();
    update();
}

namespace {
int barHeight(bool landscape, bool activity)
{
    const int v = landscape ? 10 : 12;
    const int buttonV = landscape ? 14 : 16;
    const int textH = 16 + 28 + (activity ? 16 : 0);
    return StickyCartBar::kShadow + v * 2 + qMax(textH, qMax(48, buttonV * 2 + 24));
}
} // namespace

int StickyCartBar::preferredHeight() const { return barHeight(_look.landscape, !_look.activity.isEmpty()); }

int StickyCartBar::roomHeight(bool landscape) { return barHeight(landscape, true); }

QRectF StickyCartBar::_bagRect() const
{
    return {double(_hMargin()), kShadow + (height() - kShadow - 52) / 2.0, 52, 52};
}

QRect StickyCartBar::_textRect() const
{
    const int x = _hMargin() + 52 + 14;
    return {x, kShadow, qMax(10, _chip->geometry().left() - 12 - x), height() - kShadow};
}

void StickyCartBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look &l = _look;
    const bool hc = l.highContrast;
    // white with rounded top corners and a shadow cast upwards
    for (int i = 0; i < 6; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 6));
        p.drawRoundedRect(QRectF(0, 6 - i, width(), height() + 20), 20, 20);
    }
    QPainterPath body;
    body.addRoundedRect(QRectF(0, 6, width(), height() + 20), 20, 20);
    p.fillPath(body, Qt::white);
    if (hc)
        p.fillRect(QRectF(14, 6, width() - 28, 3), Qt::black);

    // the bag with its counter
    const QRectF bag = _bagRect();
    QColor bagFill = l.emphasis;
    bagFill.setAlphaF(0.12);
    p.setPen(hc ? QPen(Theme::color(Theme::kOrderContrastYellow), 1.5) : Qt::NoPen);
    p.setBrush(hc ? QColor(Qt::black) : bagFill);
    p.drawRoundedRect(bag, 12, 12);
    CardIcons::paint(p, CardIcons::Icon::Bag, QRectF(bag.center().x() - 14, bag.center().y() - 14, 28, 28),
        hc ? Theme::color(Theme::kOrderContrastYellow) : l.emphasis);
    const QString count = QString::number(l.quantity);
    const QFont cf = poppins(12, QFont::Bold);
    const int cw = qMax(22, QFontMetrics(cf).horizontalAdvance(count) + 10);
    const QRectF counter(bag.right() - cw + 6, bag.top() - 6, cw, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(hc ? Theme::color(Theme::kOrderContrastYellow) : Theme::color(Theme::kNoticeRed));
    p.drawRoundedRect(counter, 11, 11);
    p.setPen(hc ? QColor(Qt::black) : QColor(Qt::white));
    p.setFont(cf);
    p.drawText(counter, Qt::AlignCenter, count);

    // "Total", the amount and the group-order activity
    const QRect text = _textRect();
    int y = text.y() + (text.height() - (16 + 30 + (l.activity.isEmpty() ? 0 : 16))) / 2;
    p.setFont(poppins(12, hc ? QFont::Bold : QFont::Medium));
    p.setPen(hc ? QColor(Qt::black) : Theme::color(Theme::kOrderBarTotalLabel));
    p.drawText(QRect(text.x(), y, text.width(), 16), Qt::AlignLeft | Qt::AlignVCenter, l.totalLabel);
    y += 16;
    p.setFont(poppins(22, QFont::Bold));
    p.setPen(hc ? QColor(Qt::black) : Theme::color(Theme::kSlate900));
    p.drawText(QRect(text.x(), y, text.width(), 30), Qt::AlignLeft | Qt::AlignVCenter, l.total);
    y += 30;
    if (!l.activity.isEmpty()) {
        const QFont af = poppins(11, QFont::DemiBold);
        p.setFont(af);
        p.setPen(Theme::color(Theme::kOrderBarActivity));
        p.drawText(QRect(text.x(), y, text.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(af).elidedText(QStringLiteral("⚡ ") + l.activity, Qt::ElideRight, text.width()));
    }

    // the service-mode chip
    const QRectF chip = QRectF(_chip->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor fill
        = hc ? QColor(Qt::white) : Theme::color(l.takeAway ? Theme::kOrderTakeAwayFill : Theme::kOrderDineInFill);
    const QColor rimC
        = hc ? QColor(Qt::black) : Theme::color(l.takeAway ? Theme::kOrderTakeAwayRim : Theme::kOrderDineInRim);
    p.setPen(QPen(rimC, hc ? 2 : 1));
    p.setBrush(fill);
    p.drawRoundedRect(chip, 12, 12);
    const QColor icon
        = hc ? QColor(Qt::black) : Theme::color(l.takeAway ? Theme::kOrderTakeAwayIcon : Theme::kOrderDineInIcon);
    CardIcons::paint(p, l.takeAway ? CardIcons::Icon::Bag : CardIcons::Icon::Cutlery,
        QRectF(chip.x() + 10, chip.center().y() - 10, 20, 20), icon);
    const double tx = chip.x() + 36;
    p.setFont(poppins(9, QFont::DemiBold));
    p.setPen(hc ? QColor(Qt::black) : QColor(0, 0, 0, 138));
    p.drawText(QRectF(tx, chip.center().y() - 17, chip.width(), 14), Qt::AlignLeft | Qt::AlignVCenter, l.modeHint);
    p.setFont(poppins(13, QFont::Bold));
    p.setPen(hc ? QColor(Qt::black) : Theme::color(l.takeAway ? Theme::kOrderTakeAwayText : Theme::kOrderDineInText));
    p.drawText(QRectF(tx, chip.center().y() - 3, chip.width(), 20), Qt::AlignLeft | Qt::AlignVCenter, l.modeName);
    CardIcons::paint(p, CardIcons::Icon::Swap, QRectF(chip.right() - 24, chip.center().y() - 8, 16, 16),
        hc ? QColor(Qt::black) : Theme::color(Theme::kOrderTileSelected));

    // the cart button
    const QRectF button = QRectF(_button->geometry());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(button.translated(0, 2), 14, 14);
    p.setPen(hc ? QPen(Qt::black, 2) : Qt::NoPen);
    p.setBrush(hc ? QColor(Qt::black) : l.emphasis);
    p.drawRoundedRect(button.adjusted(1, 1, -1, -1), 14, 14);
    const QColor ink = hc ? Theme::color(Theme::kOrderContrastYellow) : QColor(Qt::white);
    const int hPad = l.landscape ? 24 : 20;
    CardIcons::paint(
        p, CardIcons::Icon::ArrowForward, QRectF(button.x() + hPad, button.center().y() - 11, 22, 22), ink);
    p.setFont(poppins(16, QFont::Bold));
    p.setPen(ink);
    p.drawText(QRectF(button.x() + hPad + 30, button.y(), button.width() - hPad * 2 - 30, button.height()),
        Qt::AlignLeft | Qt::AlignVCenter, l.buttonText);
}

void StickyCartBar::_layout()
{
    const QFontMetrics bf(poppins(16, QFont::Bold));
    const int hPad = _look.landscape ? 24 : 20;
    const int vPad = _look.landscape ? 14 : 16;
    const int bw = hPad * 2 + 30 + bf.horizontalAdvance(_look.buttonText);
    const int bh = vPad * 2 + 22;
    const int top = 6;
    const int avail = height() - top;
    _button->setGeometry(width() - _hMargin() - bw, top + (avail - bh) / 2, bw, bh);
    const QFontMetrics mf(poppins(13, QFont::Bold));
    const QFontMetrics hf(poppins(9, QFont::DemiBold));
    const int cw = 36 + qMax(mf.horizontalAdvance(_look.modeName), hf.horizontalAdvance(_look.modeHint)) + 32;
    const int ch = 50;
    _chip->setGeometry(_button->geometry().left() - 12 - cw, top + (avail - ch) / 2, cw, ch);
}
