#pragma once
// The kiosk's client of the cash recycler's middleware: a REST service over
// HTTPS on the branch's network that drives the machine. One client per cash
// payment (owned by the payment's flow): it logs in, orders a sale, opens the
// cash register once when the machine asks for it, polls the sale's status
// until the machine reports it finished, and cancels it with a refund.
//
// The middleware's certificate is always verified, host name included,
// against the system's authorities plus those of the PEM file the store's
// "middlewareCaFile" names (how a branch's own authority is installed as
// trusted on a kiosk). There is no way to skip the check.
//
// All requests share one network client, so the polls of a payment ride on
// the connection its login opened: one TLS handshake per payment.
//
// Operation ids never repeat: the last id given is kept for the whole
// process and in the store, and a new one is raised past it, so two payments
// within one second (a retry, two clients, a restart) never share an id and a
// CancelSale always names its own sale.
//
// A Sale that may take money is written down in the store before it leaves
// (CashSaleJournal): a kiosk killed while the machine holds the customer's
// money finds the sale at its next start and settles it.
#include "platform/http_client.h"
#include "platform/json_utils.h"
#include "services/cash_machine_replies.h"

#include <QDateTime>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include <QCoroTask>

class QNetworkAccessManager;

// The middleware's connection settings as the gateway fetch stored them.
struct CashMachineSettings
{
    static constexpr int kDefaultPort = 15601;
    static inline const QString kDefaultPosId = QStringLiteral("POS001");
    static inline const QString kDefaultDeviceId = QStringLiteral("CashRecycler");
    // The store key naming a PEM file of extra trusted authorities.
    static inline const QString kCaFileKey = QStringLiteral("middlewareCaFile");

    std::optional<QString> ip;
    int port = kDefaultPort;
    std::optional<QString> user;
    std::optional<QString> password;
    QString posId = kDefaultPosId;
    QString deviceId = kDefaultDeviceId;
    std::optional<QString> caFile;

    // Reads "middlewareIp", "middlewarePort", "middlewareUser",
    // "middlewarePassword", "middlewarePosId", "middlewareDeviceId" and
    // "middlewareCaFile"; a store that cannot be read gives what it could.
    static CashMachineSettings load();
    // An address, a user name and a password are there.
    bool complete() const { return ip && !ip->isEmpty() && user && password; }
};

class CashMachineMiddleware : public QObject
{
    Q_OBJECT
public:
    struct Timing
    {
        std::chrono::milliseconds login {15000};
        std::chrono::milliseconds sale {30000};
        std::chrono::milliseconds status {10000};
        std::chrono::milliseconds openRegister {20000};
        std::chrono::milliseconds cancel {20000};
        std::chrono::milliseconds pollInterval {800};
        std::chrono::milliseconds deadline {300000};
    };
    // Local time now; tests move it.
    using Clock = std::function<QDateTime()>;

    // Why a call failed. A failure of the middleware exchange itself is
    // shown as "Exception: " and its message; a transport failure as it is.
    struct Failure
    {
        QString message;
        bool raised = true;
        QString text() const { return raised ? QStringLiteral("Exception: ") + message : message; }
    };
    struct LoginResult
    {
        std::optional<QString> token;
        Failure failure;
    };
    struct SaleResult
    {
        std::optional<Json> status; // the final StatusSale reply of a sale finished "OK"
        Failure failure;
    };
    struct CancelResult
    {
        bool sent = false; // a CancelSale went out
        // The middleware confirmed it: a status from 200 to 299 without a
        // "result" other than "OK".
        bool accepted = false;
        // The middleware answered that it did not cancel: a "result" other
        // than "OK" (the refund did not happen). Neither flag: no answer, or
        // one that says nothing (unconfirmed).
        bool refused = false;
        // The middleware knows no such sale ("NOT_FOUND", or 404).
        bool notFound = false;
        QString detail; // the status or the failure, for the log and the screen
    };

    static inline const QString kTimeoutMessage = QStringLiteral("Tiempo de espera agotado en la Máquina de Efectivo");
    static inline const QString kCancelledMessage = QStringLiteral("Operación cancelada");
    static inline const QString kLoginInvalidMessage = QStringLiteral("Login Máquina de Efectivo: respuesta inválida");
    static inline const QString kNotRecordedMessage
        = QStringLiteral("No se pudo guardar la operación de la Máquina de Efectivo; la venta no se envió");
    // The store key of the last operation id given.
    static inline const QString kLastOperationIdKey = QStringLiteral("middlewareLastOperationId");

    explicit CashMachineMiddleware(CashMachineSettings settings, QObject *parent = nullptr);
    ~CashMachineMiddleware() override;

    void setTiming(Timing t) { _timing = t; }
    void setClock(Clock clock) { _clock = std::move(clock); }
    // Asked before each step of a sale: true ends it with "Operación cancelada".
    void setStopCheck(std::function<bool()> stop) { _stop = std::move(stop); }
    // Asked with the new operation id right before each Sale leaves: false
    // (the sale could not be written down) sends nothing and fails the sale.
    void setBeforeSale(std::function<bool(const QString &operationId)> hook) { _beforeSale = std::move(hook); }

    const CashMachineSettings &settings() const { return _settings; }
    const std::optional<QString> &authToken() const { return _authToken; }
    const std::optional<QString> &operationId() const { return _operationId; }
    // Whether any Sale request has gone out.
    bool saleSent() const { return _saleSent; }
    // Whether the machine may hold the customer's money: a Sale went out and
    // the middleware did not refuse it, and the last status read did not
    // show the sale finished with nothing in (a failed read, or a sale still
    // open, may hide money put in since).
    bool moneyMayBeIn() const { return _saleOpen && !(_lastReadFinished && _lastDeposited == 0); }
    // What the last status read showed inserted; nothing when it failed or
    // none came yet.
    const std::optional<long long> &lastDeposited() const { return _lastDeposited; }
    // The network client all requests share; null once closed.
    QNetworkAccessManager *client() const { return _client; }

    // "https://" + address + ":" + port + path.
    QUrl middlewareUri(const QString &path) const;
    // StatusSale's address with "DeviceId" and "posId" encoded as query components.
    QUrl statusSaleUri() const;

    QCoro::Task<LoginResult> login();
    // Sale, at most one OpenCashRegister and one repeated Sale, then the
    // polling until the machine reports the sale finished.
    QCoro::Task<SaleResult> sale(long long amount, bool allowAutoOpen = true);
    // One StatusSale; nothing for any failure (logged).
    QCoro::Task<std::optional<Json>> checkSaleStatus();
    // OpenCashRegister with a new operation id; a failure only when the request failed.
    QCoro::Task<std::optional<Failure>> openRegister();
    // CancelSale with refund for the current sale; nothing is sent before
    // the login or before a Sale. Never fails towards the caller.
    QCoro::Task<CancelResult> cancelSale();

    // "yyMMddHHmmss" of now; an id equal to or before the last one given in
    // this process or stored takes the second after it, so ids never repeat.
    // The id is stored before it is returned.
    QString generateOperationId();
    // Forgets the process's last id (what a new process starts with); the
    // stored one stays. For tests that start the kiosk again.
    static void forgetProcessOperationId();
    // A number's whole part (cut towards zero), a numeric text's, else 0.
    static long long parseInt(const Json &value);

    // Takes up a sale of an earlier session by its operation id, so that
    // CancelSale names it.
    void resumeOperation(const QString &operationId)
    {
        _operationId = operationId;
        _saleSent = true;
        _saleOpen = true;
    }

    // Drops the connection; requests after it fail.
    void close();

signals:
    // A status reply during the polling: inserted so far and still missing.
    void progress(long long inserted, long long remaining);
    // The machine reported the sale finished (whatever the outcome).
    void saleFinished();

private:
    QCoro::Task<HttpResult> _post(QString path, Json body, std::chrono::milliseconds limit, bool withToken);
    HttpOptions _options(std::chrono::milliseconds limit) const;
    bool _stopped() const { return _stop && _stop(); }
    QDateTime _now() const { return _clock ? _clock() : QDateTime::currentDateTime(); }
    static Failure _transport(const HttpResult &r);

    CashMachineSettings _settings;
    Timing _timing;
    Clock _clock;
    std::function<bool()> _stop;
    QNetworkAccessManager *_client = nullptr;
    QList<QSslCertificate> _authorities;
    std::optional<QString> _authToken;
    std::optional<QString> _operationId;
    std::function<bool(const QString &)> _beforeSale;
    bool _saleSent = false;
    bool _saleOpen = false;
    bool _lastReadFinished = false;
    std::optional<long long> _lastDeposited;
};

// A cash sale that may hold the customer's money, as the store keeps it
// from right before its Sale leaves until it is settled: registered as paid,
// or refunded by the machine.
struct OpenCashSale
{
    QString operationId;
    long long amount = 0;
    std::optional<QString> ventaId;
    Json paid = Json::object();  // the paid registration to send when the machine says "OK"
    Json order = Json::object(); // the order's lines, type, tip and buyer, for the receipt
    bool refundAsked = false;    // a CancelSale with refund went out for it
    std::optional<long long> lastDeposited;
    QString started; // local time its Sale left, ISO
    QString state;   // the last thing learnt of it, for staff

    Json toJson() const;
    static std::optional<OpenCashSale> fromJson(const Json &json);
};

namespace CashSaleJournal {
inline const QString kKey = QStringLiteral("middlewareOpenSale");
// The open sale; nothing when none is stored. failed (when given) tells a
// store that could not be read, or a record that cannot be read, apart from
// an absent one: either may hide money, so it is never taken as none.
std::optional<OpenCashSale> read(bool *failed = nullptr);
bool write(const OpenCashSale &sale);
bool clear();
} // namespace CashSaleJournal

