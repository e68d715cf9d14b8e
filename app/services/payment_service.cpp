#include "payment_service.h"

#include "app_config.h"
#include "platform/http_client.h"
#include "platform/http_failure_text.h"
#include "platform/secure_storage.h"
#include "services/backend_replies.h"
#include "services/pos_service.h"
#include "platform/navigator.h"

#include <QDebug>
#include <QTimer>
#include <memory>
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

    const std::optional<QList<Json>> read = GatewaysReply::read(r.status, r.body);
    if (!read) {
        qDebug() << "Error al obtener pasarelas disponibles en Totem: respuesta no válida";
        co_return fallback;
    }
    const QList<Json> &list = *read;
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

// ---- cloud card charges -------------------------------------------------------------

namespace CobroEstado {
Kind kindOf(const std::optional<QString> &estado)
{
    if (!estado)
        return Kind::Running;
    if (*estado == Procesado || *estado == Completado)
        return Kind::Finished;
    if (*estado == Cancelado)
        return Kind::Cancelled;
    if (*estado == Rechazado || *estado == Error)
        return Kind::Rejected;
    return Kind::Running;
}
} // namespace CobroEstado

namespace {

const QString kConnectionPrefix = QStringLiteral("Error de conexión con el servidor: ");
const QString kStartFallback = QStringLiteral("No se pudo iniciar el cobro con la pasarela seleccionada.");
const QString kStatusPrefix = QStringLiteral("Error consultando estado: ");
const QString kStatusFallback = QStringLiteral("Error al consultar estado del cobro.");

bool isJsonTrue(const Json &object, const char *key)
{
    const Json &v = JsonUtil::member(object, key);
    return v.is_boolean() && v.get<bool>();
}

// A value's text form; absent (and null) stays absent.
std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json &v = JsonUtil::member(object, key);
    if (v.is_null())
        return std::nullopt;
    return JsonUtil::textForm(v);
}

// Why a reply that is not the expected one cannot be read; nullopt when it
// can: the body must be JSON, and an error reply's "message" text or absent.
struct ErrorReading
{
    std::optional<QString> failure; // connection-error text
    std::optional<QString> message; // the reply's own message
};
ErrorReading readErrorReply(const Json &body)
{
    if (!body.is_object())
        return {QStringLiteral("la respuesta no es un objeto JSON"), std::nullopt};
    const Json &m = JsonUtil::member(body, "message");
    if (m.is_null() && !body.contains("message"))
        return {};
    if (!m.is_string())
        return {QStringLiteral("\"message\" no es un texto"), std::nullopt};
    return {std::nullopt, QString::fromStdString(m.get<std::string>())};
}

QString notJson(const HttpResult &r)
{
    return QStringLiteral("respuesta que no es JSON (status %1)").arg(r.status);
}

// A charge start's exchange, shared by the caller that waits at most the
// start limit and the exchange itself, which goes on for a while after it.
struct PendingStart
{
    std::optional<HttpResult> result;
    bool abandoned = false; // the caller's limit passed
    QTimer limit;
    CompletionWaiter waiter;
    QTimer window; // the late window, from the request's start
    std::shared_ptr<LateChargeStart> late = std::make_shared<LateChargeStart>();
};

QCoro::Task<> runStart(std::shared_ptr<PendingStart> pending, QUrl url, HttpHeaders headers, QByteArray body,
    std::chrono::milliseconds window, std::chrono::milliseconds ceiling)
{
    const std::shared_ptr<LateChargeStart> late = pending->late;
    // The window for a late answer ends here; one that comes later still is
    // listened for up to the ceiling, and the charge it names is not left open.
    pending->window.setSingleShot(true);
    QObject::connect(&pending->window, &QTimer::timeout, &pending->window, [raw = pending.get()] {
        if (raw->abandoned && !raw->late->isDone())
            raw->late->finish(std::nullopt);
    });
    pending->window.start(window);
    const HttpResult r = co_await Http::post(url, headers, body, {.timeout = window + ceiling});
    pending->window.stop();
    if (!pending->abandoned) {
        pending->result = r;
        pending->limit.stop();
        pending->waiter.finishLater(&pending->limit);
        co_return;
    }
    std::optional<QString> traceId;
    if (r.answered()) {
        const PaymentInitResult answer = PaymentService::readIniciarReply(r);
        if (answer.traceId && !answer.traceId->isEmpty())
            traceId = answer.traceId;
    }
    if (late->isDone())
        late->finishAfterWindow(traceId);
    else
        late->finish(traceId);
    if (traceId)
        qDebug().noquote() << "[PaymentService] Cobro iniciado después del tiempo límite: " + *traceId;
    if (!traceId || late->taken())
        co_return;
    // Nobody waits for this charge: a terminal must not keep asking for a
    // card that no screen shows.
    co_await PaymentService::instance().cancelarCobro(*traceId);
}

} // namespace

void LateChargeStart::finish(std::optional<QString> traceId)
{
    if (_done)
        return;
    _done = true;
    _traceId = std::move(traceId);
    emit done();
}

void LateChargeStart::finishAfterWindow(std::optional<QString> traceId)
{
    if (_answeredLate)
        return;
    _answeredLate = true;
    if (traceId)
        _traceId = std::move(traceId);
    emit answeredLate();
}

QUrl PaymentService::chargeUrl(const QString &base, const QString &traceId)
{
    // Percent-encoded whole, so that a trace id holding "/", "?" or "#"
    // stays one segment of this address.
    return QUrl(base + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(traceId)), QUrl::StrictMode);
}

Json PaymentService::buildIniciarBody(const QString &gateway, long long sucursalId,
    const std::optional<QString> &terminalId, const std::optional<long long> &ventaId, double monto)
{
    Json body = Json::object();
    body["sucursal_id"] = sucursalId;
    body["monto"] = monto; // a double: written with its fraction part
    body["canal"] = "totem";
    if (const auto deviceId = Storage::read(QStringLiteral("device_id"))) {
        bool ok = false;
        const long long n = deviceId->toLongLong(&ok);
        body["device_id"] = ok ? Json(n) : Json(deviceId->toStdString());
    }
    if (const auto deviceUuid = Storage::read(QStringLiteral("device_uuid")); deviceUuid && !deviceUuid->isEmpty())
        body["device_uuid"] = deviceUuid->toStdString();
    if (ventaId)
        body["venta_id"] = *ventaId;
    std::optional<QString> terminal = terminalId;
    if (!terminal || terminal->isEmpty())
        terminal = Storage::read(QStringLiteral("pos_terminal_id"));
    if (terminal && !terminal->isEmpty())
        body["terminal_id"] = terminal->toStdString();
    if (!gateway.isEmpty())
        body["gateway"] = gateway.toStdString();
    return body;
}

PaymentInitResult PaymentService::readIniciarReply(const HttpResult &r)
{
    PaymentInitResult out;
    if (!r.answered()) {
        // The customer reads what happened; the log keeps Qt's own words.
        qDebug().noquote() << "[PaymentService] Inicio de cobro sin respuesta: " + r.describe();
        out.message = kConnectionPrefix + HttpText::failure(r);
        // Sent whole and then cut off: not a failure the kiosk can rely on.
        out.unknown = r.requestSent && r.error == HttpError::Network;
        return out;
    }
    const auto body = r.json();
    if (!body) {
        out.message = kConnectionPrefix + notJson(r);
        return out;
    }
    if (r.status == 200 && body->is_object() && isJsonTrue(*body, "success")) {
        if (body->contains("monto") && !(*body)["monto"].is_number()) {
            out.message = kConnectionPrefix + QStringLiteral("\"monto\" no es un número");
            // The charge it names exists all the same: its caller settles it.
            out.traceId = optionalText(*body, "trace_id");
            return out;
        }
        out.success = true;
        out.traceId = optionalText(*body, "trace_id");
        return out;
    }
    const ErrorReading e = readErrorReply(*body);
    out.message = e.failure ? kConnectionPrefix + *e.failure : e.message.value_or(kStartFallback);
    return out;
}

PaymentStatusResult PaymentService::readEstadoReply(const HttpResult &r)
{
    PaymentStatusResult out;
    if (!r.answered()) {
        out.message = kStatusPrefix + r.errorText;
        return out;
    }
    const auto body = r.json();
    if (!body) {
        out.message = kStatusPrefix + notJson(r);
        return out;
    }
    if (r.status == 200 && body->is_object() && isJsonTrue(*body, "success")) {
        out.success = true;
        out.estado = optionalText(*body, "estado");
        out.isApproved = isJsonTrue(*body, "is_approved");
        out.codigoAutorizacion = optionalText(*body, "codigo_autorizacion");
        out.numeroOperacion = optionalText(*body, "numero_operacion");
        out.ultimosDigitos = optionalText(*body, "ultimos_digitos");
        out.medioPago = optionalText(*body, "medio_pago");
        out.voucherImage = optionalText(*body, "voucher_image");
        return out;
    }
    const ErrorReading e = readErrorReply(*body);
    out.message = e.failure ? kStatusPrefix + *e.failure : e.message.value_or(kStatusFallback);
    return out;
}

QCoro::Task<PaymentInitResult> PaymentService::iniciarCobro(QString gateway, long long sucursalId,
    std::optional<QString> terminalId, std::optional<long long> ventaId, double monto)
{
    const HttpHeaders headers
        = _sessionHeaders({{"Content-Type", "application/json"}, {"Accept", "application/json"}});
    const QByteArray body = JsonUtil::dumpBytes(buildIniciarBody(gateway, sucursalId, terminalId, ventaId, monto));
    const ChargeTiming timing = _chargeTiming;

    auto pending = std::make_shared<PendingStart>();
    pending->limit.setSingleShot(true);
    pending->limit.setTimerType(Qt::PreciseTimer);
    PendingStart *raw = pending.get();
    QObject::connect(&pending->limit, &QTimer::timeout, &pending->limit, [raw] {
        if (raw->result)
            return;
        raw->abandoned = true;
        raw->waiter.finishLater(&raw->limit);
    });
    pending->limit.start(timing.start);
    runStart(pending, QUrl(AppConfig::pagosIniciarUrl()), headers, body, timing.start + timing.lateStartWindow,
        timing.lateAnswerCeiling);
    co_await pending->waiter;
    if (pending->abandoned) {
        PaymentInitResult out;
        qDebug().noquote() << QStringLiteral("[PaymentService] Inicio de cobro sin respuesta en %1 ms").arg(timing.start.count());
        out.message = kConnectionPrefix + HttpText::noAnswer();
        out.late = pending->late;
        co_return out;
    }
    co_return readIniciarReply(*pending->result);
}

QCoro::Task<PaymentStatusResult> PaymentService::consultarEstado(QString traceId)
{
    const HttpHeaders headers = _sessionHeaders({{"Accept", "application/json"}});
    const HttpResult r = co_await Http::get(
        chargeUrl(AppConfig::pagosEstadoUrl(), traceId), headers, {.timeout = _chargeTiming.status});
    co_return readEstadoReply(r);
}

QCoro::Task<bool> PaymentService::cancelarCobro(QString traceId)
{
    const HttpHeaders headers = _sessionHeaders({{"Accept", "application/json"}});
    const HttpResult r = co_await Http::post(
        chargeUrl(AppConfig::pagosCancelarUrl(), traceId), headers, QByteArray(), {.timeout = _chargeTiming.cancel});
    if (!r.answered()) {
        qDebug().noquote() << "Error cancelando cobro: " + r.errorText;
        co_return false;
    }
    if (r.status != 200)
        co_return false;
    const auto body = r.json();
    if (!body) {
        qDebug().noquote() << "Error cancelando cobro: " + notJson(r);
        co_return false;
    }
    co_return body->is_object() && isJsonTrue(*body, "success");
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
