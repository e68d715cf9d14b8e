#include "native_plugins.h"

#include <QCoreApplication>
#include <QVariant>

#include <array>

namespace Host {
namespace {

// The welcome video's web player is built with QtWebEngine inside the
// application, which loads after the QApplication exists. QtWebEngine then
// needs OpenGL contexts shared across the application, and Qt only honours
// that attribute when it is set before the application object is created:
// so it is the host's to set. The host does not link QtWebEngine itself.
// Where the build has no web engine the attribute stays off: with it, Qt
// creates a global OpenGL context at start-up on platforms with OpenGL,
// time spent before the first frame for a web view that cannot exist.
void webViewBeforeApplication()
{
    if (NativePlugins::webEngineBuilt())
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void nothingBeforeApplication() {}
void nothingToRegister(QWidget *) {}

// secure_storage: the store lives in the application (one encrypted file per
//   key in the per-user data folder) and opens that folder on first use.
// permission_handler: a desktop kiosk asks for no run-time permissions; Qt
//   6.4 has no permission API to prepare.
// usb: the application loads libusb at run time on its first device scan, so
//   nothing is loaded on the way to the first frame.
constexpr std::array<NativePlugin, 4> kPlugins{{
    {"web_view", webViewBeforeApplication, nothingToRegister},
    {"secure_storage", nothingBeforeApplication, nothingToRegister},
    {"permission_handler", nothingBeforeApplication, nothingToRegister},
    {"usb", nothingBeforeApplication, nothingToRegister},
}};

} // namespace

QStringList NativePlugins::names()
{
    QStringList list;
    for (const NativePlugin &plugin : kPlugins)
        list << QLatin1String(plugin.name);
    return list;
}

void NativePlugins::prepareBeforeApplication()
{
    for (const NativePlugin &plugin : kPlugins)
        plugin.beforeApplication();
}

QStringList NativePlugins::registerAll(QWidget *window)
{
    QStringList registered;
    for (const NativePlugin &plugin : kPlugins) {
        plugin.registerWith(window);
        registered << QLatin1String(plugin.name);
    }
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty(kPluginsProperty, registered);
    return registered;
}

} // namespace Host
