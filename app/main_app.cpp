#include "main_app.h"

#include "admin_settings_page.h"
#include "app_config.h"
#include "configs_page.h"
#include "cart.h"
#include "home_page.h"
#include "inactivity_timer_provider.h"
#include "login_page.h"
#include "pago_page.h"
#include "offline_sync_service.h"
#include "pago_cloud_page.h"
#include "services/open_payments.h"
#include "pago_cash_machine.h"
#include "platform/app_paths.h"
#include "platform/json_utils.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/system_chrome.h"
#include "platform/video_player.h"
#include "product_provider.h"
#include "services/device_service.h"
#include "services/hybrid_session_service.h"
#include "services/pos_service.h"
#include "services/prints_owed.h"
#include "video_cache_service.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFontDatabase>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <utility>

namespace {

// Runs fn once, on the turn after the first paint of any widget of the
// application (the navigator itself may never paint: its screens cover it),
// so that what it costs never holds up the first frame.
class AfterFirstFrame : public QObject
{
public:
    explicit AfterFirstFrame(std::function<void()> fn) : QObject(qApp), _fn(std::move(fn)) { qApp->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !_scheduled) {
            _scheduled = true;
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                _fn();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> _fn;
    bool _scheduled = false;
};

// The media back end (ffmpeg's libraries, more than a hundred milliseconds
// to load) is loaded while nobody waits for the screen, before the welcome
// video needs it: otherwise a customer's first tap on the welcome screen
// waits for it. Started on the turn after, so that it never runs inside the
// step that asked for it.
// Only the kiosk program does it (tests that build the root keep to fakes).
bool g_preloadsVideo = false;

void preloadVideoSoon(const std::optional<QString> &url)
{
    if (!g_preloadsVideo || VideoPlayers::isBackendLoaded())
        return;
    QTimer::singleShot(0, qApp, [url] {
        const std::optional<QString> cached
            = url ? VideoCacheService::instance().getCachedVideoFile(*url) : std::nullopt;
        VideoPlayers::preloadBackend(cached.value_or(QString()));
    });
}

// The stored welcome video's address (the kiosk configuration's first
// entry), when the kiosk is configured.
std::optional<QString> storedWelcomeVideo()
{
    const std::optional<QString> text = Storage::read(QStringLiteral("configuraciones"));
    if (!text)
        return std::nullopt;
    const std::optional<Json> list = JsonUtil::parse(*text);
    if (!list || !list->is_array() || list->empty() || !list->front().is_object())
        return std::nullopt;
    const Json &address = JsonUtil::member(list->front(), "WelcomePage");
    return address.is_null() ? QString() : JsonUtil::textForm(address).trimmed();
}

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

void MainApp::start(QWidget *contentArea)
{
    run(contentArea);
    // A configured kiosk goes on to the welcome video by itself within a
    // second or two (the setup screen's restore): its player's back end is
    // loaded meanwhile. A new kiosk loads it when its setup is saved.
    if (!std::exchange(g_preloadsVideo, true))
        new AfterFirstFrame([] {
            if (const std::optional<QString> video = storedWelcomeVideo())
                preloadVideoSoon(video);
        });
}

QCoro::Task<> MainApp::run(QWidget *contentArea)
{
    QPointer<QWidget> area(contentArea);
    // 1-2. The toolkit is up (the host made the QApplication); system bars.
    // The immersive mode of the later screens acts on the window we run in.
    if (area)
        SystemChrome::setKioskWindow(area->window());
    SystemChrome::setTransparentSystemBars();
    // 3. The backend's base address, before any request.
    AppConfig::init();
    // 4. The sale queue and what earlier runs left undone, settled in the
    // background.
    settleEarlierRuns();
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

QCoro::Task<> MainApp::settleEarlierRuns()
{
    // The sale queue: schedules its periodic run; the first run comes at
    // the first tick, 45 s from now, not at once.
    OfflineSyncService::instance().init();
    // What a kill left owed to the printers (and cash confirmations): printed
    // and sent first, so the settling below finds those sales' records.
    QCoro::Task<int> owed = PrintsOwed::settleStored();
    // What an earlier run left open with a peer: cloud charges by their
    // state (an approval registers and prints its sale), the cash sale with
    // the machine (no new cash sale goes out before it is); a cloud start
    // that never named its charge goes to staff.
    QCoro::Task<QStringList> open = OpenPayments::instance().startUp();
    // A card sale the last run left without its outcome goes to staff.
    CardPaymentFlow::reportUnresolvedSale();
    co_await owed;
    co_await open;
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
    // Saving the setup starts the welcome video's download, and the welcome
    // screen comes next: its player's back end is loaded too.
    ConfigsPage::setVideoPrecacher([](const std::optional<QString> &url) {
        VideoCacheService::instance().precacheVideo(url);
        preloadVideoSoon(url);
    });
    // So does the ordering screen when it loads the configuration.
    HomePage::setVideoPrecacher([](const std::optional<QString> &url) {
        VideoCacheService::instance().precacheVideo(url);
        preloadVideoSoon(url);
    });
    // A save on the administrator screen returns to a fresh ordering screen.
    AdminSettingsPage::setHomePageFactory(
        [](std::shared_ptr<Cart> cart, bool refresh) -> QWidget * { return new HomePage(std::nullopt, std::move(cart), refresh); });

    auto *layout = new QVBoxLayout(contentArea);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *navigator = new Navigator(contentArea);
    layout->addWidget(navigator);
    // The display fonts before the first screen exists, so that its first
    // frame (the setup screen's, at a configured start) is already drawn in
    // them rather than in the fallback font.
    loadFonts();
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
