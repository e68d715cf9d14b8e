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
#include <functional>

class PaymentFlow;
class QLabel;
class QPushButton;

namespace PaymentViews {

// The idle supervisor on a payment screen. While a charge of the order can
// still be approved nothing may close the screen: the supervisor is held off
// from now on and on every touch. Once the flow shows its error view and no
// charge can still be approved, the screen is a customer screen like any
// other: it arms the supervisor at once and on every touch, so an abandoned
// error view goes back to the welcome screen. A view that needs staff
// (needsStaff true: money in the machine, a refund unconfirmed, a paid sale
// not kept) stays held. Judged again whenever the flow changes; after the
// flow is gone the last judgement holds. Once the screen has closed it no
// longer touches the supervisor: the screen that comes back takes it.
void guardIdle(QWidget *screen, PaymentFlow *flow, std::function<bool()> needsStaff = {});

// "procesando_pago", the animation, the amount to pay (when given) and
// "tomara_un_momento".
QWidget *processing(const QString &amountText, QWidget *parent = nullptr);
// Under the processing card: why the payment waits for its turn, and a
// button back to choose another way to pay. Both start hidden.
struct WaitNotice
{
    QLabel *text = nullptr;
    QPushButton *back = nullptr;
};
WaitNotice addWaitNotice(QWidget *processingView, const QString &backText);

// "pago_exitoso" above the success animation.
QWidget *success(QWidget *parent = nullptr);

struct ErrorView
{
    QWidget *view = nullptr;
    QLabel *message = nullptr;
    QLabel *detail = nullptr; // small grey text under the message; hidden until given one
    QPushButton *back = nullptr; // "volver_al_carrito"
    QPushButton *cancel = nullptr; // "anular_compra"
};
// The error icon, "algo_sucedio", the failed-payment picture, the message
// and the two buttons.
ErrorView error(QWidget *parent = nullptr);

class ProgressBar;

// The cash machine's progress card: a title, the animation, a second line,
// the share of the amount inserted (bar and "NN% ingresado") and
// "cancelar_pago".
struct CashProgressView
{
    QWidget *view = nullptr;
    QLabel *title = nullptr;
    QLabel *subtitle = nullptr;
    QWidget *progress = nullptr; // the bar and its percentage, shown together
    ProgressBar *bar = nullptr;
    QLabel *percent = nullptr;
    QPushButton *cancel = nullptr;
};
CashProgressView cashProgress(QWidget *parent = nullptr);

// Payment at the counter: "imprimiendo_detalle" with the printing picture
// and "tomara_un_momento"; then "acerquese_a_caja" above the success
// animation.
QWidget *counterPrinting(QWidget *parent = nullptr);
QWidget *counterCard(QWidget *parent = nullptr);

// A rounded bar filled to a fraction (0 to 1).
class ProgressBar : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressBar(QWidget *parent = nullptr);
    void setFraction(double f);
    double fraction() const { return _fraction; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _fraction = 0;
};

// A drawn picture of 3:2 at a fixed width whose phase steps on a timer that
// runs only while it is shown: the stand-ins for the animations.
class AnimatedPicture : public QWidget
{
    Q_OBJECT
public:
    QSize sizeHint() const override { return {_width, _width * 2 / 3}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    AnimatedPicture(int width, int intervalMs, int phases, const char *objectName, QWidget *parent);
    int phase() const { return _phase; }
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int _width;
    int _intervalMs;
    int _phases;
    int _phase = 0;
    int _timer = 0;
};

// A ticket coming out of a printer: the stand-in for the printing animation.
class PrintingPicture : public AnimatedPicture
{
    Q_OBJECT
public:
    explicit PrintingPicture(int width, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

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
class PaymentAnimation : public AnimatedPicture
{
    Q_OBJECT
public:
    explicit PaymentAnimation(int width, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace PaymentViews
