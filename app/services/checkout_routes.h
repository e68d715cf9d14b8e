#pragma once
// Where checkout sends an order once it may be paid: the payment-method
// picker with cash at the counter allowed, the choice between the cash
// machine and a card, or the card route. The cart screen and the dine-in or
// take-away page pick the entry; the payment screens fill them in.
//
// Until the payment screens are part of the application, the default routes
// open a placeholder screen that names the route and the amount, with a way
// back. Tests install a recording stand-in with setInstance.
#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <memory>

class Cart;

class CheckoutRoutes
{
public:
    virtual ~CheckoutRoutes() = default;

    // The payment-method picker with cash allowed (cardOnly false), pushed
    // over context; completes when that screen is closed.
    virtual QCoro::Task<> openCashPage(QWidget *context, std::shared_ptr<Cart> cart) = 0;
    // The choice between the cash machine and a card, pushed over context;
    // completes when that screen is closed.
    virtual QCoro::Task<> openComoPagaPage(QWidget *context, std::shared_ptr<Cart> cart) = 0;
    // The card route: completes as soon as it has opened its payment screen
    // or told the customer that no gateway is configured, not when the
    // payment ends.
    virtual QCoro::Task<> procesarPagoTarjeta(QWidget *context, std::shared_ptr<Cart> cart) = 0;

    // Asks for the branch's payment gateways (the answer stores whether the
    // cash machine is on) and then reads that flag, "cashMachineEnabled".
    static QCoro::Task<bool> loadCashMachineEnabled();
    // The entry to payment for the kiosk's setting: the picker with cash
    // when the kiosk takes cash (its "cash" is other than "0"), else the
    // choice of cash machine or card when the machine is on, else the card.
    static QCoro::Task<> toPayment(
        QWidget *context, std::shared_ptr<Cart> cart, bool cashAllowed, bool cashMachineEnabled);

    // The routes in use.
    static CheckoutRoutes &instance();
    // Replaces them (not owned); nullptr restores the default.
    static void setInstance(CheckoutRoutes *routes);
};

// The stand-in payment screen of the default routes: the route's name and the
// amount to charge ("$" and the whole number, as the payment screens write
// it), and "Volver", which goes back to the screen below.
class PaymentPlaceholderScreen : public QWidget
{
    Q_OBJECT
public:
    PaymentPlaceholderScreen(QString routeName, long long amount, QWidget *parent = nullptr);
    QString routeName() const { return _routeName; }
    long long amount() const { return _amount; }

private:
    QString _routeName;
    long long _amount;
};
