#pragma once
// The kiosk's client of the backend's payments API. This part fetches the
// payment gateways assigned to this kiosk and branch, keeps them in memory,
// and derives from every good reply which card-terminal family is active and
// whether (and how) a cash machine is reached.
#include "platform/http_client.h"
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

// A charge start that missed its limit. Its exchange goes on for a while (the
// backend may still create the charge and answer with its trace id); whoever
// holds this learns how it ended, and settles what it created.
class LateChargeStart : public QObject
{
    Q_OBJECT
public:
    bool isDone() const { return _done; }
    // The trace id the late answer carried; none when no answer came (or it
    // named no charge).
    const std::optional<QString> &traceId() const { return _traceId; }
    // The holder settles the charge; the service then leaves it alone.
    void take() { _taken = true; }
    bool taken() const { return _taken; }
    void finish(std::optional<QString> traceId);
    // The answer came after the window had ended without one.
    bool answeredAfterWindow() const { return _answeredLate; }
    void finishAfterWindow(std::optional<QString> traceId);

signals:
    void done();
    // The late answer, after the window (whatever it named: traceId tells).
    void answeredLate();

private:
    bool _done = false;
    bool _taken = false;
    bool _answeredLate = false;
    std::optional<QString> _traceId;
};

// The outcome of starting a cloud card charge.
struct PaymentInitResult
{
    bool success = false;
    // The backend's "trace_id" of the charge; also on a failed start whose
    // reply named a charge (one the caller must settle).
    std::optional<QString> traceId;
    std::optional<QString> message; // set when success is false
    // Set when the start missed its limit: it may still create a charge.
    std::shared_ptr<LateChargeStart> late;
    // The request left and the connection dropped before any answer: the
    // service may have created a charge whose trace id the kiosk never got.
    bool unknown = false;
};

// The state of a cloud card charge as the backend reports it.
struct PaymentStatusResult
{
    bool success = false; // the backend answered the query
    std::optional<QString> estado; // a CobroEstado value (or any other text)
    bool isApproved = false;
    std::optional<QString> codigoAutorizacion;
    std::optional<QString> numeroOperacion;
    std::optional<QString> ultimosDigitos;
    std::optional<QString> medioPago;
    std::optional<QString> voucherImage;
    std::optional<QString> message; // set when success is false
};

// The charge states the cloud card page tells apart.
namespace CobroEstado {
inline const QString Informado = QStringLiteral("INFORMADO");
inline const QString AtTerminal = QStringLiteral("AT_TERMINAL");
inline const QString Procesado = QStringLiteral("PROCESADO");
inline const QString Completado = QStringLiteral("COMPLETADO");
inline const QString Cancelado = QStringLiteral("CANCELADO");
inline const QString Rechazado = QStringLiteral("RECHAZADO");
inline const QString Error = QStringLiteral("ERROR");

enum class Kind {
    Running,  // on the terminal, or any value the kiosk does not know
    Finished, // "PROCESADO"/"COMPLETADO": isApproved tells approved from declined
    Cancelled,
    Rejected, // "RECHAZADO"/"ERROR"
};
// Compared exactly (upper case); absent counts as running.
Kind kindOf(const std::optional<QString> &estado);
} // namespace CobroEstado

class PaymentService
{
public:
    static constexpr std::chrono::milliseconds kGatewayTimeout{8000};
    // Whole-exchange limits of the charge calls.
    static constexpr std::chrono::milliseconds kStartTimeout{15000};
    static constexpr std::chrono::milliseconds kStatusTimeout{10000};
    static constexpr std::chrono::milliseconds kCancelTimeout{10000};
    // How long a charge start that missed its limit is still listened to, so
    // that a charge it created after all is cancelled at once.
    static constexpr std::chrono::milliseconds kLateStartWindow{120000};
    // An answer even later than that is still waited for this long, so that
    // the charge it names is cancelled and read.
    static constexpr std::chrono::milliseconds kLateAnswerCeiling{600000};

    static PaymentService &instance();

    // The gateways (PasarelaEntry objects) for the branch. Without
    // forceRefresh a list fetched for the same branch in the same session is
    // returned without a request. A failed fetch returns the list last fetched
    // for that branch in this session, else an empty list; never throws.
    QCoro::Task<QList<Json>> obtenerPasarelasDisponibles(std::optional<long long> sucursalId = std::nullopt,
                                                         bool forceRefresh = false);

    // The cached list, or empty.
    QList<Json> pasarelasCacheadas() const { return _pasarelas.value_or(QList<Json>()); }
    // The cached list only when it was fetched for this branch (ids below 1
    // count as none, as in the fetch) in this session; otherwise empty, so
    // that a screen never shows another branch's gateways.
    QList<Json> pasarelasCacheadasPara(std::optional<long long> sucursalId) const;
    // Forgets the cached list (logouts call it; a new session never sees the old one).
    void clearCache();

    // The text of a reply body with every "password" and "usuario" value
    // masked, for the log.
    static QString maskedForLog(const QByteArray &body);

    // Starts a card charge on a cloud-linked terminal: the charge's trace id,
    // or why it did not start. "monto" goes with a fraction part (1500.0).
    // A start that misses its limit fails with `late` set: the caller takes
    // it to learn whether a charge was created after all and settles that
    // charge. When nobody takes it, a late charge is cancelled at once, since
    // nobody waits for it. Never throws.
    QCoro::Task<PaymentInitResult> iniciarCobro(QString gateway, long long sucursalId,
        std::optional<QString> terminalId, std::optional<long long> ventaId, double monto);
    // The charge's state; success false when the backend did not answer it.
    QCoro::Task<PaymentStatusResult> consultarEstado(QString traceId);
    // Asks the backend to cancel the charge; true only when it says it did.
    QCoro::Task<bool> cancelarCobro(QString traceId);

    // Limits of the charge calls (tests shorten them).
    struct ChargeTiming
    {
        std::chrono::milliseconds start = kStartTimeout;
        std::chrono::milliseconds status = kStatusTimeout;
        std::chrono::milliseconds cancel = kCancelTimeout;
        std::chrono::milliseconds lateStartWindow = kLateStartWindow;
        std::chrono::milliseconds lateAnswerCeiling = kLateAnswerCeiling;
    };
    void setChargeTiming(const ChargeTiming &timing) { _chargeTiming = timing; }
    const ChargeTiming &chargeTiming() const { return _chargeTiming; }

    // The start's body, keys in the backend's order.
    static Json buildIniciarBody(const QString &gateway, long long sucursalId, const std::optional<QString> &terminalId,
        const std::optional<long long> &ventaId, double monto);
    // The start's and the status query's replies as the kiosk reads them.
    static PaymentInitResult readIniciarReply(const HttpResult &reply);
    static PaymentStatusResult readEstadoReply(const HttpResult &reply);
    // The trace id as one path segment of the status and cancel addresses.
    static QUrl chargeUrl(const QString &base, const QString &traceId);

    static constexpr std::chrono::milliseconds kConfirmTimeout{10000};
    // Confirms a cash-machine payment the middleware reported finished "OK":
    // its operation id, its final status reply (raw) and totals, and the
    // sale's id. true when the backend answered 200; never throws.
    QCoro::Task<bool> confirmarProsegur(std::optional<QString> operationId, Json raw, long long totalDeposited,
        long long totalDispensed, long long totalNotDispensed, std::optional<long long> transaccionId);

private:
    PaymentService() = default;
    void _applyEffects(const QList<Json> &pasarelas);
    // `headers` followed by "Authorization" (the session token), "X-Device-UUID"
    // and "X-Device-Id", each when stored.
    static HttpHeaders _sessionHeaders(HttpHeaders headers);
    bool _cacheAnswers(std::optional<long long> sucursalId) const;

    std::optional<QList<Json>> _pasarelas;
    std::optional<long long> _pasarelasSucursalId;
    QString _pasarelasToken; // the session the cache belongs to
    ChargeTiming _chargeTiming;
};
