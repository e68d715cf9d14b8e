#include "shell_link.h"

#include "app_config.h"
#include "login_page.h"
#include "services/device_service.h"
#include "utils/auth_guard.h"

namespace ShellLink {
QString baseUrl() { return AppConfig::baseUrl(); }
QString defaultBaseUrl() { return AppConfig::defaultBaseUrl(); }
QString localPresetUrl() { return AppConfig::localPresetUrl(); }
bool setBaseUrl(const QString &url) { return AppConfig::setBaseUrl(url); }
QString pagosDisponiblesUrl() { return AppConfig::pagosDisponiblesUrl(); }
QString listaProductosPorSucursalUrl() { return AppConfig::listaProductosPorSucursalUrl(); }
QString refreshCatalogUrl() { return AppConfig::refreshCatalogUrl(); }

QCoro::Task<QString> getOrCreateUuid() { co_return DeviceService::instance().getOrCreateUuid(); }

QCoro::Task<bool> registrarDispositivo(QString nombre, long long sucursalId)
{
    if (sucursalId < INT_MIN || sucursalId > INT_MAX) {
        qDebug() << "[ConfigsPage] Id de sucursal fuera de rango; no se registra";
        co_return false;
    }
    co_return co_await DeviceService::instance().registrarDispositivo(nombre, int(sucursalId));
}
QString deviceLastError() { return DeviceService::instance().lastError().value_or(QString()); }

void handleUnauthorized() { AuthGuard::handleUnauthorized(); }
QWidget *newLoginPage() { return new LoginPage; }
} // namespace ShellLink
