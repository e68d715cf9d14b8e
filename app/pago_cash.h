#pragma once
// Payment at the counter: the sale is registered once as one still to be
// paid (queued when the backend is down), the receipt with the order's
// detail is printed, the customer is sent to the counter and then to the
// success screen. Nothing is charged at the kiosk.
//
// Once the sale is registered or queued nothing sends the customer back to
// the order: a later failure (printing) is logged and the flow goes on, so
// that the same order is never registered twice.
#include "services/payment_receipts.h"
#include "services/payment_flow.h"

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>

class QLabel;
class QStackedLayout;

class CounterPaymentFlow : public PaymentFlow
{
    Q_OBJECT
public:
    struct Deps
    {
        OfflineSyncService *sync = nullptr;
        CashScreens::Printer print;
        std::chrono::milliseconds counterView {2000};
    };
    static void setDefaultDeps(Deps deps);
    static Deps defaultDeps();

    explicit CounterPaymentFlow(std::shared_ptr<Cart> cart, Deps deps = defaultDeps(), QObject *parent = nullptr);

    // The registration went out (registered or queued).
    bool registered() const { return _registered; }

protected:
    QCoro::Task<> run() override;

private:
    Deps _deps;
    bool _isPrinting = false;
    bool _registered = false;
};

class PagoCash : public QWidget
{
    Q_OBJECT
public:
    explicit PagoCash(std::shared_ptr<Cart> cart, QWidget *parent = nullptr);
    ~PagoCash() override;

    CounterPaymentFlow *flow() const { return _flow; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _render();
    void _volverAlCarrito();
    void _anularCompra();

    std::shared_ptr<Cart> _cart;
    QPointer<CounterPaymentFlow> _flow;
    Json _categorias = Json::array();
    QStackedLayout *_views = nullptr;
    QWidget *_printing = nullptr;
    QWidget *_counter = nullptr;
    QWidget *_error = nullptr;
    QLabel *_errorDetail = nullptr;
    bool _errorShown = false;
    bool _leaving = false;
};
