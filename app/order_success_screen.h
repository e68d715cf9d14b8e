#pragma once
// The last screen of every payment: the pickup number, the dine-in or
// take-away mode, the buyer's name, the tax document's folio and a QR code,
// then back to the welcome video after 12 s.
#include <QString>
#include <QWidget>
#include <chrono>
#include <optional>

// What a payment hands the success screen.
struct OrderSuccessArgs
{
    // The sale id left-padded with "0" to 7 characters, "0000000" when none.
    QString orderNumber = QStringLiteral("0000000");
    std::optional<QString> linkPdf;
    std::optional<long long> folio;
    std::optional<QString> comprador;
    // 1 take-away, anything else dine-in.
    int servirLlevar = 0;
    // false only for a sale to be paid at the counter: the pay-at-counter
    // request shows only then.
    bool paid = true;
    // The sale could not even be put in the queue of unsent sales: the screen
    // sends the customer with the printed receipt to staff.
    bool saleNotRecorded = false;
};

class QLabel;
class QTimer;
class QVBoxLayout;
class QBoxLayout;

class OrderSuccessScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 12;
    static constexpr std::chrono::milliseconds kTick {1000};
    static constexpr int kReceiptQrSize = 180;
    static constexpr int kCounterQrSize = 160;
    static inline const QString kPendienteTitulo = QStringLiteral("PAGO PENDIENTE EN CAJA");
    static inline const QString kPendienteTexto
        = QStringLiteral("Por favor acércate a la caja para completar tu pago.");
    static inline const QString kPendienteCodigo = QStringLiteral("Presenta este código o tu ticket impreso al cajero");
    static inline const QString kRetiroCodigo
        = QStringLiteral("Presenta este código o tu ticket impreso al retirar tu pedido");
    static inline const QString kNoRegistrada = QStringLiteral(
        "No pudimos registrar tu venta en el sistema. Acércate al personal del local con tu comprobante impreso.");

    // What the screen offers under the number: the digital receipt (paid, a
    // tax document was issued), the request to pay at the counter with the
    // order number's QR (not paid, whatever the document), or the order
    // number's QR alone (paid, but no document).
    enum class Block { Receipt, PayAtCounter, Pickup };

    explicit OrderSuccessScreen(OrderSuccessArgs args, QWidget *parent = nullptr);
    ~OrderSuccessScreen() override;
    const OrderSuccessArgs &args() const { return _args; }

    // The number shown: leading zeros removed, unless nothing would be left.
    static QString displayNumber(const QString &orderNumber);
    // The receipt portal's base address (a build setting, https, no trailing "/").
    static QString receiptPortalBaseUrl();
    // The digital receipt's address: the document link, else the portal's
    // "/boleta/" address of the order number as passed.
    static QString receiptAddress(const OrderSuccessArgs &args);
    static Block blockFor(const OrderSuccessArgs &args);
    // Whether the customer is asked to pay at the counter (only a sale not paid).
    static bool asksToPay(const OrderSuccessArgs &args) { return !args.paid; }

    Block block() const { return _block; }
    // The text the QR code encodes.
    QString qrText() const { return _qrText; }
    int secondsLeft() const { return _secondsLeft; }

    // One second of the countdown (the timer calls it): 12 down to 1 on
    // screen, then home at the twelfth. Tests call it to count without waiting.
    void tick();
    // The countdown's period for screens made afterwards, for tests (a long
    // one leaves the counting to tick()).
    static void setTickInterval(std::chrono::milliseconds interval);

signals:
    void secondsLeftChanged(int secondsLeft);
    // The welcome screen has replaced the stack.
    void wentHome();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _startCountdown();
    void _finishAndGoHome();
    bool _isMounted() const;
    void _retranslate();
    void _arrange();

    OrderSuccessArgs _args;
    Block _block;
    QString _qrText;
    int _secondsLeft = kCountdownSeconds;
    bool _leaving = false;
    int _columns = 0;
    QTimer *_countdownTimer = nullptr;

    QWidget *_panel = nullptr;
    QBoxLayout *_panelLayout = nullptr;
    QVBoxLayout *_left = nullptr;
    QVBoxLayout *_right = nullptr;
    QWidget *_head = nullptr;
    QWidget *_numberCard = nullptr;
    QWidget *_warning = nullptr;
    QWidget *_docBlock = nullptr;
    QWidget *_countdownBox = nullptr;
    QWidget *_button = nullptr;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QLabel *_numberLabel = nullptr;
    QWidget *_modeChip = nullptr;
    QLabel *_numberCaption = nullptr;
    QLabel *_scanText = nullptr;
    QLabel *_ecoText = nullptr;
    QLabel *_countdownText = nullptr;
    QWidget *_bar = nullptr;
};
