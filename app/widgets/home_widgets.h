#pragma once
// Small painted controls of the ordering screen: fonts by pixel size, a
// label's look without a style sheet, a tap area, the header's cart button
// and its counter, a drawn icon, a tap-or-long-press watcher, and the rounded
// pill buttons ("Inicio", "Desactivar").
#include "widgets/kiosk_fonts.h"
#include "widgets/product_card.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QPoint>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <optional>


// A label's font and colour, without a style sheet: style sheets cost a
// polish of every widget under them, and the ordering screen redraws often.
void setLabelLook(QLabel *label, const QFont &font, const QColor &color);

// A button that paints nothing: the part of a painted widget that takes a tap.
class HitArea : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent *) override { }
};

// The red item counter over a corner of the header's cart button.
class CounterBadge : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override;
};

// The header's cart button: a white bag on the emphasis colour, grey while disabled.
class HeaderCartButton : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;
    QColor fill;

protected:
    void paintEvent(QPaintEvent *) override;
};

// A drawn icon as a widget; it takes no taps.
class IconWidget : public QWidget
{
public:
    IconWidget(CardIcons::Icon icon, QColor color, int size, QWidget *parent = nullptr);
    void setColor(const QColor &c);
    void setIcon(CardIcons::Icon icon);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    CardIcons::Icon _icon;
    QColor _color;
};

// Tells taps from long presses on a widget. The hold a long press needs is
// read at each press (holdMs), so a seam that shortens it applies at once. A
// finger that moves away cancels both.
class PressWatcher : public QObject
{
public:
    PressWatcher(
        QWidget *target, std::function<int()> holdMs, std::function<void()> onTap, std::function<void()> onLongPress);

protected:
    bool eventFilter(QObject *, QEvent *event) override;

private:
    std::function<int()> _holdMs;
    std::function<void()> _onTap;
    std::function<void()> _onLong;
    QTimer _timer;
    QPoint _pressPos;
    bool _pressed = false;
    bool _fired = false;
};

// A rounded button painted in code: a fill, an optional rim, an icon and text.
class PillButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    QColor fill = QColor(0, 0, 0, 166);
    QColor rim = QColor(255, 255, 255, 90);
    double rimWidth = 1;
    QColor ink = Qt::white;
    std::optional<CardIcons::Icon> icon;
    int iconSize = 18;
    double radius = -1; // fully rounded
    QFont textFont = HomeFonts::poppins(13, QFont::Bold);
    QMargins padding {14, 8, 16, 8};

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
};
