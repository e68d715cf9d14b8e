#include "device_service.h"

#include "app_config.h"
#include "platform/http_failure_text.h"
#include "platform/http_client.h"
#include "platform/secure_storage.h"
#include "services/backend_replies.h"
#include "services/pos_service.h"
#include "services/ticket_printer_service.h"
#include "utils/store_change.h"

#include <QDateTime>
#include <QDebug>
#include <QRandomGenerator>

namespace {
// How many job ids are remembered; the backend sends a handful per beat.
constexpr size_t kSeenJobsKept = 1000;

HttpHeaders jsonHeaders()
{
    return {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
}
} // namespace

DeviceService &DeviceService::instance()
{
    static DeviceService s;
    return s;
}

DeviceService::DeviceService()
{
    // The uptime counts from here (start-up creates the service).
    _startTime.start();
    _heartbeat.setTimerType(Qt::CoarseTimer);
    connect(&_heartbeat, &QTimer::timeout, this, [this] { _ejecutarCicloHeartbeat(); });
}

QString DeviceService::_generateUuidV4()
{
    // QRandomGenerator::system() draws from the platform's secure source.
    quint8 b[16];
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(b), 4);
    b[6] = quint8((b[6] & 0x0F) | 0x40);
    b[8] = quint8((b[8] & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b), 16).toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') +
           hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

QString DeviceService::getOrCreateUuid()
{
    const QString stored = Storage::readOr(QStringLiteral("device_uuid"));
    if (!stored.isEmpty())
        return stored;
    const QString uuid = _generateUuidV4();
    if (!Storage::write(QStringLiteral("device_uuid"), uuid))
        qWarning().noquote() << "[Totem DeviceService] No se pudo guardar el Device UUID; se usará solo en esta sesión.";
    qDebug().noquote() << "[Totem DeviceService] Nuevo Device UUID generado:" << uuid;
    return uuid;
}

std::optional<QString> DeviceService::getDeviceNombre() const { return Storage::read(QStringLiteral("device_nombre")); }

std::optional<QString> DeviceService::getPosTerminalId() const { return Storage::read(QStringLiteral("pos_terminal_id")); }

void DeviceService::setHeartbeatInterval(std::chrono::milliseconds interval)
{
    _heartbeatInterval = interval;
    if (_heartbeat.isActive())
        startHeartbeat();
}

void DeviceService::startHeartbeat()
{
    _heartbeat.stop();
    _heartbeat.start(_heartbeatInterval);
}

void DeviceService::resetSeenJobs()
{
    _seenJobs.clear();
    _seenOrder.clear();
    _printedStations.clear();
}

QCoro::Task<bool> DeviceService::registrarDispositivo(QString nombre, int sucursalId, StoreChange *deferred)
{
    _lastError.reset();
    const QString uuid = getOrCreateUuid();
    const std::optional<QString> token = Storage::read(QStringLiteral("auth_token"));
    const std::optional<QString> posTerminalId = getPosTerminalId();

    Json body = Json::object();
    body["uuid"] = uuid.toStdString();
    body["nombre"] = nombre.toStdString();
    body["tipo"] = "totem";
    body["sucursal_id"] = sucursalId;
    if (posTerminalId && !posTerminalId->isEmpty())
        body["pos_terminal_id"] = posTerminalId->toStdString();

    HttpHeaders headers = jsonHeaders();
    if (token)
        headers += Http::bearer(*token);
    headers.append({"X-Device-UUID", uuid.toUtf8()});

    const HttpResult r = co_await Http::postJson(QUrl(AppConfig::dispositivosRegistrarUrl()), headers, body,
                                                 {.timeout = kRegisterTimeout});
    bool ok = false;
    if (!r.answered()) {
        // Shown on the setup screen: what happened, not Qt's words (logged below).
        _lastError = QStringLiteral("Excepción al conectar con el servidor: ") + HttpText::failure(r);
        qDebug().noquote() << "[Totem DeviceService] Excepción al registrar tótem:" << r.describe();
    } else {
        const std::optional<Json> reply = r.json();
        const Json &device = reply ? JsonUtil::member(*reply, "device") : JsonUtil::member(Json(), "");
        if (r.ok() && !reply) {
            _lastError = QStringLiteral("Excepción al conectar con el servidor: respuesta no válida del servidor");
            qDebug().noquote() << "[Totem DeviceService] Excepción al registrar tótem: respuesta no válida";
        } else if (r.ok() && !device.is_null()) {
            const std::optional<long long> deviceId = EnrolmentReply::deviceId(*reply);
            if (!deviceId) {
                _lastError = QStringLiteral("Excepción al conectar con el servidor: id de dispositivo no válido");
                qDebug().noquote() << "[Totem DeviceService] Excepción al registrar tótem: id no válido";
            } else {
                const QString idText = QString::number(*deviceId);
                bool stored = true;
                if (deferred) {
                    deferred->write(QStringLiteral("device_id"), idText);
                    deferred->write(QStringLiteral("device_nombre"), nombre);
                    deferred->write(QStringLiteral("device_tipo"), QStringLiteral("totem"));
                } else {
                    stored = Storage::write(QStringLiteral("device_id"), idText)
                             && Storage::write(QStringLiteral("device_nombre"), nombre)
                             && Storage::write(QStringLiteral("device_tipo"), QStringLiteral("totem"));
                }
                if (stored) {
                    qDebug().noquote() << "[Totem DeviceService] Tótem enrolado con ID #" + idText;
                    ok = true;
                } else {
                    _lastError = QStringLiteral("Excepción al conectar con el servidor: no se pudo guardar el registro");
                    qDebug().noquote() << "[Totem DeviceService] Excepción al registrar tótem: error de almacenamiento";
                }
            }
        } else {
            if (const auto message = reply ? EnrolmentReply::message(*reply) : std::nullopt)
                _lastError = *message;
            else
                _lastError = QStringLiteral("Error al registrar tótem (%1)").arg(r.status);
            // The body of a refusal is the backend's explanation; cap it so a
            // large error page does not flood the log.
            qDebug().noquote() << "[Totem DeviceService] Error al registrar:" << QString::fromUtf8(r.body.left(500));
        }
    }
    startHeartbeat();
    co_return ok;
}

Json DeviceService::_buildHeartbeatRequest(const QString &uuid) const
{
    Json body = Json::object();
    body["uuid"] = uuid.toStdString();
    if (const auto sucursal = Storage::read(QStringLiteral("selectedSucursal"))) {
        bool isInt = false;
        const long long id = sucursal->toLongLong(&isInt);
        if (isInt)
            body["sucursal_id"] = id;
    }
    body["device_nombre"] = getDeviceNombre().value_or(QString::fromUtf8(kDefaultDeviceName)).toStdString();
    body["app_version"] = kAppVersion;
    body["platform"] = "windows";
    body["uptime_seconds"] = static_cast<long long>(_startTime.elapsed() / 1000);
    body["pos_connected"] = PosService::instance().isConnected();
    body["timestamp"] = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
    return body;
}

QString DeviceService::_jobKey(const QString &kind, const Json &job)
{
    // The backend's own id when the job has one; otherwise the job's whole
    // content, so an identical job sent again is still recognised.
    QString id;
    for (const char *k : {"job_id", "id"}) {
        const Json &v = JsonUtil::member(job, k);
        if (!v.is_null() && !JsonUtil::textForm(v).isEmpty()) {
            id = JsonUtil::textForm(v);
            break;
        }
    }
    return kind + QLatin1Char(':') + (id.isEmpty() ? QStringLiteral("content:") + JsonUtil::dump(job) : id);
}

void DeviceService::_remember(const QString &key)
{
    if (_seenJobs.contains(key))
        return;
    _seenJobs.insert(key);
    _seenOrder.push_back(key);
    while (_seenOrder.size() > kSeenJobsKept) {
        _seenJobs.remove(_seenOrder.front());
        _seenOrder.pop_front();
    }
}

bool DeviceService::_claimJob(const QString &kind, const Json &job)
{
    const QString key = _jobKey(kind, job);
    if (_seenJobs.contains(key))
        return false;
    _remember(key);
    return true;
}

QCoro::Task<> DeviceService::_runKitchenPrint(Json job)
{
    const QString key = _jobKey(QStringLiteral("kitchen_print"), job);
    if (_runningJobs.contains(key) || _seenJobs.contains(key))
        co_return;
    _runningJobs.insert(key);
    const QSet<QString> done = _printedStations.value(key);
    const KitchenPrintOutcome outcome = co_await TicketPrinterService::instance().imprimirComandaDesdeServidor(job, done);
    _runningJobs.remove(key);
    if (outcome.complete) {
        _printedStations.remove(key);
        _remember(key);
        co_return;
    }
    QSet<QString> printed = done;
    for (const QString &station : outcome.printed)
        printed.insert(station);
    if (!printed.isEmpty() && (_printedStations.contains(key) || _printedStations.size() < qsizetype(kSeenJobsKept)))
        _printedStations.insert(key, printed);
    qDebug().noquote() << "[Totem DeviceService] Comanda de cocina sin imprimir completa; se imprimirá si el servidor la envía otra vez";
}

QCoro::Task<> DeviceService::_ejecutarCicloHeartbeat()
{
    const QString uuid = Storage::readOr(QStringLiteral("device_uuid"));
    if (uuid.isEmpty())
        co_return;
    const QString nombre = getDeviceNombre().value_or(QString::fromUtf8(kDefaultDeviceName));
    const Json body = _buildHeartbeatRequest(uuid);

    const HttpResult r = co_await Http::postJson(QUrl(AppConfig::dispositivosHeartbeatUrl()), jsonHeaders(), body,
                                                 {.timeout = _heartbeatTimeout});
    if (!r.ok()) {
        // Down, slow or refused: the next tick sends a fresh beat.
        emit heartbeatFinished(r.status);
        co_return;
    }
    const std::optional<HeartbeatReply::Read> reply = HeartbeatReply::read(r.body);
    if (!reply) {
        emit heartbeatFinished(r.status);
        co_return;
    }
    if (reply->impresoras)
        Storage::write(QStringLiteral("impresoras"), JsonUtil::dump(*reply->impresoras));

    for (const Json &job : reply->printerTests) {
        if (!_claimJob(QStringLiteral("printer_test"), job))
            continue;
        co_await _procesarOrdenPruebaImpresora(job, nombre, uuid);
    }
    for (const Json &job : reply->kitchenPrints)
        co_await _runKitchenPrint(job);
    emit heartbeatFinished(r.status);
}

QCoro::Task<> DeviceService::_procesarOrdenPruebaImpresora(Json job, QString deviceNombre, QString uuid)
{
    auto text = [&](const char *key) {
        const Json &v = JsonUtil::member(job, key);
        return v.is_null() ? QString() : JsonUtil::textForm(v);
    };
    const QString jobId = text("job_id");
    const QString address = text("direccion_ip");
    // A port that is not a whole number from 1 to 65535 is taken as absent.
    const auto givenPort = JsonUtil::readInt(JsonUtil::member(job, "puerto"));
    const int port = givenPort && *givenPort >= 1 && *givenPort <= 65535 ? int(*givenPort) : int(TicketPrinterService::kKitchenPort);
    const QString station = JsonUtil::member(job, "estacion").is_null() ? QStringLiteral("Cocina") : text("estacion");
    if (jobId.isEmpty() || address.isEmpty())
        co_return;

    const QString target = station + QStringLiteral(" (") + address + QLatin1Char(':') + QString::number(port) + QLatin1Char(')');
    qDebug().noquote() << "[Totem DeviceService] Ejecutando prueba remota de impresora:" << target;
    const bool success = co_await TicketPrinterService::instance().imprimirPruebaCocinaRed(
        station, QStringLiteral("WEB via ") + deviceNombre, address, port);

    const QString message = success ? QStringLiteral("¡Ticket de prueba impreso con éxito en ") + target +
                                          QStringLiteral(" a través de ") + deviceNombre + QLatin1Char('!')
                                    : QStringLiteral("No se pudo conectar con la impresora ") + target +
                                          QStringLiteral(" desde ") + deviceNombre + QStringLiteral(" en la red local.");
    Json result = Json::object();
    result["job_id"] = jobId.toStdString();
    result["success"] = success;
    result["device_uuid"] = uuid.toStdString();
    result["device_nombre"] = deviceNombre.toStdString();
    result["message"] = message.toStdString();
    const HttpResult r = co_await Http::postJson(QUrl(AppConfig::dispositivosPrinterTestResultUrl()), jsonHeaders(), result,
                                                 {.timeout = kPrinterTestResultTimeout});
    if (!r.answered())
        qDebug().noquote() << "[Totem DeviceService] Error reportando resultado de prueba:" << r.describe();
}
