#pragma once
// The kiosk's client of the backend's payments API. This part fetches the
// payment gateways assigned to this kiosk and branch, keeps them in memory,
// and derives from every good reply which card-terminal family is active and
// whether (and how) a cash machine is reached.
#include "platform/http_client.h"
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

class PaymentService
{
public:
    static constexpr std::chrono::milliseconds kGatewayTimeout{8000};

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
};
