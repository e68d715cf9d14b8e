#pragma once
// Cash payment into the cash recycler: the payment's flow (CashMachineFlow,
// no widgets, owned by PaymentFlowService) and the screen that shows it
// (PagoCashMachine).
//
// The flow registers the sale before charging, logs in at the machine's
// middleware, orders the sale and follows the money going in, then registers
// the paid sale (queued when the backend is down), prints the receipt with a
// cash voucher, confirms the machine's totals to the backend and shows the
// success card and the success screen.
//
// Money is never left behind: a sale the machine reports finished "OK" is
// registered, printed and confirmed whatever happens to the screen; a flow
// that fails once a Sale went out asks the machine for a refund (once per
// sale); and a refund the machine does not confirm, while the kiosk does not
// know that no money went in, stays on a card for staff with the amount last
// read.
//
// Once a refund has been asked for, the sale counts as paid only when the
// middleware says the refund did not happen; a sale that finishes "OK" while
// the refund is asked for is logged for staff either way.
//
// Every Sale is written down in the store before it leaves and stays there
// until it is registered as paid or refunded (CashSaleJournal). An open sale
// left by a kill is settled at the next start (settleOpenSale), and no new
// Sale goes out while an earlier one may still hold money.
#include "services/cash_machine_middleware.h"
#include "services/payment_flow.h"
#include "services/payment_receipts.h"
#include "services/ticket_printer_service.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
namespace PaymentViews {
struct CashProgressView;
}

class CashMachineFlow : public PaymentFlow
{
    Q_OBJECT
public:
    struct Deps
    {
        OfflineSyncService *sync = nullptr;
        CashScreens::Printer print;
        CashMachineMiddleware::Timing timing;
        CashMachineMiddleware::Clock clock;
        std::chrono::milliseconds successView {2000};
    };
    static void setDefaultDeps(Deps deps);
    static Deps defaultDeps();

    static inline const QString kIncompleteMessage
        = QStringLiteral("Configuración de Máquina de Efectivo incompleta. Revise IP, usuario y contraseña.");
    static inline const QString kTitleProcessing = QStringLiteral("Estamos procesando tu pago");
    static inline const QString kSubtitleProcessing = QStringLiteral("Tomará solo un momento...");
    static inline const QString kTitleLogin = QStringLiteral("Conectando con la máquina de efectivo");
    static inline const QString kSubtitleLogin = QStringLiteral("Autenticando...");
    static inline const QString kTitleInsert = QStringLiteral("Inserte el dinero en la máquina");
    static inline const QString kSubtitleCancelling = QStringLiteral("Por favor espere...");

    // Reads the middleware settings now (the screen's opening).
    explicit CashMachineFlow(std::shared_ptr<Cart> cart, Deps deps = defaultDeps(), QObject *parent = nullptr);
    ~CashMachineFlow() override;

    // The screen that shows the flow (the cancel closes it).
    void attach(QWidget *screen)
    {
        attachScreen(screen);
        _screenWidget = screen;
    }
    CashMachineMiddleware &middleware() const { return *_mw; }
    const QString &statusTitle() const { return _statusTitle; }
    const QString &statusSubtitle() const { return _statusSubtitle; }
    long long totalDeposited() const { return _totalDeposited; }
    long long amountDue() const { return _amountDue; }
    bool isCancelling() const { return _isCancelling; }
    // The machine reported the sale finished: cancelling is over.
    bool saleFinished() const { return _saleFinished; }
    bool cancelEnabled() const { return !_isCancelling && !_saleFinished; }
    // The error card waits for staff (money may be in the machine): it never
    // times out to the welcome screen.
    bool needsStaff() const { return _needsStaff; }

    // The progress card's cancel: CancelSale with refund when a sale is
    // under way, then back to the cash-or-card screen. Once per payment.
    QCoro::Task<> cancel();

    // "0210|00|PAGO EN EFECTIVO  Recibido: $..  Vuelto: $..[  No entregado: $..]".
    static QString voucherText(long long deposited, long long dispensed, long long notDispensed);
    // The confirmation of a paid sale to the backend, from the machine's
    // final status (its operation, else the given one) and the sale id.
    static CashConfirmation confirmationOf(const Json &status, const std::optional<QString> &fallbackOperation,
                                           const std::optional<QString> &ventaId);
    // deposited / due as a whole percentage (halves up), held to 0..100.
    static int percent(long long deposited, long long due);
    static QString progressSubtitle(long long inserted, long long remaining);
    // What the error card adds when the refund was not confirmed: the amount
    // the last status read showed, or that none could be read.
    static QString refundNotConfirmed(std::optional<long long> inserted);
    // What the error card adds when the machine ended the sale itself with
    // money shown inserted.
    static QString finishedShowing(long long shown);
    // The card shown when an earlier sale may still hold money.
    static QString earlierSaleOpen(const QString &operationId, std::optional<long long> inserted);

    // Settles the open sale a kill or an unconfirmed refund left in the
    // store: registered as paid (queued when the backend is down), printed
    // and confirmed when the machine reports it finished "OK" and no refund
    // was asked for; otherwise cancelled with a refund, and registered as
    // paid only when the middleware says the refund did not happen. true when
    // no open sale is left. One settling at a time; a second call waits for it.
    static QCoro::Task<bool> settleOpenSale(Deps deps = defaultDeps());

signals:
    void cancelDone();

protected:
    QCoro::Task<> run() override;

private:
    bool _stopping() const { return _isCancelling || !screenShown(); }
    void _setStatus(const QString &title, const QString &subtitle);
    void _fail(const QString &text);
    void _failStaff(const QString &text);
    void _leaveCancelled();
    // Writes the sale down before its Sale leaves.
    bool _recordSale(const QString &operationId);
    QCoro::Task<> _saleFailed(CashMachineMiddleware::Failure failure);
    QCoro::Task<> _paid(Json status);
    void _finalQueued() override;
    QCoro::Task<> _printSampleText(QString voucher);
    // CancelSale for the current sale unless one went out for it already.
    QCoro::Task<CashMachineMiddleware::CancelResult> _cancelOnce();
    void _runEnded();
    void _maybeFinish();

    Deps _deps;
    std::optional<CashConfirmation> _confirmation; // owed from the paid status on
    QPointer<QWidget> _screenWidget;
    CashMachineMiddleware *_mw = nullptr;
    QString _statusTitle = kTitleProcessing;
    QString _statusSubtitle = kSubtitleProcessing;
    long long _totalDeposited = 0;
    long long _amountDue = 0;
    bool _isCancelling = false;
    bool _saleFinished = false;
    bool _isPrinting = false;
    std::optional<QString> _cancelledOperation;
    std::optional<CashMachineMiddleware::CancelResult> _cancelResult;
    bool _needsStaff = false;
    bool _runDone = false;
    bool _cancelRunning = false;
};

class PagoCashMachine : public QWidget
{
    Q_OBJECT
public:
    explicit PagoCashMachine(std::shared_ptr<Cart> cart, QWidget *parent = nullptr);
    ~PagoCashMachine() override;

    CashMachineFlow *flow() const { return _flow; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _render();
    void _volverAlCarrito();
    void _anularCompra();

    std::shared_ptr<Cart> _cart;
    QPointer<CashMachineFlow> _flow;
    Json _categorias = Json::array();
    QStackedLayout *_views = nullptr;
    std::unique_ptr<PaymentViews::CashProgressView> _progress;
    QWidget *_success = nullptr;
    QWidget *_error = nullptr;
    QLabel *_errorDetail = nullptr;
    bool _errorShown = false;
    bool _leaving = false;
};
