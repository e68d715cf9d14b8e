#pragma once
// The ordering screen's sticky cart bar, shown while the order has lines:
// the bag with the item count, "Total" and the running total (and the group
// order's latest activity), the dine-in or take-away chip and the button
// that opens the cart screen. It is painted from a Look the screen gives it;
// the chip and the button are tap areas over the painting.
#include <QColor>
#include <QString>
#include <QWidget>

class QAbstractButton;

class StickyCartBar : public QWidget
{
public:
    explicit StickyCartBar(QWidget *parent = nullptr);

    struct Look
    {
        bool landscape = false;
        bool highContrast = false;
        QColor emphasis;
        int quantity = 0;
        QString total;
        QString activity; // "" for none
        bool takeAway = false;
        QString totalLabel, modeName, modeHint, buttonText;
    };

    QAbstractButton *chip() const { return _chip; }
    QAbstractButton *button() const { return _button; }
    const Look &look() const { return _look; }
    void setLook(const Look &look);

    // The bar's height for its look, its shadow above it included.
    int preferredHeight() const;
    // The most it can take for its orientation (with the group order's
    // activity line): the room the screen keeps for it whether it shows or not.
    static int roomHeight(bool landscape);
    // How far its white body starts below its top (the shadow cast upwards).
    static constexpr int kShadow = 6;

protected:
    void resizeEvent(QResizeEvent *) override { _layout(); }
    void paintEvent(QPaintEvent *) override;

private:
    int _hMargin() const { return _look.landscape ? 24 : 16; }
    QRectF _bagRect() const;
    QRect _textRect() const;
    void _layout();

    QAbstractButton *_chip;
    QAbstractButton *_button;
    Look _look;
};
