// The host's sequence on every platform: prepare what must precede the
// application object, create it, find the application in "data" beside the
// executable, create the window, register the native plug-ins, start the
// application in the window's content area, show the window with its first
// frame and run until the window is closed.
#include "host_app.h"

#include "data_folder.h"
#include "host_entry.h"
#include "host_window.h"
#include "native_plugins.h"
#include "version.h"
#include "window_geometry.h"

#include <QApplication>
#include <QEvent>
#include <QLibrary>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef _WIN32
#include "win32_host.h"

#include <QAbstractNativeEventFilter>
#endif

namespace Host {
namespace {

int fail(const QString &what)
{
    std::fprintf(stderr, "orvanta: %s\n", qUtf8Printable(what));
    std::fflush(stderr);
    return kExitFailure;
}

void log(const QString &line)
{
    // Diagnostics go to standard output, flushed: a pipe would hold them back.
    std::fprintf(stdout, "[Host] %s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// Qt ends the process with abort() when it cannot open the window system
// (no display, a missing platform plug-in). A kiosk's watchdog and the
// person at the console need the documented exit code and a sentence saying
// what is missing instead, so Qt's fatal message is turned into that while
// the application object is being created.
QtMessageHandler g_previousHandler = nullptr;

void windowSystemFatal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "orvanta: cannot open the window: no usable window system (%s)\n",
                     qUtf8Printable(message.simplified()));
        std::fflush(stderr);
        std::_Exit(kExitFailure);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

std::unique_ptr<QApplication> createApplication(int &argc, char **argv)
{
    g_previousHandler = qInstallMessageHandler(windowSystemFatal);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    return app;
}

// Tests and the start-up benchmark close the window by themselves once its
// first frame is painted: this many milliseconds later.
int exitAfterFirstFrameMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("ORVANTA_EXIT_AFTER_FIRST_FRAME_MS", &ok);
    return ok && ms >= 0 ? ms : -1;
}

QString describeGeometry(const HostWindow &window)
{
    const double ratio = window.windowHandle() ? window.windowHandle()->devicePixelRatio() : 1.0;
    // The window's outer rectangle, frame included.
    const QRect logical = window.frameGeometry();
    const HostGeometry::PixelRect device = HostGeometry::scaledRect(
        logical.x(), logical.y(), logical.width(), logical.height(), ratio * HostGeometry::kBaseDpi);
    return QStringLiteral("window \"%1\" at (%2, %3), %4 x %5 logical pixels, scale %6: at (%7, %8), %9 x %10 "
                          "device pixels")
        .arg(window.windowTitle())
        .arg(logical.x())
        .arg(logical.y())
        .arg(logical.width())
        .arg(logical.height())
        .arg(ratio)
        .arg(device.x)
        .arg(device.y)
        .arg(device.width)
        .arg(device.height);
}

#ifdef _WIN32
// Hands the host window's messages to the Windows layer before Qt sees them.
class Win32MessageFilter : public QAbstractNativeEventFilter
{
public:
    explicit Win32MessageFilter(HostWindow *window) : m_window(window)
    {
        m_hooks.context = window;
        m_hooks.focusContent = [](void *context) {
            auto *self = static_cast<HostWindow *>(context);
            if (!self->focusWidget())
                self->contentArea()->setFocus(Qt::ActiveWindowFocusReason);
        };
        m_hooks.reloadFonts = [](void *) {
            // Every widget resolves its font again and lays itself out anew.
            const auto widgets = QApplication::allWidgets();
            for (QWidget *widget : widgets) {
                QEvent change(QEvent::ApplicationFontChange);
                QCoreApplication::sendEvent(widget, &change);
            }
        };
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType == "windows_generic_MSG")
            Win32Host::onWindowMessage(message, reinterpret_cast<void *>(m_window->winId()), m_hooks);
        return false;
    }

private:
    HostWindow *m_window;
    Win32Host::WindowHooks m_hooks;
};
#endif

} // namespace

int run(int argc, char **argv)
{
    NativePlugins::prepareBeforeApplication();
    // A monitor at 144 DPI is 1.5 times 96: keep that, do not round it to 2.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    const std::unique_ptr<QApplication> app = createApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvanta"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANTA_VERSION_TEXT));

    const DataFolder data = resolveDataFolder(QCoreApplication::applicationDirPath());
    if (!data.ok())
        return fail(data.error);
    // Never unloaded: the application's widgets and services live until the
    // very end of the process.
    QLibrary library(data.applicationLibrary);
    const auto start = reinterpret_cast<ApplicationStart>(library.resolve(kApplicationEntryPoint));
    if (!start) {
        if (!library.isLoaded())
            return fail(QStringLiteral("cannot load the application %1: %2")
                            .arg(data.applicationLibrary, library.errorString()));
        return fail(QStringLiteral("the application %1 has no entry point \"%2\"")
                        .arg(data.applicationLibrary, QLatin1String(kApplicationEntryPoint)));
    }

    HostWindow window;
    if (!window.createNativeWindow())
        return fail(QStringLiteral("cannot create the window \"orvanta\""));
#ifdef _WIN32
    void *native = reinterpret_cast<void *>(window.winId());
    Win32Host::applyTitleBarTheme(native);
    Win32Host::applyWindowIcon(native);
    // Placed in device pixels by Windows itself: the toolkit would round the
    // scaled origin (12.5 at 120 DPI) where the window system truncates it.
    window.setPlacedNatively();
    Win32Host::placeWindow(native);
    Win32MessageFilter messages(&window);
    app->installNativeEventFilter(&messages);
#endif
    for (const QString &name : NativePlugins::registerAll(&window))
        log(QStringLiteral("plug-in registered: %1").arg(name));

    QObject::connect(&window, &HostWindow::firstFrameReady, &window, [&window] { log(describeGeometry(window)); });
    const int exitAfter = exitAfterFirstFrameMs();
    QObject::connect(&window, &HostWindow::firstFramePainted, &window, [&window, exitAfter] {
        log(QStringLiteral("first frame painted"));
        if (exitAfter >= 0)
            QTimer::singleShot(exitAfter, &window, &QWidget::close);
    });
    window.showWhenFirstFrameReady();

    // The application ignores the arguments; they are passed on all the same.
    const int started = start(window.contentArea(), argc, argv);
    if (started != 0)
        return fail(QStringLiteral("the application %1 did not start (its entry point answered %2)")
                        .arg(data.applicationLibrary)
                        .arg(started));

    // Closing the window ends the program, whatever other windows the
    // application may have open; it has no exit of its own.
    QObject::connect(&window, &HostWindow::closed, app.get(), &QCoreApplication::quit, Qt::QueuedConnection);
    app->exec();
    return kExitSuccess;
}

} // namespace Host

int orvantaHostMain(int argc, char **argv) { return Host::run(argc, argv); }
