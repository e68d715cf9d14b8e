#include "widgets/floating_notice.h"

#include "widgets/home_widgets.h"
#include "widgets/kiosk_theme.h"
#include "widgets/product_card.h"

#include <QPainter>

namespace {
constexpr int kTextPx = 15;
constexpr int kMinTextPx = 12;
constexpr int kMaxLines = 3;
constexpr int kRight = 18;
constexpr int kVertical = 12;
} // namespace

FloatingNotice::FloatingNotice(QWidget *parent) : QLabel(parent), background(Theme::color(Theme::kGreen600)) { }

FloatingNotice::Layout FloatingNotice::_layout(int textWidth) const
{
    Layout out;
    const QStringList paragraphs = text().split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        const QFont base = HomeFonts::poppins(kTextPx, i == 0 && boldFirstLine ? QFont::Bold : QFont::DemiBold);
        const QFontMetrics fm(base);
        // The widest the line would be on one line; a little slack, since
        // advances are fractional and an exact fit would elide the last letter.
        const int natural = fm.horizontalAdvance(paragraphs[i]) + 4;
        ShrinkText::Fit fit;
        if (singleLine || natural <= textWidth)
            fit = ShrinkText::fit(
                paragraphs[i], base, QSize(qMin(natural, textWidth), fm.lineSpacing()), kTextPx, kTextPx, 1);
        else
            fit = ShrinkText::fit(
                paragraphs[i], base, QSize(textWidth, fm.lineSpacing() * kMaxLines), kTextPx, kMinTextPx, kMaxLines);
        int w = 0;
        const QFontMetrics ffm(fit.font);
        for (const QString &l : fit.lines)
            w = qMax(w, ffm.horizontalAdvance(l) + 4);
        out.width = qMax(out.width, qMin(w, textWidth));
        out.height += fit.height();
        out.lines << fit;
    }
    return out;
}

QSize FloatingNotice::sizeFor(int maxWidth) const
{
    const int textWidth = qMax(40, maxWidth - _textLeft() - kRight);
    const Layout l = _layout(textWidth);
    const int h = qMax(l.height, icon >= 0 ? 20 : 0) + kVertical * 2 + 2;
    return {_textLeft() + l.width + kRight, h};
}

QStringList FloatingNotice::drawnLines() const
{
    QStringList out;
    for (const ShrinkText::Fit &f : _layout(qMax(40, width() - _textLeft() - kRight)).lines)
        out << f.lines;
    return out;
}

void FloatingNotice::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, 0), 10, 10);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -2), 10, 10);
    if (icon >= 0)
        CardIcons::paint(p, CardIcons::Icon(icon), QRectF(18, (height() - 2 - 20) / 2.0, 20, 20), Qt::white);
    const int x = _textLeft();
    const int textWidth = qMax(40, width() - x - kRight);
    const Layout l = _layout(textWidth);
    p.setPen(Qt::white);
    int y = (height() - 2 - l.height) / 2;
    for (const ShrinkText::Fit &fit : l.lines) {
        ShrinkText::draw(p, QRect(x, y, textWidth, fit.height()), fit, Qt::AlignLeft | Qt::AlignVCenter);
        y += fit.height();
    }
}
