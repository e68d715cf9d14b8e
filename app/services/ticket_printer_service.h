#pragma once
// Receipt and kitchen printing: the customer receipt with its voucher on the
// USB receipt printer, kitchen tickets per station on the network printers
// (raw TCP, port 9100), the kitchen orders the backend sends and the printer
// test ticket. Printing problems are logged, never shown to the customer.
#include "offline_sync_service.h"
#include "platform/escpos.h"
#include "platform/json_utils.h"
#include "platform/usb_layer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class Cart;

// The payment labels the payment routes pass to the receipt.
namespace MedioPagoLabel {
inline const QString BancoEstado = QStringLiteral("BancoEstado");
inline const QString Transbank = QStringLiteral("Transbank");
inline const QString MercadoPago = QStringLiteral("Mercado Pago");
inline const QString GetNet = QStringLiteral("Get Net");
inline const QString Bci = QStringLiteral("BCI");
inline const QString Tarjeta = QStringLiteral("Tarjeta");
inline const QString EfectivoMaquina = QStringLiteral("Efectivo (Máquina)");
inline const QString EfectivoCaja = QStringLiteral("Efectivo (Caja)");
// An order still to be paid at the counter: its label contains "caja".
bool isPayAtCounter(const QString &label);
} // namespace MedioPagoLabel

// The card and voucher details that come with a payment.
struct ComprobantePago
{
    // Defaults on every member so that callers may name only what they have
    // ({.authCode = ..., .voucherText = ...}).
    std::optional<QString> authCode = std::nullopt;
    bool isBci = false;
    std::optional<QString> last4Digits = std::nullopt;
    std::optional<QString> numeroOperacion = std::nullopt;
    std::optional<QString> tipoTarjeta = std::nullopt;
    std::optional<QString> voucherResponse = std::nullopt;
    std::optional<QString> voucherText = std::nullopt;
};

// What the receipt and the kitchen tickets read of an order, taken at the
// start of the print so that the order may change or go away meanwhile.
struct ReceiptOrder
{
    struct Line
    {
        Json line;              // the cart line as stored ("name", "quantity", "indicaciones", ...)
        double unitPrice = 0;   // the effective unit price
        bool mayoreo = false;   // sold at its wholesale price
    };
    QList<Line> lines;
    int tipoDte = 39;
    double propina = 0;
    std::optional<QString> rut;
    std::optional<QString> razonSocial;
    std::optional<QString> giro;
    // The buyer's name ("comprador") and service mode ("servir_llevar") as the
    // order had them. A payment prints its own order's, never what the store
    // holds at print time (a next order may have stored its own by then);
    // without them (a print from a bare cart) the store's are read.
    struct Service
    {
        std::optional<QString> comprador;
        bool takeAway = false;
    };
    std::optional<Service> service;

    static ReceiptOrder fromCart(const Cart &cart);
};

// The receipt of a paid sale: the order as it stood when the payment began,
// how it was paid, the backend's registration and the voucher's data.
struct PaymentReceipt
{
    ReceiptOrder order;
    QString medioPago;
    SyncVentaResult venta;
    QString ticketNumber;
    int total = 0;
    ComprobantePago pago;
};

// Which jobs of a sale's print are still to go out, and who hears as each
// one is handled (printed, or given up with its failure logged) so that a
// record of what is owed can be cleared job by job. Job names: "receipt",
// "voucher", "kitchen:<station key>", "kitchen_main" (the per-unit tickets on
// the receipt printer).
struct PrintJobsOwed
{
    bool receipt = true;
    bool voucher = true;
    QSet<QString> stationsDone; // kitchen stations whose ticket went out already
    bool mainKitchen = true;
    std::function<void(const QString &job)> handled;
    // With it, a kitchen station whose printer never took the connection,
    // its retries included, is told here instead of given up: its ticket
    // stays owed.
    std::function<void(const QString &job)> left;
    // Told once every job is handled or left, after the print's call has
    // returned when a kitchen station is retried in the background.
    std::function<void()> over;

    void tell(const QString &job) const
    {
        if (handled)
            handled(job);
    }
};

// What became of a kitchen print ordered by the backend.
struct KitchenPrintOutcome
{
    QStringList printed;   // the stations whose ticket went out
    bool complete = false; // every station has its ticket (or there was nothing to print)
};

class TicketPrinterService : public QObject
{
    Q_OBJECT
public:
    static TicketPrinterService &instance();

    // Asks the USB layer to connect this receipt printer; true when it did.
    // Reads and writes nothing else. Shared by the screens that reconnect the
    // printer from the stored "connectedPrinter".
    static QCoro::Task<bool> connectPrinter(UsbDeviceEntry device);

    // --- the sale's tickets ---
    // Receipt, then voucher (a second job), then the kitchen tickets unless
    // the order is still to be paid at the counter. Never fails.
    QCoro::Task<> imprimirComprobanteYComandas(const Cart &cart, QString medioPago, SyncVentaResult venta, QString ticketNumber,
                                               int total, ComprobantePago pago = {});
    QCoro::Task<> imprimirComprobanteYComandas(ReceiptOrder order, QString medioPago, SyncVentaResult venta, QString ticketNumber,
                                               int total, ComprobantePago pago = {});
    // The same, printing only the jobs still owed.
    QCoro::Task<> imprimirLoAdeudado(PaymentReceipt job, PrintJobsOwed owed);

    // --- ordered through the heartbeat and the test screen ---
    // A test ticket to a kitchen printer over TCP; true when it was sent.
    QCoro::Task<bool> imprimirPruebaCocinaRed(QString stationName, QString origin, QString address, int printerPort = 9100);
    // A kitchen print ordered by the backend (one element of "kitchen_prints").
    // Stations in skipStations (printed by an earlier run of the same job)
    // are left out. Completes once every station's ticket went out or was
    // given up, retries included.
    QCoro::Task<KitchenPrintOutcome> imprimirComandaDesdeServidor(Json job, QSet<QString> skipStations = {});

    // --- pieces, public for their callers and tests ---
    static QByteArray buildVoucherBytes(EscPos::Generator &generator, const QString &voucherText);
    static QString sanitizeForEscPos(const QString &text);
    static std::optional<QString> resolveVoucherText(const std::optional<QString> &voucherResponse,
                                                     const std::optional<QString> &voucherText);
    // Lines of at most 42 characters, words split at single spaces.
    static QStringList wrapText(const QString &text, int width = 42);
    static QByteArray _printWrappedText(EscPos::Generator &generator, const QString &text);
    static QString formatDate(const QDateTime &when); // DD/MM/YYYY HH:MM:SS

    // The receipt job (without the stamp section's download: pass its bytes).
    struct ReceiptContext : PaymentReceipt
    {
        Json config = Json::object();
        Json issuer = Json::object();
        std::optional<QString> comprador;
        bool takeAway = false;
        QString date;
        std::optional<QImage> logo;
        std::optional<QImage> stamp; // the tax stamp picture, when one was fetched
    };
    static QByteArray buildReceiptBytes(EscPos::Generator &generator, const ReceiptContext &ctx);

    QCoro::Task<std::optional<QImage>> _loadImageBytesFromUrl(QString address);
    QCoro::Task<std::optional<UsbDeviceEntry>> _getConnectedPrinter();
    QCoro::Task<bool> _isPrinterReady();
    QCoro::Task<bool> _sendToUsb(QByteArray bytes);
    QCoro::Task<> _imprimirComandasCocina(QList<ReceiptOrder::Line> lines, std::optional<QString> comprador, Json config,
                                          QString date, bool takeAway, QString ticketNumber, PrintJobsOwed owed = {});

    // --- settings (tests shorten them) ---
    // How long a kitchen printer gets to accept a connection, and then to
    // take the ticket.
    void setKitchenConnectTimeout(std::chrono::milliseconds t) { _connectTimeout = t; }
    void setKitchenWriteTimeout(std::chrono::milliseconds t) { _writeTimeout = t; }
    std::chrono::milliseconds kitchenConnectTimeout() const { return _connectTimeout; }
    // Where a kitchen printer's address and port are reached; the identity by
    // default. Tests point several printer addresses at local fakes.
    using EndpointResolver = std::function<std::pair<QString, quint16>(const QString &address, quint16 port)>;
    void setKitchenEndpointResolver(EndpointResolver resolver) { _resolver = std::move(resolver); }
    // A kitchen printer that does not take its ticket within the connect
    // limit gets kKitchenExtraTries more tries, kKitchenRetryGap apart, before
    // the ticket is given up; the sale's tickets are retried in the background.
    static constexpr int kKitchenExtraTries = 2;
    static constexpr std::chrono::milliseconds kKitchenRetryGap{4000};
    void setKitchenRetryGap(std::chrono::milliseconds t) { _retryGap = t; }
    // Kitchen tickets still waiting for a retry.
    int kitchenRetriesPending() const { return _retriesPending; }
    void setUnitTicketPause(std::chrono::milliseconds t) { _unitPause = t; }
    void setTestTicketCloseDelay(std::chrono::milliseconds t) { _testCloseDelay = t; }
    void setClock(std::function<QDateTime()> clock) { _clock = std::move(clock); }
    void setLogoTimeout(std::chrono::milliseconds t) { _logoTimeout = t; }

    static constexpr quint16 kKitchenPort = 9100;

private:
    TicketPrinterService() = default;

    struct KitchenJob
    {
        QString address;
        quint16 port = kKitchenPort;
        QByteArray bytes;
        QString sentLog;     // logged when the ticket went out
        QString failPrefix;  // followed by the error when it did not
        QString station;     // the station key the ticket is for
        std::function<void()> handled; // told once the ticket went out or was given up
        // Told instead of handled when the printer never took the connection,
        // retries included; without it the ticket is given up.
        std::function<void()> left;
    };
    // Sends every job; printers are reached side by side, tickets for the same
    // printer one after another. Whether each ticket went out, once every
    // first try is over; a printer that did not take its ticket within the
    // connect limit is tried again, waited for when waitForRetries is set,
    // else in the background (its tickets then count as not out).
    QCoro::Task<QList<bool>> _sendKitchenJobs(QList<KitchenJob> jobs, bool waitForRetries);
    QCoro::Task<QList<bool>> _sendJobsToOnePrinter(QList<KitchenJob> jobs, bool waitForRetries);
    QCoro::Task<QList<bool>> _retryKitchenJobs(QList<KitchenJob> jobs, QString lastError);
    struct RawSend
    {
        std::optional<QString> error; // nullopt: written and closed
        bool reached = false;         // the connection was made (some bytes may have gone out)
    };
    QCoro::Task<RawSend> _sendRaw(QString address, quint16 port, QByteArray bytes, std::chrono::milliseconds holdBeforeClose);
    QString _logoUrl(const QString &value);
    QDateTime _now() const { return _clock ? _clock() : QDateTime::currentDateTime(); }

    std::chrono::milliseconds _connectTimeout{3000};
    std::chrono::milliseconds _writeTimeout{5000};
    std::chrono::milliseconds _unitPause{250};
    std::chrono::milliseconds _testCloseDelay{150};
    std::chrono::milliseconds _logoTimeout{6000};
    std::chrono::milliseconds _retryGap = kKitchenRetryGap;
    int _retriesPending = 0;
    EndpointResolver _resolver;
    std::function<QDateTime()> _clock;
};
