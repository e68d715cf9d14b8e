/*
 * Finds the largest pixel size at which a text fits a box, draws the result, and wraps both in a
 * widget. fit tries sizes downwards, laying the text out through wrap at each one, and draw paints
 * the chosen lines. Cache keeps results by their inputs, so a repaint with unchanged inputs skips
 * the search. ShrinkLabel takes its height for a width and its painting from that same cache; its
 * setters only store a value and ask for a new layout or repaint.
 */
#include "shrink_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace ShrinkText {
namespace {

// The outcome of wrapping a text at one font size. overflow tells a size that is too large for a
// single word apart from one that merely needs more lines.
struct Wrapped
{
    QStringList lines;
    bool overflow = false; // a line wider than the box (a word that does not fit)
};

// Breaks text into lines with QTextLayout. Under WordWrap a word longer than the line is not
// broken but sticks out, which shows as a natural width above the box; the half pixel absorbs
// fractional widths. Empty text still yields one empty line, so its height is one line and not
// zero.
Wrapped wrap(const QString &text, const QFont &font, int width, QTextOption::WrapMode mode)
{
    Wrapped out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(mode);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (line.naturalTextWidth() > width + 0.5)
            out.overflow = true;
        out.lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (out.lines.isEmpty())
        out.lines << QString();
    return out;
}

} // namespace

// Walks down from maxPx and returns at the first size that fits. Newlines become spaces first, so
// only wrapping makes lines. A minPx above maxPx is lowered to it, which leaves a single size to
// try.
Fit fit(const QString &rawText, const QFont &base, const QSize &box, int maxPx, int minPx, int maxLines)
{
    const QString text = QString(rawText).replace(QLatin1Char('\n'), QLatin1Char(' '));
    Fit out;
    out.font = base;
    const int width = qMax(1, box.width());
    minPx = qMax(1, qMin(minPx, maxPx));
    for (int px = maxPx; px >= minPx; --px) {
        QFont font = base;
        font.setPixelSize(px);
        const QFontMetrics fm(font);
        const int lineHeight = fm.lineSpacing();
        // A box height of 0 means unlimited height, leaving maxLines as the limit. Otherwise whole
        // lines count: 50 px at a spacing of 20 gives 2, and a box lower than one line still gets
        // 1.
        const int linesRoom = box.height() > 0 ? qMax(1, box.height() / qMax(1, lineHeight)) : maxLines;
        const int allowed = qMax(1, qMin(maxLines, linesRoom));
        const Wrapped w = wrap(text, font, width, QTextOption::WordWrap);
        if (!w.overflow && w.lines.size() <= allowed) {
            out.font = font;
            out.lines = w.lines;
            out.lineHeight = lineHeight;
            return out;
        }
        if (px == minPx) {
            // Nothing fits: the smallest size, cut to the lines there is room for.
            const Wrapped any = wrap(text, font, width, QTextOption::WrapAtWordBoundaryOrAnywhere);
            out.font = font;
            out.lineHeight = lineHeight;
            out.lines = any.lines.mid(0, allowed);
            if (any.lines.size() > allowed || any.overflow) {
                QString rest;
                for (qsizetype i = allowed - 1; i < any.lines.size(); ++i)
                    rest += (rest.isEmpty() ? QString() : QStringLiteral(" ")) + any.lines[i];
                out.lines.last() = fm.elidedText(rest, Qt::ElideRight, width);
            }
            return out;
        }
    }
    return out;
}

// Paints in the painter's current pen, so the caller sets the colour. Text taller than rect spills
// over: centred, 60 px of lines in 40 px start 10 px above it.
void draw(QPainter &painter, const QRect &rect, const Fit &fit, Qt::Alignment alignment)
{
    painter.save();
    painter.setFont(fit.font);
    const int total = fit.height();
    int y = rect.y();
    if (alignment & Qt::AlignVCenter)
        y += (rect.height() - total) / 2;
    else if (alignment & Qt::AlignBottom)
        y += rect.height() - total;
    const Qt::Alignment h = alignment & Qt::AlignHorizontal_Mask;
    // Built on the first draw and kept in the fit through its mutable list. Only the line counts
    // are compared, so a fit's lines and font must not change once it has been drawn.
    if (fit.laidOut.size() != fit.lines.size()) {
        fit.laidOut.clear();
        for (const QString &line : fit.lines) {
            QStaticText text(line);
            text.setTextFormat(Qt::PlainText);
            text.setPerformanceHint(QStaticText::AggressiveCaching);
            text.prepare(QTransform(), fit.font);
            fit.laidOut << text;
        }
    }
    for (const QStaticText &text : fit.laidOut) {
        const QSizeF size = text.size();
        double x = rect.x();
        if (h & Qt::AlignHCenter)
            x += (rect.width() - size.width()) / 2;
        else if (h & Qt::AlignRight)
            x += rect.width() - size.width();
        painter.drawStaticText(QPointF(x, y + (fit.lineHeight - size.height()) / 2), text);
        y += fit.lineHeight;
    }
    painter.restore();
}

// The reference points into the hash: use it before the next get or clear, as an insertion can
// move or drop the entries.
const Fit &Cache::get(const QString &text, const QFont &base, const QSize &box, int maxPx, int minPx, int maxLines)
{
    const QString key = QStringLiteral("%1\x1f%2\x1f%3\x1f%4x%5\x1f%6-%7-%8")
                            .arg(text, base.family())
                            .arg(base.weight())
                            .arg(box.width())
                            .arg(box.height())
                            .arg(maxPx)
                            .arg(minPx)
                            .arg(maxLines);
    auto it = _fits.find(key);
    if (it == _fits.end()) {
        if (_fits.size() > 4000)
            _fits.clear(); // a bound for a long-running kiosk; refilled as cards repaint
        it = _fits.insert(key, fit(text, base, box, maxPx, minPx, maxLines));
    }
    return *it;
}

} // namespace ShrinkText

// With a minimum hint of zero, the Preferred policy lets a layout squeeze the label below its
// hint, and the font shrinks to follow.
ShrinkLabel::ShrinkLabel(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ShrinkLabel::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    updateGeometry();
    update();
}

void ShrinkLabel::setBaseFont(const QFont &font)
{
    _base = font;
    updateGeometry();
    update();
}

// The cache needs no clearing here: both sizes are part of its key, so the next lookup computes a
// new fit.
void ShrinkLabel::setRange(int maxPx, int minPx)
{
    _maxPx = maxPx;
    _minPx = minPx;
    updateGeometry();
    update();
}

void ShrinkLabel::setMaxLines(int lines)
{
    _maxLines = qMax(1, lines);
    updateGeometry();
    update();
}

void ShrinkLabel::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
}

void ShrinkLabel::setAlignment(Qt::Alignment alignment)
{
    _alignment = alignment;
    update();
}

// Height 0 leaves the line count to _maxLines and gives the same cache key as heightForWidth at
// this width, so layout and painting agree.
const ShrinkText::Fit &ShrinkLabel::_fit() const { return _cache.get(_text, _base, QSize(width(), 0), _maxPx, _minPx, _maxLines); }

int ShrinkLabel::fittedPixelSize() const { return _fit().font.pixelSize(); }

// Asks for room for the whole text on one line at the largest size, with 2 px to spare; shrinking
// starts when the layout grants less.
QSize ShrinkLabel::sizeHint() const
{
    QFont f = _base;
    f.setPixelSize(_maxPx);
    const QFontMetrics fm(f);
    return {fm.horizontalAdvance(_text) + 2, fm.lineSpacing()};
}

int ShrinkLabel::heightForWidth(int width) const
{
    return _cache.get(_text, _base, QSize(width, 0), _maxPx, _minPx, _maxLines).height();
}

void ShrinkLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void ShrinkLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(_color);
    ShrinkText::draw(p, rect(), _fit(), _alignment);
}
