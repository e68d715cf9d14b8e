#include "payment_service.h"

#include "app_config.h"
#include "platform/http_client.h"
#include "platform/secure_storage.h"
#include "services/pos_service.h"

#include <QDebug>
#include <QUrl>

namespace {
const QString kCashMachineGateway = QStringLiteral("prosegur_cash");

void maskSecrets(Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "password" || it.key() == "usuario")
                it.value() = "***";
            else
                maskSecrets(it.value());
        }
    } else if (value.is_array()) {
        for (auto &v : value)
            maskSecrets(v);
    }
}

QString gatewayOf(const Json &entry)
{
    const auto g = JsonUtil::textForm(entry, "gateway");
    return g && !JsonUtil::member(entry, "gateway").is_null() ? g->toLower() : QString();
}
} // namespace

PaymentService &PaymentService::instance()
{
    static PaymentService s;
    return s;
}

void PaymentService::clearCache()
{
    _pasarelas.reset();
    _pasarelasSucursalId.reset();
    _pasarelasToken.clear();
}

QString PaymentService::maskedForLog(const QByteArray &body)
{
    auto json = JsonUtil::parse(body);
    if (!json)
        return QStringLiteral("(%1 bytes, not JSON)").arg(body.size());
    maskSecrets(*json);
    return JsonUtil::dump(*json);
}

HttpHeaders PaymentService::_sessionHeaders(HttpHeaders headers)
{
    // The session token and the device's identity, each only when stored (an
    // empty stored value is still sent: the backend tells "empty" from "none").
    if (const auto token = Storage::read(QStringLiteral("auth_token")))
        headers.append({"Authorization", "Bearer " + token->toUtf8()});
    if (const auto deviceUuid = Storage::read(QStringLiteral("device_uuid")))
        headers.append({"X-Device-UUID", deviceUuid->toUtf8()});
    if (const auto deviceId = Storage::read(QStringLiteral("device_id")))
        headers.append({"X-Device-Id", deviceId->toUtf8()});
    return headers;
}

bool PaymentService::_cacheAnswers(std::optional<long long> sucursalId) const
{
    // The cache answers only for its own branch and its own session.
    return _pasarelas && _pasarelasSucursalId == sucursalId && _pasarelasToken == Storage::readOr(QStringLiteral("auth_token"));
}

QList<Json> PaymentService::pasarelasCacheadasPara(std::optional<long long> sucursalId) const
{
    if (sucursalId && *sucursalId < 1)
        sucursalId.reset();
    return _cacheAnswers(sucursalId) ? *_pasarelas : QList<Json>();
}

QCoro::Task<QList<Json>> PaymentService::obtenerPasarelasDisponibles(std::optional<long long> sucursalId, bool forceRefresh)
{
    if (sucursalId && *sucursalId < 1)
        sucursalId.reset();
    if (!forceRefresh && _cacheAnswers(sucursalId))
        co_return *_pasarelas;

    const auto deviceUuid = Storage::read(QStringLiteral("device_uuid"));
    const auto deviceId = Storage::read(QStringLiteral("device_id"));
    const auto token = Storage::read(QStringLiteral("auth_token"));

    QString url = AppConfig::pagosDisponiblesUrl() + QStringLiteral("?canal=totem");
    if (sucursalId)
        url += QStringLiteral("&sucursal_id=") + QString::number(*sucursalId);
    if (deviceId && !deviceId->isEmpty())
        url += QStringLiteral("&device_id=") + QString::fromLatin1(QUrl::toPercentEncoding(*deviceId));
    else if (deviceUuid && !deviceUuid->isEmpty())
        url += QStringLiteral("&device_uuid=") + QString::fromLatin1(QUrl::toPercentEncoding(*deviceUuid));

    const HttpHeaders headers = _sessionHeaders({{"Accept", "application/json"}});

    qDebug().noquote() << "[Totem PaymentService] Consultando pasarelas: " + url;
    const HttpResult r = co_await Http::get(QUrl(url), headers, {.timeout = kGatewayTimeout});
    const bool sameBranchCache = _pasarelas && _pasarelasSucursalId == sucursalId && _pasarelasToken == token.value_or(QString());
    const QList<Json> fallback = sameBranchCache ? *_pasarelas : QList<Json>();
    if (!r.answered()) {
        qDebug().noquote() << "Error al obtener pasarelas disponibles en Totem: " + r.errorText;
        co_return fallback;
    }
    qDebug().noquote() << QStringLiteral("[Totem PaymentService] Código: %1, Body: %2").arg(r.status).arg(maskedForLog(r.body));

    const auto json = r.json();
    if (r.status != 200 || !json || !json->is_object() || !JsonUtil::member(*json, "pasarelas").is_array())
        co_return fallback;
    QList<Json> list;
    for (const Json &e : (*json)["pasarelas"]) {
        if (!e.is_object()) {
            qDebug() << "Error al obtener pasarelas disponibles en Totem: entrada que no es un objeto";
            co_return fallback;
        }
        list.append(e);
    }
    _pasarelas = list;
    _pasarelasSucursalId = sucursalId;
    _pasarelasToken = token.value_or(QString());
    _applyEffects(list);
    co_return list;
}

void PaymentService::_applyEffects(const QList<Json> &pasarelas)
{
    bool bancoEstado = false;
    const Json *cash = nullptr;
    for (const Json &e : pasarelas) {
        const QString g = gatewayOf(e);
        if (g.contains(QStringLiteral("bancoestado")))
            bancoEstado = true;
        if (!cash && g == kCashMachineGateway)
            cash = &e;
    }
    PosService::instance().setActiveGateway(bancoEstado ? QStringLiteral("bancoestado_pos") : QStringLiteral("transbank_pos"));

    if (!cash) {
        // The cash machine was taken off this kiosk: the cart must stop offering it.
        if (Storage::readOr(QStringLiteral("cashMachineEnabled")) != QLatin1String("false")
            && !Storage::write(QStringLiteral("cashMachineEnabled"), QStringLiteral("false")))
            qDebug() << "Error al obtener pasarelas disponibles en Totem: no se pudo guardar cashMachineEnabled";
        return;
    }
    auto present = [cash](const char *key) {
        const Json &v = JsonUtil::member(*cash, key);
        return !v.is_null();
    };
    auto text = [cash](const char *key) { return JsonUtil::textForm(JsonUtil::member(*cash, key)); };
    struct Write
    {
        const char *storeKey;
        const char *entryKey;
        bool needsText;
    };
    bool ok = Storage::write(QStringLiteral("cashMachineEnabled"), QStringLiteral("true"));
    for (const Write &w : {Write{"middlewareIp", "middleware_ip", true}, Write{"middlewareUser", "usuario", true},
                           Write{"middlewarePassword", "password", true}, Write{"middlewarePort", "puerto", false},
                           Write{"middlewarePosId", "pos_id", false}, Write{"middlewareDeviceId", "device_id_prosegur", false}}) {
        if (!ok)
            break;
        if (!present(w.entryKey) || (w.needsText && text(w.entryKey).isEmpty()))
            continue;
        ok = Storage::write(QString::fromLatin1(w.storeKey), text(w.entryKey));
    }
    if (!ok)
        qDebug() << "Error al obtener pasarelas disponibles en Totem: no se pudieron guardar los ajustes de la caja";
}

QCoro::Task<bool> PaymentService::confirmarProsegur(std::optional<QString> operationId, Json raw,
    long long totalDeposited, long long totalDispensed, long long totalNotDispensed,
    std::optional<long long> transaccionId)
{
    Json body = Json::object();
    if (transaccionId)
        body["transaccion_id"] = *transaccionId;
    body["is_approved"] = true;
    if (operationId)
        body["operation_id"] = operationId->toStdString();
    body["total_deposited"] = totalDeposited;
    body["total_dispensed"] = totalDispensed;
    body["total_not_dispensed"] = totalNotDispensed;
    body["message"] = "Pago Prosegur completado en Tótem";
    body["raw"] = raw.is_object() ? raw : Json::object();
    const HttpHeaders headers = _sessionHeaders({{"Content-Type", "application/json"}, {"Accept", "application/json"}});
    const HttpResult r = co_await Http::post(
        QUrl(AppConfig::pagosProsegurConfirmarUrl()), headers, JsonUtil::dumpBytes(body), {.timeout = kConfirmTimeout});
    if (!r.answered()) {
        qDebug().noquote() << "[PaymentService] Error en confirmarProsegur: " + r.describe();
        co_return false;
    }
    co_return r.status == 200;
}
