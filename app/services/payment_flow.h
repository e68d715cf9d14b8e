#pragma once
// The payment kit: what every payment screen shares.
//
// A payment is a flow object owned by PaymentFlowService, which lives for the
// process; the payment screen only observes it (changed()) and shows its
// view. So a payment runs to its end when its screen is gone: the terminal's
// busy mark is released, the paid sale registered (queued when the backend
// is down) and the receipt printed whatever happens to the screen.
//
// A flow copies the order when it starts (lines, totals, tip, buyer data and
// the stored keys it registers and prints with), so neither a group-order
// poll nor a new order changes what it charges, registers and prints. After
// the sale it empties the cart, deletes the order's stored keys and shows the
// success screen only while its order is still the current one: once a new
// order has begun (the welcome screen, "anular_compra") it leaves that
// order's cart, keys and navigation alone.
//
// One payment at a time: a flow started while an earlier one can still be
// approved waits (its screen shows the processing view) until that one
// settles. A card flow past its time limit that only listens for the
// terminal's late reply holds back the payments of its own order (a late
// approval may still pay it) but not those of a new order, whose card
// request takes the terminal from it. A flow whose order was paid meanwhile
// (an approval of an earlier flow of that order) never charges.
//
// Once an approval is read, the paid sale is written into the sale queue
// before anything else happens (_beginFinalRegistration): a kill after that
// moment leaves the sale for the next start's queue run.
#include "cart.h"
#include "offline_sync_service.h"
#include "order_success_screen.h"
#include "platform/json_utils.h"
#include "platform/usb_layer.h"
#include "services/prints_owed.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

// What the earlier charges of an order (on any route) came to, as a payment
// of that order finds them before it charges.
struct EarlierCharge
{
    enum class State
    {
        None,   // none, or each known over
        Paid,   // approved: its paid sale is registered or queued
        Unknown // may still be approved
    };
    State state = State::None;
    SyncVentaResult venta; // the paid registration's reply, when Paid
    std::optional<QString> ventaId;
    std::optional<QString> message; // what the customer is told, when Unknown
};
struct ReceiptOrder;

struct PaymentOrderTaken;

// What a payment charges, registers and prints, as it stood when the
// payment started.
struct PaymentOrder
{
    Cart cart; // a copy of the order's lines, totals, tip and buyer data
    std::optional<QString> ventaId; // "venta_id" ("" counts as none)
    std::optional<QString> comprador; // "comprador"
    std::optional<QString> servirLlevar; // "servir_llevar"
    std::optional<QString> sucursal; // "selectedSucursal"
    Json configuracion = Json::object(); // the first entry of "configuraciones"
    Json categorias = Json::array(); // "categoriasProductos"

    // 1 take-away ("para_llevar"), else 0.
    int servirLlevarFlag() const;
    // Whole pesos of the total with the tip, truncated.
    long long total() const { return cart.wholeTotalWithPropina(); }
    // What the receipt and kitchen tickets print: this copy's lines, buyer
    // and service mode, whatever the store holds when they print.
    ReceiptOrder receiptOrder() const;

    // Reads the stored keys at once. nullopt (and why) when the store cannot
    // be read or its configuration or catalogue cannot be decoded.
    static std::optional<PaymentOrder> take(const Cart &cart, QString *why = nullptr);
    // The same copy, with the large values (configuration, catalogue) read
    // and decoded on the thread pool: a catalogue of tens of megabytes would
    // hold the UI thread for seconds. The cart is copied at the call.
    static QCoro::Task<PaymentOrderTaken> takeAsync(const Cart &cart);
    // Only the first category is kept (what "anular_compra" opens): a copy of
    // the whole catalogue would be copied again with every view change.
    static Json firstCategoryOnly(Json categorias);
    // The registration body of the route, with this order's keys and the
    // given sale id ("" or null when none, as the route's rule says).
    Json payload(VentaRoute route, const std::optional<QString> &ventaId,
        const std::optional<QString> &traceId = std::nullopt) const;
};

// The copy of an order read from the store, or why there is none.
struct PaymentOrderTaken
{
    std::optional<PaymentOrder> order;
    QString why;
};

class PaymentFlow : public QObject
{
    Q_OBJECT
public:
    enum class View { Processing, Success, Error };
    static constexpr std::chrono::milliseconds kSuccessView {2000};
    // Shown instead of charging while a cloud charge of the order may still
    // be approved.
    static inline const QString kEarlierChargeUnknown = QStringLiteral(
        "Un cobro anterior de este pedido aún no se confirma. Espere un momento e intente de nuevo, o llame al personal.");

    explicit PaymentFlow(std::shared_ptr<Cart> cart, QObject *parent = nullptr);
    ~PaymentFlow() override;

    View view() const { return _view; }
    // The error view's message; nullopt shows "pago_no_completado".
    const std::optional<QString> &errorMessage() const { return _errorMessage; }
    const QString &orderNumber() const { return _orderNumber; }
    // The catalogue categories as the flow read them ("anular_compra" opens the first).
    Json categorias() const;
    const std::optional<PaymentOrder> &order() const { return _order; }
    const std::optional<SyncVentaResult> &ventaResult() const { return _ventaResult; }
    std::shared_ptr<Cart> cart() const { return _cart; }

    // The screen that shows this flow; the flow never touches it, it only
    // asks whether it is still there.
    void attachScreen(QWidget *screen);
    bool screenShown() const { return !_screen.isNull(); }

    // The order the flow charges is still the one under way.
    bool orderIsCurrent() const;
    // Whether the flow can still end in an approval of its own run (a card
    // flow past its time limit counts as settled).
    bool isSettled() const { return _settled; }
    // Past its own limit, the flow waits only for a late reply of its peer
    // (which may still approve it): it holds back the payments of its order,
    // and every card payment on the terminal (the reply names no request,
    // so another request's reply could not be told from it), not the other
    // routes of another order.
    virtual bool isListeningLate() const { return false; }
    // The flow writes a sale request to the card terminal.
    virtual bool chargesOnTerminal() const { return false; }
    // Why the flow waits for its turn, for its screen to say so (a card
    // payment behind a sale the terminal may still be running); nothing
    // once it runs.
    const std::optional<QString> &waitNotice() const { return _waitNotice; }
    static inline const QString kTerminalFinishing
        = QStringLiteral("El terminal está terminando la venta anterior. Su pago comenzará en cuanto termine, "
                         "o puede volver y elegir otro medio de pago.");
    // Whether it has nothing left to do (the service then deletes it).
    bool isFinished() const { return _finished; }
    bool hasStarted() const { return _started; }

    // Durations of the kit (tests shorten them).
    void setSuccessViewDuration(std::chrono::milliseconds d) { _successView = d; }

    // The order number printed and shown: the reply's sale id, else the given
    // id, left-padded with "0" to 7 characters (never cut); "0000000" when none.
    static QString orderNumberFor(const SyncVentaResult &result, const std::optional<QString> &ventaId);

signals:
    void changed();
    void settled();
    void finished();
    // Whom the flow holds back has changed (it now only listens late).
    void holdChanged();

protected:
    friend class PaymentFlowService;
    // The flow's whole run; called once by the service when its turn comes.
    virtual QCoro::Task<> run() = 0;

    // Copies the order and its stored keys (taken already by the service
    // before run() when it could); false (error view shown) when they cannot
    // be read.
    bool _takeOrder();
    // The first registration (state 9): true when the charge may go on, with
    // the sale id in _ventaId (the reply's, stored as "venta_id" while the
    // order is current, else the stored one).
    QCoro::Task<bool> _firstRegistration(VentaRoute route);
    // The final registration, queued when it fails; fills the result and the
    // order number, then deletes the active sale id while the order is current.
    // Awaits the one begun by _beginFinalRegistration, else begins it.
    QCoro::Task<> _finalRegistration(VentaRoute route, std::optional<QString> traceId = std::nullopt);
    // Call as soon as an approval is read, before anything else: the paid
    // sale is in the sale queue when this returns (unless the store refuses
    // it), its registration is under way, and the payments of the same order
    // that wait for this flow will not charge. Once per flow; later calls do
    // nothing.
    void _beginFinalRegistration(VentaRoute route, std::optional<QString> traceId = std::nullopt);
    // The paid sale is in the sale queue (its registration not yet sent): a
    // route's own record of the charge can go.
    virtual void _finalQueued() {}
    // A route that settles the order's earlier cloud charges itself (the
    // cloud route reads them again before it charges).
    virtual bool _settlesEarlierCloudCharges() const { return false; }
    bool _finalRegistrationBegun() const { return _final.has_value(); }
    // What the paid sale owes the printers (and a cash confirmation), stored
    // before its paid registration is queued: call before the final
    // registration begins. Once per flow; later calls do nothing.
    void _owePrints(const QString &route, PaymentReceipt job, std::optional<CashConfirmation> confirmation = std::nullopt);
    // The receipt job of this sale as it stands (the registration's reply and
    // order number once known).
    PaymentReceipt _receiptJob(QString medioPago, ComprobantePago pago = {}) const;
    // Prints what the sale still owes, with the registration's reply.
    QCoro::Task<> _printOwed(PaymentReceipt job, PrintsOwed::Printer printer);
    std::optional<QString> _owedKey; // the record of what the sale owes, once stored
    // Success view for a moment, then (while the order is current) the
    // cart emptied, the order's keys deleted and the success screen shown.
    QCoro::Task<> _completeSale();
    OrderSuccessArgs _successArgs() const;

    void _showError(std::optional<QString> message);
    void _setView(View view);
    void _markSettled();
    // A flow settled on its error view that charges again ("Reintentar")
    // can be approved once more: it holds the next payments back again.
    void _markUnsettled();
    void _markFinished();

    OfflineSyncService &_sync() const;
    void setSyncService(OfflineSyncService *sync) { _syncService = sync; }

    std::shared_ptr<Cart> _cart; // the order's own cart (emptied after the sale)
    std::optional<PaymentOrder> _order;
    std::optional<QString> _ventaId;
    std::optional<SyncVentaResult> _ventaResult;
    QString _orderNumber;
    View _view = View::Processing;
    std::optional<QString> _errorMessage;
    std::chrono::milliseconds _successView = kSuccessView;

private:
    QCoro::Task<> _sendFinal(VentaRoute route, std::optional<QString> traceId);
    // The order's copy from the store's asynchronous read, then run().
    QCoro::Task<> _takeOrderAndRun();

    void _setWaitNotice(std::optional<QString> notice);

    std::optional<QCoro::Task<>> _final;
    std::optional<QString> _waitNotice;
    QPointer<QWidget> _screen;
    OfflineSyncService *_syncService = nullptr;
    quint64 _orderEpoch = 0;
    bool _started = false;
    bool _paidByEarlier = false; // an earlier flow of its order was approved while it waited
    bool _settled = false;
    bool _finished = false;
};

class PaymentFlowService : public QObject
{
    Q_OBJECT
public:
    static PaymentFlowService &instance();
    explicit PaymentFlowService(QObject *parent = nullptr);

    // Takes the flow (it becomes the flow's parent) and runs it as soon as no
    // earlier flow can still be approved. The flow is deleted once finished.
    void start(PaymentFlow *flow);
    // The flows alive now, oldest first.
    QList<PaymentFlow *> flows() const;
    // Whether a flow can still be approved (a new payment waits for it).
    bool busy() const;

    // Orders: each new order gets a new number; a flow's order is current
    // while the number it started with is the latest. The welcome and login
    // screens begin a new order as they come on top (watched through the
    // navigator), "anular_compra" begins one itself.
    quint64 orderEpoch() const { return _orderEpoch; }
    void beginNewOrder();
    // Follows the window's navigator (called when a flow starts).
    void watchNavigator();

    // The card terminal's replies: whoever is about to write a sale request
    // (a card flow, the device test screen) takes them from every earlier
    // flow first, whose late reply is then no longer taken (a listening flow
    // ends, its sale left to staff). nullptr ends every listening flow.
    void claimTerminal(QObject *owner);

signals:
    void terminalClaimed(QObject *owner);

private:
    void _runNext();
    // Whether `earlier` keeps `next` from running now.
    static bool _holdsBack(const PaymentFlow *earlier, const PaymentFlow *next);
    // Drops the waiting payments whose screen is gone.
    void _dropAbandoned();

    QList<QPointer<PaymentFlow>> _flows;
    QList<QPointer<PaymentFlow>> _waiting;
    quint64 _orderEpoch = 1;
    bool _watching = false;
};

// The actions the payment screens share.
namespace PaymentKit {
// "volver_al_carrito": removes the top two screens (the payment screen and
// the one beneath it). The stored "venta_id" stays for the next attempt.
void volverAlCarrito();
// "anular_compra": deletes "venta_id", begins a new order and replaces the
// payment screen (only it) with the ordering screen for the first
// category, a new cart, refreshing the catalogue.
QCoro::Task<> anularCompra(QWidget *paymentScreen, Json categorias);
// The first category's "categoria_nombre", or nothing.
std::optional<QString> firstCategoryName(const Json &categorias);
// Connects the receipt printer through the USB layer; true when it did.
QCoro::Task<bool> connectPrinter(UsbDeviceEntry device);
} // namespace PaymentKit
