#include "auth_guard.h"

#include "login_page.h"
#include "main_app.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "widgets/kiosk_theme.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

QCoro::Task<> AuthGuard::handleUnauthorizedTask()
{
    if (_isHandling)
        co_return;
    _isHandling = true;
    qDebug().noquote() << "[AuthGuard] 401 Unauthorized detectado en Tótem. Limpiando sesión y redirigiendo a Login...";

    [] {
        // Only the session and what was downloaded with it; the branch list,
        // printers, branch data, identity, address and layout stay. A key that
        // cannot be deleted ends the logout there: the login screen and its
        // notice would claim a session ended that may still be stored, and
        // the next 401 after the quiet window tries again.
        for (const char *key : {"auth_token", "userData", "configuraciones", "categoriasProductos", "selectedSucursal"}) {
            if (!Storage::remove(QString::fromLatin1(key))) {
                qDebug().noquote() << "[AuthGuard] Error durante logout forzado: no se pudo borrar" << key;
                return;
            }
        }
        if (Navigator *nav = MainApp::navigatorKey()) {
            nav->pushAndRemoveAll(new LoginPage);
            Notices::show(QStringLiteral("Sesión del tótem expirada o credenciales cambiadas. Inicie sesión nuevamente."),
                          Notices::Kind::Error, 4000, Theme::color(Theme::kNoticeRedAccent));
        }
    }();
    QTimer::singleShot(_quietWindow, QCoreApplication::instance(), [] { _isHandling = false; });
    co_return;
}
