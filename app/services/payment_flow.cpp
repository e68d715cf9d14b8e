#include "services/payment_flow.h"

#include "home_catalogue.h"
#include "inactivity_timer_provider.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/hybrid_session_service.h"
#include "services/open_payments.h"
#include "services/payment_pages.h"
#include "services/ticket_printer_service.h"
#include "utils/precise_pause.h"

#include <QApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QDateTime>
#include <QDebug>
#include <QEvent>

namespace {

// A stored key read for a payment; a store that cannot be read fails the
// whole copy (an absent key is just absent).
bool readKey(const QString &key, std::optional<QString> &out, QString *why)
{
    const StoreRead r = Storage::readChecked(key);
    if (r.failed()) {
        if (why)
            *why = QStringLiteral("No se pudo leer \"%1\" del almacenamiento local.").arg(key);
        return false;
    }
    out = r.found() ? std::optional<QString>(r.value) : std::nullopt;
    return true;
}

} // namespace

// ---- the order's copy -----------------------------------------------------------

int PaymentOrder::servirLlevarFlag() const
{
    return servirLlevar == QStringLiteral("para_llevar") ? 1 : 0;
}

std::optional<PaymentOrder> PaymentOrder::take(const Cart &cart, QString *why)
{
    PaymentOrder o;
    o.cart = cart;
    std::optional<QString> configs, categorias;
    if (!readKey(QStringLiteral("venta_id"), o.ventaId, why) || !readKey(QStringLiteral("comprador"), o.comprador, why)
        || !readKey(QStringLiteral("servir_llevar"), o.servirLlevar, why)
        || !readKey(QStringLiteral("selectedSucursal"), o.sucursal, why)
        || !readKey(QStringLiteral("configuraciones"), configs, why)
        || !readKey(QStringLiteral("categoriasProductos"), categorias, why))
        return std::nullopt;
    if (o.ventaId && o.ventaId->isEmpty())
        o.ventaId.reset();
    if (configs && !configs->isEmpty() && *configs != QStringLiteral("[]")) {
        const auto parsed = JsonUtil::parse(*configs);
        if (!parsed) {
            if (why)
                *why = QStringLiteral("La configuración guardada no se pudo leer.");
            return std::nullopt;
        }
        if (parsed->is_array() && !parsed->empty() && (*parsed)[0].is_object())
            o.configuracion = (*parsed)[0];
    }
    if (categorias && !categorias->isEmpty()) {
        auto parsed = HomeCatalogue::parseFirstCategory(std::move(*categorias));
        if (!parsed) {
            if (why)
                *why = QStringLiteral("Las categorías guardadas no se pudieron leer.");
            return std::nullopt;
        }
        o.categorias = firstCategoryOnly(std::move(*parsed));
    }
    return o;
}

ReceiptOrder PaymentOrder::receiptOrder() const
{
    ReceiptOrder r = ReceiptOrder::fromCart(cart);
    r.service = ReceiptOrder::Service {comprador, servirLlevarFlag() == 1};
    return r;
}

Json PaymentOrder::firstCategoryOnly(Json categorias)
{
    Json out = Json::array();
    if (categorias.is_array() && !categorias.empty())
        out.push_back(std::move(categorias[0]));
    return out;
}

namespace {

// The configuration and the first category, decoded from the stored texts;
// pure, so it runs on the thread pool.
struct DecodedLarge
{
    Json configuracion = Json::object();
    Json categorias = Json::array();
    QString why; // set when a value cannot be decoded
};

// Characters of stored JSON decoded on the UI thread at most.
constexpr qsizetype kDecodeHereAtMost = 64 * 1024;

DecodedLarge decodeLarge(const std::optional<QString> &configs, std::optional<QString> categorias)
{
    DecodedLarge d;
    if (configs && !configs->isEmpty() && *configs != QStringLiteral("[]")) {
        const auto parsed = JsonUtil::parse(*configs);
        if (!parsed) {
            d.why = QStringLiteral("La configuración guardada no se pudo leer.");
            return d;
        }
        if (parsed->is_array() && !parsed->empty() && (*parsed)[0].is_object())
            d.configuracion = (*parsed)[0];
    }
    if (categorias && !categorias->isEmpty()) {
        // Only the first category is kept: the rest is read, never built.
        auto parsed = HomeCatalogue::parseFirstCategory(std::move(*categorias));
        if (!parsed) {
            d.why = QStringLiteral("Las categorías guardadas no se pudieron leer.");
            return d;
        }
        d.categorias = PaymentOrder::firstCategoryOnly(std::move(*parsed));
    }
    return d;
}

} // namespace

QCoro::Task<PaymentOrderTaken> PaymentOrder::takeAsync(const Cart &cart)
{
    // The cart as it stands now, before the first wait.
    PaymentOrderTaken t;
    t.order.emplace();
    t.order->cart = cart;
    const QString configsKey = QStringLiteral("configuraciones"), categoriasKey = QStringLiteral("categoriasProductos");
    auto reading = Storage::store().readManyAsync(QStringList {configsKey, categoriasKey});
    QMap<QString, QString> large = co_await reading;

    // An asynchronous read leaves out absent and unreadable keys alike; a
    // key it left out is asked again, which costs nothing when it is absent.
    std::optional<QString> configs, categorias;
    const auto takeLarge = [&large, &t](const QString &key, std::optional<QString> &out) {
        if (auto it = large.find(key); it != large.end()) {
            out = std::move(*it);
            return true;
        }
        return readKey(key, out, &t.why);
    };
    if (!takeLarge(configsKey, configs) || !takeLarge(categoriasKey, categorias)) {
        t.order.reset();
        co_return t;
    }
    // The small keys, read now: the active sale id as it stands when the
    // payment goes on.
    PaymentOrder &o = *t.order;
    if (!readKey(QStringLiteral("venta_id"), o.ventaId, &t.why) || !readKey(QStringLiteral("comprador"), o.comprador, &t.why)
        || !readKey(QStringLiteral("servir_llevar"), o.servirLlevar, &t.why)
        || !readKey(QStringLiteral("selectedSucursal"), o.sucursal, &t.why)) {
        t.order.reset();
        co_return t;
    }
    if (o.ventaId && o.ventaId->isEmpty())
        o.ventaId.reset();

    // Small texts decode here at once (less than a frame's work); large ones
    // go to the pool whole, so their megabytes are also freed there.
    const qsizetype size = (configs ? configs->size() : 0) + (categorias ? categorias->size() : 0);
    std::shared_ptr<DecodedLarge> decoded;
    if (size <= kDecodeHereAtMost) {
        decoded = std::make_shared<DecodedLarge>(decodeLarge(configs, std::move(categorias)));
    } else {
        auto decoding = HomeCatalogue::inPool([configs = std::move(configs), categorias = std::move(categorias)]() mutable {
            return decodeLarge(configs, std::move(categorias));
        });
        decoded = co_await decoding;
    }
    if (!decoded->why.isEmpty()) {
        t.why = decoded->why;
        t.order.reset();
        co_return t;
    }
    o.configuracion = std::move(decoded->configuracion);
    o.categorias = std::move(decoded->categorias);
    co_return t;
}

Json PaymentOrder::payload(
    VentaRoute route, const std::optional<QString> &id, const std::optional<QString> &traceId) const
{
    // The shared builder gives the keys in their order; every value it read
    // from the store is replaced with this order's copy (a key that is
    // already there keeps its place).
    const VentaRouteRule &rule = OfflineSyncService::routeRule(route);
    Json p = OfflineSyncService::buildVentaPayload(route, cart, traceId);
    p["id"] = id ? Json(id->toStdString()) : (rule.first ? Json("") : Json(nullptr));
    p["comprador"] = comprador ? Json(comprador->toStdString()) : (rule.compradorVacio ? Json("") : Json(nullptr));
    p["servir_llevar"] = servirLlevarFlag();
    if (rule.tipoDte == VentaRouteRule::Dte::Configured) {
        const int cartType = cart.tipoDte == TipoDteFactura ? TipoDteFactura : TipoDteBoleta;
        p["tipo_dte"] = JsonUtil::isTruthy(configuracion, "modulo_dte") ? cartType : 0;
    }
    p["IdSucursal"] = sucursal ? Json(sucursal->toStdString()) : Json(nullptr);
    return p;
}

// ---- the flow ---------------------------------------------------------------------

PaymentFlow::PaymentFlow(std::shared_ptr<Cart> cart, QObject *parent) : QObject(parent), _cart(std::move(cart))
{
    _orderEpoch = PaymentFlowService::instance().orderEpoch();
}

PaymentFlow::~PaymentFlow() = default;

void PaymentFlow::attachScreen(QWidget *screen)
{
    _screen = screen;
}

bool PaymentFlow::orderIsCurrent() const
{
    auto *svc = qobject_cast<PaymentFlowService *>(parent());
    return (svc ? svc->orderEpoch() : PaymentFlowService::instance().orderEpoch()) == _orderEpoch;
}

Json PaymentFlow::categorias() const
{
    // Before the order is copied there is nothing to cancel back to but the
    // default category; the catalogue is never read here on the UI thread.
    return _order ? _order->categorias : Json::array();
}

OfflineSyncService &PaymentFlow::_sync() const
{
    return _syncService ? *_syncService : OfflineSyncService::instance();
}

QString PaymentFlow::orderNumberFor(const SyncVentaResult &result, const std::optional<QString> &ventaId)
{
    QString id;
    if (result.ventaId)
        id = QString::number(*result.ventaId);
    else if (ventaId && !ventaId->isEmpty())
        id = *ventaId;
    else
        return QStringLiteral("0000000");
    return id.rightJustified(7, QLatin1Char('0'));
}

bool PaymentFlow::_takeOrder()
{
    if (_order)
        return true; // copied when the flow's turn came
    QString why;
    _order = PaymentOrder::take(*_cart, &why);
    if (!_order) {
        qDebug().noquote() << "[PaymentFlow] No se pudo preparar el pago: " + why;
        _showError(why);
        return false;
    }
    _ventaId = _order->ventaId;
    return true;
}

QCoro::Task<bool> PaymentFlow::_firstRegistration(VentaRoute route)
{
    QPointer<PaymentFlow> self(this);
    const SyncVentaResult r = co_await _sync().sendVenta(false, _order->payload(route, _ventaId));
    if (!self)
        co_return false;
    if (r.success && r.ventaId) {
        _ventaId = QString::number(*r.ventaId);
        // The next attempt of the same order registers the same sale; a new
        // order begun meanwhile keeps its own id.
        if (orderIsCurrent() && !OfflineSyncService::storeActiveVentaId(*r.ventaId))
            qDebug().noquote() << "[PaymentFlow] No se pudo guardar venta_id " + *_ventaId;
        co_return true;
    }
    if (_ventaId) {
        qDebug().noquote() << "Reintentando cobro con venta_id existente: " + *_ventaId;
        co_return true;
    }
    qDebug().noquote() << "Fallo al registrar la venta inicial en el servidor: " + r.message.value_or(QString());
    _showError(std::nullopt);
    co_return false;
}

QCoro::Task<> PaymentFlow::_takeOrderAndRun()
{
    QPointer<PaymentFlow> self(this);
    PaymentOrderTaken taken = co_await PaymentOrder::takeAsync(*_cart);
    if (!self)
        co_return;
    if (!taken.order) {
        qDebug().noquote() << "[PaymentFlow] No se pudo preparar el pago: " + taken.why;
        _showError(taken.why);
        _markFinished();
        co_return;
    }
    _order = std::move(taken.order);
    _ventaId = _order->ventaId;
    if (orderIsCurrent()) {
        // What this order has open with a peer (a cloud charge the service
        // may still approve, a cash sale the machine may hold): the order is
        // not charged again by any route until each is known over; an
        // approval found is this order's sale. The cloud route settles the
        // order's cloud charges itself, on its own screen.
        const EarlierCharge earlier
            = co_await OpenPayments::instance().settleOrder(_orderEpoch, !_settlesEarlierCloudCharges());
        if (!self)
            co_return;
        if (earlier.state == EarlierCharge::State::Paid) {
            qDebug() << "[PaymentFlow] El pedido ya fue pagado por un cobro anterior; no se cobra otra vez";
            _ventaResult = earlier.venta;
            _orderNumber = orderNumberFor(earlier.venta, earlier.ventaId);
            _setView(View::Success);
            _markSettled();
            co_await _completeSale();
            if (self)
                _markFinished();
            co_return;
        }
        if (earlier.state == EarlierCharge::State::Unknown) {
            qDebug() << "[PaymentFlow] Un cobro anterior de este pedido sigue sin confirmar; no se cobra";
            _showError(earlier.message.value_or(kEarlierChargeUnknown));
            _markFinished();
            co_return;
        }
    }
    co_await run();
}

void PaymentFlow::_beginFinalRegistration(VentaRoute route, std::optional<QString> traceId)
{
    // A paid sale that neither the backend nor the queue took is sent again
    // by the next call (a route that must not let it go keeps calling);
    // otherwise the one registration begun is the one awaited.
    if (_final && _final->isReady() && _ventaResult && _ventaResult->outcome == SyncVentaOutcome::QueueWriteFailed)
        _final.reset();
    if (_final)
        return;
    // The registration runs eagerly up to its first wait, and the sale is
    // queued before that wait.
    _final.emplace(_sendFinal(route, std::move(traceId)));
}

QCoro::Task<> PaymentFlow::_finalRegistration(VentaRoute route, std::optional<QString> traceId)
{
    _beginFinalRegistration(route, std::move(traceId));
    // The task is a member: when the flow goes meanwhile the registration
    // still ends (it frees itself) and this wait returns.
    QPointer<PaymentFlow> self(this);
    co_await *_final;
    if (!self)
        co_return;
}

QCoro::Task<> PaymentFlow::_sendFinal(VentaRoute route, std::optional<QString> traceId)
{
    QPointer<PaymentFlow> self(this);
    // A named function, not a temporary in the awaited call: the compiler
    // mishandles such temporaries across the wait.
    const std::function<void()> onQueued = [self] {
        if (self)
            self->_finalQueued();
    };
    const SyncVentaResult r = co_await _sync().sendVenta(true, _order->payload(route, _ventaId, traceId), onQueued);
    if (!self)
        co_return;
    _ventaResult = r;
    _orderNumber = orderNumberFor(r, _ventaId);
    if (_owedKey)
        PrintsOwed::setVenta(*_owedKey, r, _orderNumber);
    if (r.outcome == SyncVentaOutcome::QueueWriteFailed)
        qCritical().noquote() << "[PaymentFlow] Venta pagada sin registrar ni encolar; pedido " + _orderNumber;
    if (orderIsCurrent())
        co_await _sync().clearActiveVentaId();
}

void PaymentFlow::_owePrints(const QString &route, PaymentReceipt job, std::optional<CashConfirmation> confirmation)
{
    if (_owedKey)
        return;
    QString key = PrintsOwed::keyFor(route, _ventaId);
    PrintsOwed::Owe stored = PrintsOwed::owe(key, job, confirmation);
    if (stored == PrintsOwed::Owe::Known) {
        // A record of the same sale id from before is not this payment's.
        key += u':' + QString::number(QDateTime::currentMSecsSinceEpoch());
        stored = PrintsOwed::owe(key, job, std::move(confirmation));
    }
    // Still printed when the store refuses the record; only a kill then loses it.
    if (stored == PrintsOwed::Owe::Stored)
        _owedKey = key;
}

PaymentReceipt PaymentFlow::_receiptJob(QString medioPago, ComprobantePago pago) const
{
    PaymentReceipt job;
    if (_order) {
        job.order = _order->receiptOrder();
        job.total = int(_order->total());
    }
    job.medioPago = std::move(medioPago);
    job.venta = _ventaResult.value_or(SyncVentaResult {});
    job.ticketNumber = _orderNumber.isEmpty() ? orderNumberFor(job.venta, _ventaId) : _orderNumber;
    job.pago = std::move(pago);
    return job;
}

QCoro::Task<> PaymentFlow::_printOwed(PaymentReceipt job, PrintsOwed::Printer printer)
{
    job.venta = _ventaResult.value_or(SyncVentaResult {});
    job.ticketNumber = _orderNumber.isEmpty() ? orderNumberFor(job.venta, _ventaId) : _orderNumber;
    co_await PrintsOwed::print(_owedKey.value_or(QString()), std::move(job), std::move(printer));
}

OrderSuccessArgs PaymentFlow::_successArgs() const
{
    OrderSuccessArgs a;
    a.orderNumber = _orderNumber.isEmpty() ? QStringLiteral("0000000") : _orderNumber;
    if (_ventaResult) {
        a.linkPdf = _ventaResult->linkPdf;
        a.folio = _ventaResult->folioDte;
        a.saleNotRecorded = _ventaResult->outcome == SyncVentaOutcome::QueueWriteFailed;
    }
    if (_order) {
        a.comprador = _order->comprador;
        a.servirLlevar = _order->servirLlevarFlag();
    }
    a.paid = true;
    return a;
}

QCoro::Task<> PaymentFlow::_completeSale()
{
    QPointer<PaymentFlow> self(this);
    _errorMessage.reset();
    _setView(View::Success);
    co_await precisePause(_successView);
    if (!self)
        co_return;
    if (!orderIsCurrent()) {
        qDebug() << "[PaymentFlow] Pedido ya reemplazado por uno nuevo; no se toca su carrito ni la navegación";
        co_return;
    }
    if (_cart)
        _cart->clearCart();
    Storage::remove(QStringLiteral("servir_llevar"));
    Storage::remove(QStringLiteral("comprador"));
    if (Navigator *nav = Navigator::instance())
        nav->pushAndRemoveAll(PaymentPages::orderSuccess(_successArgs()));
}

void PaymentFlow::_setView(View view)
{
    _view = view;
    emit changed();
}

void PaymentFlow::_showError(std::optional<QString> message)
{
    QString text = message.value_or(QString());
    if (const int at = int(text.indexOf(QStringLiteral("Exception: "))); message && at >= 0)
        text.remove(at, 11);
    _errorMessage = message ? std::optional<QString>(text) : std::nullopt;
    _setView(View::Error);
}

void PaymentFlow::_setWaitNotice(std::optional<QString> notice)
{
    if (notice == _waitNotice)
        return;
    _waitNotice = std::move(notice);
    emit changed();
}

void PaymentFlow::_markSettled()
{
    if (_settled)
        return;
    _settled = true;
    if (_started)
        HybridSessionService::instance()->endPayment(_view == View::Success);
    emit settled();
}

void PaymentFlow::_markUnsettled()
{
    if (!_settled || _finished)
        return;
    _settled = false;
    if (_started)
        HybridSessionService::instance()->beginPayment();
}

void PaymentFlow::_markFinished()
{
    _markSettled();
    if (_finished)
        return;
    _finished = true;
    emit finished();
}

// ---- the service ------------------------------------------------------------------

PaymentFlowService &PaymentFlowService::instance()
{
    // Lives for the process: its flows outlive every screen.
    static auto *s = new PaymentFlowService;
    return *s;
}

PaymentFlowService::PaymentFlowService(QObject *parent) : QObject(parent) { }

QList<PaymentFlow *> PaymentFlowService::flows() const
{
    QList<PaymentFlow *> out;
    for (const auto &f : _flows)
        if (f)
            out << f.data();
    return out;
}

bool PaymentFlowService::busy() const
{
    for (const auto &f : _flows)
        if (f && f->hasStarted() && !f->isSettled())
            return true;
    return false;
}

bool PaymentFlowService::_holdsBack(const PaymentFlow *earlier, const PaymentFlow *next)
{
    if (!earlier || earlier == next || !earlier->hasStarted() || earlier->isSettled())
        return false;
    // A flow that only listens for a late reply may still pay its own
    // order. Another order's payment goes on, unless it charges on the
    // terminal: the terminal may still be running the earlier sale, and its
    // reply names no request, so a new request could take the earlier
    // customer's approval for its own.
    return !earlier->isListeningLate() || earlier->_orderEpoch == next->_orderEpoch
        || (earlier->chargesOnTerminal() && next->chargesOnTerminal());
}

void PaymentFlowService::_dropAbandoned()
{
    const QList<QPointer<PaymentFlow>> waiting = _waiting;
    for (const auto &w : waiting) {
        // One paid by an earlier flow meanwhile ends as such at its turn.
        if (!w || w->screenShown() || w->_paidByEarlier)
            continue;
        // Its screen went while it waited (the customer went back to pay
        // another way): nobody is there to pay, and it must not keep the
        // payments behind it waiting.
        _waiting.removeAll(w);
        w->_markFinished();
    }
}

void PaymentFlowService::beginNewOrder()
{
    ++_orderEpoch;
}

void PaymentFlowService::watchNavigator()
{
    static QPointer<Navigator> watched;
    Navigator *nav = Navigator::instance();
    if (!nav || nav == watched)
        return;
    watched = nav;
    connect(nav, &Navigator::topChanged, this, [this](QWidget *top) {
        // The welcome and login screens end whatever order was under way.
        if (top && (top->inherits("WelcomePage") || top->inherits("LoginPage")))
            beginNewOrder();
    });
}

void PaymentFlowService::start(PaymentFlow *flow)
{
    watchNavigator();
    flow->setParent(this);
    // A flow starts with the order that is current when it starts.
    flow->_orderEpoch = _orderEpoch;
    _flows << flow;
    _waiting << flow;
    connect(flow, &PaymentFlow::settled, this, &PaymentFlowService::_runNext, Qt::QueuedConnection);
    connect(flow, &PaymentFlow::holdChanged, this, &PaymentFlowService::_runNext, Qt::QueuedConnection);
    if (flow->_screen)
        connect(flow->_screen, &QObject::destroyed, this, &PaymentFlowService::_runNext, Qt::QueuedConnection);
    connect(flow, &PaymentFlow::finished, this, [this, flow] {
        // An approved flow paid its order: the payments of that order that
        // waited for it (a retry while a late reply could still come) have
        // nothing left to charge.
        if (flow->_finalRegistrationBegun())
            for (const auto &w : _waiting)
                if (w && w->_orderEpoch == flow->_orderEpoch)
                    w->_paidByEarlier = true;
        _flows.removeAll(flow);
        _waiting.removeAll(flow);
        flow->deleteLater();
    });
    _runNext();
}

void PaymentFlowService::_runNext()
{
    _waiting.removeAll(nullptr);
    _dropAbandoned();
    while (!_waiting.isEmpty()) {
        PaymentFlow *next = _waiting.first();
        if (!next) {
            _waiting.removeFirst();
            continue;
        }
        bool heldBack = false;
        bool behindTerminalSale = false;
        for (const auto &f : _flows) {
            if (!_holdsBack(f, next))
                continue;
            heldBack = true;
            behindTerminalSale = behindTerminalSale || f->chargesOnTerminal();
        }
        if (heldBack) {
            next->_setWaitNotice(behindTerminalSale && next->chargesOnTerminal()
                    ? std::optional<QString>(PaymentFlow::kTerminalFinishing)
                    : std::nullopt);
            break;
        }
        _waiting.removeFirst();
        next->_setWaitNotice(std::nullopt);
        if (next->_paidByEarlier) {
            // An earlier flow's approval (a late one) paid this order while
            // this payment waited: it charges nothing and shows the sale done
            // (that flow takes the customer to the success screen).
            qDebug() << "[PaymentFlowService] El pedido ya fue pagado por un cobro anterior; no se cobra otra vez";
            next->_setView(PaymentFlow::View::Success);
            next->_markFinished();
            continue;
        }
        if (!next->screenShown()) {
            // Its screen went while it waited: nobody is there to pay.
            next->_markFinished();
            continue;
        }
        if (_waiting.size() > 0)
            qDebug() << "[PaymentFlowService] pagos en espera:" << _waiting.size();
        next->_started = true;
        HybridSessionService::instance()->beginPayment();
        next->_takeOrderAndRun();
    }
    if (!_waiting.isEmpty())
        qDebug() << "[PaymentFlowService] Un pago anterior sigue en curso; el nuevo espera su turno";
}

void PaymentFlowService::claimTerminal(QObject *owner)
{
    emit terminalClaimed(owner);
}

// ---- shared actions ---------------------------------------------------------------

namespace PaymentKit {

void volverAlCarrito()
{
    Navigator *nav = Navigator::instance();
    if (!nav)
        return;
    nav->pop();
    nav->pop();
}

std::optional<QString> firstCategoryName(const Json &categorias)
{
    if (!categorias.is_array() || categorias.empty())
        return std::nullopt;
    const Json &name = JsonUtil::member(categorias[0], "categoria_nombre");
    if (name.is_null())
        return std::nullopt;
    return JsonUtil::textForm(name);
}

QCoro::Task<> anularCompra(QWidget *paymentScreen, Json categorias)
{
    QPointer<QWidget> screen(paymentScreen);
    co_await OfflineSyncService::instance().clearActiveVentaId();
    PaymentFlowService::instance().beginNewOrder();
    const std::optional<QString> category = firstCategoryName(categorias);
    qDebug().noquote() << "Navigating to category: " + category.value_or(QStringLiteral("null"));
    Navigator *nav = Navigator::instance();
    if (!screen || !nav || !nav->isTop(screen))
        co_return;
    nav->pushReplacement(PaymentPages::homePage(category));
}

QCoro::Task<bool> connectPrinter(UsbDeviceEntry device)
{
    co_return co_await TicketPrinterService::connectPrinter(std::move(device));
}

} // namespace PaymentKit
