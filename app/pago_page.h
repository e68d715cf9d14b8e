#pragma once
// Card payment on the kiosk's serial card terminal: the payment's flow
// (CardPaymentFlow, no widgets, owned by PaymentFlowService) and the screen
// that shows it (PagoPage).
//
// The flow registers the sale before charging, makes sure the terminal is
// connected, marks it busy, sends the sale request and collects its reply
// (SaleReplyCollector), unblocks a silent BancoEstado terminal once, and on
// approval registers the paid sale (queued when the backend is down), prints
// the receipt with the voucher and the kitchen tickets, shows the success
// view and then the success screen. While a reply of its request may still
// come, the terminal stays marked busy (nothing else is written to it) and
// no other card payment writes a request (the reply names no request); the
// next one waits on its processing view. An approval is never dropped: nothing
// after it (a failed registration, a store that cannot be read, printing,
// the screen gone) leads to an error view, and its paid sale is queued the
// moment the reply is read, before its ACK. An approval that arrives after
// the time limit completes the sale the same way: past the limit the flow
// keeps listening (and holds back every other payment of its order, and
// every card payment) until a reply comes, the device test screen takes the
// terminal, or the late window ends; the last two leave the sale to staff,
// logged with its order and amount. A reply read at any moment before then
// is the flow's, even one completed in the same turn as the limit.
//
// The sale's order and amount are stored before the request leaves and
// deleted once its outcome is known (an approval's once its paid sale is
// queued); a record found at the next start is a
// sale cut short by the end of the process, logged for staff, who can ask
// the terminal for its last sale on the device test screen.
#include "services/payment_flow.h"
#include "services/payment_receipts.h"
#include "services/ticket_printer_service.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Cart;
class CompletionWaiter;
class PosService;
class QLabel;
class QPushButton;
class QStackedLayout;
class QTimer;
class SaleReplyCollector;

class CardPaymentFlow : public PaymentFlow
{
    Q_OBJECT
public:
    struct Durations
    {
        std::chrono::milliseconds responseLimit {120000}; // a complete sale response
        std::chrono::milliseconds debounce {350}; // quiet time before an unterminated reply is taken
        std::chrono::milliseconds silentAckWait {1800}; // BancoEstado: no ACK by then, unblock it
        std::chrono::milliseconds unblockPollDelay {200}; // ACK, then this long, then "0100"
        std::chrono::milliseconds unblockResendDelay {450}; // then this long, then the sale again
        std::chrono::milliseconds successView {2000};
        // Past the limit, how long a late reply is still waited for (the
        // order's other payments wait meanwhile).
        std::chrono::milliseconds lateReplyWindow {120000};
    };
    using Printer = std::function<QCoro::Task<>(CardReceipt)>;
    // What the flow works with; empty members take the process's services.
    struct Deps
    {
        PosService *pos = nullptr;
        OfflineSyncService *sync = nullptr;
        Printer print;
        Durations durations;
    };
    // The dependencies of flows made without any (the screen's); tests and
    // the benchmark set them.
    static void setDefaultDeps(Deps deps);
    static Deps defaultDeps();

    static constexpr int kDefaultBaudRate = 115200;
    static inline const QString kLimitMessage
        = QStringLiteral("Tiempo de espera agotado en el terminal POS (120 segundos).");
    static inline const QString kAmountMessage = QStringLiteral("El monto debe estar entre 50 y 999.999.999.");
    static inline const QString kWriteMessage
        = QStringLiteral("Fallo al escribir en el puerto serial. El dispositivo no respondió.");
    static inline const QString kConnectMessage
        = QStringLiteral("No se pudo conectar al terminal POS. Verifique la conexión USB.");
    // The card sale under way: {"venta_id", "monto", "inicio"}.
    static inline const QString kSaleRecordKey = QStringLiteral("tarjeta_venta_en_curso");

    // At start: a card sale left by the process's end before its outcome was
    // known is logged for staff (its order and amount) and its record
    // deleted; a sale whose paid registration waits in the queue is no
    // longer open. Gives the logged text, nothing when there was none.
    static std::optional<QString> reportUnresolvedSale(OfflineSyncService *sync = nullptr);

    CardPaymentFlow(std::shared_ptr<Cart> cart, int baudRate, std::optional<QString> gateway, Deps deps = defaultDeps(),
        QObject *parent = nullptr);
    ~CardPaymentFlow() override;

    int baudRate() const { return _baudRate; }
    bool approved() const { return _approved; }
    bool timedOut() const { return _timedOut; }
    const SaleReplyCollector &collector() const { return *_collector; }
    bool isListeningLate() const override { return _listening && !_lateInProgress; }
    bool chargesOnTerminal() const override { return true; }

protected:
    QCoro::Task<> run() override;

private:
    struct SaleReply
    {
        std::optional<QString> text;
        QString error;
    };
    PosService &_pos() const;
    bool _linkUsable() const;
    QCoro::Task<bool> _connectToPosDevice();
    QCoro::Task<> _processPayment();
    QCoro::Task<SaleReply> _sendSaleCommand(long long amount);
    QCoro::Task<> _recoverSilentTerminal(QByteArray frame);
    QCoro::Task<> _printSampleText(QString response);
    // The receipt job of an approval read from the terminal.
    PaymentReceipt _cardReceipt(const QString &response) const;
    QCoro::Task<> _takeLateReply(QString response);
    void _onReplyRead(const QString &text);
    void _onTaken(const QString &text);
    void _onTerminalClaimed(QObject *owner);
    void _resolveReply(std::optional<QString> text);
    void _startListening();
    void _endListening(const QString &why);
    // The sale's record, before the request and after its outcome.
    void _recordSale(long long amount);
    void _clearSaleRecord();
    // No outcome will come: the sale goes to staff.
    void _leaveSaleToStaff(const QString &why);
    // The paid sale is in the queue: the sale is no longer open.
    void _finalQueued() override;
    // The terminal's busy mark, held from the request until no reply of it
    // can come any more (the late window included).
    void _holdTerminal();
    void _releaseTerminal();

    Deps _deps;
    int _baudRate;
    std::optional<QString> _gateway;
    SaleReplyCollector *_collector = nullptr;
    QTimer *_limitTimer = nullptr;
    QTimer *_lateTimer = nullptr;
    std::optional<QString> _saleRecord; // the record as stored, while it stands
    long long _amount = 0;
    bool _listening = false;
    // The terminal's replies are this flow's: from its request until its
    // listening ends or another request takes the terminal.
    bool _ownsReplies = false;
    // The request's wait has not yet looked at its outcome (it may have
    // been ended by the limit in this very turn).
    bool _awaitingReply = false;
    bool _holdingTerminal = false;
    std::unique_ptr<CompletionWaiter> _replyWait;
    std::optional<QString> _replyText;
    bool _replyResolved = true;
    bool _posConnected = false;
    bool _isPrinting = false;
    bool _approved = false;
    bool _timedOut = false;
    bool _lateInProgress = false;
};

class PagoPage : public QWidget
{
    Q_OBJECT
public:
    // baudRate of 0 or less means 115200; gateway is the gateway code
    // ("transbank_pos" or "bancoestado_pos").
    PagoPage(std::shared_ptr<Cart> cart, int baudRate, std::optional<QString> gateway, QWidget *parent = nullptr);
    ~PagoPage() override;

    CardPaymentFlow *flow() const { return _flow; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _render();
    void _volverAlCarrito();
    void _anularCompra();
    // While the payment waits for the terminal: back to where the way to
    // pay was chosen (the waiting payment is dropped with this screen).
    void _chooseAnotherRoute();

    std::shared_ptr<Cart> _cart;
    QPointer<CardPaymentFlow> _flow;
    Json _categorias = Json::array();
    QStackedLayout *_views = nullptr;
    QWidget *_processing = nullptr;
    QWidget *_success = nullptr;
    QWidget *_error = nullptr;
    QLabel *_errorMessage = nullptr;
    QLabel *_waitNotice = nullptr;
    QPushButton *_waitBack = nullptr;
    bool _leaving = false;
};
