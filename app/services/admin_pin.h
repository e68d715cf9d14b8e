#pragma once
// The administrator PIN: the application's default, the one in force, the
// one a kiosk configuration brings, and the prompt that asks for it. Kept
// apart from the administrator screen so that the screens that open it (the
// ordering screen's hidden corner) need only this.
#include "platform/json_utils.h"

#include <QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace AdminPin {

// Where the PIN set on the kiosk is stored.
inline const QString kStoreKey = QStringLiteral("kiosk_admin_pin");

// The application's default administrator PIN, from its settings file.
QString defaultAdminPin();
// The PIN that opens the administrator screen now: the stored one, else the default.
QString adminPinInForce();
// Takes "kiosk_admin_pin" of the kiosk configuration over the stored PIN
// when it holds a PIN; null, blank or missing is ignored. true when written.
bool applyConfiguredPin(const Json &kioskConfig);

// The administrator's way in: asks for the PIN ("Menú de Administrador")
// and gives true when the entry, trimmed, equals pinInForce (by default
// adminPinInForce()); a wrong PIN shows "PIN incorrecto". The caller opens
// the screen.
QCoro::Task<bool> promptAdminPin(QWidget *context, std::optional<QString> pinInForce = std::nullopt);

} // namespace AdminPin
