#include "services/open_payments.h"
#include "services/prints_owed.h"

#include "platform/secure_storage.h"
#include "utils/precise_pause.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDebug>
#include <QTimer>
#include <algorithm>
#include <exception>

namespace {

// A charge state the kiosk reads as over: declined, cancelled, rejected, failed.
bool isOver(const PaymentStatusResult &r)
{
    switch (CobroEstado::kindOf(r.estado)) {
    case CobroEstado::Kind::Finished:
        return !r.isApproved;
    case CobroEstado::Kind::Cancelled:
    case CobroEstado::Kind::Rejected:
        return true;
    case CobroEstado::Kind::Running:
        return false;
    }
    return false;
}

bool isApproval(const PaymentStatusResult &r)
{
    return CobroEstado::kindOf(r.estado) == CobroEstado::Kind::Finished && r.isApproved;
}

Json optText(const std::optional<QString> &v)
{
    return v ? Json(v->toStdString()) : Json(nullptr);
}

std::optional<QString> textOf(const Json &j, const char *key)
{
    const Json &v = JsonUtil::member(j, key);
    return v.is_string() ? std::optional<QString>(QString::fromStdString(v.get<std::string>())) : std::nullopt;
}

QString nowText()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

void staffLog(const QString &text)
{
    qCritical().noquote() << "[OpenPayments] PERSONAL: " + text;
}

// The cash sale's order as the open sale keeps it: enough to print its
// receipt and kitchen tickets at a later start.
Cart cashCartFromJson(const Json &o)
{
    Cart c;
    if (const Json &items = JsonUtil::member(o, "items"); items.is_object())
        for (auto it = items.begin(); it != items.end(); ++it)
            c.items.insertOrAssign(QString::fromStdString(it.key()), it.value());
    c.tipoDte = JsonUtil::readInt(JsonUtil::member(o, "tipo_dte")).value_or(TipoDteBoleta) == TipoDteFactura
        ? TipoDteFactura
        : TipoDteBoleta;
    c.propina = JsonUtil::readNumber(o, "propina").value_or(0.0);
    c.rut = textOf(o, "rut");
    c.razonSocial = textOf(o, "razon_social");
    c.giro = textOf(o, "giro");
    return c;
}

} // namespace

OpenPayments &OpenPayments::instance()
{
    // Lives for the process: its records outlive every screen and flow.
    static auto *p = new OpenPayments;
    return *p;
}

OpenPayments::OpenPayments()
{
    _period = new QTimer(this);
    _period->setTimerType(Qt::PreciseTimer);
    connect(_period, &QTimer::timeout, this, [this] { _periodicPass(); });
}

void OpenPayments::setDeps(Deps deps)
{
    _deps = std::move(deps);
    if (_period->isActive())
        _period->start(_deps.period);
}

void OpenPayments::setCloudDeps(OfflineSyncService *sync, std::function<QCoro::Task<>(PaymentReceipt)> print, int reads,
    std::chrono::milliseconds gap)
{
    _deps.sync = sync;
    _deps.cloudPrint = std::move(print);
    _deps.settleReads = reads;
    _deps.settleRead = gap;
}

void OpenPayments::setCashDeps(OfflineSyncService *sync, std::function<QCoro::Task<>(PaymentReceipt)> print,
    CashMachineMiddleware::Timing timing, CashMachineMiddleware::Clock clock)
{
    _deps.sync = sync;
    _deps.cashPrint = std::move(print);
    _deps.cashTiming = timing;
    _deps.cashClock = std::move(clock);
}

void OpenPayments::setPeriod(std::chrono::milliseconds period)
{
    _deps.period = period;
    if (_period->isActive())
        _period->start(period);
}

QString OpenPayments::routeName(Entry::Route r)
{
    switch (r) {
    case Entry::Route::Card: return QStringLiteral("Tarjeta (terminal)");
    case Entry::Route::Cloud: return QStringLiteral("Tarjeta (nube)");
    case Entry::Route::CashMachine: return QStringLiteral("Máquina de efectivo");
    }
    return QString();
}

// ---- cloud charges ------------------------------------------------------------------

bool OpenPayments::has(const QString &key) const
{
    return record(key).has_value();
}

std::optional<OpenPayments::CloudCharge> OpenPayments::record(const QString &key) const
{
    for (const CloudCharge &r : _records)
        if (r.key() == key || (!r.intentId.isEmpty() && r.intentId == key))
            return r;
    return std::nullopt;
}

bool OpenPayments::keep(const CloudCharge &record)
{
    bool replaced = false;
    for (CloudCharge &r : _records) {
        const bool same = (record.hasTrace() && r.traceId == record.traceId)
            || (!record.intentId.isEmpty() && r.intentId == record.intentId);
        if (!same)
            continue;
        // What was known of it before stays unless the new copy says otherwise.
        const QString started = r.started;
        const long long amount = r.amount;
        const QString intent = r.intentId;
        r = record;
        if (r.started.isEmpty())
            r.started = started;
        if (r.amount == 0)
            r.amount = amount;
        if (r.intentId.isEmpty())
            r.intentId = intent;
        replaced = true;
    }
    if (!replaced) {
        _records << record;
        if (_records.last().started.isEmpty())
            _records.last().started = nowText();
    }
    const bool ok = _write();
    if (record.hasTrace())
        _armPeriodic();
    emit changed();
    return ok;
}

bool OpenPayments::keepIntent(const CloudCharge &intent)
{
    CloudCharge r = intent;
    r.traceId.clear();
    if (r.state.isEmpty())
        r.state = QStringLiteral("inicio enviado, sin respuesta aún");
    return keep(r);
}

void OpenPayments::forget(const QString &key)
{
    const auto n = _records.removeIf([&](const CloudCharge &r) { return r.key() == key; });
    if (n > 0) {
        _write();
        emit changed();
    }
}

void OpenPayments::holdStart(const QString &intentId, const QString &why)
{
    for (CloudCharge &r : _records)
        if (!r.hasTrace() && r.intentId == intentId) {
            r.held = true;
            r.state = why;
            staffLog(QStringLiteral("cobro en la nube sin confirmar (%1): pedido %2, monto $%3, pasarela %4, %5. "
                                    "Revise el cobro en la pasarela y márquelo resuelto en Ajustes.")
                         .arg(why, r.ventaId.value_or(QStringLiteral("sin id")))
                         .arg(r.amount)
                         .arg(r.gateway, r.started));
            _write();
            emit changed();
            return;
        }
}

void OpenPayments::watchLateStart(const QString &intentId, std::shared_ptr<LateChargeStart> late)
{
    if (!late)
        return;
    late->take();
    _followLateStart(intentId, std::move(late));
}

QCoro::Task<> OpenPayments::_followLateStart(QString intentId, std::shared_ptr<LateChargeStart> late)
{
    // Until the late window ends the charge is unknown; past it the order
    // stays held, and an answer that still comes is settled all the same,
    // from this copy when staff marked the held start settled meanwhile.
    const std::optional<CloudCharge> before = record(intentId);
    if (!late->isDone())
        co_await qCoro(late.get(), &LateChargeStart::done);
    if (!late->traceId()) {
        holdStart(intentId, QStringLiteral("el inicio del cobro no respondió"));
        if (!late->answeredAfterWindow())
            co_await qCoro(late.get(), &LateChargeStart::answeredLate);
        if (!late->traceId())
            co_return; // it named no charge: staff settle the held start
    }
    std::optional<CloudCharge> r = record(intentId);
    if (!r && before) {
        // The charge exists at the service and may be paid: it is kept
        // again, cancelled and read like any other.
        r = before;
        staffLog(QStringLiteral("el cobro en la nube %1 apareció después de que el inicio se marcara resuelto a mano: "
                                "pedido %2, monto $%3, pasarela %4, iniciado %5. Se cancela y se verifica.")
                     .arg(*late->traceId(), r->ventaId.value_or(QStringLiteral("sin id")))
                     .arg(r->amount)
                     .arg(r->gateway, r->started));
    }
    if (!r)
        co_return; // never kept: its start did not leave
    r->traceId = *late->traceId();
    r->held = false;
    r->state = QStringLiteral("inicio respondido tarde; se cancela y se verifica");
    keep(*r);
    qDebug().noquote() << "[OpenPayments] Cobro creado tras el tiempo límite; se cancela y se verifica " + r->traceId;
    co_await settleRecord(*r);
}

bool OpenPayments::claim(const QString &traceId, const void *owner)
{
    const auto it = _claimed.constFind(traceId);
    if (it != _claimed.constEnd() && it.value() != owner)
        return false;
    _claimed.insert(traceId, owner);
    return true;
}

void OpenPayments::release(const QString &traceId, const void *owner)
{
    const auto it = _claimed.find(traceId);
    if (it != _claimed.end() && it.value() == owner) {
        _claimed.erase(it);
        emit changed();
    }
}

void OpenPayments::releaseAll(const void *owner)
{
    bool any = false;
    for (auto it = _claimed.begin(); it != _claimed.end();) {
        if (it.value() == owner) {
            it = _claimed.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    if (any)
        emit changed();
}

bool OpenPayments::_write()
{
    Json list = Json::array();
    for (const CloudCharge &r : _records) {
        Json j = Json::object();
        j["trace_id"] = r.traceId.toStdString();
        j["venta_id"] = optText(r.ventaId);
        j["gateway"] = r.gateway.toStdString();
        j["gateway_name"] = r.gatewayName.toStdString();
        j["order"] = r.order;
        if (r.approved)
            j["approved"] = true;
        if (!r.intentId.isEmpty())
            j["intent_id"] = r.intentId.toStdString();
        j["monto"] = r.amount;
        j["inicio"] = r.started.toStdString();
        j["estado"] = r.state.toStdString();
        if (r.held)
            j["held"] = true;
        list.push_back(std::move(j));
    }
    const bool ok = _records.isEmpty() ? Storage::remove(kCloudKey) : Storage::write(kCloudKey, JsonUtil::dump(list));
    if (!ok)
        qCritical().noquote() << "[OpenPayments] No se pudieron guardar los cobros abiertos ("
                + QString::number(_records.size()) + ")";
    return ok;
}

void OpenPayments::reload()
{
    _records.clear();
    _claimed.clear();
    _paidOrders.clear();
    const StoreRead stored = Storage::readChecked(kCloudKey);
    if (stored.failed()) {
        qCritical() << "[OpenPayments] No se pudieron leer los cobros abiertos guardados";
        return;
    }
    if (!stored.found() || stored.value.isEmpty())
        return;
    const auto parsed = JsonUtil::parse(stored.value);
    if (!parsed || !parsed->is_array()) {
        qCritical() << "[OpenPayments] Cobros abiertos guardados ilegibles; se conservan sin cambios";
        return;
    }
    for (const Json &j : *parsed) {
        CloudCharge r;
        r.traceId = textOf(j, "trace_id").value_or(QString());
        r.intentId = textOf(j, "intent_id").value_or(QString());
        if (r.traceId.isEmpty() && r.intentId.isEmpty()) {
            qDebug() << "[OpenPayments] Cobro guardado sin trace_id ni intento: ignorado";
            continue;
        }
        r.ventaId = textOf(j, "venta_id");
        r.gateway = textOf(j, "gateway").value_or(QString());
        r.gatewayName = textOf(j, "gateway_name").value_or(QString());
        r.order = JsonUtil::member(j, "order");
        r.approved = JsonUtil::member(j, "approved") == Json(true);
        r.amount = JsonUtil::readInt(JsonUtil::member(j, "monto")).value_or(0);
        if (r.amount == 0)
            if (const auto o = orderFromJson(r.order))
                r.amount = o->total();
        r.started = textOf(j, "inicio").value_or(QString());
        r.state = textOf(j, "estado").value_or(QString());
        // A start the last run never heard back from: nothing can be asked
        // about it, so it waits for staff.
        r.held = JsonUtil::member(j, "held") == Json(true) || r.traceId.isEmpty();
        _records << r;
    }
    _armPeriodic();
}

QCoro::Task<OpenPayments::ChargeOutcome> OpenPayments::settleCharge(
    QString traceId, int reads, std::chrono::milliseconds gap)
{
    const bool cancelled = co_await PaymentService::instance().cancelarCobro(traceId);
    ChargeOutcome out;
    reads = std::max(1, reads);
    for (int i = 0; i < reads; ++i) {
        const PaymentStatusResult r = co_await PaymentService::instance().consultarEstado(traceId);
        if (r.success && isApproval(r)) {
            out.kind = ChargeOutcome::Kind::Approved;
            out.status = r;
            co_return out;
        }
        if (r.success && isOver(r)) {
            out.kind = ChargeOutcome::Kind::Over;
            co_return out;
        }
        if (i + 1 < reads)
            co_await precisePause(gap);
    }
    // Still running or unreadable: the backend's word on the cancel is all
    // there is to go by.
    out.kind = cancelled ? ChargeOutcome::Kind::Over : ChargeOutcome::Kind::Unknown;
    if (!cancelled)
        qDebug().noquote() << "[OpenPayments] Estado del cobro sin confirmar: " + traceId;
    co_return out;
}

QCoro::Task<> OpenPayments::settleStored(bool reloadFirst, std::optional<quint64> skipEpoch)
{
    if (reloadFirst)
        reload();
    const QList<CloudCharge> todo = _records;
    if (!todo.isEmpty())
        qDebug().noquote() << "[OpenPayments] Cobros abiertos por revisar: " + QString::number(todo.size());
    for (const CloudCharge &r : todo) {
        if (skipEpoch && r.epoch != 0 && r.epoch == *skipEpoch)
            continue;
        if (!r.hasTrace())
            continue; // a held start waits for staff
        co_await settleRecord(r);
    }
}

QCoro::Task<EarlierCharge> OpenPayments::settleRecord(CloudCharge r)
{
    EarlierCharge out;
    if (!has(r.key())) {
        // Settled meanwhile; when that paid its order, the order is paid.
        if (r.epoch != 0)
            if (const auto paid = _paidOrders.constFind(r.epoch); paid != _paidOrders.constEnd())
                co_return *paid;
        co_return out;
    }
    if (!r.hasTrace()) {
        // Nothing the kiosk could read or cancel: staff settle it.
        out.state = EarlierCharge::State::Unknown;
        out.message = kStartHeldMessage;
        co_return out;
    }
    QPointer<OpenPayments> self(this);
    if (const std::shared_ptr<Settling> running = _settling.value(r.traceId)) {
        // Being settled already (the periodic pass, the start, a route): a
        // second cancel and read would register and print its sale twice.
        while (!running->outcome) {
            co_await qCoro(this, &OpenPayments::chargeSettled);
            if (!self)
                co_return out;
        }
        co_return *running->outcome;
    }
    const auto settling = std::make_shared<Settling>();
    if (!claim(r.traceId, settling.get())) {
        out.state = EarlierCharge::State::Unknown; // its own payment settles it
        co_return out;
    }
    _settling.insert(r.traceId, settling);
    out = co_await _settleClaimed(r);
    if (!self)
        co_return out;
    settling->outcome = out;
    if (_settling.value(r.traceId) == settling)
        _settling.remove(r.traceId);
    release(r.traceId, settling.get());
    emit chargeSettled(r.traceId);
    co_return out;
}

void OpenPayments::_rememberPaid(const CloudCharge &r, const EarlierCharge &paid)
{
    // Only the order now current can still be taken to another route.
    const quint64 current = PaymentFlowService::instance().orderEpoch();
    if (r.epoch == 0 || r.epoch != current)
        return;
    if (!_paidOrders.contains(current))
        _paidOrders.clear(); // earlier orders are over
    _paidOrders.insert(current, paid);
}

QCoro::Task<EarlierCharge> OpenPayments::_settleClaimed(CloudCharge r)
{
    EarlierCharge out;
    const ChargeOutcome s = co_await settleCharge(r.traceId, _deps.settleReads, _deps.settleRead);
    if (s.kind == ChargeOutcome::Kind::Over) {
        forget(r.traceId);
        co_return out;
    }
    out.state = EarlierCharge::State::Unknown;
    const QString what = QStringLiteral("cobro ") + r.traceId + QStringLiteral(", venta_id ")
        + r.ventaId.value_or(QStringLiteral("(ninguno)"));
    if (s.kind == ChargeOutcome::Kind::Unknown) {
        qDebug().noquote() << "[OpenPayments] Sin confirmar (" + what + "); se revisará de nuevo";
        if (auto kept = record(r.traceId)) {
            kept->state = QStringLiteral("sin confirmar tras cancelar");
            keep(*kept);
        }
        co_return out;
    }
    std::optional<PaymentOrder> order = orderFromJson(r.order);
    if (!order) {
        qCritical().noquote() << "[OpenPayments] Cobro aprobado sin pedido legible (" + what + "); avise al personal";
        co_return out;
    }
    OfflineSyncService &sync = _deps.sync ? *_deps.sync : OfflineSyncService::instance();
    for (const Json &queued : sync.getPendingQueue())
        if (JsonUtil::member(queued, "trace_id") == Json(r.traceId.toStdString())
            && JsonUtil::readInt(JsonUtil::member(queued, "estado")) == VentaEstado::Pagada) {
            // The queue already holds this paid sale and sends it.
            qDebug().noquote() << "[OpenPayments] Venta pagada ya en cola (" + what + ")";
            forget(r.traceId);
            out.state = EarlierCharge::State::Paid;
            out.ventaId = r.ventaId;
            _rememberPaid(r, out);
            co_return out;
        }
    qDebug().noquote() << "[OpenPayments] Cobro aprobado encontrado (" + what + "); se registra la venta pagada";
    // What the sale owes the printers: the record the run that read the
    // approval stored, else one stored now, before the paid sale is queued.
    const QString owedKey = PrintsOwed::keyFor(QStringLiteral("cloud"), r.ventaId);
    const bool owedBefore = PrintsOwed::has(owedKey);
    PaymentReceipt job;
    job.order = order->receiptOrder();
    job.medioPago = cloudGatewayLabel(r.gateway, r.gatewayName);
    job.ticketNumber = PaymentFlow::orderNumberFor({}, r.ventaId);
    job.total = int(order->total());
    job.pago = ComprobantePago {.authCode = s.status.codigoAutorizacion,
        .isBci = r.gateway.toLower().contains(QLatin1String("bci"))
            || r.gatewayName.toLower().contains(QLatin1String("bci")),
        .last4Digits = s.status.ultimosDigitos,
        .numeroOperacion = s.status.numeroOperacion,
        .tipoTarjeta = s.status.medioPago,
        .voucherResponse = s.status.voucherImage};
    // An approved record without one comes from a run that printed before
    // such records were kept: a second receipt would make the kitchen cook
    // the order twice.
    const bool print = owedBefore || !r.approved;
    if (print && !owedBefore)
        PrintsOwed::owe(owedKey, job);
    const SyncVentaResult v
        = co_await sync.sendVenta(true, order->payload(VentaRoute::CloudFinal, r.ventaId, r.traceId));
    if (v.outcome == SyncVentaOutcome::QueueWriteFailed) {
        qCritical().noquote() << "[OpenPayments] Venta pagada sin registrar ni encolar (" + what
                + "); se reintenta más tarde";
        co_return out;
    }
    forget(r.traceId);
    out.state = EarlierCharge::State::Paid;
    out.venta = v;
    out.ventaId = r.ventaId;
    // Known before the receipt prints: a route asked meanwhile charges nothing.
    _rememberPaid(r, out);
    if (!print)
        co_return out;
    // The kitchen makes the order and the customer gets the number, as after
    // any approval; only what is still owed is printed.
    job.venta = v;
    job.ticketNumber = PaymentFlow::orderNumberFor(v, r.ventaId);
    PrintsOwed::setVenta(owedKey, v, job.ticketNumber);
    co_await PrintsOwed::print(owedKey, std::move(job), _deps.cloudPrint);
    co_return out;
}

void OpenPayments::_armPeriodic()
{
    bool anyTrace = false;
    for (const CloudCharge &r : _records)
        anyTrace = anyTrace || r.hasTrace();
    if (anyTrace && !_period->isActive())
        _period->start(_deps.period);
    else if (!anyTrace)
        _period->stop();
}

QCoro::Task<> OpenPayments::_periodicPass()
{
    // Whatever route the next customer picks, an abandoned order's charge is
    // found approved (and its sale registered and printed) within a period.
    // A charge its own payment is settling is claimed and left to it.
    if (_passRunning)
        co_return;
    _passRunning = true;
    QPointer<OpenPayments> self(this);
    co_await settleStored(false);
    if (!self)
        co_return;
    _passRunning = false;
    _armPeriodic();
}

Json OpenPayments::orderToJson(const PaymentOrder &o)
{
    const Cart &c = o.cart;
    Json cart = Json::object();
    cart["items"] = c.items.toJson();
    cart["tipoDte"] = c.tipoDte;
    cart["propina"] = c.propina;
    cart["propinaPorcentaje"] = c.propinaPorcentaje;
    cart["rut"] = optText(c.rut);
    cart["razonSocial"] = optText(c.razonSocial);
    cart["giro"] = optText(c.giro);
    cart["direccion"] = optText(c.direccion);
    cart["comuna"] = optText(c.comuna);
    cart["correo"] = optText(c.correo);
    Json j = Json::object();
    j["cart"] = std::move(cart);
    j["venta_id"] = optText(o.ventaId);
    j["comprador"] = optText(o.comprador);
    j["servir_llevar"] = optText(o.servirLlevar);
    j["sucursal"] = optText(o.sucursal);
    j["configuracion"] = o.configuracion;
    return j;
}

std::optional<PaymentOrder> OpenPayments::orderFromJson(const Json &j)
{
    const Json &cart = JsonUtil::member(j, "cart");
    const Json &items = JsonUtil::member(cart, "items");
    if (!j.is_object() || !cart.is_object() || !items.is_object())
        return std::nullopt;
    PaymentOrder o;
    for (auto it = items.begin(); it != items.end(); ++it)
        o.cart.items.insertOrAssign(QString::fromStdString(it.key()), it.value());
    o.cart.tipoDte = int(JsonUtil::readInt(JsonUtil::member(cart, "tipoDte")).value_or(TipoDteBoleta));
    const Json &propina = JsonUtil::member(cart, "propina");
    o.cart.propina = propina.is_number() ? propina.get<double>() : 0;
    o.cart.propinaPorcentaje = int(JsonUtil::readInt(JsonUtil::member(cart, "propinaPorcentaje")).value_or(0));
    o.cart.rut = textOf(cart, "rut");
    o.cart.razonSocial = textOf(cart, "razonSocial");
    o.cart.giro = textOf(cart, "giro");
    o.cart.direccion = textOf(cart, "direccion");
    o.cart.comuna = textOf(cart, "comuna");
    o.cart.correo = textOf(cart, "correo");
    o.ventaId = textOf(j, "venta_id");
    o.comprador = textOf(j, "comprador");
    o.servirLlevar = textOf(j, "servir_llevar");
    o.sucursal = textOf(j, "sucursal");
    const Json &conf = JsonUtil::member(j, "configuracion");
    if (conf.is_object())
        o.configuracion = conf;
    return o;
}

QString OpenPayments::cloudGatewayLabel(const QString &gateway, const QString &gatewayName)
{
    const QString code = gateway.toLower();
    const QString name = gatewayName.toLower();
    auto either = [&](const char *inCode, const char *inName) {
        return code.contains(QLatin1String(inCode)) || name.contains(QLatin1String(inName));
    };
    if (either("transbank", "transbank") || either("tbk", "tbk"))
        return MedioPagoLabel::Transbank;
    if (code.contains(QLatin1String("mercadopago")) || name.contains(QLatin1String("mercado pago"))
        || name.contains(QLatin1String("mercadopago")) || code.contains(QLatin1String("mp")))
        return MedioPagoLabel::MercadoPago;
    if (code.contains(QLatin1String("getnet")) || name.contains(QLatin1String("get net"))
        || name.contains(QLatin1String("getnet")))
        return MedioPagoLabel::GetNet;
    if (either("bci", "bci"))
        return MedioPagoLabel::Bci;
    if (either("bancoestado", "bancoestado"))
        return MedioPagoLabel::BancoEstado;
    const QString trimmed = gatewayName.trimmed();
    if (!trimmed.isEmpty() && !trimmed.toLower().contains(QLatin1String("medio de pago")))
        return trimmed;
    return MedioPagoLabel::Tarjeta;
}

// ---- the cash machine's open sale ------------------------------------------------------

bool OpenPayments::keepCashSale(const OpenCashSale &sale, quint64 epoch)
{
    OpenCashSale s = sale;
    if (s.started.isEmpty())
        s.started = nowText();
    const bool ok = CashSaleJournal::write(s);
    if (ok) {
        _cashOperation = s.operationId;
        _cashEpoch = epoch;
    }
    emit changed();
    return ok;
}

QString OpenPayments::refundNotConfirmed(std::optional<long long> inserted)
{
    if (inserted && *inserted > 0)
        return QStringLiteral("La máquina no confirmó la devolución de los $%1 ingresados. Por favor llame al personal "
                              "del local.")
            .arg(*inserted);
    if (inserted)
        return QStringLiteral("La máquina no confirmó la anulación. La última lectura mostraba $0 ingresados, pero pudo "
                              "ingresar dinero después. Por favor llame al personal del local.");
    return QStringLiteral("La máquina no confirmó la anulación y no se pudo leer cuánto dinero se ingresó. Por favor "
                          "llame al personal del local.");
}

QString OpenPayments::cashSaleOpen(const QString &operationId, std::optional<long long> inserted)
{
    return QStringLiteral("Hay una venta anterior sin resolver en la Máquina de Efectivo (operación %1). ")
               .arg(operationId)
        + refundNotConfirmed(inserted);
}

QString OpenPayments::cashVoucherText(long long deposited, long long dispensed, long long notDispensed)
{
    QString text = QStringLiteral("0210|00|PAGO EN EFECTIVO  Recibido: $") + QString::number(deposited)
        + QStringLiteral("  Vuelto: $") + QString::number(dispensed);
    if (notDispensed >= 1)
        text += QStringLiteral("  No entregado: $") + QString::number(notDispensed);
    return text;
}

namespace {

// The paid registration, receipt and confirmation of an open sale the
// machine reports finished "OK". The result's venta holds the registration;
// false (in settled) when the sale could not be kept.
QCoro::Task<OpenPayments::CashOutcome> registerOpenSalePaid(OpenCashSale open, Json status, OpenPayments::Deps deps)
{
    OpenPayments::CashOutcome out;
    out.operationId = open.operationId;
    out.ventaId = open.ventaId;
    OfflineSyncService &sync = deps.sync ? *deps.sync : OfflineSyncService::instance();
    // Plain variables, not a structured binding: they live across the waits below.
    const MiddlewareSaleStatus::Totals totals = MiddlewareSaleStatus::totals(status);
    const long long deposited = totals.deposited;
    // What the sale owes (receipt, kitchen tickets, the confirmation), before
    // it is queued: a record the killed run stored is the one kept, and only
    // what it still owes goes out.
    const QString owedKey = PrintsOwed::keyFor(QStringLiteral("cash"), open.ventaId);
    PaymentReceipt job;
    job.order = ReceiptOrder::fromCart(cashCartFromJson(open.order));
    job.medioPago = MedioPagoLabel::EfectivoMaquina;
    job.ticketNumber = PaymentFlow::orderNumberFor({}, open.ventaId);
    job.total = int(open.amount);
    job.pago = ComprobantePago {
        .voucherResponse = OpenPayments::cashVoucherText(deposited, totals.dispensed, totals.notDispensed)};
    const CashConfirmation confirmation = CashConfirmation::fromStatus(status, open.operationId, open.ventaId);
    PrintsOwed::owe(owedKey, job, confirmation);
    // Once queued, the queue registers it: a kill from then on must not
    // settle it (and print it) once more at the next start.
    const std::function<void()> onQueued = [] { CashSaleJournal::clear(); };
    const SyncVentaResult r = co_await sync.sendVenta(true, open.paid, onQueued);
    if (r.outcome == SyncVentaOutcome::QueueWriteFailed) {
        staffLog(QStringLiteral("venta %1 pagada ($%2) sin registrar ni encolar; queda abierta")
                     .arg(open.operationId)
                     .arg(open.amount));
        co_return out;
    }
    if (!CashSaleJournal::clear())
        qWarning().noquote() << "[OpenPayments] No se pudo borrar la venta abierta " + open.operationId;
    out.settled = true;
    out.paid = true;
    out.venta = r;
    out.lastDeposited = deposited;
    const QString orderNumber = PaymentFlow::orderNumberFor(r, open.ventaId);
    staffLog(QStringLiteral("venta %1 terminada \"OK\" ($%2 ingresados): registrada como pagada, pedido %3")
                 .arg(open.operationId)
                 .arg(deposited)
                 .arg(orderNumber));
    job.venta = r;
    job.ticketNumber = orderNumber;
    PrintsOwed::setVenta(owedKey, r, orderNumber);
    co_await PrintsOwed::print(owedKey, std::move(job), deps.cashPrint);
    if (!co_await PrintsOwed::confirm(owedKey, confirmation))
        qDebug() << "Error notificando confirmación Prosegur al backend: la confirmación no fue aceptada";
    co_return out;
}

} // namespace

QCoro::Task<OpenPayments::CashOutcome> OpenPayments::settleCashSale()
{
    if (_cashSettling) {
        co_await qCoro(this, &OpenPayments::cashSettled);
        co_return _cashLast.value_or(CashOutcome {});
    }
    _cashSettling = true;
    _cashLast.reset();
    QPointer<OpenPayments> self(this);
    const CashOutcome out = co_await _settleCashOnce();
    if (!self)
        co_return out;
    _cashSettling = false;
    _cashLast = out;
    emit cashSettled();
    emit changed();
    co_return out;
}

QCoro::Task<OpenPayments::CashOutcome> OpenPayments::_settleCashOnce()
{
    CashOutcome out;
    bool unreadable = false;
    std::optional<OpenCashSale> open = CashSaleJournal::read(&unreadable);
    if (unreadable) {
        staffLog(QStringLiteral("no se pudo leer la venta abierta de la Máquina de Efectivo"));
        co_return out;
    }
    if (!open) {
        out.settled = true;
        co_return out;
    }
    out.operationId = open->operationId;
    out.ventaId = open->ventaId;
    out.lastDeposited = open->lastDeposited;
    const auto note = [&open](const QString &state) {
        open->state = state;
        CashSaleJournal::write(*open);
    };
    qDebug().noquote() << "[OpenPayments] Venta abierta en la Máquina de Efectivo: " + open->operationId;
    CashMachineMiddleware mw(CashMachineSettings::load());
    mw.setTiming(_deps.cashTiming);
    if (_deps.cashClock)
        mw.setClock(_deps.cashClock);
    if (!mw.settings().complete()) {
        staffLog(QStringLiteral("venta abierta %1 sin configuración de la máquina para resolverla").arg(open->operationId));
        note(QStringLiteral("sin configuración de la máquina"));
        co_return out;
    }
    const CashMachineMiddleware::LoginResult login = co_await mw.login();
    if (!login.token) {
        staffLog(QStringLiteral("venta abierta %1: la máquina no responde (%2)").arg(open->operationId, login.failure.text()));
        note(QStringLiteral("la máquina no responde"));
        co_return out;
    }
    mw.resumeOperation(open->operationId);
    const std::optional<Json> status = co_await mw.checkSaleStatus();
    if (!status) {
        staffLog(QStringLiteral("venta abierta %1: no se pudo leer su estado").arg(open->operationId));
        note(QStringLiteral("estado ilegible"));
        co_return out;
    }
    const Json &reported = JsonUtil::member(*status, "operationId");
    const bool ours = reported.is_null() || CashMachineReplies::trimmedText(reported) == open->operationId;
    if (ours)
        open->lastDeposited = MiddlewareSaleStatus::inserted(*status);
    out.lastDeposited = open->lastDeposited;
    if (ours && MiddlewareSaleStatus::isFinished(*status)) {
        // Over at the machine, whatever its result: no cancel can change it
        // now (it refuses them). "OK" with no refund confirmed is a paid sale;
        // any other result ended it, and staff are told what it showed.
        mw.close();
        const QString result = MiddlewareSaleStatus::outcome(*status);
        if (result == QLatin1String("OK")) {
            if (open->refundAsked)
                staffLog(QStringLiteral("venta %1 terminada \"OK\" con devolución pedida y no confirmada; se registra "
                                        "como pagada")
                             .arg(open->operationId));
            co_return co_await registerOpenSalePaid(*open, *status, _deps);
        }
        const long long shown = MiddlewareSaleStatus::inserted(*status);
        staffLog(QStringLiteral("venta %1 terminada por la máquina con resultado \"%2\"; mostraba $%3 ingresados. "
                                "Revise la máquina.")
                     .arg(open->operationId, result.isEmpty() ? QStringLiteral("sin respuesta") : result)
                     .arg(shown));
        CashSaleJournal::clear();
        out.settled = true;
        co_return out;
    }

    // Not finished: whatever is in goes back.
    open->refundAsked = true;
    note(QStringLiteral("devolución pedida"));
    const CashMachineMiddleware::CancelResult cancel = co_await mw.cancelSale();
    mw.close();
    if (cancel.accepted) {
        staffLog(QStringLiteral("venta abierta %1 anulada con devolución confirmada (última lectura $%2)")
                     .arg(open->operationId)
                     .arg(open->lastDeposited.value_or(0)));
        CashSaleJournal::clear();
        out.settled = true;
        co_return out;
    }
    if (cancel.notFound && !ours) {
        // The machine never had it (lost on the way, or a kill before it
        // left): its status names another operation and it knows no such sale.
        staffLog(QStringLiteral("venta abierta %1 desconocida para la máquina (%2); se descarta")
                     .arg(open->operationId, cancel.detail));
        CashSaleJournal::clear();
        out.settled = true;
        out.lastDeposited.reset();
        co_return out;
    }
    staffLog(QStringLiteral("venta abierta %1: devolución no confirmada (%2)").arg(open->operationId, cancel.detail));
    note(QStringLiteral("devolución no confirmada (") + cancel.detail + u')');
    co_return out;
}

// ---- every route ---------------------------------------------------------------------------

QCoro::Task<EarlierCharge> OpenPayments::settleOrder(quint64 epoch, bool cloudToo)
{
    EarlierCharge out;
    if (epoch == 0)
        co_return out;
    QPointer<OpenPayments> self(this);
    // A charge of the order the keeper settled already paid it (on any
    // route's behalf, the cloud one's too).
    if (const auto paid = _paidOrders.constFind(epoch); paid != _paidOrders.constEnd())
        co_return *paid;
    // The cloud charges of the order. One the keeper is settling is waited
    // for (settleRecord gives that settling's outcome), on every route; one
    // a payment screen settles, a bounded number of times here.
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        bool waitNeeded = false;
        bool unknown = false;
        for (const CloudCharge &r : records()) {
            if (r.epoch != epoch)
                continue;
            const bool keeperSettles = r.hasTrace() && _settling.contains(r.traceId);
            if (!cloudToo && !keeperSettles)
                continue; // the cloud route settles its order's own
            if (r.hasTrace() && _claimed.contains(r.traceId) && !keeperSettles) {
                waitNeeded = true;
                continue;
            }
            const EarlierCharge e = co_await settleRecord(r);
            if (!self)
                co_return out;
            if (e.state == EarlierCharge::State::Paid)
                co_return e;
            if (e.state == EarlierCharge::State::Unknown) {
                unknown = true;
                if (e.message)
                    out.message = e.message;
            }
        }
        if (!waitNeeded) {
            if (unknown)
                out.state = EarlierCharge::State::Unknown;
            break;
        }
        // Re-checked at each change, and at least every few seconds.
        co_await qCoro(this, &OpenPayments::changed, std::chrono::milliseconds(5000));
        if (!self)
            co_return out;
        if (const auto paid = _paidOrders.constFind(epoch); paid != _paidOrders.constEnd())
            co_return *paid;
        if (round == kRounds - 1)
            out.state = EarlierCharge::State::Unknown;
    }
    if (out.state == EarlierCharge::State::Unknown)
        co_return out;

    // The cash sale of the order: settled with the machine first.
    bool unreadable = false;
    const std::optional<OpenCashSale> open = CashSaleJournal::read(&unreadable);
    if (open && open->operationId == _cashOperation && _cashEpoch == epoch) {
        const CashOutcome c = co_await settleCashSale();
        if (!self)
            co_return out;
        if (c.paid) {
            out.state = EarlierCharge::State::Paid;
            out.venta = c.venta;
            out.ventaId = c.ventaId;
            co_return out;
        }
        if (!c.settled) {
            out.state = EarlierCharge::State::Unknown;
            out.message = cashSaleOpen(c.operationId.value_or(QStringLiteral("?")), c.lastDeposited);
        }
    }
    co_return out;
}

QList<OpenPayments::Entry> OpenPayments::entries() const
{
    QList<Entry> out;
    // The card sale under way (or one a kill left, until the start reports it).
    if (const StoreRead card = Storage::readChecked(kCardKey); card.found()) {
        const std::optional<Json> rec = JsonUtil::parse(card.value);
        const Json &j = rec && rec->is_object() ? *rec : Json::object();
        Entry e {Entry::Route::Card, {}, {}, 0, {}, {}};
        const Json &id = JsonUtil::member(j, "venta_id");
        if (!id.is_null())
            e.ventaId = JsonUtil::textForm(id);
        e.id = e.ventaId.value_or(QStringLiteral("tarjeta"));
        e.amount = JsonUtil::readInt(JsonUtil::member(j, "monto")).value_or(0);
        e.started = JsonUtil::textForm(JsonUtil::member(j, "inicio"));
        e.state = QStringLiteral("venta escrita al terminal");
        out << e;
    }
    for (const CloudCharge &r : _records) {
        Entry e {Entry::Route::Cloud, r.key(), r.ventaId, r.amount, r.started, r.state};
        if (e.state.isEmpty())
            e.state = r.approved ? QStringLiteral("aprobado, venta por registrar") : QStringLiteral("abierto");
        if (r.held)
            e.state = QStringLiteral("sin confirmar: ") + e.state;
        out << e;
    }
    bool unreadable = false;
    if (const std::optional<OpenCashSale> open = CashSaleJournal::read(&unreadable)) {
        QString state = open->state;
        if (state.isEmpty())
            state = open->refundAsked ? QStringLiteral("devolución pedida") : QStringLiteral("venta enviada a la máquina");
        if (open->lastDeposited)
            state += QStringLiteral(" (última lectura $%1)").arg(*open->lastDeposited);
        out << Entry {Entry::Route::CashMachine, open->operationId, open->ventaId, open->amount, open->started, state};
    } else if (unreadable) {
        out << Entry {Entry::Route::CashMachine, QStringLiteral("?"), {}, 0, {}, QStringLiteral("registro ilegible")};
    }
    return out;
}

bool OpenPayments::markSettled(Entry::Route route, const QString &id)
{
    for (const Entry &e : entries()) {
        if (e.route != route || e.id != id)
            continue;
        qCritical().noquote() << QStringLiteral("[OpenPayments] PERSONAL: %1 %2 (pedido %3, $%4, %5) marcado resuelto "
                                                "por el personal")
                                     .arg(routeName(route), id, e.ventaId.value_or(QStringLiteral("sin id")))
                                     .arg(e.amount)
                                     .arg(e.state);
        switch (route) {
        case Entry::Route::Card:
            Storage::remove(kCardKey);
            break;
        case Entry::Route::Cloud:
            forget(id);
            break;
        case Entry::Route::CashMachine:
            CashSaleJournal::clear();
            break;
        }
        emit changed();
        return true;
    }
    return false;
}

QCoro::Task<QStringList> OpenPayments::startUp()
{
    reload();
    QStringList told;
    for (const CloudCharge &r : _records) {
        if (r.hasTrace())
            continue;
        // Stored held from now on, for staff and the next start alike.
        _write();
        // A start the last run sent and never heard back from: the charge may
        // exist at the service, with no trace id to ask about it.
        const QString text = QStringLiteral("[OpenPayments] Cobro en la nube sin resultado al cerrarse el kiosco: pedido "
                                            "%1, monto $%2, pasarela %3, iniciado %4. Revise el cobro en la pasarela y "
                                            "márquelo resuelto en Ajustes de Administrador.")
                                 .arg(r.ventaId.value_or(QStringLiteral("sin id")))
                                 .arg(r.amount)
                                 .arg(r.gateway, r.started);
        qCritical().noquote() << text;
        told << text;
    }
    QPointer<OpenPayments> self(this);
    co_await settleStored(false);
    if (!self)
        co_return told;
    co_await settleCashSale();
    co_return told;
}
