#include "pago_cash_machine.h"

#include "cart.h"
#include "inactivity_timer_provider.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/usb_layer.h"
#include "services/kiosk_localization.h"
#include "services/payment_service.h"
#include "widgets/payment_views.h"

#include <QApplication>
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

} // namespace

// ---- shared by the cash screens ---------------------------------------------------

// ---- the flow ------------------------------------------------------------------------

void CashMachineFlow::setDefaultDeps(Deps deps)
{
    cashMachineDefaults() = std::move(deps);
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
    QString text = QStringLiteral("0210|00|PAGO EN EFECTIVO  Recibido: $") + QString::number(deposited)
        + QStringLiteral("  Vuelto: $") + QString::number(dispensed);
    if (notDispensed >= 1)
        text += QStringLiteral("  No entregado: $") + QString::number(notDispensed);
    return text;
}

int CashMachineFlow::percent(long long deposited, long long due)
{
    if (due <= 0)
        return 0;
    const double f = std::clamp(double(deposited) / double(due), 0.0, 1.0);
    return int(std::floor(f * 100.0 + 0.5));
}

QString CashMachineFlow::progressSubtitle(long long inserted, long long remaining)
{
    return QStringLiteral("Ingresado: $") + QString::number(inserted) + QStringLiteral("  |  Falta: $")
        + QString::number(remaining);
}

QString CashMachineFlow::refundNotConfirmed(long long inserted)
{
    return QStringLiteral("La máquina no confirmó la devolución de los $%1 ingresados. Por favor llame al personal "
                          "del local.")
        .arg(inserted);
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
    // The machine took the money: from here on the sale completes whatever
    // happens to the screen or to a cancel pressed a moment too late.
    co_await _paid(*sale.status);
    if (self)
        _runEnded();
}

QCoro::Task<CashMachineMiddleware::CancelResult> CashMachineFlow::_cancelOnce()
{
    const std::optional<QString> op = _mw->operationId();
    if (!op || !_mw->authToken() || _cancelledOperation == op)
        co_return CashMachineMiddleware::CancelResult {};
    _cancelledOperation = op;
    co_return co_await _mw->cancelSale();
}

QCoro::Task<> CashMachineFlow::_saleFailed(CashMachineMiddleware::Failure failure)
{
    QPointer<CashMachineFlow> self(this);
    const QString text = failure.text();
    qDebug().noquote() << "Error en flujo de Máquina de Efectivo: " + text;
    // Whatever went in goes back: a Sale that went out is cancelled with a
    // refund (the customer's cancel may have sent it already).
    CashMachineMiddleware::CancelResult cancel;
    if (_mw->saleSent())
        cancel = co_await _cancelOnce();
    if (!self)
        co_return;
    const bool refundUnconfirmed = cancel.sent && !cancel.accepted && _totalDeposited > 0;
    if (refundUnconfirmed)
        qCritical().noquote() << QStringLiteral("[PagoCashMachine] Devolución no confirmada (%1) con $%2 ingresados")
                                     .arg(cancel.detail)
                                     .arg(_totalDeposited);
    // The customer's cancel shows what follows itself; a screen that is gone shows nothing.
    if (_isCancelling || !screenShown())
        co_return;
    _fail(refundUnconfirmed ? text + u'\n' + refundNotConfirmed(_totalDeposited) : text);
}

QCoro::Task<> CashMachineFlow::_paid(Json status)
{
    QPointer<CashMachineFlow> self(this);
    _saleFinished = true;
    const auto [deposited, dispensed, notDispensed] = MiddlewareSaleStatus::totals(status);
    co_await _printSampleText(voucherText(deposited, dispensed, notDispensed));
    if (!self)
        co_return;

    const Json &op = JsonUtil::member(status, "operationId");
    const std::optional<QString> operationId
        = op.is_null() ? std::nullopt : std::optional<QString>(JsonUtil::textForm(op));
    std::optional<long long> transaccionId;
    if (_ventaId) {
        bool ok = false;
        const long long id = _ventaId->trimmed().toLongLong(&ok);
        if (ok)
            transaccionId = id;
    }
    const bool confirmed = co_await PaymentService::instance().confirmarProsegur(
        operationId, status, deposited, dispensed, notDispensed, transaccionId);
    if (!self)
        co_return;
    if (!confirmed)
        qDebug() << "Error notificando confirmación Prosegur al backend: la confirmación no fue aceptada";

    // Even with the screen gone (a cancel pressed as the machine finished)
    // the customer has paid: while the order is still the current one its
    // cart is emptied and the success screen follows.
    co_await _completeSale();
}

QCoro::Task<> CashMachineFlow::_printSampleText(QString voucher)
{
    if (_isPrinting)
        co_return;
    _isPrinting = true;
    QPointer<CashMachineFlow> self(this);
    // The order was copied when the payment started: a stored list that
    // cannot be read now changes nothing of what is registered and printed.
    co_await _finalRegistration(VentaRoute::CashMachineFinal);
    if (!self)
        co_return;
    CashReceipt job;
    job.order = ReceiptOrder::fromCart(_order->cart);
    job.medioPago = MedioPagoLabel::EfectivoMaquina;
    job.venta = _ventaResult.value_or(SyncVentaResult {});
    job.ticketNumber = _orderNumber;
    job.total = int(_order->total());
    job.pago = ComprobantePago {.voucherResponse = voucher};
    try {
        const CashScreens::Printer print = _deps.print ? _deps.print : CashScreens::Printer(CashScreens::printWithService);
        co_await print(std::move(job));
    } catch (const std::exception &e) {
        qDebug().noquote() << "[PagoCashMachine] Error en impresión centralizada: " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug() << "[PagoCashMachine] Error en impresión centralizada: error desconocido";
    }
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
    if (r.sent && !r.accepted && _totalDeposited > 0) {
        qCritical().noquote() << QStringLiteral("[PagoCashMachine] Devolución no confirmada (%1) con $%2 ingresados")
                                     .arg(r.detail)
                                     .arg(_totalDeposited);
        if (screenShown())
            _fail(QStringLiteral("CancelSale: ") + r.detail + u'\n' + refundNotConfirmed(_totalDeposited));
    } else if (!_saleFinished) {
        // Back to the cash-or-card screen.
        if (Navigator *nav = Navigator::instance(); nav && _screenWidget && nav->isTop(_screenWidget))
            nav->pop();
    }
    _maybeFinish();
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
        this, flow, [flow = QPointer<CashMachineFlow>(flow)] { return flow && flow->totalDeposited() > 0; });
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
