#include "shell_link.h"

#include "platform/http_client.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"

#include <QLabel>
#include <QUuid>

namespace {
QString g_lastError;
QString sanitize(QString url)
{
    url = url.trimmed();
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}
} // namespace

namespace ShellLink {
QString defaultBaseUrl() { return QStringLiteral("https://api.orvanta.cl/public"); }
QString localPresetUrl() { return QStringLiteral("http://192.168.1.100:8000"); }
QString baseUrl()
{
    const QString stored = sanitize(Storage::readOr(QStringLiteral("custom_base_url")));
    return stored.isEmpty() ? defaultBaseUrl() : stored;
}
bool setBaseUrl(const QString &url)
{
    QString clean = sanitize(url);
    if (clean.isEmpty())
        clean = defaultBaseUrl();
    return Storage::write(QStringLiteral("custom_base_url"), clean);
}
QString pagosDisponiblesUrl() { return baseUrl() + QStringLiteral("/api/v1/pagos/disponibles"); }
QString listaProductosPorSucursalUrl() { return baseUrl() + QStringLiteral("/api/listaProductosPorSucursal2"); }
QString refreshCatalogUrl() { return baseUrl() + QStringLiteral("/api/refreshProductosPorSucursal"); }

QCoro::Task<QString> getOrCreateUuid()
{
    QString id = Storage::readOr(QStringLiteral("device_uuid"));
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Storage::write(QStringLiteral("device_uuid"), id);
    }
    co_return id;
}

QCoro::Task<bool> registrarDispositivo(QString nombre, long long sucursalId)
{
    g_lastError.clear();
    const QString uuid = co_await getOrCreateUuid();
    Json body{{"uuid", uuid.toStdString()}, {"nombre", nombre.toStdString()}, {"tipo", "totem"}, {"sucursal_id", sucursalId}};
    HttpHeaders h{{"Accept", "application/json"}, {"X-Device-UUID", uuid.toUtf8()}};
    if (const auto token = Storage::read(QStringLiteral("auth_token")))
        h.append({"Authorization", "Bearer " + token->toUtf8()});
    const HttpResult r = co_await Http::postJson(QUrl(baseUrl() + QStringLiteral("/api/dispositivos/registrar")), h, body,
                                                 {.timeout = std::chrono::seconds(15)});
    const auto json = r.json();
    if (r.ok() && json && json->is_object() && JsonUtil::member(*json, "device").is_object()) {
        if (const auto id = JsonUtil::readInt(JsonUtil::member(JsonUtil::member(*json, "device"), "id"))) {
            Storage::write(QStringLiteral("device_id"), QString::number(*id));
            Storage::write(QStringLiteral("device_nombre"), nombre);
            Storage::write(QStringLiteral("device_tipo"), QStringLiteral("totem"));
            co_return true;
        }
    }
    g_lastError = json && json->is_object() && json->contains("message") ? JsonUtil::textForm((*json)["message"])
                                                                          : QStringLiteral("Error al registrar tótem (%1)").arg(r.status);
    co_return false;
}
QString deviceLastError() { return g_lastError; }

void handleUnauthorized()
{
    for (const char *k : {"auth_token", "userData", "configuraciones", "categoriasProductos", "selectedSucursal"})
        Storage::remove(QString::fromLatin1(k));
    if (Navigator *nav = Navigator::instance())
        nav->pushAndRemoveAll(newLoginPage());
}

QWidget *newLoginPage()
{
    auto *w = new QLabel(QStringLiteral("Conectarse"));
    w->setObjectName(QStringLiteral("LoginPage"));
    return w;
}
} // namespace ShellLink
