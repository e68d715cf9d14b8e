#pragma once
// The few calls the setup, administrator and gateway code make into the
// shell's session and device services, gathered in one place.
#include <QCoroTask>
#include <QString>

class QWidget;

namespace ShellLink {
QString baseUrl();
QString defaultBaseUrl();
QString localPresetUrl();
// Sets and stores the backend address; false when the store write failed.
bool setBaseUrl(const QString &url);
QString pagosDisponiblesUrl();
QString listaProductosPorSucursalUrl();
QString refreshCatalogUrl();

QCoro::Task<QString> getOrCreateUuid();
// Enrols the kiosk; on false, deviceLastError() says why.
QCoro::Task<bool> registrarDispositivo(QString nombre, long long sucursalId);
QString deviceLastError();

// The one reaction to an HTTP 401; started, not awaited.
void handleUnauthorized();
QWidget *newLoginPage();
} // namespace ShellLink
