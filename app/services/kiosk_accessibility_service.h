#pragma once
// The two display modes a customer can switch on at the kiosk: the low-reach
// layout (buttons and products in the lower half, for a wheelchair user) and
// high contrast. The flags live for the process only: every start begins with
// both off, and nothing resets them between orders.
#include <QAbstractButton>
#include <QObject>

class QWidget;

class KioskAccessibilityService : public QObject
{
    Q_OBJECT
public:
    static KioskAccessibilityService &instance();

    bool isWheelchairMode() const { return _isWheelchairMode; }
    bool isHighContrast() const { return _isHighContrast; }

    void toggleWheelchairMode();
    void toggleHighContrast();

    // Opens the accessibility sheet over the window and returns at once.
    static void showAccessibilityDialog(QWidget *context);

signals:
    void changed();

private:
    KioskAccessibilityService() = default;
    bool _isWheelchairMode = false;
    bool _isHighContrast = false;
};

// The round floating button that opens the sheet; its colours tell which
// modes are on.
class KioskAccessibilityButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit KioskAccessibilityButton(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {56, 56}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Draws the accessibility figure (a person with open arms) inside rect.
void paintAccessibilityFigure(class QPainter &painter, const QRectF &rect, const class QColor &colour);
