#include "pago_cash.h"

#include "cart.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/usb_layer.h"
#include "services/payment_pages.h"
#include "utils/precise_pause.h"
#include "widgets/payment_views.h"

#include <QCoroTimer>
#include <QDebug>
#include <QKeyEvent>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <exception>

namespace {

CounterPaymentFlow::Deps &counterDefaults()
{
    static CounterPaymentFlow::Deps d;
    return d;
}

} // namespace

void CounterPaymentFlow::setDefaultDeps(Deps deps)
{
    counterDefaults() = std::move(deps);
}
CounterPaymentFlow::Deps CounterPaymentFlow::defaultDeps()
{
    return counterDefaults();
}

CounterPaymentFlow::CounterPaymentFlow(std::shared_ptr<Cart> cart, Deps deps, QObject *parent)
    : PaymentFlow(std::move(cart), parent), _deps(std::move(deps))
{
    setSyncService(_deps.sync);
}

QCoro::Task<> CounterPaymentFlow::run()
{
    if (_isPrinting)
        co_return;
    QPointer<CounterPaymentFlow> self(this);
    qDebug() << "=== INICIO DE IMPRESIÓN ===";
    _isPrinting = true;
    // The stored keys, read at once; unreadable ones end here with nothing
    // registered. Absent configuration or catalogue lists do not: the
    // counter's registration uses neither, and turning the customer away for
    // them would leave an order nobody can pay.
    if (!_takeOrder()) {
        qDebug() << "[PagoCash] Error en proceso de pago/impresión: no se pudieron leer los datos guardados";
        _isPrinting = false;
        _markFinished();
        co_return;
    }
    // What the sale owes the printer, before its registration is queued.
    const PaymentReceipt job = _receiptJob(MedioPagoLabel::EfectivoCaja);
    _owePrints(QStringLiteral("counter"), job);
    co_await _finalRegistration(VentaRoute::Counter);
    if (!self)
        co_return;
    _registered = true;

    // From here on the sale exists (registered or queued): failures are only logged.
    co_await _printOwed(job, _deps.print);
    if (!self)
        co_return;

    _setView(View::Success); // the counter card
    const bool current = orderIsCurrent();
    if (current) {
        if (_cart)
            _cart->clearCart();
        if (!Storage::remove(QStringLiteral("servir_llevar")) || !Storage::remove(QStringLiteral("comprador")))
            qDebug() << "[PagoCash] Error en proceso de pago/impresión: no se pudieron borrar los datos del pedido";
    }
    co_await precisePause(_deps.counterView);
    if (!self)
        co_return;
    if (current && orderIsCurrent() && screenShown()) {
        OrderSuccessArgs a = _successArgs();
        a.paid = false; // still to be paid at the counter
        if (Navigator *nav = Navigator::instance())
            nav->pushAndRemoveAll(PaymentPages::orderSuccess(a));
    }
    _isPrinting = false;
    _markFinished();
}

// ---- the screen -------------------------------------------------------------------

PagoCash::PagoCash(std::shared_ptr<Cart> cart, QWidget *parent) : QWidget(parent), _cart(std::move(cart))
{
    setObjectName(QStringLiteral("PagoCash"));
    setFocusPolicy(Qt::StrongFocus);
    if (!_cart)
        _cart = std::make_shared<Cart>();
    _views = new QStackedLayout(this);
    _printing = PaymentViews::counterPrinting(this);
    _counter = PaymentViews::counterCard(this);
    const PaymentViews::ErrorView error = PaymentViews::error(this);
    _error = error.view;
    _errorDetail = error.detail;
    _views->addWidget(_printing);
    _views->addWidget(_counter);
    _views->addWidget(_error);
    connect(error.back, &QPushButton::clicked, this, &PagoCash::_volverAlCarrito);
    connect(error.cancel, &QPushButton::clicked, this, &PagoCash::_anularCompra);

    UsbLayer::instance().init();
    CashScreens::reconnectToDevice(QStringLiteral("[PagoCash] "));
    auto *flow = new CounterPaymentFlow(_cart, CounterPaymentFlow::defaultDeps(), this);
    _flow = flow;
    // Held while the sale is sent; its error view takes the idle return.
    PaymentViews::guardIdle(this, flow);
    flow->attachScreen(this);
    connect(flow, &PaymentFlow::changed, this, &PagoCash::_render);
    _render();
    // The registration starts at once, alongside the printer's reconnection.
    QTimer::singleShot(0, this, [this] {
        if (_flow && !_flow->hasStarted() && _flow->parent() == this)
            PaymentFlowService::instance().start(_flow);
    });
}

PagoCash::~PagoCash() = default;

void PagoCash::_render()
{
    if (!_flow)
        return;
    _categorias = _flow->categorias();
    _errorShown = _flow->view() == PaymentFlow::View::Error;
    switch (_flow->view()) {
    case PaymentFlow::View::Error: {
        // The counter's own errors show the plain card; an earlier charge of
        // the order still unconfirmed says why nothing was registered.
        const bool earlier = _flow->errorMessage() == PaymentFlow::kEarlierChargeUnknown;
        _errorDetail->setText(earlier ? PaymentFlow::kEarlierChargeUnknown : QString());
        _errorDetail->setVisible(earlier);
        _views->setCurrentWidget(_error);
        break;
    }
    case PaymentFlow::View::Success:
        _views->setCurrentWidget(_counter);
        break;
    case PaymentFlow::View::Processing:
        _views->setCurrentWidget(_printing);
        break;
    }
}

void PagoCash::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PagoCash::_volverAlCarrito()
{
    if (_leaving)
        return;
    _leaving = true;
    PaymentKit::volverAlCarrito();
}

void PagoCash::_anularCompra()
{
    if (_leaving)
        return;
    _leaving = true;
    PaymentKit::anularCompra(this, _categorias);
}
