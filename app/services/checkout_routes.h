#pragma once
// Where checkout sends an order once it may be paid: the payment-method
// picker with cash at the counter allowed, the choice between the cash
// machine and a card, or the card route. The cart screen and the dine-in or
// take-away page pick the entry; the payment screens fill them in.
//
// The default routes open the payment screens through the page factory
// (PaymentPages). Tests install a recording stand-in with setInstance.
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QWidget>
#include <memory>
#include <optional>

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
    // The payment-method picker limited to cards, which the card route opens
    // when several card gateways exist and none is the default; pushed over
    // context, completes right after the push. By default it opens the real
    // picker; a stand-in may record it instead.
    virtual QCoro::Task<> openCardOnlyCashPage(QWidget *context, std::shared_ptr<Cart> cart);

    // Asks for the branch's payment gateways (the answer stores whether the
    // cash machine is on) and then reads that flag, "cashMachineEnabled".
    static QCoro::Task<bool> loadCashMachineEnabled();
    // The kiosk configuration as the checkout screens check it: only the
    // stored "configuraciones" (never the catalogue beside it), opened off
    // the UI thread. unset: the kiosk has none ("[]"), the setup screen must
    // run; configuracion: the list's first map, nullopt when the value is
    // absent, not JSON, not a list, empty, or its first element no map.
    struct StoredConfig
    {
        bool unset = false;
        std::optional<Json> configuracion;
    };
    static QCoro::Task<StoredConfig> readStoredConfig();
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
