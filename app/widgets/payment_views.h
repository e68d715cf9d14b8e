#pragma once
// The views the payment screens share: a centred card while the payment is
// processed, the success card, and the error view with its two buttons. Each
// fills the whole window; texts in the display family "Staatliches".
//
// The pictures are the application's "assets/payment.gif",
// "assets/success.gif" and "assets/PagoFallido.png" when they are there, and
// pictures drawn in code where they are not.
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace PaymentViews {

// The display font at a pixel size.
QFont displayFont(int pixelSize);

// "procesando_pago", the animation, the amount to pay (when given) and
// "tomara_un_momento".
QWidget *processing(const QString &amountText, QWidget *parent = nullptr);
// "pago_exitoso" above the success animation.
QWidget *success(QWidget *parent = nullptr);

struct ErrorView
{
    QWidget *view = nullptr;
    QLabel *message = nullptr;
    QPushButton *back = nullptr; // "volver_al_carrito"
    QPushButton *cancel = nullptr; // "anular_compra"
};
// The error icon, "algo_sucedio", the failed-payment picture, the message
// and the two buttons.
ErrorView error(QWidget *parent = nullptr);

// The failed-payment picture at this width.
QPixmap failedPicture(int width);
// The processing animation ("assets/payment.gif", or drawn) at this width.
QWidget *paymentAnimation(int width);
// The success animation ("assets/success.gif", or a drawn tick) at this width.
QWidget *successAnimation(int width);
// The red error mark at this size.
QPixmap errorMark(int size);

// A card going into a terminal, with dots that run while it is shown: the
// stand-in for the processing animation.
class PaymentAnimation : public QWidget
{
    Q_OBJECT
public:
    explicit PaymentAnimation(int width, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {_width, _width * 2 / 3}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int _width;
    int _phase = 0;
    int _timer = 0;
};

} // namespace PaymentViews
