#include "pago_cloud_page.h"

#include "cart.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/usb_layer.h"
#include "services/kiosk_localization.h"
#include "utils/precise_pause.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/kiosk_icons.h"
#include "widgets/kiosk_theme.h"
#include "widgets/payment_views.h"

#include <QCoroSignal>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace {

CloudPaymentFlow::Deps &defaults()
{
    static CloudPaymentFlow::Deps d;
    return d;
}

// A text of the kiosk's translation table (QObject::tr would shadow a plain "tr").
QString kt(const char *key)
{
    return KioskLocalization::instance().tr(QString::fromLatin1(key));
}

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

struct SettleOutcome
{
    CloudPaymentFlow::Charge charge = CloudPaymentFlow::Charge::Unknown; // Approved, Over or Unknown
    PaymentStatusResult status;
};

// The cancel's answer first, then the charge's state, read up to `reads`
// times this far apart: a charge approved meanwhile is a sale, however the
// wait for it ended. Touches no object, so it may outlive whoever asked.
QCoro::Task<SettleOutcome> settleCharge(QString traceId, int reads, std::chrono::milliseconds gap)
{
    const bool cancelled = co_await PaymentService::instance().cancelarCobro(traceId);
    SettleOutcome out;
    reads = std::max(1, reads);
    for (int i = 0; i < reads; ++i) {
        const PaymentStatusResult r = co_await PaymentService::instance().consultarEstado(traceId);
        if (r.success && isApproval(r)) {
            out.charge = CloudPaymentFlow::Charge::Approved;
            out.status = r;
            co_return out;
        }
        if (r.success && isOver(r)) {
            out.charge = CloudPaymentFlow::Charge::Over;
            co_return out;
        }
        if (i + 1 < reads)
            co_await precisePause(gap);
    }
    // Still running or unreadable: the backend's word on the cancel is all
    // there is to go by.
    out.charge = cancelled ? CloudPaymentFlow::Charge::Over : CloudPaymentFlow::Charge::Unknown;
    if (!cancelled)
        qDebug().noquote() << "[PagoCloudPage] Estado del cobro sin confirmar: " + traceId;
    co_return out;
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

} // namespace

// ---- the flow -------------------------------------------------------------------

void CloudPaymentFlow::setDefaultDeps(Deps deps)
{
    defaults() = std::move(deps);
}
CloudPaymentFlow::Deps CloudPaymentFlow::defaultDeps()
{
    return defaults();
}

CloudPaymentFlow::CloudPaymentFlow(std::shared_ptr<Cart> cart, QString gateway, QString gatewayName,
    std::optional<QString> terminalId, Deps deps, QObject *parent)
    : PaymentFlow(std::move(cart), parent),
      _deps(std::move(deps)),
      _gateway(std::move(gateway)),
      _gatewayName(std::move(gatewayName)),
      _terminalId(std::move(terminalId)),
      _statusTitle(kt("conectando_terminal")),
      _statusDetail(kt("tomara_un_momento"))
{
    setSyncService(_deps.sync);
    setSuccessViewDuration(_deps.durations.successView);
    _countdownTimer = new QTimer(this);
    _countdownTimer->setTimerType(Qt::PreciseTimer);
    connect(_countdownTimer, &QTimer::timeout, this, &CloudPaymentFlow::tick);
    _pollTimer = new QTimer(this);
    _pollTimer->setTimerType(Qt::PreciseTimer);
    connect(_pollTimer, &QTimer::timeout, this, [this] { pollTick(); });
}

CloudPaymentFlow::~CloudPaymentFlow()
{
    // What this flow kept stays kept; others may settle it now.
    CloudChargeKeeper::instance().releaseAll(this);
}

OfflineSyncService &CloudPaymentFlow::_syncRef() const
{
    return _deps.sync ? *_deps.sync : OfflineSyncService::instance();
}

int CloudPaymentFlow::remainingSeconds() const
{
    return std::clamp(_deps.durations.limitSeconds - _elapsedSeconds, 0, 120);
}

long long CloudPaymentFlow::amount() const
{
    return _order ? _order->total() : (_cart ? _cart->wholeTotalWithPropina() : 0);
}

QString CloudPaymentFlow::cleanGatewayName(const QString &gateway, const QString &gatewayName)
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

QColor CloudPaymentFlow::brandColor(const QString &gateway)
{
    const QString code = gateway.toLower();
    if (code == QLatin1String("mercadopago") || code.contains(QLatin1String("mercado")))
        return Theme::color(Theme::kCloudMercadoPago);
    if (code == QLatin1String("bci_pagos") || code.contains(QLatin1String("bci")))
        return Theme::color(Theme::kCloudBci);
    if (code.contains(QLatin1String("transbank")))
        return Theme::color(Theme::kCloudTransbank);
    if (code.contains(QLatin1String("getnet")))
        return Theme::color(Theme::kCloudGetNet);
    return Theme::color(Theme::kCloudDefault);
}

void CloudPaymentFlow::_changed()
{
    _setView(_hasError ? View::Error : (_paymentApproved ? View::Success : View::Processing));
}

void CloudPaymentFlow::_startTimers()
{
    if (_deps.durations.manualClock)
        return;
    _countdownTimer->start(_deps.durations.tick);
    _pollTimer->start(_deps.durations.poll);
}

void CloudPaymentFlow::_stopTimers()
{
    _countdownTimer->stop();
    _pollTimer->stop();
}

void CloudPaymentFlow::_fail(const QString &title, const QString &message, Charge charge)
{
    if (charge == Charge::Over && _traceId)
        CloudChargeKeeper::instance().forget(*_traceId);
    _stopTimers();
    _waitingCard = false;
    _charge = charge;
    _statusTitle = title;
    _errorMessage = message;
    _hasError = true;
    _changed();
    _finishIfIdle();
}

void CloudPaymentFlow::_finishIfIdle()
{
    if (_starting || _saleRunning || _charge == Charge::Settling)
        return;
    // Done once nobody shows it and nothing of its own still runs.
    if (!screenShown()) {
        _markFinished();
        return;
    }
    // An error view whose charge is known over (declined, cancelled, never
    // created, or cancelled after the time-out) can no longer end in an
    // approval: the flow is settled while the view shows, so the idle return
    // may take an abandoned screen back to the welcome screen. A charge that
    // may still be approved (Unknown) keeps the flow unsettled.
    if (_hasError && _charge == Charge::Over && !_isCancelling)
        _markSettled();
}

QCoro::Task<> CloudPaymentFlow::run()
{
    QPointer<CloudPaymentFlow> self(this);
    // An earlier charge of this order that may still be approved is settled
    // first: no order is charged twice.
    const bool clear = co_await _settleEarlierCharges();
    if (!self || !clear)
        co_return;
    co_await _iniciarVentaYFlujoCobro();
}

void CloudPaymentFlow::_leaveOrFinish()
{
    if (!_leaveAsked && screenShown()) {
        _leaveAsked = true;
        emit leave();
    }
    _finishIfIdle();
}

void CloudPaymentFlow::_keepCharge(bool approved)
{
    if (!_traceId || !_order)
        return;
    CloudChargeKeeper::Record r;
    r.traceId = *_traceId;
    r.ventaId = _ventaId;
    r.gateway = _gateway;
    r.gatewayName = _gatewayName;
    r.order = CloudChargeKeeper::orderToJson(*_order);
    r.epoch = orderIsCurrent() ? PaymentFlowService::instance().orderEpoch() : 0;
    r.approved = approved;
    CloudChargeKeeper &keeper = CloudChargeKeeper::instance();
    keeper.claim(r.traceId, this);
    if (!keeper.keep(r))
        qDebug().noquote() << "[PagoCloudPage] No se pudo guardar el cobro abierto " + r.traceId;
}

QCoro::Task<bool> CloudPaymentFlow::_settleEarlierCharges()
{
    QPointer<CloudPaymentFlow> self(this);
    CloudChargeKeeper &keeper = CloudChargeKeeper::instance();
    const bool current = orderIsCurrent();
    const quint64 epoch = PaymentFlowService::instance().orderEpoch();
    // Charges of other orders (or of an earlier run) are settled on their
    // own; this order does not wait for them.
    const QList<CloudChargeKeeper::Record> kept = keeper.records();
    bool others = false;
    for (const CloudChargeKeeper::Record &r : kept)
        others = others || !current || r.epoch != epoch || r.epoch == 0;
    if (others)
        keeper.settleStored(false, current ? std::optional<quint64>(epoch) : std::nullopt);
    if (!current)
        co_return true;

    bool unknown = false;
    for (const CloudChargeKeeper::Record &r : kept) {
        if (r.epoch != epoch || r.epoch == 0)
            continue;
        if (!keeper.claim(r.traceId, this)) {
            unknown = true; // being settled elsewhere: not known over yet
            continue;
        }
        _traceId = r.traceId;
        _hasError = false;
        _errorMessage.reset();
        _waitingCard = false;
        _charge = Charge::Settling;
        _statusTitle = QStringLiteral("Verificando el cobro anterior...");
        _statusDetail = kt("tomara_un_momento");
        _changed();
        const Settled s = co_await _settle(r.traceId);
        if (!self)
            co_return false;
        if (s.charge == Charge::Approved) {
            // The earlier charge went through: it is this order's sale, with
            // what that charge was for.
            if (auto o = CloudChargeKeeper::orderFromJson(r.order))
                _order = std::move(*o);
            else if (!_order)
                _order = PaymentOrder::take(*_cart);
            if (!_order) {
                qCritical().noquote() << "[PagoCloudPage] Cobro aprobado " + r.traceId
                        + " sin pedido legible; se revisará al reiniciar";
                _fail(kUnknownTitle, kUnknownMessage, Charge::Unknown);
                co_return false;
            }
            _ventaId = r.ventaId;
            _traceId = r.traceId;
            co_await _approve(s.status);
            co_return false;
        }
        if (s.charge == Charge::Unknown)
            unknown = true;
        if (_cancelRequested || !screenShown()) {
            // Nobody waits for a new charge any more.
            _charge = unknown ? Charge::Unknown : Charge::Over;
            _leaveOrFinish();
            co_return false;
        }
    }
    if (unknown) {
        _fail(kUnknownTitle, kUnknownMessage, Charge::Unknown);
        _finishIfIdle();
        co_return false;
    }
    _charge = Charge::None;
    co_return true;
}

QCoro::Task<> CloudPaymentFlow::_iniciarVentaYFlujoCobro()
{
    if (_starting)
        co_return;
    QPointer<CloudPaymentFlow> self(this);
    _starting = true;
    const int attempt = ++_attempt;
    _charge = Charge::Starting;
    _hasError = false;
    _errorMessage.reset();
    _elapsedSeconds = 0;
    _waitingCard = false;
    _traceId.reset();
    _statusTitle = QStringLiteral("Conectando con terminal ") + cleanGatewayName() + QStringLiteral("...");
    _statusDetail = QStringLiteral("Generando orden de pago...");
    _changed();

    // The order as it stands now, once: what is charged is what is registered.
    if (!_order) {
        QString why;
        _order = PaymentOrder::take(*_cart, &why);
        if (!_order) {
            qDebug().noquote() << "[PagoCloudPage] No se pudo preparar el pago: " + why;
            _starting = false;
            _fail(QStringLiteral("Error en el cobro"), QStringLiteral("Ocurrió un error inesperado: ") + why,
                Charge::Over);
            _finishIfIdle();
            co_return;
        }
        _ventaId = _order->ventaId;
    }
    bool branchOk = false;
    long long sucursalId = _order->sucursal ? _order->sucursal->toLongLong(&branchOk) : 1;
    if (!branchOk)
        sucursalId = 1;

    const SyncVentaResult first
        = co_await _syncRef().sendVenta(false, _order->payload(VentaRoute::CloudFirst, _ventaId));
    if (!self)
        co_return;
    if (first.success && first.ventaId) {
        _ventaId = QString::number(*first.ventaId);
        if (orderIsCurrent() && !OfflineSyncService::storeActiveVentaId(*first.ventaId))
            qDebug().noquote() << "[PagoCloudPage] No se pudo guardar venta_id " + *_ventaId;
    } else if (_ventaId) {
        qDebug().noquote() << "[PagoCloudPage] Venta inicial no registrada; se cobra con venta_id " + *_ventaId;
    }
    if (_cancelRequested || !screenShown()) {
        // Nobody waits in front of the terminal: no charge starts.
        _starting = false;
        _charge = Charge::Over;
        _finishIfIdle();
        co_return;
    }
    if (!_ventaId) {
        // No charge without a sale id: the paid registration and every
        // resend of it must name the sale, or each copy is a sale of its own.
        qDebug().noquote() << "[PagoCloudPage] Venta inicial no registrada y sin venta_id; no se inicia el cobro";
        _starting = false;
        _fail(kStartFailedTitle, kNotRegisteredMessage, Charge::Over);
        co_return;
    }
    std::optional<long long> ventaId;
    if (_ventaId) {
        bool ok = false;
        const long long id = _ventaId->toLongLong(&ok);
        if (ok)
            ventaId = id;
    }

    // The whole pesos the sale registers, as a decimal.
    const PaymentInitResult r = co_await PaymentService::instance().iniciarCobro(
        _gateway, sucursalId, _terminalId, ventaId, double(_order->total()));
    if (!self)
        co_return;
    _starting = false;
    if (attempt != _attempt) {
        // Cannot happen while _starting guards; kept so a late answer never
        // takes over a newer attempt.
        co_return;
    }
    if (r.late) {
        // The start missed its limit and may still create a charge: settled
        // like any time-out before anything else may start.
        co_await _settleLateStart(r.late, r.message.value_or(kStartFailedMessage));
        co_return;
    }
    const bool hasTrace = r.success && r.traceId && !r.traceId->isEmpty();
    if (_cancelRequested || !screenShown()) {
        if (hasTrace) {
            _traceId = r.traceId;
            _keepCharge();
            qDebug().noquote() << "[PagoCloudPage] Cobro creado tras cancelar; se cancela " + *_traceId;
            co_await _settleInBackground();
            co_return;
        }
        _charge = Charge::Over;
        _finishIfIdle();
        co_return;
    }
    if (!r.success && r.traceId && !r.traceId->isEmpty()) {
        // A reply the kiosk cannot take, naming a charge that exists all the
        // same: it is cancelled and its state read before anything else.
        _traceId = r.traceId;
        _keepCharge();
        co_await _settleAndReport(kStartFailedTitle, r.message.value_or(kStartFailedMessage));
        co_return;
    }
    if (!hasTrace) {
        _fail(kStartFailedTitle, r.message.value_or(kStartFailedMessage), Charge::Over);
        co_return;
    }
    _traceId = r.traceId;
    // In the store before the terminal asks for the card.
    _keepCharge();
    _charge = Charge::Open;
    _waitingCard = true;
    _statusTitle = kt("inserte_tarjeta");
    _statusDetail = kt("siga_instrucciones");
    _changed();
    _startTimers();
}

void CloudPaymentFlow::tick()
{
    if (!_waitingCard || _charge != Charge::Open)
        return;
    ++_elapsedSeconds;
    _changed();
    if (_elapsedSeconds >= _deps.durations.limitSeconds)
        _cancelarPorTimeout();
}

QCoro::Task<> CloudPaymentFlow::pollTick()
{
    if (!_traceId || _queryInFlight || !_waitingCard || _charge != Charge::Open)
        co_return;
    QPointer<CloudPaymentFlow> self(this);
    _queryInFlight = true;
    const int attempt = _attempt;
    const PaymentStatusResult r = co_await PaymentService::instance().consultarEstado(*_traceId);
    if (!self)
        co_return;
    _queryInFlight = false;
    // An answer for an older attempt, or one that comes after the wait
    // ended (a cancel or the time-out reads the state themselves), is dropped.
    if (attempt != _attempt || !_waitingCard || _charge != Charge::Open)
        co_return;
    if (!r.success)
        co_return; // the next tick asks again
    _onEstado(r);
}

void CloudPaymentFlow::_onEstado(const PaymentStatusResult &r)
{
    const QString estado = r.estado.value_or(QString());
    if (estado == CobroEstado::Informado || estado == CobroEstado::AtTerminal) {
        _statusTitle = isMp() ? QStringLiteral("Terminal Point listo. Acerque o deslice su tarjeta...")
                              : QStringLiteral("Terminal ") + cleanGatewayName()
                + QStringLiteral(" listo. Inserte o acerque su tarjeta...");
        _statusDetail = QStringLiteral("Procesando lectura de tarjeta...");
        _changed();
        return;
    }
    switch (CobroEstado::kindOf(r.estado)) {
    case CobroEstado::Kind::Finished:
        if (r.isApproved)
            _approve(r);
        else
            _fail(kt("pago_no_completado"), kt("tarjeta_rechazada"), Charge::Over);
        return;
    case CobroEstado::Kind::Cancelled:
        _fail(kt("transaccion_cancelada"), kt("pago_cancelado_terminal"), Charge::Over);
        return;
    case CobroEstado::Kind::Rejected:
        _fail(kt("transaccion_rechazada"), r.message.value_or(kt("tarjeta_rechazada")), Charge::Over);
        return;
    case CobroEstado::Kind::Running:
        return; // keep polling
    }
}

QCoro::Task<CloudPaymentFlow::Settled> CloudPaymentFlow::_settle(QString traceId)
{
    const SettleOutcome o = co_await settleCharge(traceId, _deps.durations.settleReads, _deps.durations.settleRead);
    // Known over: nothing of it is left to keep (the flow may be gone by now).
    if (o.charge == Charge::Over)
        CloudChargeKeeper::instance().forget(traceId);
    co_return Settled {o.charge, o.status};
}

QCoro::Task<> CloudPaymentFlow::_cancelarPorTimeout()
{
    _stopTimers();
    _waitingCard = false;
    if (!_traceId) {
        _fail(kTimeoutTitle, kTimeoutMessage, Charge::Over);
        co_return;
    }
    co_await _settleAndReport(kTimeoutTitle, kTimeoutMessage);
}

QCoro::Task<> CloudPaymentFlow::_settleLateStart(std::shared_ptr<LateChargeStart> late, QString message)
{
    QPointer<CloudPaymentFlow> self(this);
    late->take();
    _charge = Charge::Settling;
    _statusDetail = kCheckingDetail;
    _changed();
    if (!late->isDone())
        co_await qCoro(late.get(), &LateChargeStart::done);
    if (!self)
        co_return;
    _starting = false;
    if (!late->traceId()) {
        // No answer named a charge: there is nothing the kiosk could ever
        // ask about, and the start counts as failed.
        _charge = Charge::Over;
        if (_cancelRequested || !screenShown()) {
            _leaveOrFinish();
            co_return;
        }
        _fail(kStartFailedTitle, message, Charge::Over);
        co_return;
    }
    _traceId = late->traceId();
    _keepCharge();
    qDebug().noquote() << "[PagoCloudPage] Cobro creado tras el tiempo límite; se cancela y se verifica " + *_traceId;
    co_await _settleAndReport(kStartFailedTitle, message);
}

QCoro::Task<> CloudPaymentFlow::_settleAndReport(QString title, QString message)
{
    QPointer<CloudPaymentFlow> self(this);
    _stopTimers();
    _waitingCard = false;
    _charge = Charge::Settling;
    _statusDetail = kCheckingDetail;
    _changed();
    const Settled s = co_await _settle(*_traceId);
    if (!self)
        co_return;
    if (s.charge == Charge::Approved) {
        co_await _approve(s.status);
        co_return;
    }
    _charge = s.charge;
    if (_cancelRequested || !screenShown()) {
        if (!_leaveAsked && screenShown()) {
            _leaveAsked = true;
            emit leave();
        }
        _finishIfIdle();
        co_return;
    }
    _fail(title, message, s.charge);
}

void CloudPaymentFlow::cancelarManual()
{
    if (_isCancelling || _paymentApproved || _notKept)
        return;
    _isCancelling = true;
    _cancelRequested = true;
    _statusDetail = QStringLiteral("Cancelando cobro en el terminal...");
    _stopTimers();
    _changed();
    _cancelAndSettle();
}

QCoro::Task<> CloudPaymentFlow::_cancelAndSettle()
{
    QPointer<CloudPaymentFlow> self(this);
    switch (_charge) {
    case Charge::Settling:
        // A time-out's settling runs: its end closes the screen.
        co_return;
    case Charge::Starting:
        // The start's answer is cancelled by its trace id when it comes.
        break;
    case Charge::Open:
    case Charge::Unknown: {
        _charge = Charge::Settling;
        const Settled s = co_await _settle(*_traceId);
        if (!self)
            co_return;
        if (s.charge == Charge::Approved) {
            co_await _approve(s.status);
            co_return;
        }
        _charge = s.charge;
        break;
    }
    case Charge::Over:
        // The error view's close button: the last charge is cancelled once more.
        if (_traceId)
            PaymentService::instance().cancelarCobro(*_traceId);
        break;
    case Charge::None:
    case Charge::Approved:
        break;
    }
    if (!_leaveAsked && screenShown()) {
        _leaveAsked = true;
        emit leave();
    }
    _finishIfIdle();
}

QCoro::Task<> CloudPaymentFlow::_settleInBackground()
{
    QPointer<CloudPaymentFlow> self(this);
    _stopTimers();
    _waitingCard = false;
    _charge = Charge::Settling;
    const Settled s = co_await _settle(*_traceId);
    if (!self)
        co_return;
    if (s.charge == Charge::Approved) {
        co_await _approve(s.status);
        co_return;
    }
    _charge = s.charge;
    _finishIfIdle();
}

void CloudPaymentFlow::retry()
{
    if (!_hasError || _starting || _charge == Charge::Settling || _isCancelling || _saleRunning || _notKept)
        return;
    // A new charge may be approved again.
    _markUnsettled();
    _checkThenRetry();
}

QCoro::Task<> CloudPaymentFlow::_checkThenRetry()
{
    QPointer<CloudPaymentFlow> self(this);
    // No second charge while an earlier one of this order may still be taken.
    const bool clear = co_await _settleEarlierCharges();
    if (!self || !clear)
        co_return;
    if (!screenShown()) {
        _charge = Charge::Over;
        _finishIfIdle();
        co_return;
    }
    co_await _iniciarVentaYFlujoCobro();
}

void CloudPaymentFlow::volver()
{
    // An unknown charge stays kept (CloudChargeKeeper): the next payment of
    // this order settles it first.
    if (_leaveAsked || _saleRunning || _paymentApproved || _notKept)
        return;
    _leaveAsked = true;
    emit leave();
}

void CloudPaymentFlow::screenClosed()
{
    attachScreen(nullptr);
    if (_charge == Charge::Open && !_isCancelling) {
        // Closed from outside while the terminal waits for the card: the
        // charge is cancelled and its state read, and an approval found is
        // still registered and printed.
        _cancelRequested = true;
        _settleInBackground();
        return;
    }
    if (_charge == Charge::Starting)
        _cancelRequested = true; // the start's end cancels what it created
    _stopTimers();
    _finishIfIdle();
}

QCoro::Task<> CloudPaymentFlow::_approve(PaymentStatusResult status)
{
    if (_paymentApproved || _saleRunning)
        co_return;
    QPointer<CloudPaymentFlow> self(this);
    _stopTimers();
    _saleRunning = true;
    _approval = status;
    _waitingCard = false;
    _hasError = false;
    _errorMessage.reset();
    _paymentApproved = true;
    _charge = Charge::Approved;
    _statusTitle = kt("pago_exitoso");
    _statusDetail = kt("generando_documento");
    // The approval with the order it pays, before anything else: a kill from
    // here on still leaves the paid sale, and what it owes the printers, to
    // the next start.
    _owePrints(QStringLiteral("cloud"), _cloudReceipt(status));
    _keepCharge(true);
    _beginFinalRegistration(VentaRoute::CloudFinal, _traceId);
    _changed();
    co_await _printSampleText(status);
    if (!self)
        co_return;
    co_await _finishSale();
}

QCoro::Task<> CloudPaymentFlow::_printSampleText(PaymentStatusResult status)
{
    if (_isPrinting)
        co_return;
    QPointer<CloudPaymentFlow> self(this);
    _isPrinting = true;
    _statusDetail = QStringLiteral("Generando boleta e imprimiendo comprobante...");
    _changed();
    // The paid sale from what the flow holds (the order copied at the start,
    // the sale id of its first registration): no store read can stop it now.
    const PaymentReceipt job = _cloudReceipt(status);
    _owePrints(QStringLiteral("cloud"), job);
    co_await _finalRegistration(VentaRoute::CloudFinal, _traceId);
    if (!self)
        co_return;
    // The backend or the queue holds the paid sale: the charge needs no keeping.
    if (_traceId && _ventaResult && _ventaResult->outcome != SyncVentaOutcome::QueueWriteFailed)
        CloudChargeKeeper::instance().forget(*_traceId);
    co_await _printOwed(job, _deps.print);
    if (!self)
        co_return;
    _isPrinting = false;
}

PaymentReceipt CloudPaymentFlow::_cloudReceipt(const PaymentStatusResult &status) const
{
    return _receiptJob(cleanGatewayName(), cloudVoucher(status, _gateway, _gatewayName));
}

ComprobantePago CloudPaymentFlow::cloudVoucher(const PaymentStatusResult &status, const QString &gateway,
                                               const QString &gatewayName)
{
    return ComprobantePago {.authCode = status.codigoAutorizacion,
        .isBci = gateway.toLower().contains(QLatin1String("bci")) || gatewayName.toLower().contains(QLatin1String("bci")),
        .last4Digits = status.ultimosDigitos,
        .numeroOperacion = status.numeroOperacion,
        .tipoTarjeta = status.medioPago,
        .voucherResponse = status.voucherImage};
}

QCoro::Task<> CloudPaymentFlow::_finishSale()
{
    QPointer<CloudPaymentFlow> self(this);
    while (_ventaResult && _ventaResult->outcome == SyncVentaOutcome::QueueWriteFailed) {
        // Paid, but kept nowhere: the sale must not be let go. The screen
        // stays (no way out, staff called) and the registration and the
        // queue are tried again until one of them holds it.
        _notKept = true;
        _paymentApproved = false;
        _fail(kNotRecordedTitle, kNotRecordedMessage, Charge::Approved);
        co_await precisePause(_deps.durations.notKeptRetry);
        if (!self)
            co_return;
        qDebug().noquote() << "[PagoCloudPage] Reintentando registrar la venta pagada " + _orderNumber;
        co_await _finalRegistration(VentaRoute::CloudFinal, _traceId);
        if (!self)
            co_return;
    }
    // The backend or the queue holds the paid sale: the charge needs no keeping.
    if (_traceId)
        CloudChargeKeeper::instance().forget(*_traceId);
    _notKept = false;
    _paymentApproved = true;
    _hasError = false;
    _errorMessage.reset();
    _statusDetail.clear();
    co_await _completeSale();
    if (!self)
        co_return;
    _saleRunning = false;
    _markFinished();
}

// ---- the charges kept ------------------------------------------------------------

CloudChargeKeeper &CloudChargeKeeper::instance()
{
    static CloudChargeKeeper k;
    return k;
}

bool CloudChargeKeeper::has(const QString &traceId) const
{
    for (const Record &r : _records)
        if (r.traceId == traceId)
            return true;
    return false;
}

bool CloudChargeKeeper::keep(const Record &record)
{
    bool replaced = false;
    for (Record &r : _records)
        if (r.traceId == record.traceId) {
            r = record;
            replaced = true;
        }
    if (!replaced)
        _records << record;
    return _write();
}

void CloudChargeKeeper::forget(const QString &traceId)
{
    const auto n = _records.removeIf([&](const Record &r) { return r.traceId == traceId; });
    if (n > 0)
        _write();
}

bool CloudChargeKeeper::claim(const QString &traceId, const void *owner)
{
    const auto it = _claimed.constFind(traceId);
    if (it != _claimed.constEnd() && it.value() != owner)
        return false;
    _claimed.insert(traceId, owner);
    return true;
}

void CloudChargeKeeper::release(const QString &traceId, const void *owner)
{
    const auto it = _claimed.find(traceId);
    if (it != _claimed.end() && it.value() == owner)
        _claimed.erase(it);
}

void CloudChargeKeeper::releaseAll(const void *owner)
{
    for (auto it = _claimed.begin(); it != _claimed.end();)
        it = it.value() == owner ? _claimed.erase(it) : std::next(it);
}

bool CloudChargeKeeper::_write()
{
    Json list = Json::array();
    for (const Record &r : _records) {
        Json j = Json::object();
        j["trace_id"] = r.traceId.toStdString();
        j["venta_id"] = optText(r.ventaId);
        j["gateway"] = r.gateway.toStdString();
        j["gateway_name"] = r.gatewayName.toStdString();
        j["order"] = r.order;
        if (r.approved)
            j["approved"] = true;
        list.push_back(std::move(j));
    }
    const bool ok = _records.isEmpty() ? Storage::remove(kStoreKey) : Storage::write(kStoreKey, JsonUtil::dump(list));
    if (!ok)
        qCritical().noquote() << "[PagoCloudPage] No se pudieron guardar los cobros abiertos ("
                + QString::number(_records.size()) + ")";
    return ok;
}

void CloudChargeKeeper::reload()
{
    _records.clear();
    _claimed.clear();
    const StoreRead stored = Storage::readChecked(kStoreKey);
    if (stored.failed()) {
        qCritical() << "[PagoCloudPage] No se pudieron leer los cobros abiertos guardados";
        return;
    }
    if (!stored.found() || stored.value.isEmpty())
        return;
    const auto parsed = JsonUtil::parse(stored.value);
    if (!parsed || !parsed->is_array()) {
        qCritical() << "[PagoCloudPage] Cobros abiertos guardados ilegibles; se conservan sin cambios";
        return;
    }
    for (const Json &j : *parsed) {
        const std::optional<QString> trace = textOf(j, "trace_id");
        if (!trace || trace->isEmpty()) {
            qDebug() << "[PagoCloudPage] Cobro guardado sin trace_id: ignorado";
            continue;
        }
        Record r;
        r.traceId = *trace;
        r.ventaId = textOf(j, "venta_id");
        r.gateway = textOf(j, "gateway").value_or(QString());
        r.gatewayName = textOf(j, "gateway_name").value_or(QString());
        r.order = JsonUtil::member(j, "order");
        r.approved = JsonUtil::member(j, "approved") == Json(true);
        _records << r;
    }
}

QCoro::Task<> CloudChargeKeeper::settleStored(bool reloadFirst, std::optional<quint64> skipEpoch)
{
    if (reloadFirst)
        reload();
    const QList<Record> todo = _records;
    if (!todo.isEmpty())
        qDebug().noquote() << "[PagoCloudPage] Cobros abiertos por revisar: " + QString::number(todo.size());
    for (const Record &r : todo) {
        if (skipEpoch && r.epoch != 0 && r.epoch == *skipEpoch)
            continue;
        co_await settleRecord(r);
    }
}

QCoro::Task<EarlierCharge> CloudChargeKeeper::settleRecord(Record r)
{
    EarlierCharge out;
    if (!has(r.traceId))
        co_return out; // settled meanwhile
    if (!claim(r.traceId, this)) {
        out.state = EarlierCharge::State::Unknown; // its own payment settles it
        co_return out;
    }
    const CloudPaymentFlow::Deps deps = CloudPaymentFlow::defaultDeps();
    const SettleOutcome s = co_await settleCharge(r.traceId, deps.durations.settleReads, deps.durations.settleRead);
    if (s.charge == CloudPaymentFlow::Charge::Over) {
        forget(r.traceId);
        release(r.traceId, this);
        co_return out;
    }
    out.state = EarlierCharge::State::Unknown;
    const QString what = QStringLiteral("cobro ") + r.traceId + QStringLiteral(", venta_id ")
        + r.ventaId.value_or(QStringLiteral("(ninguno)"));
    if (s.charge == CloudPaymentFlow::Charge::Unknown) {
        qDebug().noquote() << "[PagoCloudPage] Sin confirmar (" + what + "); se revisará de nuevo";
        release(r.traceId, this);
        co_return out;
    }
    std::optional<PaymentOrder> order = orderFromJson(r.order);
    if (!order) {
        qCritical().noquote() << "[PagoCloudPage] Cobro aprobado sin pedido legible (" + what + "); avise al personal";
        release(r.traceId, this);
        co_return out;
    }
    OfflineSyncService &sync = deps.sync ? *deps.sync : OfflineSyncService::instance();
    for (const Json &queued : sync.getPendingQueue())
        if (JsonUtil::member(queued, "trace_id") == Json(r.traceId.toStdString())
            && JsonUtil::readInt(JsonUtil::member(queued, "estado")) == VentaEstado::Pagada) {
            // The queue already holds this paid sale and sends it.
            qDebug().noquote() << "[PagoCloudPage] Venta pagada ya en cola (" + what + ")";
            forget(r.traceId);
            release(r.traceId, this);
            out.state = EarlierCharge::State::Paid;
            out.ventaId = r.ventaId;
            co_return out;
        }
    qDebug().noquote() << "[PagoCloudPage] Cobro aprobado encontrado (" + what + "); se registra la venta pagada";
    // What the sale owes the printers: the record the run that read the
    // approval stored, else one stored now, before the paid sale is queued.
    const QString owedKey = PrintsOwed::keyFor(QStringLiteral("cloud"), r.ventaId);
    const bool owedBefore = PrintsOwed::has(owedKey);
    CardReceipt job;
    job.order = order->receiptOrder();
    job.medioPago = CloudPaymentFlow::cleanGatewayName(r.gateway, r.gatewayName);
    job.ticketNumber = PaymentFlow::orderNumberFor({}, r.ventaId);
    job.total = int(order->total());
    job.pago = CloudPaymentFlow::cloudVoucher(s.status, r.gateway, r.gatewayName);
    // An approved record without one comes from a run that printed before
    // such records were kept: a second receipt would make the kitchen cook
    // the order twice.
    const bool print = owedBefore || !r.approved;
    if (print && !owedBefore)
        PrintsOwed::owe(owedKey, job);
    const SyncVentaResult v
        = co_await sync.sendVenta(true, order->payload(VentaRoute::CloudFinal, r.ventaId, r.traceId));
    if (v.outcome == SyncVentaOutcome::QueueWriteFailed) {
        qCritical().noquote() << "[PagoCloudPage] Venta pagada sin registrar ni encolar (" + what
                + "); se reintenta en el próximo inicio";
        release(r.traceId, this);
        co_return out;
    }
    forget(r.traceId);
    release(r.traceId, this);
    out.state = EarlierCharge::State::Paid;
    out.venta = v;
    out.ventaId = r.ventaId;
    if (!print)
        co_return out;
    // The kitchen makes the order and the customer gets the number, as after
    // any approval; only what is still owed is printed.
    job.venta = v;
    job.ticketNumber = PaymentFlow::orderNumberFor(v, r.ventaId);
    PrintsOwed::setVenta(owedKey, v, job.ticketNumber);
    co_await PrintsOwed::print(owedKey, std::move(job), deps.print);
    co_return out;
}

QCoro::Task<EarlierCharge> CloudChargeKeeper::settleOrder(quint64 epoch)
{
    EarlierCharge out;
    if (epoch == 0)
        co_return out;
    for (const Record &r : records()) {
        if (r.epoch != epoch)
            continue;
        const EarlierCharge e = co_await settleRecord(r);
        if (e.state == EarlierCharge::State::Paid)
            co_return e;
        if (e.state == EarlierCharge::State::Unknown)
            out.state = EarlierCharge::State::Unknown;
    }
    co_return out;
}

Json CloudChargeKeeper::orderToJson(const PaymentOrder &o)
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

std::optional<PaymentOrder> CloudChargeKeeper::orderFromJson(const Json &j)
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

// ---- the screen -----------------------------------------------------------------

namespace {

QString rgb(const QColor &c)
{
    return c.name(QColor::HexRgb);
}

QLabel *line(const QString &text, const QFont &font, const QColor &colour, const char *name)
{
    auto *l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:%1; background:transparent;").arg(rgb(colour)));
    return l;
}

QFrame *card(int maxWidth, const char *name)
{
    auto *c = new QFrame;
    c->setObjectName(QString::fromLatin1(name));
    c->setStyleSheet(
        QStringLiteral("QFrame#%1 { background:%2; border:1px solid %3; border-radius:24px; }")
            .arg(QString::fromLatin1(name), rgb(Theme::color(Theme::kPayCard)), rgb(Theme::color(Theme::kPayCardRim))));
    c->setFixedWidth(maxWidth);
    return c;
}

// A view: the card centred on the page.
QWidget *centred(QWidget *content, const char *name)
{
    auto *w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(16, 0, 16, 16);
    // The card in a row of its own, not aligned in the column: the column
    // then asks the row for its height at the card's width, so wrapped
    // status lines get the lines they need.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(content);
    row->addStretch(1);
    col->addStretch(1);
    col->addLayout(row);
    col->addStretch(1);
    return w;
}

// Small drawn icons: a bank card outline, a generic payment mark (a
// banknote), a stopwatch.
enum class Glyph { Card, Payment, Timer };
QPixmap glyph(Glyph g, const QColor &colour, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, size / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const qreal s = size;
    switch (g) {
    case Glyph::Card:
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.22, s * 0.84, s * 0.56), s * 0.08, s * 0.08);
        p.drawLine(QPointF(s * 0.08, s * 0.38), QPointF(s * 0.92, s * 0.38));
        p.drawLine(QPointF(s * 0.2, s * 0.62), QPointF(s * 0.42, s * 0.62));
        break;
    case Glyph::Payment:
        p.drawRoundedRect(QRectF(s * 0.06, s * 0.26, s * 0.88, s * 0.48), s * 0.06, s * 0.06);
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.12, s * 0.12);
        break;
    case Glyph::Timer:
        p.drawEllipse(QPointF(s * 0.5, s * 0.56), s * 0.36, s * 0.36);
        p.drawLine(QPointF(s * 0.5, s * 0.56), QPointF(s * 0.5, s * 0.34));
        p.drawLine(QPointF(s * 0.4, s * 0.1), QPointF(s * 0.6, s * 0.1));
        break;
    }
    return pm;
}

QLabel *glyphLabel(Glyph g, const QColor &colour, int size)
{
    auto *l = new QLabel;
    l->setPixmap(glyph(g, colour, size));
    l->setFixedSize(size, size);
    l->setStyleSheet(QStringLiteral("background:transparent;"));
    return l;
}

// A turning arc, for the waits the customer sees.
class Spinner final : public QWidget
{
public:
    Spinner(int size, QColor colour) : _colour(colour)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void showEvent(QShowEvent *e) override
    {
        QWidget::showEvent(e);
        if (!_timer)
            _timer = startTimer(80);
    }
    void hideEvent(QHideEvent *e) override
    {
        QWidget::hideEvent(e);
        if (_timer)
            killTimer(_timer);
        _timer = 0;
    }
    void timerEvent(QTimerEvent *e) override
    {
        if (e->timerId() != _timer)
            return QWidget::timerEvent(e);
        _angle = (_angle + 30) % 360;
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = width() / 8.0;
        p.setPen(QPen(_colour, w, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(w, w, width() - 2 * w, height() - 2 * w), -_angle * 16, 270 * 16);
    }

private:
    QColor _colour;
    int _angle = 0;
    int _timer = 0;
};

} // namespace

PagoCloudPage::PagoCloudPage(std::shared_ptr<Cart> cart, QString gateway, QString gatewayName,
    std::optional<QString> terminalId, QWidget *parent)
    : QWidget(parent), _cart(std::move(cart))
{
    setObjectName(QStringLiteral("PagoCloudPage"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::color(Theme::kPayBackground));
    setPalette(pal);
    if (!_cart)
        _cart = std::make_shared<Cart>();

    auto *flow = new CloudPaymentFlow(_cart, std::move(gateway), std::move(gatewayName), std::move(terminalId),
        CloudPaymentFlow::defaultDeps(), this);
    _flow = flow;
    // No idle return may close a charge under way, nor an approved charge
    // whose sale is not kept; a settled error view takes it.
    PaymentViews::guardIdle(
        this, flow, [flow = QPointer<CloudPaymentFlow>(flow)] {
            return flow && (flow->paymentApproved() || flow->saleNotKept());
        });
    const QColor brand = flow->brandColor();
    const QString name = flow->cleanGatewayName();
    const QColor ink = Theme::color(Theme::kPayInk);
    const QColor muted = Theme::color(Theme::kPayMuted);
    const QColor cancelRed = Theme::color(Theme::kPayCancel);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The app bar: only the close button, at the leading side.
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 0);
    _close = new QPushButton;
    _close->setObjectName(QStringLiteral("cloudCloseButton"));
    _close->setIcon(KioskIcons::icon(KioskIcons::Kind::Close, ink, 40));
    _close->setIconSize(QSize(40, 40));
    _close->setFixedSize(Theme::kCloudCloseButton, Theme::kCloudCloseButton);
    _close->setCursor(Qt::PointingHandCursor);
    _close->setStyleSheet(QStringLiteral("QPushButton { background:transparent; border:none; border-radius:28px; }"
                                         "QPushButton:pressed { background:rgba(0,0,0,25); }"
                                         "QPushButton:disabled { background:transparent; }"));
    connect(_close, &QPushButton::clicked, this, [this] {
        if (_flow)
            _flow->cancelarManual();
    });
    bar->addWidget(_close);
    bar->addStretch(1);
    root->addLayout(bar);

    auto *stackHost = new QWidget;
    _views = new QStackedLayout(stackHost);
    root->addWidget(stackHost, 1);

    // ---- waiting view ----
    {
        QFrame *c = card(Theme::kCloudWaitingWidth, "cloudWaitingCard");
        auto *col = new QVBoxLayout(c);
        col->setContentsMargins(36, 24, 36, 24);
        col->setSpacing(8);
        auto *chip = new QFrame;
        chip->setObjectName(QStringLiteral("cloudGatewayChip"));
        QColor tint = brand;
        tint.setAlpha(30);
        chip->setStyleSheet(
            QStringLiteral("QFrame#cloudGatewayChip { background:rgba(%1,%2,%3,%4); border-radius:18px; }")
                .arg(tint.red())
                .arg(tint.green())
                .arg(tint.blue())
                .arg(tint.alpha()));
        auto *chipRow = new QHBoxLayout(chip);
        chipRow->setContentsMargins(14, 6, 16, 6);
        chipRow->setSpacing(8);
        chipRow->addWidget(glyphLabel(flow->isMp() ? Glyph::Card : Glyph::Payment, brand, 24));
        QLabel *chipText = line(name, KioskFonts::textFont(17, QFont::DemiBold), brand, "cloudGatewayName");
        chipText->setWordWrap(false);
        chipRow->addWidget(chipText);
        col->addWidget(chip, 0, Qt::AlignHCenter);
        col->addWidget(line(kt("total_a_pagar"), KioskFonts::displayFont(24), muted, "cloudTotalLabel"));
        QLabel *amount = line(QStringLiteral("$") + QString::number(flow->amount()) + QStringLiteral(" CLP"),
            KioskFonts::displayFont(54), brand, "cloudAmount");
        amount->setWordWrap(false);
        col->addWidget(amount);
        col->addWidget(PaymentViews::paymentAnimation(Theme::kCloudAnimationWidth), 0, Qt::AlignHCenter);
        _statusTitle = line(QString(), KioskFonts::textFont(22, QFont::DemiBold), ink, "cloudStatusTitle");
        _statusDetail = line(QString(), KioskFonts::textFont(16), muted, "cloudStatusDetail");
        col->addWidget(_statusTitle);
        col->addWidget(_statusDetail);
        _remainingChip = new QFrame;
        _remainingChip->setObjectName(QStringLiteral("cloudRemainingChip"));
        _remainingChip->setStyleSheet(QStringLiteral("QFrame#cloudRemainingChip { background:%1; border-radius:16px; }")
                                          .arg(rgb(Theme::color(Theme::kCloudChipFill))));
        auto *remRow = new QHBoxLayout(_remainingChip);
        remRow->setContentsMargins(12, 5, 14, 5);
        remRow->setSpacing(6);
        remRow->addWidget(glyphLabel(Glyph::Timer, ink, 20));
        _remainingText = line(QString(), KioskFonts::textFont(16, QFont::DemiBold), ink, "cloudRemainingText");
        _remainingText->setWordWrap(false);
        remRow->addWidget(_remainingText);
        col->addWidget(_remainingChip, 0, Qt::AlignHCenter);
        col->addSpacing(4);
        _cancel = new QPushButton;
        _cancel->setObjectName(QStringLiteral("cloudCancelButton"));
        _cancel->setFixedHeight(Theme::kCloudButtonHeight);
        _cancel->setCursor(Qt::PointingHandCursor);
        _cancel->setFont(KioskFonts::textFont(18, QFont::DemiBold));
        _cancel->setIconSize(QSize(22, 22));
        _cancel->setStyleSheet(QStringLiteral("QPushButton { background:white; color:%1; border:2px solid %1;"
                                              " border-radius:14px; padding:0 24px; }"
                                              "QPushButton:pressed { background:#FEE2E2; }"
                                              "QPushButton:disabled { color:%2; border-color:%2; }")
                                   .arg(rgb(cancelRed), rgb(muted)));
        connect(_cancel, &QPushButton::clicked, this, [this] {
            if (_flow)
                _flow->cancelarManual();
        });
        auto *cancelRow = new QHBoxLayout;
        cancelRow->setSpacing(10);
        cancelRow->addStretch(1);
        _cancelSpinner = new Spinner(22, muted);
        _cancelSpinner->setObjectName(QStringLiteral("cloudCancelSpinner"));
        cancelRow->addWidget(_cancelSpinner);
        cancelRow->addWidget(_cancel);
        cancelRow->addStretch(1);
        col->addLayout(cancelRow);
        _waiting = centred(c, "cloudWaitingView");
    }

    // ---- success view ----
    {
        QFrame *c = card(Theme::kCloudResultWidth, "cloudSuccessCard");
        auto *col = new QVBoxLayout(c);
        col->setContentsMargins(36, 28, 36, 28);
        col->setSpacing(14);
        col->addWidget(line(
            kt("pago_exitoso"), KioskFonts::displayFont(44), Theme::color(Theme::kPaySuccess), "cloudSuccessTitle"));
        col->addWidget(PaymentViews::successAnimation(Theme::kCloudSuccessWidth), 0, Qt::AlignHCenter);
        _printingBox = new QFrame;
        _printingBox->setObjectName(QStringLiteral("cloudPrintingBox"));
        _printingBox->setStyleSheet(QStringLiteral("QFrame#cloudPrintingBox { background:%1; border-radius:14px; }")
                                        .arg(rgb(Theme::color(Theme::kCloudPrintingFill))));
        auto *pRow = new QHBoxLayout(_printingBox);
        pRow->setContentsMargins(16, 12, 16, 12);
        pRow->setSpacing(12);
        pRow->addWidget(new Spinner(24, Theme::color(Theme::kPaySuccess)));
        _printingText = line(QString(), KioskFonts::textFont(16, QFont::DemiBold),
            Theme::color(Theme::kCloudPrintingText), "cloudPrintingText");
        _printingText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        pRow->addWidget(_printingText, 1);
        col->addWidget(_printingBox);
        _successDetail = line(QString(), KioskFonts::textFont(16), muted, "cloudSuccessDetail");
        col->addWidget(_successDetail);
        _success = centred(c, "cloudSuccessView");
    }

    // ---- error view ----
    {
        QFrame *c = card(Theme::kCloudResultWidth, "cloudErrorCard");
        auto *col = new QVBoxLayout(c);
        col->setContentsMargins(36, 24, 36, 24);
        col->setSpacing(10);
        auto *icon = new QLabel;
        icon->setObjectName(QStringLiteral("cloudErrorIcon"));
        icon->setPixmap(PaymentViews::errorMark(56));
        icon->setAlignment(Qt::AlignCenter);
        icon->setStyleSheet(QStringLiteral("background:transparent;"));
        col->addWidget(icon, 0, Qt::AlignHCenter);
        _errorTitle = line(QString(), KioskFonts::displayFont(34), ink, "cloudErrorTitle");
        col->addWidget(_errorTitle);
        auto *picture = new QLabel;
        picture->setObjectName(QStringLiteral("cloudFailedPicture"));
        picture->setPixmap(PaymentViews::failedPicture(Theme::kCloudFailedWidth));
        picture->setAlignment(Qt::AlignCenter);
        picture->setStyleSheet(QStringLiteral("background:transparent;"));
        col->addWidget(picture, 0, Qt::AlignHCenter);
        _errorMessage = line(QString(), KioskFonts::textFont(16), muted, "cloudErrorMessage");
        col->addWidget(_errorMessage);
        col->addSpacing(6);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(16);
        _retry = new QPushButton(kt("reintentar"));
        _retry->setObjectName(QStringLiteral("cloudRetryButton"));
        _retry->setIcon(KioskIcons::icon(KioskIcons::Kind::Refresh, Qt::white, 22));
        _retry->setIconSize(QSize(22, 22));
        _retry->setFixedHeight(Theme::kCloudButtonHeight);
        _retry->setFont(KioskFonts::textFont(18, QFont::DemiBold));
        _retry->setCursor(Qt::PointingHandCursor);
        _retry->setStyleSheet(
            QStringLiteral("QPushButton { background:%1; color:white; border:none; border-radius:14px;"
                           " padding:0 22px; }"
                           "QPushButton:pressed { background:%2; }")
                .arg(rgb(brand), rgb(brand.darker(120))));
        _back = new QPushButton(kt("volver"));
        _back->setObjectName(QStringLiteral("cloudBackButton"));
        _back->setFixedHeight(Theme::kCloudButtonHeight);
        _back->setFont(KioskFonts::textFont(18, QFont::DemiBold));
        _back->setCursor(Qt::PointingHandCursor);
        _back->setStyleSheet(
            QStringLiteral("QPushButton { background:white; color:%1; border:2px solid %2;"
                           " border-radius:14px; padding:0 22px; }"
                           "QPushButton:pressed { background:%3; }")
                .arg(rgb(ink), rgb(Theme::color(Theme::kPayCardRim)), rgb(Theme::color(Theme::kPayBackground))));
        connect(_retry, &QPushButton::clicked, this, [this] {
            if (_flow)
                _flow->retry();
        });
        connect(_back, &QPushButton::clicked, this, [this] {
            if (_flow)
                _flow->volver();
        });
        buttons->addWidget(_retry, 1);
        buttons->addWidget(_back, 1);
        col->addLayout(buttons);
        _error = centred(c, "cloudErrorView");
    }
    _views->addWidget(_waiting);
    _views->addWidget(_success);
    _views->addWidget(_error);

    flow->attachScreen(this);
    connect(flow, &PaymentFlow::changed, this, &PagoCloudPage::_render);
    connect(flow, &CloudPaymentFlow::leave, this, &PagoCloudPage::_leave);
    _render();
    _reconnectToDevice();
    // The payment starts once the screen is up; the service owns it from then on.
    QTimer::singleShot(0, this, [this] {
        if (_flow && !_flow->hasStarted() && _flow->parent() == this)
            PaymentFlowService::instance().start(_flow);
    });
}

PagoCloudPage::~PagoCloudPage()
{
    // A flow never handed over dies with the screen; one that runs belongs
    // to the service and is told the screen is gone.
    if (_flow && _flow->parent() != this)
        _flow->screenClosed();
}

QCoro::Task<> PagoCloudPage::_reconnectToDevice()
{
    // The stored receipt printer, connected again (its answer is not used:
    // the printing looks the printer up itself before each job).
    const auto stored = Storage::read(QStringLiteral("connectedPrinter"));
    if (!stored || stored->isEmpty())
        co_return;
    QPointer<PagoCloudPage> self(this);
    const QList<UsbDeviceEntry> devices = co_await UsbLayer::instance().getDevicesWithDescription();
    if (!self)
        co_return;
    for (const UsbDeviceEntry &d : devices)
        if (d.identifier == *stored) {
            co_await PaymentKit::connectPrinter(d);
            co_return;
        }
    qDebug().noquote() << "Impresora no encontrada en reconexión: " + *stored;
}

void PagoCloudPage::_render()
{
    if (!_flow)
        return;
    const CloudPaymentFlow &f = *_flow;
    // A paid sale not kept anywhere yet offers no way out: staff are called.
    _close->setEnabled(!f.isCancelling() && !f.paymentApproved() && !f.saleNotKept());
    if (f.hasError()) {
        _errorTitle->setText(f.statusTitle());
        _errorMessage->setText(f.errorMessage().value_or(kt("error_cobro_reintente")));
        _retry->setVisible(!f.saleNotKept());
        _back->setVisible(!f.saleNotKept());
        _views->setCurrentWidget(_error);
    } else if (f.paymentApproved()) {
        const bool printing = f.isPrinting();
        _printingBox->setVisible(printing);
        _printingText->setText(f.statusDetail().isEmpty() ? kt("generando_documento") : f.statusDetail());
        _successDetail->setVisible(!printing && !f.statusDetail().isEmpty());
        _successDetail->setText(f.statusDetail());
        _views->setCurrentWidget(_success);
    } else {
        _statusTitle->setText(f.statusTitle());
        _statusDetail->setText(f.statusDetail());
        _remainingChip->setVisible(f.waitingCard());
        _remainingText->setText(KioskLocalization::instance().tr(
            QStringLiteral("tiempo_restante"), {{QStringLiteral("s"), QString::number(f.remainingSeconds())}}));
        const bool cancelling = f.isCancelling();
        _cancel->setEnabled(!cancelling);
        _cancelSpinner->setVisible(cancelling);
        _cancel->setText(cancelling ? kt("cancelando_en_terminal") : kt("cancelar_pago"));
        _cancel->setIcon(
            cancelling ? QIcon() : KioskIcons::icon(KioskIcons::Kind::Close, Theme::color(Theme::kPayCancel), 22));
        _views->setCurrentWidget(_waiting);
    }
}

void PagoCloudPage::keyPressEvent(QKeyEvent *event)
{
    // A back request never closes the page by itself: it cancels, or is ignored.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        event->accept();
        if (_flow && !_flow->isCancelling() && !_flow->paymentApproved() && !_flow->saleNotKept())
            _flow->cancelarManual();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PagoCloudPage::_leave()
{
    if (_leaving)
        return;
    _leaving = true;
    if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
        nav->pop();
}
