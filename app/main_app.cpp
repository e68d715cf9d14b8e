#include "main_app.h"

#include "admin_settings_page.h"
#include "app_config.h"
#include "configs_page.h"
#include "cart.h"
#include "home_page.h"
#include "inactivity_timer_provider.h"
#include "login_page.h"
#include "offline_sync_service.h"
#include "platform/app_paths.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/system_chrome.h"
#include "product_provider.h"
#include "services/device_service.h"
#include "services/hybrid_session_service.h"
#include "services/pos_service.h"
#include "video_cache_service.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFontDatabase>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace {

// The display fonts are registered once the first frame is on screen: the
// login needs none of them to appear, and a kiosk restarts often. It watches
// the whole application for the first paint of any widget (the navigator
// itself may never paint: its screens cover it).
class FirstFrameFonts : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !_scheduled) {
            _scheduled = true;
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                MainApp::loadFonts();
                deleteLater();
            });
        }
        return false;
    }

private:
    bool _scheduled = false;
};

void applyInitialOrientation()
{
    try {
        const QString mode = Storage::readOr(QStringLiteral("kiosk_orientation_mode"));
        using O = SystemChrome::Orientation;
        if (mode == QLatin1String("portrait"))
            SystemChrome::setPreferredOrientations({O::PortraitUp, O::PortraitDown});
        else if (mode == QLatin1String("landscape"))
            SystemChrome::setPreferredOrientations({O::LandscapeLeft, O::LandscapeRight});
    } catch (const std::exception &e) {
        qDebug().noquote() << "Error applying initial orientation: " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << "Error applying initial orientation: unknown error";
    }
}

} // namespace

void MainApp::start(QWidget *contentArea) { run(contentArea); }

QCoro::Task<> MainApp::run(QWidget *contentArea)
{
    QPointer<QWidget> area(contentArea);
    // 1-2. The toolkit is up (the host made the QApplication); system bars.
    SystemChrome::setTransparentSystemBars();
    // 3. The backend's base address, before any request.
    AppConfig::init();
    // 4. The sale queue: schedules its periodic run and starts one now.
    OfflineSyncService::instance().init();
    // 5. The kiosk's identity exists before the first heartbeat; creating
    // the service here is where its uptime starts.
    DeviceService &device = DeviceService::instance();
    device.getOrCreateUuid();
    // 6. The heartbeat; its first beat comes one period from now.
    device.startHeartbeat();
    // 7. The card-terminal service: subscriptions and timers, no connection.
    PosService::instance().init();
    // 8. The stored orientation.
    applyInitialOrientation();
    // 9. The root.
    if (!area)
        co_return;
    buildRoot(area);
    co_return;
}

Navigator *MainApp::buildRoot(QWidget *contentArea)
{
    // The two notifiers live for the whole process; touching them here
    // places them above every screen before the first one opens.
    inactivityTimerProvider();
    productProvider();
    // The idle supervisor's return to the welcome screen cancels a running
    // group order with the backend before ending it here.
    inactivityTimerProvider()->setGroupOrderHooks(
        [] { return HybridSessionService::instance()->isActive; },
        [] { return HybridSessionService::instance()->setStatusAndEnd(QStringLiteral("cancelled")); });
    // Saving the setup starts the welcome video's download.
    ConfigsPage::setVideoPrecacher(
        [](const std::optional<QString> &url) { VideoCacheService::instance().precacheVideo(url); });
    // So does the ordering screen when it loads the configuration.
    HomePage::setVideoPrecacher(
        [](const std::optional<QString> &url) { VideoCacheService::instance().precacheVideo(url); });
    // A save on the administrator screen returns to a fresh ordering screen.
    AdminSettingsPage::setHomePageFactory(
        [](std::shared_ptr<Cart> cart, bool refresh) -> QWidget * { return new HomePage(std::nullopt, std::move(cart), refresh); });

    auto *layout = new QVBoxLayout(contentArea);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *navigator = new Navigator(contentArea);
    layout->addWidget(navigator);
    static bool fontsScheduled = false;
    if (!std::exchange(fontsScheduled, true))
        qApp->installEventFilter(new FirstFrameFonts(qApp));
    navigator->pushAndRemoveAll(new LoginPage);
    return navigator;
}

void MainApp::loadFonts()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    const QDir dir(AppPaths::asset(QStringLiteral("fonts")));
    int count = 0;
    for (const QString &name : dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files))
        if (QFontDatabase::addApplicationFont(dir.filePath(name)) >= 0)
            ++count;
    if (count == 0) {
        qDebug().noquote() << "[MainApp] Fuentes no encontradas en" << dir.path() << "- se usa la fuente del sistema.";
        return;
    }
    qDebug().noquote() << "[MainApp] Fuentes cargadas:" << count;
    if (QFontDatabase::hasFamily(QStringLiteral("Poppins"))) {
        QFont font = QApplication::font();
        font.setFamilies({QStringLiteral("Poppins")});
        QApplication::setFont(font);
        // Widgets styled by a style sheet took their font when they were
        // polished; polish them again so they pick the new family up.
        for (QWidget *w : QApplication::allWidgets()) {
            if (w->styleSheet().isEmpty())
                continue;
            w->style()->unpolish(w);
            w->style()->polish(w);
            w->updateGeometry();
            w->update();
        }
    }
}

Navigator *MainApp::navigatorKey() { return Navigator::instance(); }

InactivityTimerProvider *MainApp::inactivityTimerProvider()
{
    static auto *provider = new InactivityTimerProvider(qApp);
    return provider;
}

ProductProviderDelayed *MainApp::productProvider()
{
    static auto *provider = new ProductProviderDelayed(qApp);
    return provider;
}
