/*
 * Settles which administrator PIN counts and asks the user for it. A PIN stored under kStoreKey,
 * which applyConfiguredPin writes from the kiosk configuration, goes before the default from the
 * bundled settings. promptAdminPin compares the entry with that PIN unless the caller passes one.
 */
#include "admin_pin.h"

#include "platform/secure_storage.h"
#include "widgets/kiosk_input_dialog.h"

#include <QDebug>
#include <QFile>
#include <QPointer>

namespace AdminPin {

// The settings are read on the first call only; the result, even an empty one, is kept until the
// program ends.
QString defaultAdminPin()
{
    // A deployment setting shipped with the application, not a value in the code.
    static const QString pin = [] {
        QFile f(QStringLiteral(":/kiosk_settings.json"));
        if (!f.open(QIODevice::ReadOnly)) {
            qDebug() << "[AdminSettingsPage] Falta el archivo de ajustes de la aplicación";
            return QString();
        }
        const auto json = JsonUtil::parse(f.readAll());
        const Json &v = json ? JsonUtil::member(*json, "default_admin_pin") : JsonUtil::member(Json(), "x");
        return v.is_string() ? JsonUtil::textForm(v).trimmed() : QString();
    }();
    return pin;
}

QString adminPinInForce()
{
    // A stored value of blanks alone counts as none.
    const QString stored = Storage::readOr(kStoreKey).trimmed();
    return stored.isEmpty() ? defaultAdminPin() : stored;
}

bool applyConfiguredPin(const Json &kioskConfig)
{
    const Json &v = JsonUtil::member(kioskConfig, "kiosk_admin_pin");
    if (!v.is_string() && !v.is_number_integer())
        return false; // null, absent, or not a PIN at all: never stored as "null"
    const QString pin = JsonUtil::textForm(v).trimmed();
    if (pin.isEmpty())
        return false;
    return Storage::write(kStoreKey, pin);
}

QCoro::Task<bool> promptAdminPin(QWidget *context, std::optional<QString> pinInForce)
{
    // The screen can be destroyed while the dialog is awaited; context would then dangle, but this
    // pointer turns null.
    QPointer<QWidget> screen(context);
    const QString expected = pinInForce.value_or(adminPinInForce());
    const auto entry = co_await KioskInputDialog::show(context, QStringLiteral("••••"), QColor(0x1E, 0x29, 0x3B),
                                                       QStringLiteral("Ingresa el PIN numérico para acceder a la configuración:"),
                                                       QStringLiteral("Menú de Administrador"), {}, true, KioskKeyboardType::numeric);
    if (!entry)
        co_return false;
    // With no PIN in force every entry is refused, an empty one included.
    if (!expected.isEmpty() && entry->trimmed() == expected)
        co_return true;
    // Shown when no context was given or its screen still exists.
    if (!context || screen)
        Notices::error(QStringLiteral("PIN incorrecto"), 2000);
    co_return false;
}

} // namespace AdminPin
