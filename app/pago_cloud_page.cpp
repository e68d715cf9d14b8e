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
#include <QDateTime>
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

} // namespace

// ---- the flow -------------------------------------------------------------------

void CloudPaymentFlow::setDefaultDeps(Deps deps)
{
    defaults() = std::move(deps);
    // The kept charges are settled with the same services and limits.
    const Deps &d = defaults();
    OpenPayments::instance().setCloudDeps(d.sync, d.print, d.durations.settleReads, d.durations.settleRead);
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
    // What this flow kept stays kept; others may settle it now. A late start
    // it still waited for is followed by the records' keeper.
    if (_lateStart && !_intentId.isEmpty())
        OpenPayments::instance().watchLateStart(_intentId, _lateStart);
    OpenPayments::instance().releaseAll(this);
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
    return OpenPayments::cloudGatewayLabel(gateway, gatewayName);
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
    if (charge == Charge::Over)
        _forgetStart();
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

void CloudPaymentFlow::_forgetStart()
{
    if (_traceId)
        OpenPayments::instance().forget(*_traceId);
    if (!_intentId.isEmpty())
        OpenPayments::instance().forget(_intentId);
    _intentId.clear();
}

bool CloudPaymentFlow::_keepIntent(long long amount)
{
    OpenPayments::CloudCharge r;
    _intentId = QStringLiteral("inicio-%1-%2-%3")
                    .arg(_ventaId.value_or(QStringLiteral("sin-id")))
                    .arg(QDateTime::currentMSecsSinceEpoch())
                    .arg(_attempt);
    _describeCharge(r);
    r.amount = amount;
    return OpenPayments::instance().keepIntent(r);
}

void CloudPaymentFlow::_describeCharge(OpenPayments::CloudCharge &r) const
{
    r.intentId = _intentId;
    r.ventaId = _ventaId;
    r.gateway = _gateway;
    r.gatewayName = _gatewayName;
    r.order = OpenPayments::orderToJson(*_order);
    r.epoch = orderIsCurrent() ? PaymentFlowService::instance().orderEpoch() : 0;
}

void CloudPaymentFlow::_holdStart(const QString &why)
{
    if (_intentId.isEmpty())
        return;
    OpenPayments::instance().holdStart(_intentId, why);
    _charge = Charge::Unknown;
}

void CloudPaymentFlow::_keepCharge(bool approved)
{
    if (!_traceId || !_order)
        return;
    OpenPayments::CloudCharge r;
    _describeCharge(r);
    r.traceId = *_traceId;
    r.amount = _order->total();
    r.state = approved ? QStringLiteral("aprobado") : QStringLiteral("esperando la tarjeta");
    r.approved = approved;
    OpenPayments &keeper = OpenPayments::instance();
    keeper.claim(r.traceId, this);
    if (!keeper.keep(r))
        qDebug().noquote() << "[PagoCloudPage] No se pudo guardar el cobro abierto " + r.traceId;
}

QCoro::Task<bool> CloudPaymentFlow::_settleEarlierCharges()
{
    QPointer<CloudPaymentFlow> self(this);
    OpenPayments &keeper = OpenPayments::instance();
    const bool current = orderIsCurrent();
    const quint64 epoch = PaymentFlowService::instance().orderEpoch();
    // Charges of other orders (or of an earlier run) are settled on their
    // own; this order does not wait for them.
    const QList<OpenPayments::CloudCharge> kept = keeper.records();
    bool others = false;
    for (const OpenPayments::CloudCharge &r : kept)
        others = others || !current || r.epoch != epoch || r.epoch == 0;
    if (others)
        keeper.settleStored(false, current ? std::optional<quint64>(epoch) : std::nullopt);
    if (!current)
        co_return true;

    bool unknown = false;
    bool held = false;
    for (const OpenPayments::CloudCharge &r : kept) {
        if (r.epoch != epoch || r.epoch == 0)
            continue;
        if (!r.hasTrace()) {
            held = true; // nothing to ask about: staff settle it
            continue;
        }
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
            if (auto o = OpenPayments::orderFromJson(r.order))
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
    if (held) {
        _fail(kHeldTitle, OpenPayments::kStartHeldMessage, Charge::Unknown);
        _finishIfIdle();
        co_return false;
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
    _intentId.clear();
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

    // In the store before the request leaves: a kill during the exchange
    // still leaves a record of a charge the service may have made.
    if (!_keepIntent(_order->total())) {
        qCritical() << "[PagoCloudPage] No se pudo guardar el inicio del cobro; no se inicia";
        _starting = false;
        _fail(kStartFailedTitle, kStartFailedMessage, Charge::Over);
        co_return;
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
    if (r.unknown) {
        // Sent, then cut off: the service may have made a charge whose trace
        // id the kiosk never got. It cannot be read or cancelled, so this
        // order is charged again by no route until staff settle it.
        qCritical().noquote() << "[PagoCloudPage] Inicio del cobro sin respuesta tras enviarse; pedido retenido: "
                + _ventaId.value_or(QStringLiteral("sin id"));
        _holdStart(QStringLiteral("conexión cortada tras enviar el inicio"));
        if (_cancelRequested || !screenShown()) {
            _leaveOrFinish();
            co_return;
        }
        _fail(kHeldTitle, OpenPayments::kStartHeldMessage, Charge::Unknown);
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
        _forgetStart();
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
    const OpenPayments::ChargeOutcome o
        = co_await OpenPayments::settleCharge(traceId, _deps.durations.settleReads, _deps.durations.settleRead);
    const Charge charge = o.kind == OpenPayments::ChargeOutcome::Kind::Approved ? Charge::Approved
        : o.kind == OpenPayments::ChargeOutcome::Kind::Over                     ? Charge::Over
                                                                                : Charge::Unknown;
    // Known over: nothing of it is left to keep (the flow may be gone by now).
    if (charge == Charge::Over)
        OpenPayments::instance().forget(traceId);
    co_return Settled {charge, o.status};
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
    _lateStart = late;
    _charge = Charge::Settling;
    _statusDetail = kCheckingDetail;
    _changed();
    if (!late->isDone())
        co_await qCoro(late.get(), &LateChargeStart::done);
    if (!self)
        co_return;
    _lateStart.reset();
    _starting = false;
    if (!late->traceId()) {
        // No answer within the window: the charge may exist all the same.
        // The order is held, and an answer that still comes is cancelled and
        // read by the records' keeper.
        OpenPayments::instance().watchLateStart(_intentId, late);
        _charge = Charge::Unknown;
        if (_cancelRequested || !screenShown()) {
            _leaveOrFinish();
            co_return;
        }
        _fail(kHeldTitle, OpenPayments::kStartHeldMessage, Charge::Unknown);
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
    // An unknown charge stays kept (OpenPayments): the next payment of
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
        OpenPayments::instance().forget(*_traceId);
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
        OpenPayments::instance().forget(*_traceId);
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
        _retry->setVisible(!f.saleNotKept() && !f.startHeld());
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
