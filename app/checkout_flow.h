#pragma once
// Checkout from the cart: the customer's name, the document and the buyer,
// the suggestions once, the stock check, the name stored for the receipt,
// the group order's status and the route to the next screen.
//
// The flow has no widgets. The cart screen starts it (press()), observes it
// (changed(), orderChanged(), finished()) and lends it the few things only a
// screen can do through Hooks: show the suggestions, open the next screen,
// and say whether the customer is still on the cart. So every step and its
// outcome can be driven without a window.
//
// One checkout at a time: a press while one runs, or with an empty cart, is
// ignored. A press before the screen has loaded is kept and runs once
// setReady() is called. A customer who leaves the cart during a wait (the
// suggestions, the stock check, the group status) ends it there: nothing
// more is stored, sent or opened.
#include "cart.h"
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CheckoutFlow : public QObject
{
    Q_OBJECT
public:
    // The backend's stock check sets no limit of its own; after this long the
    // check counts as impossible and checkout goes on, as for any failure.
    static constexpr std::chrono::milliseconds kStockCheckTimeout{10000};
    // A shorter stock-check limit for tests; zero or less restores the default.
    static void setStockCheckTimeout(std::chrono::milliseconds limit);
    static std::chrono::milliseconds stockCheckTimeout();

    // Whether a kiosk-configuration switch such as "kiosk_permitir_factura" is
    // on: absent or null counts as on, as do true, 1, "1" and "true".
    static bool allowedByConfig(const Json &config, const char *key);

    // What the customer chose on the cart, read when the checkout runs.
    struct Inputs
    {
        Json config = Json::object(); // the kiosk configuration
        QString nombre;
        bool factura = false;
        QString rut;
        QString razonSocial;
        QString giro;
        bool cashMachineEnabled = false;
    };

    // Where the order goes after the checks.
    struct Route
    {
        bool servirLlevar = false; // ask dine-in or take-away first
        bool cashAllowed = true;   // configuration "cash" is not "0"
        bool cashMachineEnabled = false;
        bool operator==(const Route &) const = default;
    };

    enum class Outcome {
        None,          // not ended yet, or never started
        NameMissing,   // no name: the customer is asked for one
        RutInvalid,    // an invoice without a valid RUT
        Declined,      // the suggestions were closed without going on
        Emptied,       // the order was emptied meanwhile
        OutOfStock,    // the stock check listed shortages (shortages())
        Routed,        // the next screen was opened (and has closed again)
        Left,          // the customer left the cart during a wait
    };
    Q_ENUM(Outcome)

    struct Hooks
    {
        std::function<Inputs()> inputs;
        // The suggestions to offer now (none skips the offer).
        std::function<QList<Json>()> suggestions;
        // Shows them; completes with true when the customer goes on.
        std::function<QCoro::Task<bool>(QList<Json>)> offer;
        // Opens the next screen; completes when the customer is back (or at
        // once for a route that ends when its screen is up).
        std::function<QCoro::Task<>(Route)> route;
        // The customer is still on the cart (its screen is on the stack).
        std::function<bool()> shown;
        // The cart is the top screen (nothing opened from it is still up).
        std::function<bool()> onTop;
    };

    explicit CheckoutFlow(std::shared_ptr<Cart> cart, Hooks hooks, QObject *parent = nullptr);
    ~CheckoutFlow() override;

    // The screen has loaded what checkout reads; a press kept meanwhile runs.
    void setReady();
    bool isReady() const { return _ready; }
    // The customer pressed "Proceder al Pago". False when the press is ignored.
    bool press();

    // From a press until the checkout has ended.
    bool isRunning() const { return _running; }
    // Pressed before the screen had loaded; runs on setReady().
    bool isWaitingForReady() const { return _pending; }
    // The stock check is out.
    bool isCheckingStock() const { return _checkingStock; }
    // The suggestions were offered (they are offered once per flow).
    bool suggestionsShown() const { return _suggestionsShown; }
    // How the last checkout ended.
    Outcome outcome() const { return _outcome; }
    // The shortages of an OutOfStock outcome.
    const Json &shortages() const { return _shortages; }
    // The route taken by the last Routed checkout.
    const std::optional<Route> &lastRoute() const { return _lastRoute; }

signals:
    // Running or checking stock changed.
    void changed();
    // The flow changed the order (the buyer for an invoice, the tip).
    void orderChanged();
    // The checkout ended; outcome() says how.
    void finished();

private:
    friend class CheckoutFlowScope;
    QCoro::Task<> _run();
    QCoro::Task<std::optional<Json>> _verificarStock(const Json &config);
    void _end(Outcome outcome);
    bool _shown() const { return !_hooks.shown || _hooks.shown(); }

    std::shared_ptr<Cart> _cart;
    Hooks _hooks;
    bool _ready = false;
    bool _pending = false;
    bool _running = false;
    bool _checkingStock = false;
    bool _suggestionsShown = false;
    Outcome _outcome = Outcome::None;
    Json _shortages = Json::array();
    std::optional<Route> _lastRoute;
};
