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
// view and then the success screen. An approval is never dropped: nothing
// after it (a failed registration, a store that cannot be read, printing,
// the screen gone) leads to an error view, and an approval that arrives
// after the time limit completes the sale the same way, until the next sale
// request is written to the terminal.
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

    CardPaymentFlow(std::shared_ptr<Cart> cart, int baudRate, std::optional<QString> gateway, Deps deps = defaultDeps(),
        QObject *parent = nullptr);
    ~CardPaymentFlow() override;

    int baudRate() const { return _baudRate; }
    bool approved() const { return _approved; }
    bool timedOut() const { return _timedOut; }
    const SaleReplyCollector &collector() const { return *_collector; }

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
    QCoro::Task<> _takeLateReply(QString response);
    void _onTaken(const QString &text);
    void _onTerminalClaimed(QObject *owner);
    void _resolveReply(std::optional<QString> text);

    Deps _deps;
    int _baudRate;
    std::optional<QString> _gateway;
    SaleReplyCollector *_collector = nullptr;
    QTimer *_limitTimer = nullptr;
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

    std::shared_ptr<Cart> _cart;
    QPointer<CardPaymentFlow> _flow;
    Json _categorias = Json::array();
    QStackedLayout *_views = nullptr;
    QWidget *_processing = nullptr;
    QWidget *_success = nullptr;
    QWidget *_error = nullptr;
    QLabel *_errorMessage = nullptr;
    bool _leaving = false;
};
