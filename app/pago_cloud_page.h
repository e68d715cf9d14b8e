#pragma once
// Card payment through the backend's cloud payment service: the payment's
// flow (CloudPaymentFlow, no widgets, owned by PaymentFlowService) and the
// screen that shows it (PagoCloudPage).
//
// The flow registers the sale before charging, asks the backend to start a
// charge on the gateway's terminal, counts the seconds (1 s) and reads the
// charge's state (1.5 s, never two reads at once) for at most 120 s, and on
// approval registers the paid sale (queued when the backend is down), prints
// the receipt and shows the success screen.
//
// A charge is never left behind in an unknown state: after a time-out, a
// start that answers after its limit, a customer's cancel or the screen going
// away, the flow sends the cancel, waits for its answer and reads the
// charge's state for a bounded time. An approval found then completes the
// sale like any other approval; a retry starts a new charge only once the
// previous one is known to be over (cancelled, declined or failed).
//
// No charge starts before the sale has an id from its registration, so the
// paid registration and every resend of it name that sale.
//
// Every charge the service may still approve is kept by OpenPayments (in the
// store, from before its start leaves until it is known over or its paid
// sale is kept): the next payment of the same order, on any route, settles
// it first, a periodic pass and the next start of the kiosk settle whatever
// is left. A start that may have reached the service and never named its
// charge holds the order until staff settle it.
#include "services/payment_receipts.h"
#include "services/payment_flow.h"
#include "services/open_payments.h"
#include "services/payment_service.h"

#include <QColor>
#include <QPointer>
#include <QHash>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Cart;
class QLabel;
class QPushButton;
class QStackedLayout;
class QTimer;

class CloudPaymentFlow : public PaymentFlow
{
    Q_OBJECT
public:
    struct Durations
    {
        std::chrono::milliseconds tick {1000}; // the elapsed-time tick
        std::chrono::milliseconds poll {1500}; // the status poll
        int limitSeconds = 120; // seconds a charge may wait for the card
        // After a cancel: the reads of the charge's state, this far apart.
        std::chrono::milliseconds settleRead {1500};
        int settleReads = 20;
        std::chrono::milliseconds successView {2000};
        // A paid sale that neither the backend nor the queue took is tried
        // again this often until one of them holds it.
        std::chrono::milliseconds notKeptRetry {5000};
        // The two timers are not started: whoever made the flow calls tick()
        // and pollTick() (tests drive the clock that way).
        bool manualClock = false;
    };
    using Printer = std::function<QCoro::Task<>(CardReceipt)>;
    // What the flow works with; empty members take the process's services.
    struct Deps
    {
        OfflineSyncService *sync = nullptr;
        Printer print;
        Durations durations;
    };
    // The dependencies of flows made without any (the screen's).
    static void setDefaultDeps(Deps deps);
    static Deps defaultDeps();

    // What is known of the charge in force.
    enum class Charge {
        None, // none started yet
        Starting, // the sale is being registered or the charge created
        Open, // created; the terminal waits for the card
        Settling, // cancel sent; its answer and the charge's state awaited
        Unknown, // no answer told how it ended: no new charge may start
        Over, // cancelled, declined, failed or never created
        Approved,
    };

    static inline const QString kTimeoutTitle = QStringLiteral("Tiempo de espera expirado");
    static inline const QString kTimeoutMessage
        = QStringLiteral("Tiempo de espera agotado en el terminal. Por favor reintente.");
    static inline const QString kStartFailedTitle = QStringLiteral("Error al iniciar el cobro");
    static inline const QString kStartFailedMessage = QStringLiteral("No se pudo comunicar con el terminal de pago.");
    static inline const QString kUnknownTitle = QStringLiteral("Estado del cobro sin confirmar");
    static inline const QString kUnknownMessage
        = QStringLiteral("No pudimos confirmar si el cobro anterior se canceló. Reintente en un momento o "
                         "solicite ayuda al personal.");
    static inline const QString kNotRecordedTitle = QStringLiteral("Pago aprobado, venta sin registrar");
    static inline const QString kNotRecordedMessage
        = QStringLiteral("Su pago fue aprobado, pero la venta aún no se pudo guardar. Seguimos intentándolo: "
                         "por favor llame al personal y no se retire.");
    static inline const QString kNotRegisteredMessage
        = QStringLiteral("No se pudo registrar la venta en el servidor. Por favor reintente.");
    static inline const QString kCheckingDetail = QStringLiteral("Verificando el estado del cobro...");
    static inline const QString kHeldTitle = QStringLiteral("Pago sin confirmar");

    CloudPaymentFlow(std::shared_ptr<Cart> cart, QString gateway, QString gatewayName,
        std::optional<QString> terminalId, Deps deps = defaultDeps(), QObject *parent = nullptr);
    ~CloudPaymentFlow() override;

    const QString &gateway() const { return _gateway; }
    const QString &gatewayName() const { return _gatewayName; }
    const std::optional<QString> &terminalId() const { return _terminalId; }

    // The state the views show.
    const QString &statusTitle() const { return _statusTitle; }
    const QString &statusDetail() const { return _statusDetail; }
    bool waitingCard() const { return _waitingCard; }
    bool isCancelling() const { return _isCancelling; }
    bool cancelRequested() const { return _cancelRequested; }
    bool paymentApproved() const { return _paymentApproved; }
    bool hasError() const { return _hasError; }
    bool isPrinting() const { return _isPrinting; }
    // Paid, and neither the backend nor the queue holds the sale yet: the
    // screen stays (no way out) while the flow keeps trying.
    bool saleNotKept() const { return _notKept; }
    // The error view of a start that may have reached the service and never
    // named its charge: nothing is charged again until staff settle it, so
    // only the way back is offered.
    bool startHeld() const { return _hasError && _statusTitle == kHeldTitle; }
    const std::optional<QString> &traceId() const { return _traceId; }
    int elapsedSeconds() const { return _elapsedSeconds; }
    // Seconds left for the card, held to 0..120.
    int remainingSeconds() const;
    Charge charge() const { return _charge; }
    // A status query of the poll is out (the next ticks send nothing).
    bool queryInFlight() const { return _queryInFlight; }
    // Charge attempts started so far (each "Reintentar" that starts one adds one).
    int attempts() const { return _attempt; }
    // The whole pesos charged, registered and printed.
    long long amount() const;

    QString cleanGatewayName() const { return cleanGatewayName(_gateway, _gatewayName); }
    bool isMp() const { return _gateway == QStringLiteral("mercadopago"); }
    QColor brandColor() const { return brandColor(_gateway); }
    // The display name used on the views, in the status texts and as the
    // receipt's payment label.
    static QString cleanGatewayName(const QString &gateway, const QString &gatewayName);
    // The card details a charge's receipt prints, from its status.
    static ComprobantePago cloudVoucher(const PaymentStatusResult &status, const QString &gateway, const QString &gatewayName);
    // The gateway family's accent colour.
    static QColor brandColor(const QString &gateway);

    // The controls.
    void retry(); // "Reintentar"
    void cancelarManual(); // the close button, "Cancelar Pago", a back request
    void volver(); // "Volver": leave without any call to the backend
    // The screen went away (whatever closed it).
    void screenClosed();

    // The clock: one elapsed second, one status poll tick.
    void tick();
    QCoro::Task<> pollTick();

signals:
    // The screen is to close, back to the one that opened it.
    void leave();

protected:
    QCoro::Task<> run() override;
    bool _settlesEarlierCloudCharges() const override { return true; }

private:
    struct Settled
    {
        Charge charge = Charge::Unknown; // Approved, Over or Unknown
        PaymentStatusResult status;
    };
    OfflineSyncService &_syncRef() const;
    QCoro::Task<> _iniciarVentaYFlujoCobro();
    void _onEstado(const PaymentStatusResult &r);
    QCoro::Task<> _cancelarPorTimeout();
    QCoro::Task<> _settleAndReport(QString title, QString message);
    QCoro::Task<> _settleLateStart(std::shared_ptr<LateChargeStart> late, QString message);
    // Settles the order's earlier charges that may still be approved; true
    // when a new charge may start (none of them approved or unknown).
    QCoro::Task<bool> _settleEarlierCharges();
    void _keepCharge(bool approved = false);
    // The start's intent, in the store before its request leaves.
    bool _keepIntent(long long amount);
    // What the kept record says of this charge's order and gateway.
    void _describeCharge(OpenPayments::CloudCharge &r) const;
    void _forgetStart();
    // The start may have reached the service: the order is held for staff.
    void _holdStart(const QString &why);
    // The screen is asked to close (when it is still there); the flow ends
    // once nothing of its own runs.
    void _leaveOrFinish();
    QCoro::Task<> _cancelAndSettle();
    QCoro::Task<> _settleInBackground();
    QCoro::Task<> _checkThenRetry();
    QCoro::Task<Settled> _settle(QString traceId);
    QCoro::Task<> _approve(PaymentStatusResult status);
    QCoro::Task<> _printSampleText(PaymentStatusResult status);
    PaymentReceipt _cloudReceipt(const PaymentStatusResult &status) const;
    QCoro::Task<> _finishSale();
    void _startTimers();
    void _stopTimers();
    void _fail(const QString &title, const QString &message, Charge charge);
    void _changed();
    void _finishIfIdle();

    Deps _deps;
    QString _gateway;
    QString _gatewayName;
    std::optional<QString> _terminalId;

    QString _statusTitle;
    QString _statusDetail;
    std::optional<QString> _traceId;
    bool _waitingCard = false;
    bool _isCancelling = false;
    bool _cancelRequested = false;
    bool _paymentApproved = false;
    bool _hasError = false;
    bool _isPrinting = false;
    bool _starting = false; // a start (registration and charge creation) runs
    bool _queryInFlight = false;
    bool _saleRunning = false; // the approved sale is being registered and printed
    bool _leaveAsked = false;
    bool _notKept = false;
    int _elapsedSeconds = 0;
    int _attempt = 0;
    Charge _charge = Charge::None;
    QString _intentId; // the current start's, while it has not named its charge
    std::shared_ptr<LateChargeStart> _lateStart; // a late start this flow still waits for
    PaymentStatusResult _approval;
    QTimer *_countdownTimer = nullptr;
    QTimer *_pollTimer = nullptr;
};

class PagoCloudPage : public QWidget
{
    Q_OBJECT
public:
    PagoCloudPage(std::shared_ptr<Cart> cart, QString gateway, QString gatewayName, std::optional<QString> terminalId,
        QWidget *parent = nullptr);
    ~PagoCloudPage() override;

    CloudPaymentFlow *flow() const { return _flow; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _render();
    void _leave();
    QCoro::Task<> _reconnectToDevice();

    std::shared_ptr<Cart> _cart;
    QPointer<CloudPaymentFlow> _flow;
    QStackedLayout *_views = nullptr;
    QWidget *_waiting = nullptr;
    QWidget *_success = nullptr;
    QWidget *_error = nullptr;
    QPushButton *_close = nullptr;
    QLabel *_statusTitle = nullptr;
    QLabel *_statusDetail = nullptr;
    QWidget *_remainingChip = nullptr;
    QLabel *_remainingText = nullptr;
    QPushButton *_cancel = nullptr;
    QWidget *_cancelSpinner = nullptr;
    QWidget *_printingBox = nullptr;
    QLabel *_printingText = nullptr;
    QLabel *_successDetail = nullptr;
    QLabel *_errorTitle = nullptr;
    QLabel *_errorMessage = nullptr;
    QPushButton *_retry = nullptr;
    QPushButton *_back = nullptr;
    bool _leaving = false;
};
