#include "pago_cash_machine.h"

#include "cart.h"
#include "inactivity_timer_provider.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/usb_layer.h"
#include "services/kiosk_localization.h"
#include "services/open_payments.h"
#include "services/payment_service.h"
#include "widgets/payment_views.h"

#include <QApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDebug>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <cmath>
#include <exception>

namespace {

CashMachineFlow::Deps &cashMachineDefaults()
{
    static CashMachineFlow::Deps d;
    return d;
}

QString cashRaised(const QString &message)
{
    return QStringLiteral("Exception: ") + message;
}

// The order as the open sale keeps it: enough to print its receipt and
// kitchen tickets at a later start.
Json orderJson(const Cart &cart)
{
    const auto text = [](const std::optional<QString> &s) { return s ? Json(s->toStdString()) : Json(nullptr); };
    Json o = Json::object();
    o["items"] = cart.items.toJson();
    o["tipo_dte"] = cart.tipoDte;
    o["propina"] = cart.propina;
    o["rut"] = text(cart.rut);
    o["razon_social"] = text(cart.razonSocial);
    o["giro"] = text(cart.giro);
    return o;
}

void staffLog(const QString &text)
{
    qCritical().noquote() << "[PagoCashMachine] PERSONAL: " + text;
}

} // namespace

// ---- shared by the cash screens ---------------------------------------------------

// ---- the flow ------------------------------------------------------------------------

void CashMachineFlow::setDefaultDeps(Deps deps)
{
    cashMachineDefaults() = std::move(deps);
    // An open sale is settled with the same services and limits.
    const Deps &d = cashMachineDefaults();
    OpenPayments::instance().setCashDeps(d.sync, d.print, d.timing, d.clock);
}
CashMachineFlow::Deps CashMachineFlow::defaultDeps()
{
    return cashMachineDefaults();
}

CashMachineFlow::CashMachineFlow(std::shared_ptr<Cart> cart, Deps deps, QObject *parent)
    : PaymentFlow(std::move(cart), parent), _deps(std::move(deps))
{
    setSyncService(_deps.sync);
    setSuccessViewDuration(_deps.successView);
    _mw = new CashMachineMiddleware(CashMachineSettings::load(), this);
    _mw->setTiming(_deps.timing);
    if (_deps.clock)
        _mw->setClock(_deps.clock);
    _mw->setStopCheck([this] { return _stopping(); });
    _mw->setBeforeSale([this](const QString &operationId) { return _recordSale(operationId); });
    connect(_mw, &CashMachineMiddleware::progress, this, [this](long long inserted, long long remaining) {
        if (_stopping())
            return;
        _totalDeposited = inserted;
        _statusSubtitle = progressSubtitle(inserted, remaining);
        emit changed();
    });
    connect(_mw, &CashMachineMiddleware::saleFinished, this, [this] {
        _saleFinished = true;
        emit changed();
    });
}

CashMachineFlow::~CashMachineFlow() = default;

QString CashMachineFlow::voucherText(long long deposited, long long dispensed, long long notDispensed)
{
    return OpenPayments::cashVoucherText(deposited, dispensed, notDispensed);
}

int CashMachineFlow::percent(long long deposited, long long due)
{
    if (due <= 0)
        return 0;
    // Whole numbers only, halves upwards: 57 of 200 is 28.5, shown as 29.
    const long long in = std::clamp(deposited, 0LL, due);
    return int((in * 200 + due) / (2 * due));
}

QString CashMachineFlow::progressSubtitle(long long inserted, long long remaining)
{
    return QStringLiteral("Ingresado: $") + QString::number(inserted) + QStringLiteral("  |  Falta: $")
        + QString::number(remaining);
}

QString CashMachineFlow::refundNotConfirmed(std::optional<long long> inserted)
{
    return OpenPayments::refundNotConfirmed(inserted);
}

QString CashMachineFlow::finishedShowing(long long shown)
{
    return QStringLiteral("La máquina terminó la venta mostrando $%1 ingresados. Solicite ayuda en caja.").arg(shown);
}

QString CashMachineFlow::earlierSaleOpen(const QString &operationId, std::optional<long long> inserted)
{
    return OpenPayments::cashSaleOpen(operationId, inserted);
}

void CashMachineFlow::_failStaff(const QString &text)
{
    _needsStaff = true;
    _fail(text);
}

bool CashMachineFlow::_recordSale(const QString &operationId)
{
    OpenCashSale open;
    open.operationId = operationId;
    open.amount = _order->total();
    open.ventaId = _ventaId;
    open.paid = _order->payload(VentaRoute::CashMachineFinal, _ventaId);
    open.order = orderJson(_order->cart);
    if (OpenPayments::instance().keepCashSale(open, orderIsCurrent() ? PaymentFlowService::instance().orderEpoch() : 0))
        return true;
    qCritical().noquote() << "[PagoCashMachine] No se pudo guardar la venta abierta " + operationId
                                 + "; no se envía a la máquina";
    return false;
}

void CashMachineFlow::_setStatus(const QString &title, const QString &subtitle)
{
    _statusTitle = title;
    _statusSubtitle = subtitle;
    emit changed();
}

void CashMachineFlow::_fail(const QString &text)
{
    // The whole text, "Exception: " included, is what the error card shows.
    _errorMessage = text;
    _setView(View::Error);
}

void CashMachineFlow::_runEnded()
{
    _runDone = true;
    _maybeFinish();
}

void CashMachineFlow::_maybeFinish()
{
    // The client goes with the flow: nothing may still be using it then.
    if (_runDone && !_cancelRunning) {
        _mw->close();
        _markFinished();
    }
}

QCoro::Task<> CashMachineFlow::run()
{
    QPointer<CashMachineFlow> self(this);
    // 1. The settings.
    if (!_mw->settings().complete()) {
        qDebug().noquote() << "Error en flujo de Máquina de Efectivo: " + cashRaised(kIncompleteMessage);
        _fail(cashRaised(kIncompleteMessage));
        _runEnded();
        co_return;
    }
    // The order as it stands now: what is charged, registered and printed.
    if (!_takeOrder()) {
        _runEnded();
        co_return;
    }
    if (_stopping()) {
        _runEnded();
        co_return;
    }

    // An earlier sale that may still hold money is settled first; while it
    // cannot be, no new sale is registered or sent to the machine.
    bool journalUnreadable = false;
    if (CashSaleJournal::read(&journalUnreadable) || journalUnreadable) {
        const bool settled = co_await settleOpenSale(_deps);
        if (!self)
            co_return;
        if (!settled) {
            bool unreadable = false;
            const std::optional<OpenCashSale> open = CashSaleJournal::read(&unreadable);
            const QString text = earlierSaleOpen(open ? open->operationId : QStringLiteral("?"),
                open ? open->lastDeposited : std::nullopt);
            staffLog(text);
            if (!_stopping())
                _failStaff(text);
            _runEnded();
            co_return;
        }
        if (_stopping()) {
            _runEnded();
            co_return;
        }
    }

    // 2. Registration before charging.
    const SyncVentaResult first
        = co_await _sync().sendVenta(false, _order->payload(VentaRoute::CashMachineFirst, _ventaId));
    if (!self)
        co_return;
    if (first.success && first.ventaId) {
        _ventaId = QString::number(*first.ventaId);
        if (orderIsCurrent() && !OfflineSyncService::storeActiveVentaId(*first.ventaId))
            qDebug().noquote() << "[PagoCashMachine] No se pudo guardar venta_id " + *_ventaId;
    } else if (_ventaId) {
        qDebug().noquote() << "Reintentando con venta_id existente en backend: " + *_ventaId;
    } else {
        const QString text = cashRaised(QStringLiteral("No se pudo registrar la venta inicial en el backend (")
            + first.message.value_or(QString()) + u')');
        qDebug().noquote() << "Error en flujo de Máquina de Efectivo: " + text;
        if (!_stopping())
            _fail(text);
        _runEnded();
        co_return;
    }
    if (_stopping()) {
        _runEnded();
        co_return;
    }

    // 3. Login.
    _setStatus(kTitleLogin, kSubtitleLogin);
    const CashMachineMiddleware::LoginResult login = co_await _mw->login();
    if (!self)
        co_return;
    if (!login.token) {
        qDebug().noquote() << "Error en flujo de Máquina de Efectivo: " + login.failure.text();
        if (!_stopping())
            _fail(login.failure.text());
        _runEnded();
        co_return;
    }
    if (_stopping()) {
        _runEnded();
        co_return;
    }

    // 4, 5. The sale and the money going in.
    const long long amount = _order->total();
    _totalDeposited = 0;
    _amountDue = amount;
    _setStatus(kTitleInsert, progressSubtitle(0, amount));
    const CashMachineMiddleware::SaleResult sale = co_await _mw->sale(amount);
    if (!self)
        co_return;
    if (!sale.status) {
        co_await _saleFailed(sale.failure);
        if (self)
            _runEnded();
        co_return;
    }
    if (_cancelledOperation) {
        // The machine reported the sale paid while a refund was being asked
        // for it: paid only when the middleware says the refund did not happen.
        const CashMachineMiddleware::CancelResult r = co_await _cancelOnce();
        if (!self)
            co_return;
        const long long in = MiddlewareSaleStatus::totals(*sale.status).deposited;
        const QString op = _mw->operationId().value_or(QString());
        if (r.accepted) {
            staffLog(QStringLiteral("venta %1 terminada \"OK\" ($%2) mientras se anulaba; la máquina confirmó la "
                                    "devolución, no se registra como pagada")
                         .arg(op)
                         .arg(in));
            _leaveCancelled();
            _runEnded();
            co_return;
        }
        if (!r.refused) {
            staffLog(QStringLiteral("venta %1 terminada \"OK\" ($%2) mientras se anulaba; devolución no confirmada (%3)")
                         .arg(op)
                         .arg(in)
                         .arg(r.detail));
            if (screenShown())
                _failStaff(QStringLiteral("CancelSale: ") + r.detail + u'\n' + refundNotConfirmed(in));
            _runEnded();
            co_return;
        }
        staffLog(QStringLiteral("venta %1 terminada \"OK\" ($%2): la máquina no hizo la devolución (%3); se registra "
                                "como pagada")
                     .arg(op)
                     .arg(in)
                     .arg(r.detail));
        _isCancelling = false;
        _needsStaff = false;
    }
    // The machine took the money: from here on the sale completes whatever
    // happens to the screen or to a cancel pressed a moment too late.
    co_await _paid(*sale.status);
    if (self)
        _runEnded();
}

QCoro::Task<CashMachineMiddleware::CancelResult> CashMachineFlow::_cancelOnce()
{
    const std::optional<QString> op = _mw->operationId();
    if (!op || !_mw->authToken())
        co_return CashMachineMiddleware::CancelResult {};
    QPointer<CashMachineFlow> self(this);
    if (_cancelledOperation == op) {
        // Asked already: its answer, once it is in.
        if (!_cancelResult)
            co_await qCoro(this, &CashMachineFlow::cancelDone);
        if (!self)
            co_return CashMachineMiddleware::CancelResult {};
        co_return _cancelResult.value_or(CashMachineMiddleware::CancelResult {});
    }
    _cancelledOperation = op;
    _cancelResult.reset();
    // The next start must know a refund was asked for, whatever comes of it.
    if (std::optional<OpenCashSale> open = CashSaleJournal::read(); open && open->operationId == *op) {
        open->refundAsked = true;
        open->lastDeposited = _mw->lastDeposited();
        if (!CashSaleJournal::write(*open))
            qWarning().noquote() << "[PagoCashMachine] No se pudo anotar la devolución pedida para " + *op;
    }
    const CashMachineMiddleware::CancelResult r = co_await _mw->cancelSale();
    if (!self)
        co_return r;
    if (std::optional<OpenCashSale> open = CashSaleJournal::read(); open && open->operationId == *op) {
        if (r.accepted) {
            CashSaleJournal::clear(); // refunded: nothing of it is left in the machine
        } else {
            open->lastDeposited = _mw->lastDeposited();
            CashSaleJournal::write(*open);
        }
    }
    _cancelResult = r;
    emit cancelDone();
    co_return r;
}

QCoro::Task<> CashMachineFlow::_saleFailed(CashMachineMiddleware::Failure failure)
{
    QPointer<CashMachineFlow> self(this);
    const QString text = failure.text();
    qDebug().noquote() << "Error en flujo de Máquina de Efectivo: " + text;
    if (_saleFinished && !_cancelledOperation) {
        // The machine ended the sale itself (a result other than "OK"): it is
        // over there and refuses any cancel now. Nothing is asked back; staff
        // are told what it showed inserted.
        if (const auto open = CashSaleJournal::read(); open && open->operationId == _mw->operationId())
            CashSaleJournal::clear();
        const long long shown = _mw->lastDeposited().value_or(0);
        if (shown > 0)
            staffLog(QStringLiteral("venta %1 terminada por la máquina sin éxito mostrando $%2 ingresados")
                         .arg(_mw->operationId().value_or(QString()))
                         .arg(shown));
        if (!screenShown())
            co_return;
        // Nothing is held for it here: the machine settled it its own way.
        _fail(shown > 0 ? text + u'\n' + finishedShowing(shown) : text);
        co_return;
    }
    // Whatever went in goes back: a Sale that went out is cancelled with a
    // refund (the customer's cancel may have sent it already).
    CashMachineMiddleware::CancelResult cancel;
    if (_mw->saleSent())
        cancel = co_await _cancelOnce();
    if (!self)
        co_return;
    // Unless the kiosk knows that no money went in, a refund the machine did
    // not confirm needs staff.
    const bool staff = _mw->saleSent() && !cancel.accepted && _mw->moneyMayBeIn();
    if (staff) {
        staffLog(QStringLiteral("devolución no confirmada (%1) de la venta %2; última lectura: %3")
                     .arg(cancel.sent ? cancel.detail : QStringLiteral("sin CancelSale"),
                         _mw->operationId().value_or(QString()),
                         _mw->lastDeposited() ? QStringLiteral("$%1").arg(*_mw->lastDeposited()) : QStringLiteral("ninguna")));
    } else if (const auto open = CashSaleJournal::read(); open && open->operationId == _mw->operationId()) {
        CashSaleJournal::clear(); // the machine holds nothing of it
    }
    // A screen that is gone shows nothing.
    if (!screenShown())
        co_return;
    if (_isCancelling) {
        // The customer's cancel shows what follows, unless the machine ended
        // the sale meanwhile: then it is shown here, as the cancel would.
        if (!_saleFinished)
            co_return;
        if (staff)
            _failStaff(QStringLiteral("CancelSale: ") + cancel.detail + u'\n' + refundNotConfirmed(_mw->lastDeposited()));
        else
            _leaveCancelled();
        co_return;
    }
    if (staff)
        _failStaff(text + u'\n' + refundNotConfirmed(_mw->lastDeposited()));
    else
        _fail(text);
}

void CashMachineFlow::_leaveCancelled()
{
    // Back to the cash-or-card screen.
    if (Navigator *nav = Navigator::instance(); nav && _screenWidget && nav->isTop(_screenWidget))
        nav->pop();
}

QCoro::Task<> CashMachineFlow::_paid(Json status)
{
    QPointer<CashMachineFlow> self(this);
    _saleFinished = true;
    const auto [deposited, dispensed, notDispensed] = MiddlewareSaleStatus::totals(status);
    // The confirmation is owed with the prints: a kill before it went leaves
    // it to the next start.
    _confirmation = confirmationOf(status, std::nullopt, _ventaId);
    co_await _printSampleText(voucherText(deposited, dispensed, notDispensed));
    if (!self)
        co_return;
    const bool confirmed = co_await PrintsOwed::confirm(_owedKey.value_or(QString()), *_confirmation);
    if (!self)
        co_return;
    if (!confirmed)
        qDebug() << "Error notificando confirmación Prosegur al backend: la confirmación no fue aceptada";

    // Even with the screen gone (a cancel pressed as the machine finished)
    // the customer has paid: while the order is still the current one its
    // cart is emptied and the success screen follows.
    co_await _completeSale();
}

CashConfirmation CashMachineFlow::confirmationOf(const Json &status, const std::optional<QString> &fallbackOperation,
                                                 const std::optional<QString> &ventaId)
{
    return CashConfirmation::fromStatus(status, fallbackOperation, ventaId);
}

void CashMachineFlow::_finalQueued()
{
    // The queue registers the paid sale from now on, also after a kill: the
    // next start must not settle it again with the machine (it would print it
    // a second time, or ask back money a machine that forgot the sale holds).
    if (const auto open = CashSaleJournal::read(); open && open->operationId == _mw->operationId())
        CashSaleJournal::clear();
}

QCoro::Task<> CashMachineFlow::_printSampleText(QString voucher)
{
    if (_isPrinting)
        co_return;
    _isPrinting = true;
    QPointer<CashMachineFlow> self(this);
    // The order was copied when the payment started: a stored list that
    // cannot be read now changes nothing of what is registered and printed.
    const PaymentReceipt job = _receiptJob(MedioPagoLabel::EfectivoMaquina, ComprobantePago {.voucherResponse = voucher});
    _owePrints(QStringLiteral("cash"), job, _confirmation);
    co_await _finalRegistration(VentaRoute::CashMachineFinal);
    if (!self)
        co_return;
    // Registered or queued: the open sale is settled. A paid sale the queue
    // could not keep stays open, for the next start to register.
    if (_ventaResult && _ventaResult->outcome != SyncVentaOutcome::QueueWriteFailed) {
        if (const auto open = CashSaleJournal::read(); open && open->operationId == _mw->operationId())
            CashSaleJournal::clear();
    }
    co_await _printOwed(job, _deps.print);
    if (!self)
        co_return;
    _isPrinting = false;
}

QCoro::Task<> CashMachineFlow::cancel()
{
    if (_isCancelling || _saleFinished)
        co_return;
    QPointer<CashMachineFlow> self(this);
    _isCancelling = true;
    _cancelRunning = true;
    _setStatus(KioskLocalization::instance().tr(QStringLiteral("cancelando_en_terminal")), kSubtitleCancelling);
    const CashMachineMiddleware::CancelResult r = co_await _cancelOnce();
    if (!self)
        co_return;
    _cancelRunning = false;
    if (_saleFinished) {
        // The machine finished the sale meanwhile: the flow decides with the
        // refund's answer whether it was paid.
        _maybeFinish();
        co_return;
    }
    if (r.sent && !r.accepted && _mw->moneyMayBeIn()) {
        staffLog(QStringLiteral("devolución no confirmada (%1) de la venta %2 anulada por el cliente")
                     .arg(r.detail, _mw->operationId().value_or(QString())));
        if (screenShown())
            _failStaff(QStringLiteral("CancelSale: ") + r.detail + u'\n' + refundNotConfirmed(_mw->lastDeposited()));
    } else {
        _leaveCancelled();
    }
    _maybeFinish();
}

// ---- settling an open sale -----------------------------------------------------------

QCoro::Task<bool> CashMachineFlow::settleOpenSale(Deps deps)
{
    OpenPayments &open = OpenPayments::instance();
    open.setCashDeps(deps.sync, deps.print, deps.timing, deps.clock);
    const OpenPayments::CashOutcome out = co_await open.settleCashSale();
    co_return out.settled;
}

// ---- the screen -------------------------------------------------------------------

PagoCashMachine::PagoCashMachine(std::shared_ptr<Cart> cart, QWidget *parent) : QWidget(parent), _cart(std::move(cart))
{
    setObjectName(QStringLiteral("PagoCashMachine"));
    setFocusPolicy(Qt::StrongFocus);
    if (!_cart)
        _cart = std::make_shared<Cart>();

    _views = new QStackedLayout(this);
    _progress = std::make_unique<PaymentViews::CashProgressView>(PaymentViews::cashProgress(this));
    _success = PaymentViews::success(this);
    const PaymentViews::ErrorView error = PaymentViews::error(this);
    _error = error.view;
    _errorDetail = error.detail;
    _views->addWidget(_progress->view);
    _views->addWidget(_success);
    _views->addWidget(_error);
    connect(error.back, &QPushButton::clicked, this, &PagoCashMachine::_volverAlCarrito);
    connect(error.cancel, &QPushButton::clicked, this, &PagoCashMachine::_anularCompra);
    connect(_progress->cancel, &QPushButton::clicked, this, [this] {
        if (_flow)
            _flow->cancel();
    });

    UsbLayer::instance().init();
    auto *flow = new CashMachineFlow(_cart, CashMachineFlow::defaultDeps(), this);
    _flow = flow;
    // The idle return would close the screen while the customer feeds the
    // machine: it stays off, and an error card arms it only with no money in.
    PaymentViews::guardIdle(
        this, flow, [flow = QPointer<CashMachineFlow>(flow)] {
            return flow && (flow->totalDeposited() > 0 || flow->needsStaff());
        });
    flow->attach(this);
    connect(flow, &PaymentFlow::changed, this, &PagoCashMachine::_render);
    _render();
    QPointer<PagoCashMachine> self(this);
    // The printer is reconnected first; the payment starts after the next frame.
    [](QPointer<PagoCashMachine> self) -> QCoro::Task<> {
        co_await CashScreens::reconnectToDevice(QStringLiteral("[PagoCashMachine] "));
        if (!self)
            co_return;
        QTimer::singleShot(0, self.data(), [self] {
            if (self && self->_flow && !self->_flow->hasStarted() && self->_flow->parent() == self.data())
                PaymentFlowService::instance().start(self->_flow);
        });
    }(self);
}

PagoCashMachine::~PagoCashMachine() = default;

void PagoCashMachine::_render()
{
    if (!_flow)
        return;
    _categorias = _flow->categorias();
    _errorShown = _flow->view() == PaymentFlow::View::Error;
    switch (_flow->view()) {
    case PaymentFlow::View::Error: {
        const std::optional<QString> &detail = _flow->errorMessage();
        _errorDetail->setText(detail.value_or(QString()));
        _errorDetail->setVisible(detail && !detail->isEmpty());
        _views->setCurrentWidget(_error);
        break;
    }
    case PaymentFlow::View::Success:
        _views->setCurrentWidget(_success);
        break;
    case PaymentFlow::View::Processing: {
        _progress->title->setText(_flow->statusTitle());
        _progress->subtitle->setText(_flow->statusSubtitle());
        const bool showBar = !_flow->isCancelling() && _flow->amountDue() > 0;
        _progress->progress->setVisible(showBar);
        if (showBar) {
            _progress->bar->setFraction(double(_flow->totalDeposited()) / double(_flow->amountDue()));
            _progress->percent->setText(QString::number(CashMachineFlow::percent(_flow->totalDeposited(), _flow->amountDue()))
                + QStringLiteral("% ingresado"));
        }
        _progress->cancel->setEnabled(_flow->cancelEnabled());
        _views->setCurrentWidget(_progress->view);
        break;
    }
    }
}

void PagoCashMachine::keyPressEvent(QKeyEvent *event)
{
    // The system back action is refused on every card.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PagoCashMachine::_volverAlCarrito()
{
    if (_leaving)
        return;
    _leaving = true;
    PaymentKit::volverAlCarrito();
}

void PagoCashMachine::_anularCompra()
{
    if (_leaving)
        return;
    _leaving = true;
    PaymentKit::anularCompra(this, _categorias);
}
