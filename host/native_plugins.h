#pragma once
// The native plug-ins the host registers for the application, in their fixed
// order: web view, secure storage, permission handler, USB.
//
// With Qt as the engine there are no separate plug-in libraries: the
// application reaches the platform through Qt itself. What is left for the
// host is what must happen in the host because only it runs before the
// application object exists, and a record of what was registered, kept on
// the application object as the property "orvantaNativePlugins" (a string list
// in registration order) so that the application can tell a host that
// prepared, say, the web view from a bare test harness.
#include <QStringList>

class QWidget;

namespace Host {

struct NativePlugin
{
    const char *name;
    // Runs before the QApplication is created (attributes Qt reads only then).
    void (*beforeApplication)();
    // Runs once the window exists, before the application starts.
    void (*registerWith)(QWidget *window);
};

inline constexpr char kPluginsProperty[] = "orvantaNativePlugins";

class NativePlugins
{
public:
    // Every plug-in in registration order.
    static QStringList names();
    static void prepareBeforeApplication();
    // Registers each plug-in in order and records them on qApp; returns the names.
    static QStringList registerAll(QWidget *window);

    // Whether this build has QtWebEngine, so that the application can build
    // web views (the web view plug-in prepares Qt for it only then).
    static constexpr bool webEngineBuilt()
    {
#ifdef ORVANTA_WITH_WEB_ENGINE
        return true;
#else
        return false;
#endif
    }
};

} // namespace Host
