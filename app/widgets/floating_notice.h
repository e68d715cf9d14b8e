#pragma once
// The ordering screen's floating notices: a rounded coloured box with an
// optional white icon and white text, shown above the bottom edge (clear of
// the cart bar) for a moment. A text wider than the room it gets wraps, and
// shrinks a little when it still does not fit, so nothing is cut; a notice
// asked to stay on one line (the quick add's confirmation with a long
// product name) is cut with an ellipsis instead.
#include "platform/shrink_label.h"

#include <QColor>
#include <QLabel>

class FloatingNotice : public QLabel
{
public:
    explicit FloatingNotice(QWidget *parent = nullptr);

    QColor background;
    int icon = -1; // a CardIcons::Icon, or -1 for none
    bool boldFirstLine = false; // a heading line ("Producto:") above the rest
    bool singleLine = false; // one line with an ellipsis instead of wrapping

    // The notice's size when it may be at most maxWidth wide.
    QSize sizeFor(int maxWidth) const;
    QSize sizeHint() const override { return sizeFor(100000); }

    // The lines as they are drawn at the present width (for tests).
    QStringList drawnLines() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    struct Layout
    {
        QList<ShrinkText::Fit> lines; // one fit per line of the text
        int width = 0; // the widest line's width
        int height = 0;
    };
    Layout _layout(int textWidth) const;
    int _textLeft() const { return icon >= 0 ? 46 : 18; }
};
