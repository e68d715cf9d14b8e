#pragma once
// Text that shrinks its font to fit: from a largest size down to a smallest
// in steps of one pixel, wrapped on at most a number of lines; what still does
// not fit at the smallest size is cut with an ellipsis.
//
// ShrinkText::fit is the measuring half, used by the painted cards and tiles
// of the ordering screen; ShrinkLabel is the widget for the rest.
#include <QFont>
#include <QHash>
#include <QList>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace ShrinkText {

struct Fit
{
    QFont font;
    QStringList lines; // the lines to draw, the last one elided when it had to be
    int lineHeight = 0;
    // The lines laid out once for drawing (cards repaint them every frame).
    mutable QList<QStaticText> laidOut;
    int height() const { return lineHeight * int(lines.size()); }
};

// The largest size from maxPx down to minPx (step 1) at which text fits box on
// at most maxLines lines; at minPx the text is cut to maxLines lines.
Fit fit(const QString &text, const QFont &base, const QSize &box, int maxPx, int minPx, int maxLines);

// Draws a fit inside rect, its lines centred vertically and aligned by
// alignment horizontally.
void draw(QPainter &painter, const QRect &rect, const Fit &fit, Qt::Alignment alignment);

// Remembers fits by text and box so that repainting a card costs no layout.
class Cache
{
public:
    const Fit &get(const QString &text, const QFont &base, const QSize &box, int maxPx, int minPx, int maxLines);
    void clear() { _fits.clear(); }

private:
    QHash<QString, Fit> _fits;
};

} // namespace ShrinkText

class ShrinkLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ShrinkLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }
    // Font family and weight; the size comes from the range.
    void setBaseFont(const QFont &font);
    void setRange(int maxPx, int minPx);
    void setMaxLines(int lines);
    void setColor(const QColor &color);
    void setAlignment(Qt::Alignment alignment);

    // The font size in use at the current width (for tests).
    int fittedPixelSize() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    const ShrinkText::Fit &_fit() const;

    QString _text;
    QFont _base;
    int _maxPx = 22;
    int _minPx = 12;
    int _maxLines = 1;
    QColor _color = Qt::black;
    Qt::Alignment _alignment = Qt::AlignCenter;
    mutable ShrinkText::Cache _cache;
};
