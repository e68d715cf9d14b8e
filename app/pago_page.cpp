#include "pago_page.h"

#include "cart.h"
#include "platform/navigator.h"
#include "platform/price_format.h"
#include "platform/secure_storage.h"
#include "services/kiosk_localization.h"
#include "services/pos_0210_parser.h"
#include "services/pos_service.h"
#include "services/sale_reply_collector.h"
#include "services/terminal_frame.h"
#include "utils/precise_pause.h"
#include "widgets/payment_views.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <exception>
#include <utility>

namespace {

CardPaymentFlow::Deps &defaults()
{
    static CardPaymentFlow::Deps d;
    return d;
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// ---- the flow -------------------------------------------------------------------

void CardPaymentFlow::setDefaultDeps(Deps deps)
{
    defaults() = std::move(deps);
}
CardPaymentFlow::Deps CardPaymentFlow::defaultDeps()
{
    return defaults();
}

CardPaymentFlow::CardPaymentFlow(
    std::shared_ptr<Cart> cart, int baudRate, std::optional<QString> gateway, Deps deps, QObject *parent)
    : PaymentFlow(std::move(cart), parent),
      _deps(std::move(deps)),
      _baudRate(baudRate > 0 ? baudRate : kDefaultBaudRate),
      _gateway(std::move(gateway))
{
    setSyncService(_deps.sync);
    setSuccessViewDuration(_deps.durations.successView);
    PosService &pos = _pos();
    _collector = new SaleReplyCollector(
        [&pos](const QByteArray &bytes) { return pos.write(bytes); }, _deps.durations.debounce, this);
    connect(_collector, &SaleReplyCollector::replyRead, this, &CardPaymentFlow::_onReplyRead);
    connect(_collector, &SaleReplyCollector::taken, this, &CardPaymentFlow::_onTaken);
    _limitTimer = new QTimer(this);
    _limitTimer->setSingleShot(true);
    _limitTimer->setTimerType(Qt::PreciseTimer);
    connect(_limitTimer, &QTimer::timeout, this, [this] {
        if (_replyResolved)
            return;
        // From here a reply is a late one: _onTaken completes the sale itself.
        _timedOut = true;
        _resolveReply(std::nullopt);
    });
    _lateTimer = new QTimer(this);
    _lateTimer->setSingleShot(true);
    connect(_lateTimer, &QTimer::timeout, this, [this] {
        if (isListeningLate())
            _endListening(QStringLiteral("el terminal no respondió"));
    });
    // Every chunk goes to the collector, which ignores what comes outside a
    // sale request.
    connect(&pos, &PosService::onMessage, _collector, &SaleReplyCollector::feed);
    connect(&pos, &PosService::connectionChanged, this, [this](bool connected) {
        qDebug().noquote() << "[TBK POS] Estado de conexión USB serial cambiado: " + boolText(connected);
        _posConnected = connected;
    });
    connect(&PaymentFlowService::instance(), &PaymentFlowService::terminalClaimed, this,
        &CardPaymentFlow::_onTerminalClaimed);
}

CardPaymentFlow::~CardPaymentFlow() = default;

PosService &CardPaymentFlow::_pos() const
{
    return _deps.pos ? *_deps.pos : PosService::instance();
}

bool CardPaymentFlow::_linkUsable() const
{
    const PosService &pos = _pos();
    const auto device = pos.currentDevice();
    return pos.isConnected() && (!device || !PosService::isNonPosDevice(*device));
}

QCoro::Task<bool> CardPaymentFlow::_connectToPosDevice()
{
    if (_linkUsable()) {
        _posConnected = true;
        co_return true;
    }
    QPointer<CardPaymentFlow> self(this);
    // A request while the link is already connecting is answered at once
    // with its current state.
    const bool ok = co_await _pos().connect(_baudRate);
    if (self)
        _posConnected = ok;
    co_return ok;
}

QCoro::Task<> CardPaymentFlow::run()
{
    QPointer<CardPaymentFlow> self(this);
    if (!_takeOrder()) {
        _markFinished();
        co_return;
    }
    if (_gateway && !_gateway->isEmpty())
        _pos().setActiveGateway(*_gateway);
    _posConnected = _pos().isConnected();
    _connectToPosDevice(); // the connection at opening, not waited for

    const bool go = co_await _firstRegistration(VentaRoute::CardFirst);
    if (!self)
        co_return;
    if (!go) {
        _markFinished();
        co_return;
    }
    co_await _processPayment();
}

QCoro::Task<> CardPaymentFlow::_processPayment()
{
    QPointer<CardPaymentFlow> self(this);
    if (!screenShown()) {
        // Nobody is in front of the terminal any more: no charge starts.
        qDebug() << "[PagoPage] La pantalla de pago se cerró antes del cobro; no se cobra.";
        _markFinished();
        co_return;
    }
    qDebug() << "Starting payment process...";

    std::optional<QString> failure;
    do {
        if (!(_posConnected && _linkUsable())) {
            qDebug() << "[TBK POS] POS no conectado o en dispositivo no válido. Verificando conexión...";
            const bool ok = co_await _connectToPosDevice();
            if (!self)
                co_return;
            if (!ok) {
                failure = kConnectMessage;
                break;
            }
        }
        _holdTerminal();

        const Cart &cart = _order->cart;
        const double t = cart.totalAmount() + cart.propina;
        const long long amount = t > 0 ? static_cast<long long>(t) : static_cast<long long>(cart.totalAmount());

        const SaleReply reply = co_await _sendSaleCommand(amount);
        if (!self)
            co_return;
        if (!reply.text) {
            failure = reply.error;
            break;
        }
        qDebug().noquote() << "Payment response received: " + *reply.text;
        const QString message
            = TerminalResponseCode::message(TerminalResponseCode::of(*reply.text), _pos().isBancoEstado());
        qDebug().noquote() << "Payment status: " + message;
        if (!Pos0210Parser::parse(*reply.text).approved) {
            failure = QStringLiteral("Pago no aprobado: ") + message;
            break;
        }
        // Approved: from here on nothing leads to the error view.
        _approved = true;
        co_await _printSampleText(*reply.text);
        if (!self)
            co_return;
        _releaseTerminal();
        co_await _completeSale();
        if (!self)
            co_return;
    } while (false);

    // Past the limit the terminal may still be running the sale: it stays
    // marked busy while a late reply may come.
    const bool listen = _timedOut && _collector->pending() && _ownsReplies;
    if (!listen)
        _releaseTerminal();
    if (failure) {
        qDebug().noquote() << "Error during payment process: " + *failure;
        _showError(*failure);
    }
    if (listen) {
        _startListening();
        co_return;
    }
    if (_timedOut && !_approved)
        _leaveSaleToStaff(QStringLiteral("otra venta tomó el terminal"));
    else if (!_approved)
        _clearSaleRecord(); // refused, or never sent
    _markFinished();
}

QCoro::Task<CardPaymentFlow::SaleReply> CardPaymentFlow::_sendSaleCommand(long long amount)
{
    const std::optional<QString> message = TerminalMessages::saleRequest(amount);
    if (!message)
        co_return SaleReply {std::nullopt, kAmountMessage};
    if (!screenShown())
        co_return SaleReply {std::nullopt, QStringLiteral("La pantalla de pago se cerró antes del cobro.")};
    const QByteArray frame = TerminalFrame::build(*message);
    qDebug().noquote()
        << QStringLiteral("[POS] Enviando comando de venta al POS: %1 (Bytes: %2)").arg(*message).arg(frame.size());

    // This request owns the terminal's replies from now on: an earlier
    // flow's late reply is no longer taken.
    PaymentFlowService::instance().claimTerminal(this);
    // Stored before the request leaves: a process that ends from here on
    // leaves the sale's order and amount for staff.
    _recordSale(amount);
    _collector->begin();
    _ownsReplies = true;
    _replyText.reset();
    _replyResolved = false;
    _timedOut = false;
    _replyWait = std::make_unique<CompletionWaiter>();

    if (!_pos().write(frame)) {
        _replyResolved = true;
        _ownsReplies = false;
        _collector->abandon();
        co_return SaleReply {std::nullopt, kWriteMessage};
    }
    if (_pos().isBancoEstado())
        QTimer::singleShot(_deps.durations.silentAckWait, this, [this, frame] { _recoverSilentTerminal(frame); });
    _limitTimer->start(_deps.durations.responseLimit);
    _awaitingReply = true;
    co_await *_replyWait;
    _awaitingReply = false;
    if (!_replyText)
        co_return SaleReply {std::nullopt, kLimitMessage};
    co_return SaleReply {_replyText, {}};
}

void CardPaymentFlow::_resolveReply(std::optional<QString> text)
{
    _limitTimer->stop();
    // The wait ends once; until it has looked, a reply may still replace
    // the limit's outcome.
    _replyText = std::move(text);
    if (_replyResolved)
        return;
    _replyResolved = true;
    if (_replyWait)
        _replyWait->finishLater(this);
}

void CardPaymentFlow::_onReplyRead(const QString &text)
{
    // This flow's own collector read its request's reply (in time or late).
    // An approval's paid sale is queued before anything else: the ACK, the
    // views, the receipt all come after it.
    if (!_ownsReplies || !_order || !Pos0210Parser::parse(text).approved)
        return;
    _approved = true;
    _owePrints(QStringLiteral("card"), _cardReceipt(text));
    _beginFinalRegistration(VentaRoute::CardFinal);
}

PaymentReceipt CardPaymentFlow::_cardReceipt(const QString &response) const
{
    const Pos0210Result card = Pos0210Parser::parse(response);
    return _receiptJob(_pos().isBancoEstado() ? MedioPagoLabel::BancoEstado : MedioPagoLabel::Transbank,
        ComprobantePago {.authCode = card.authCode,
            .last4Digits = card.last4Digits,
            .numeroOperacion = card.numeroOperacion,
            .tipoTarjeta = card.tipoTarjeta,
            .voucherResponse = response,
            .voucherText = card.voucherText});
}

void CardPaymentFlow::_onTaken(const QString &text)
{
    if (!_ownsReplies)
        return;
    if (_awaitingReply) {
        // In time, or completed by the quiet time in the same turn as the
        // limit, before the request's wait looked: the request's answer.
        if (_timedOut)
            qDebug() << "[PagoPage] Respuesta completa en el mismo instante del tiempo límite; se toma como la del cobro";
        _timedOut = false;
        _resolveReply(text);
        return;
    }
    if (isListeningLate())
        _takeLateReply(text);
}

void CardPaymentFlow::_holdTerminal()
{
    _holdingTerminal = true;
    _pos().holdSale(this);
}

void CardPaymentFlow::_releaseTerminal()
{
    if (!std::exchange(_holdingTerminal, false))
        return;
    _pos().releaseSale(this);
}

void CardPaymentFlow::_finalQueued()
{
    // A kill from here on leaves the paid sale to the queue; the record
    // would only tell staff of a sale that is not open.
    _clearSaleRecord();
}

void CardPaymentFlow::_startListening()
{
    _listening = true;
    qDebug().noquote() << QStringLiteral("[PagoPage] Se sigue esperando la respuesta del terminal (%1 s); los demás pagos "
                                         "de este pedido esperan")
                              .arg(_deps.durations.lateReplyWindow.count() / 1000);
    _lateTimer->start(_deps.durations.lateReplyWindow);
    emit holdChanged();
}

void CardPaymentFlow::_endListening(const QString &why)
{
    _listening = false;
    _ownsReplies = false;
    _lateTimer->stop();
    _collector->abandon();
    _releaseTerminal();
    _leaveSaleToStaff(why);
    _markFinished();
}

void CardPaymentFlow::_recordSale(long long amount)
{
    _amount = amount;
    Json record = Json::object();
    record["venta_id"] = _ventaId ? Json(_ventaId->toStdString()) : Json(nullptr);
    record["monto"] = amount;
    record["inicio"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    const QString text = JsonUtil::dump(record);
    if (Storage::write(kSaleRecordKey, text))
        _saleRecord = text;
    else
        qCritical().noquote() << QStringLiteral("[PagoPage] No se pudo guardar la venta con tarjeta en curso (pedido %1, "
                                                "monto $%2); se cobra igual")
                                     .arg(_ventaId.value_or(QStringLiteral("sin id")))
                                     .arg(amount);
}

void CardPaymentFlow::_clearSaleRecord()
{
    if (!_saleRecord)
        return;
    // Only our own record: a later sale may have stored its own since (one
    // that cannot be read is taken for ours, so that no stale record stays).
    const StoreRead r = Storage::readChecked(kSaleRecordKey);
    const bool ours = r.failed() || (r.found() && r.value == *_saleRecord);
    if (ours && !Storage::remove(kSaleRecordKey))
        qDebug() << "[PagoPage] No se pudo borrar el registro de la venta con tarjeta en curso";
    _saleRecord.reset();
}

void CardPaymentFlow::_leaveSaleToStaff(const QString &why)
{
    qCritical().noquote() << QStringLiteral("[PagoPage] Venta con tarjeta sin resultado (%1): pedido %2, monto $%3. "
                                            "Consulte la última venta del terminal en la pantalla de pruebas.")
                                 .arg(why, _ventaId.value_or(QStringLiteral("sin id")))
                                 .arg(_amount);
    _clearSaleRecord();
}

std::optional<QString> CardPaymentFlow::reportUnresolvedSale(OfflineSyncService *sync)
{
    const StoreRead r = Storage::readChecked(kSaleRecordKey);
    if (r.failed()) {
        qCritical() << "[PagoPage] No se pudo leer el registro de la venta con tarjeta en curso";
        return std::nullopt;
    }
    if (!r.found())
        return std::nullopt;
    const std::optional<Json> record = JsonUtil::parse(r.value);
    const Json &rec = record && record->is_object() ? *record : Json::object();
    const Json &idValue = JsonUtil::member(rec, "venta_id");
    const QString id = idValue.is_null() ? QString() : JsonUtil::textForm(idValue);
    // Its paid registration waits in the queue: the approval was kept.
    if (!id.isEmpty()) {
        for (const Json &e : (sync ? *sync : OfflineSyncService::instance()).getPendingQueue()) {
            const Json &eid = JsonUtil::member(e, "id");
            if (!eid.is_null() && JsonUtil::textForm(eid) == id
                && JsonUtil::readInt(JsonUtil::member(e, "estado")) == std::optional<long long>(VentaEstado::Pagada)) {
                Storage::remove(kSaleRecordKey);
                return std::nullopt;
            }
        }
    }
    const Json &monto = JsonUtil::member(rec, "monto");
    const QString text = QStringLiteral("[PagoPage] Venta con tarjeta sin resultado al cerrarse el kiosco: pedido %1, "
                                        "monto $%2, iniciada %3. Consulte la última venta del terminal en la pantalla "
                                        "de pruebas.")
                             .arg(id.isEmpty() ? QStringLiteral("sin id") : id,
                                 monto.is_null() ? QStringLiteral("?") : JsonUtil::textForm(monto),
                                 JsonUtil::textForm(JsonUtil::member(rec, "inicio")));
    qCritical().noquote() << text;
    if (!Storage::remove(kSaleRecordKey))
        qDebug() << "[PagoPage] No se pudo borrar el registro de la venta con tarjeta en curso";
    return text;
}

QCoro::Task<> CardPaymentFlow::_takeLateReply(QString response)
{
    _lateInProgress = true;
    _listening = false;
    _ownsReplies = false;
    _lateTimer->stop();
    _releaseTerminal(); // the terminal is done with the sale
    QPointer<CardPaymentFlow> self(this);
    qDebug().noquote() << "[PagoPage] Respuesta del terminal después del tiempo límite: " + response;
    const QString message = TerminalResponseCode::message(TerminalResponseCode::of(response), _pos().isBancoEstado());
    if (!Pos0210Parser::parse(response).approved) {
        qDebug().noquote() << "[PagoPage] Respuesta tardía no aprobada: " + message;
        _clearSaleRecord();
        _markFinished();
        co_return;
    }
    // The customer was charged: the sale completes as an approval in time does.
    qDebug() << "[PagoPage] Aprobación tardía: se registra e imprime la venta";
    _approved = true;
    co_await _printSampleText(response);
    if (!self)
        co_return;
    co_await _completeSale();
    if (!self)
        co_return;
    _markFinished();
}

void CardPaymentFlow::_onTerminalClaimed(QObject *owner)
{
    if (owner == this)
        return;
    _ownsReplies = false;
    _collector->abandon();
    if (isListeningLate())
        _endListening(QStringLiteral("otra venta tomó el terminal"));
}

QCoro::Task<> CardPaymentFlow::_recoverSilentTerminal(QByteArray frame)
{
    // Once, and only while this request still waits with no sign of life.
    if (_replyResolved || _collector->ackReceived() || !_collector->pending() || _collector->hasResponseHeader())
        co_return;
    qDebug() << "[BancoEstado UN20] No se recibió ACK inicial tras 0200. Ejecutando desbloqueo ACK + Pooling 0100 y "
                "reenviando 0200...";
    QPointer<CardPaymentFlow> self(this);
    if (!_pos().write(QByteArray(1, TerminalBytes::ACK)))
        qDebug() << "[BancoEstado UN20] Error en reintento de comando 0200: no se pudo escribir el ACK";
    co_await precisePause(_deps.durations.unblockPollDelay);
    if (!self)
        co_return;
    if (!_pos().sendCommand(TerminalMessages::PollingRequest))
        qDebug() << "[BancoEstado UN20] Error en reintento de comando 0200: no se pudo enviar 0100";
    co_await precisePause(_deps.durations.unblockResendDelay);
    if (!self)
        co_return;
    if (!_collector->ackReceived() && _collector->pending() && !_replyResolved && !_pos().write(frame))
        qDebug() << "[BancoEstado UN20] Error en reintento de comando 0200: no se pudo reenviar la venta";
}

QCoro::Task<> CardPaymentFlow::_printSampleText(QString response)
{
    if (_isPrinting)
        co_return;
    _isPrinting = true;
    QPointer<CardPaymentFlow> self(this);
    const PaymentReceipt job = _cardReceipt(response);
    _owePrints(QStringLiteral("card"), job);
    co_await _finalRegistration(VentaRoute::CardFinal);
    if (!self)
        co_return;
    // The paid sale is registered or queued: the sale is no longer open.
    // When neither holds it, its record stays for the next start's log.
    if (!_ventaResult || _ventaResult->outcome != SyncVentaOutcome::QueueWriteFailed)
        _clearSaleRecord();
    co_await _printOwed(job, _deps.print);
    if (!self)
        co_return;
    _isPrinting = false;
}

// ---- the screen -----------------------------------------------------------------

PagoPage::PagoPage(std::shared_ptr<Cart> cart, int baudRate, std::optional<QString> gateway, QWidget *parent)
    : QWidget(parent), _cart(std::move(cart))
{
    setObjectName(QStringLiteral("PagoPage"));
    setFocusPolicy(Qt::StrongFocus);

    if (!_cart)
        _cart = std::make_shared<Cart>();
    _views = new QStackedLayout(this);
    _processing = PaymentViews::processing(PriceFormat::format(double(_cart->wholeTotalWithPropina())), this);
    _success = PaymentViews::success(this);
    const PaymentViews::ErrorView error = PaymentViews::error(this);
    _error = error.view;
    _errorMessage = error.message;
    _views->addWidget(_processing);
    _views->addWidget(_success);
    _views->addWidget(_error);
    connect(error.back, &QPushButton::clicked, this, &PagoPage::_volverAlCarrito);
    connect(error.cancel, &QPushButton::clicked, this, &PagoPage::_anularCompra);
    const PaymentViews::WaitNotice wait
        = PaymentViews::addWaitNotice(_processing, QStringLiteral("Elegir otro medio de pago"));
    _waitNotice = wait.text;
    _waitBack = wait.back;
    if (_waitBack)
        connect(_waitBack, &QPushButton::clicked, this, &PagoPage::_chooseAnotherRoute);

    auto *flow = new CardPaymentFlow(_cart, baudRate, std::move(gateway), CardPaymentFlow::defaultDeps(), this);
    _flow = flow;
    // No idle return may close a charge under way; a settled error view takes it.
    PaymentViews::guardIdle(this, flow);
    flow->attachScreen(this);
    connect(flow, &PaymentFlow::changed, this, &PagoPage::_render);
    _render();
    // The payment starts once the screen is up; the service owns it from then on.
    QTimer::singleShot(0, this, [this] {
        if (_flow && !_flow->hasStarted() && _flow->parent() == this)
            PaymentFlowService::instance().start(_flow);
    });
}

PagoPage::~PagoPage()
{
    // A flow never handed over dies with the screen; one that runs belongs to the service.
}

void PagoPage::_render()
{
    if (!_flow)
        return;
    _categorias = _flow->categorias();
    switch (_flow->view()) {
    case PaymentFlow::View::Error:
        _errorMessage->setText(
            _flow->errorMessage().value_or(KioskLocalization::instance().tr(QStringLiteral("pago_no_completado"))));
        _views->setCurrentWidget(_error);
        break;
    case PaymentFlow::View::Success:
        _views->setCurrentWidget(_success);
        break;
    case PaymentFlow::View::Processing:
        if (_waitNotice && _waitBack) {
            const std::optional<QString> &why = _flow->waitNotice();
            _waitNotice->setText(why.value_or(QString()));
            _waitNotice->setVisible(why.has_value());
            _waitBack->setVisible(why.has_value() && !_flow->hasStarted());
        }
        _views->setCurrentWidget(_processing);
        break;
    }
}

void PagoPage::keyPressEvent(QKeyEvent *event)
{
    // The system back action is refused in every view.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PagoPage::_volverAlCarrito()
{
    if (_leaving)
        return;
    _leaving = true;
    PaymentKit::volverAlCarrito();
}

void PagoPage::_chooseAnotherRoute()
{
    // Only while the payment has not begun: from then on the terminal may
    // take the card, and the screen shows the charge to its end.
    if (_leaving || !_flow || _flow->hasStarted())
        return;
    _leaving = true;
    Navigator *nav = Navigator::instance();
    if (nav && nav->isTop(this))
        nav->pop();
}

void PagoPage::_anularCompra()
{
    if (_leaving)
        return;
    _leaving = true;
    PaymentKit::anularCompra(this, _categorias);
}
