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
        bool accepted = false; // and it was answered with a status from 200 to 299
        QString detail; // the status or the failure, for the log and the screen
    };

    static inline const QString kTimeoutMessage = QStringLiteral("Tiempo de espera agotado en la Máquina de Efectivo");
    static inline const QString kCancelledMessage = QStringLiteral("Operación cancelada");
    static inline const QString kLoginInvalidMessage = QStringLiteral("Login Máquina de Efectivo: respuesta inválida");

    explicit CashMachineMiddleware(CashMachineSettings settings, QObject *parent = nullptr);
    ~CashMachineMiddleware() override;

    void setTiming(Timing t) { _timing = t; }
    void setClock(Clock clock) { _clock = std::move(clock); }
    // Asked before each step of a sale: true ends it with "Operación cancelada".
    void setStopCheck(std::function<bool()> stop) { _stop = std::move(stop); }

    const CashMachineSettings &settings() const { return _settings; }
    const std::optional<QString> &authToken() const { return _authToken; }
    const std::optional<QString> &operationId() const { return _operationId; }
    // Whether any Sale request has gone out.
    bool saleSent() const { return _saleSent; }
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

    // "yyMMddHHmmss" of now; an id equal to or before the previous one
    // takes the second after it, so ids never repeat.
    QString generateOperationId();
    // A number's whole part (cut towards zero), a numeric text's, else 0.
    static long long parseInt(const Json &value);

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
    QDateTime _lastIdTime;
    bool _saleSent = false;
};
