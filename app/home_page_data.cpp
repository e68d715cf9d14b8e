// The ordering screen's data: its start-up reads (the stored layout, the
// configuration and the catalogue, decoded off the UI thread), the catalogue
// refresh, and the visible lists drawn from the catalogue and its schedules.
// The view itself (its widgets, layout and taps) is in home_page.cpp.
#include "home_page.h"

#include "admin_settings_page.h"
#include "app_config.h"
#include "cart.h"
#include "cart_screen.h"
#include "configs_page.h"
#include "home_catalogue.h"
#include "inactivity_timer_provider.h"
#include "platform/hex_color.h"
#include "platform/http_client.h"
#include "platform/navigator.h"
#include "platform/network_image.h"
#include "platform/price_format.h"
#include "platform/secure_storage.h"
#include "platform/system_chrome.h"
#include "platform/usb_layer.h"
#include "product_detail_screen.h"
#include "product_selection.h"
#include "services/admin_pin.h"
#include "services/hybrid_session_service.h"
#include "services/kiosk_accessibility_service.h"
#include "services/kiosk_localization.h"
#include "services/pos_service.h"
#include "services/ticket_printer_service.h"
#include "utils/auth_guard.h"
#include "utils/line_key.h"
#include "utils/store_change.h"
#include "welcome_page.h"
#include "widgets/category_tile.h"
#include "widgets/dialog_card.h"
#include "widgets/floating_notice.h"
#include "widgets/home_widgets.h"
#include "widgets/hybrid_session_widgets.h"
#include "widgets/kiosk_theme.h"
#include "widgets/language_selector.h"
#include "widgets/offer_card.h"
#include "widgets/product_card.h"
#include "widgets/sticky_cart_bar.h"
#include "widgets/touch_scroll.h"

#include <QApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>
#include <cmath>

namespace {

std::function<void(const std::optional<QString> &)> g_precache;

using HomeCatalogue::categoryName;

// Lets the event loop paint a frame before the next step of a long sequence.
QCoro::Task<> nextTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(1)); }

} // namespace

void HomePage::setVideoPrecacher(std::function<void(const std::optional<QString> &)> precache) { g_precache = std::move(precache); }

// ---------------------------------------------------------------- start-up

QCoro::Task<> HomePage::_startup()
{
    if (_isInitializing)
        co_return;
    _isInitializing = true;
    QPointer<HomePage> self(this);
    // Each step is a wait of its own, so frames are painted between them.
    try {
        co_await _loadLocalLayoutSettings();
        if (!self)
            co_return;
        co_await getConfigs();
        if (!self)
            co_return;
        if (_isMounted()) {
            co_await _loadServirLlevar();
            co_await nextTurn();
            if (!self)
                co_return;
            co_await _loadCategories();
            co_await nextTurn();
            if (!self)
                co_return;
            if (!_categorias.empty()) {
                // By reference: a copy of the open categories is a copy of
                // the whole catalogue, seconds of the UI thread when it is large.
                const std::vector<const Json *> visible =
                    HomeCatalogue::visibleCategoryRefs(_categorias, _rangoCache, now());
                std::optional<QString> choice;
                if (_initialCategory)
                    for (const Json *c : visible)
                        if (categoryName(*c) == *_initialCategory) {
                            choice = _initialCategory;
                            break;
                        }
                if (!choice && !visible.empty())
                    choice = categoryName(*visible.front());
                if (choice)
                    _categoriaSeleccionada = choice;
                _applyCategoryFilter(_categoriaSeleccionada);
            }
            _resetProductQuantities();
            if (_isMounted())
                _rebuild();
            SystemChrome::setImmersiveSticky(); // back to full screen if it was left
            co_await nextTurn();
            if (!self)
                co_return;
            co_await _reconnectToDevice();
            if (!self)
                co_return;
            if (!PosService::instance().isConnected())
                PosService::instance().connect();
            if (_refresh || _categorias.empty()) {
                co_await _refreshproducts();
                if (!self)
                    co_return;
            }
            if (_initialCategory) {
                for (const Json *c : HomeCatalogue::visibleCategoryRefs(_categorias, _rangoCache, now()))
                    if (categoryName(*c) == *_initialCategory) {
                        _categoriaSeleccionada = _initialCategory;
                        _applyCategoryFilter(_categoriaSeleccionada);
                        _rebuild();
                        break;
                    }
            }
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "Initialization error: " + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    _isInitializing = false;
    _startupDone = true;
    emit startupFinished();
}

QCoro::Task<> HomePage::_loadLocalLayoutSettings()
{
    QPointer<HomePage> self(this);
    try {
        // Only the layout keys: the store keeps the catalogue's megabytes
        // beside them, and reading them all would decrypt it for nothing.
        auto read = [](const char *key) { return Storage::read(QString::fromLatin1(key)); };
        _kioskOrientationMode = read("kiosk_orientation_mode").value_or(QStringLiteral("auto"));
        auto whole = [](const QString &t) -> std::optional<int> {
            bool ok = false;
            const int v = t.trimmed().toInt(&ok);
            return ok ? std::optional<int>(v) : std::nullopt;
        };
        auto real = [](const QString &t) -> std::optional<double> {
            bool ok = false;
            const double v = t.trimmed().toDouble(&ok);
            return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
        };
        if (const auto v = read("kiosk_columns_portrait"))
            _kioskColumnsPortrait = whole(*v);
        if (const auto v = read("kiosk_columns_landscape"))
            _kioskColumnsLandscape = whole(*v);
        if (const auto v = read("kiosk_aspect_portrait"))
            _kioskAspectPortrait = real(*v);
        if (const auto v = read("kiosk_aspect_landscape"))
            _kioskAspectLandscape = real(*v);
        if (const auto v = read("kiosk_banner_height_landscape"))
            _kioskBannerHeightLandscape = real(*v).value_or(140);
        if (const auto v = read("kiosk_category_width_landscape"))
            _kioskCategoryWidthLandscape = real(*v).value_or(200);
        // A blank stored PIN counts as none, as on the administrator screen.
        _kioskAdminPin = AdminPin::adminPinInForce();

        using O = SystemChrome::Orientation;
        if (_kioskOrientationMode == QLatin1String("portrait"))
            SystemChrome::setPreferredOrientations({O::PortraitUp, O::PortraitDown});
        else if (_kioskOrientationMode == QLatin1String("landscape"))
            SystemChrome::setPreferredOrientations({O::LandscapeLeft, O::LandscapeRight});
        else
            SystemChrome::setPreferredOrientations({O::PortraitUp, O::PortraitDown, O::LandscapeLeft, O::LandscapeRight});
    } catch (const std::exception &e) {
        qDebug().noquote() << "Error loading local layout settings: " + QString::fromUtf8(e.what());
    }
    if (self && _isMounted())
        _rebuild();
    co_return;
}


void HomePage::_applyConfiguredPin()
{
    if (const auto pin = HomeCatalogue::configuredPin(_config)) {
        _kioskAdminPin = *pin;
        if (!Storage::write(QStringLiteral("kiosk_admin_pin"), *pin))
            qDebug().noquote() << "[HomePage] No se pudo guardar el PIN de la configuración";
    }
}

namespace {
// The ordering screen's stored catalogue, decoded on the thread pool: the
// categories, the offer settings and every schedule in it.
struct StoredCatalogue
{
    std::optional<Json> categorias;
    std::optional<Json> rescate;
    HomeCatalogue::RangoCache rangos;
    HomeCatalogue::CatalogueIndex index; // over *categorias
    QString error; // set when nothing may be taken
};

StoredCatalogue decodeCatalogue(QString text, std::optional<QString> rescateText)
{
    StoredCatalogue out;
    if (rescateText) {
        out.rescate = JsonUtil::parse(*rescateText);
        if (!out.rescate) {
            out.error = QStringLiteral("the stored offer settings are not JSON");
            return out;
        }
    }
    // The text's megabytes are freed here, not on the UI thread.
    std::optional<Json> cats = JsonUtil::parse(std::move(text));
    if (!cats || !cats->is_array()) {
        out.error = cats ? QStringLiteral("the catalogue is not a list") : QStringLiteral("the catalogue is not JSON");
        return out;
    }
    out.rangos = HomeCatalogue::decodeSchedules(*cats);
    out.categorias = std::move(cats);
    out.index = HomeCatalogue::indexCatalogue(*out.categorias);
    return out;
}
} // namespace

QCoro::Task<> HomePage::getConfigs()
{
    QPointer<HomePage> self(this);
    // Read and decoded on the thread pool: the screen's frame is already up.
    auto reading = Storage::store().readManyAsync({QStringLiteral("configuraciones")});
    QMap<QString, QString> values = co_await reading;
    if (!self)
        co_return;
    const std::optional<QString> stored = values.contains(QStringLiteral("configuraciones"))
        ? std::optional<QString>(values.take(QStringLiteral("configuraciones")))
        : std::nullopt;
    if (stored && *stored == QLatin1String("[]")) {
        // An unconfigured kiosk: back to the setup screen.
        if (_isMounted())
            if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
                nav->pushReplacement(new ConfigsPage);
        co_return;
    }
    QString error;
    std::optional<Json> list;
    if (stored) {
        auto decoding = HomeCatalogue::inPool([text = *stored] { return JsonUtil::parse(text); });
        const std::shared_ptr<std::optional<Json>> decoded = co_await decoding;
        if (!self)
            co_return;
        list = std::move(*decoded);
    }
    if (!stored)
        error = QStringLiteral("no stored configuration");
    else if (!list)
        error = QStringLiteral("the stored configuration is not JSON");
    else if (!list->is_array() || list->empty())
        error = QStringLiteral("the stored configuration list is empty");
    else if (!(*list)[0].is_object())
        error = QStringLiteral("the kiosk configuration is not a map");
    if (!error.isEmpty()) {
        qDebug().noquote() << "getConfigs error: " + error;
        if (_isMounted())
            Notices::error(QStringLiteral("Failed to retrieve configurations"), 4000);
        co_return;
    }
    if (_isMounted()) {
        _config = (*list)[0];
        _applyConfiguredPin();
        _rebuild();
    }
    if (g_precache) {
        const Json &video = JsonUtil::member((*list)[0], "WelcomePage");
        g_precache(video.is_null() ? std::nullopt : std::optional<QString>(JsonUtil::textForm(video)));
    }
    co_return;
}

QCoro::Task<> HomePage::_loadCategories()
{
    QPointer<HomePage> self(this);
    // The catalogue is megabytes: opened, decoded and its schedules decoded
    // on the thread pool while the screen shows its frame; only the trees are
    // moved into place here.
    auto reading = Storage::store().readManyAsync({QStringLiteral("categoriasProductos"), QStringLiteral("rescateConfig")});
    QMap<QString, QString> stored = co_await reading;
    if (!self)
        co_return;
    if (!stored.contains(QStringLiteral("categoriasProductos"))) {
        qDebug().noquote() << "Categories JSON is null";
        co_return;
    }
    auto decoding = HomeCatalogue::inPool(
        [text = stored.take(QStringLiteral("categoriasProductos")),
            rescate = stored.contains(QStringLiteral("rescateConfig"))
                ? std::optional<QString>(stored.take(QStringLiteral("rescateConfig")))
                : std::nullopt]() mutable { return decodeCatalogue(std::move(text), std::move(rescate)); });
    const std::shared_ptr<StoredCatalogue> decoded = co_await decoding;
    if (!self)
        co_return;
    if (!decoded->error.isEmpty()) {
        qDebug().noquote() << "Error loading categories: " + decoded->error;
        co_return;
    }
    if (_isMounted()) {
        HomeCatalogue::releaseInPool(std::exchange(_categorias, std::move(*decoded->categorias)));
        _catalogueIndex = std::move(decoded->index);
        _rescateConfig = decoded->rescate && decoded->rescate->is_object() ? std::move(decoded->rescate) : std::nullopt;
        HomeCatalogue::releaseInPool(std::exchange(_rangoCache, std::move(decoded->rangos)));
        _rebuild();
    } else {
        HomeCatalogue::releaseInPool(std::move(*decoded->categorias));
        HomeCatalogue::releaseInPool(std::move(decoded->rangos));
    }
    co_return;
}

void HomePage::_resetProductQuantities()
{
    // The catalogue's ids were gathered where it was decoded.
    _productQuantities.reserve(_catalogueIndex.productIds.size());
    for (const long long id : _catalogueIndex.productIds)
        _productQuantities[id] = 0;
}

void HomePage::_onHybridChanged()
{
    if (!_isMounted())
        return;
    _resetProductQuantities();
    for (const auto &entry : _cart->items) {
        const Json &id = JsonUtil::member(entry.line, "producto_id");
        if (id.is_number_integer())
            _productQuantities[id.get<long long>()] += JsonUtil::readInt(entry.line, "quantity", 0);
    }
    _rebuild();
}

QCoro::Task<> HomePage::_scan()
{
    QPointer<HomePage> self(this);
    QList<UsbDeviceEntry> devices = co_await UsbLayer::instance().getDevicesWithDescription();
    if (self && _isMounted())
        _usbDevices = devices;
}

QCoro::Task<> HomePage::_reconnectToDevice()
{
    const auto stored = Storage::read(QStringLiteral("connectedPrinter"));
    if (!stored)
        co_return;
    QPointer<HomePage> self(this);
    co_await _scan();
    if (!self)
        co_return;
    std::optional<UsbDeviceEntry> device;
    for (const UsbDeviceEntry &d : _usbDevices)
        if (d.identifier == *stored) {
            device = d;
            break;
        }
    if (!device) {
        qDebug().noquote() << "Saved device not found in the current device list.";
        co_return;
    }
    const bool ok = co_await TicketPrinterService::connectPrinter(*device);
    qDebug().noquote() << (ok ? QStringLiteral("Reconnected to device: ") : QStringLiteral("Failed to reconnect to device: ")) +
                              device->product.value_or(QString());
}

QCoro::Task<HomePage::RefreshOutcome> HomePage::_refreshproducts()
{
    if (_isRefreshing) {
        qDebug().noquote() << "Refresh already in progress, skipping...";
        co_return RefreshOutcome::Skipped;
    }
    _isRefreshing = true;
    qDebug().noquote() << "Starting product refresh...";
    QPointer<HomePage> self(this);
    const QString token = Storage::readOr(QStringLiteral("auth_token"));
    const auto branch = Storage::read(QStringLiteral("selectedSucursal"));
    if (!branch) {
        qDebug().noquote() << "No selected sucursal found";
        _isRefreshing = false;
        emit refreshFinished(RefreshOutcome::Failed);
        co_return RefreshOutcome::Failed;
    }
    const HttpHeaders headers{{"authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}};
    const Json body{{"IdSucursal", branch->toStdString()}};
    HttpResult r = co_await Http::post(QUrl(AppConfig::refreshCatalogUrl()), headers, JsonUtil::dumpBytes(body),
                                      {.maxBodyBytes = Http::catalogueMaxBodyBytes()});
    co_await nextTurn(); // the reply's arrival and its decoding in frames of their own

    RefreshOutcome outcome = RefreshOutcome::Failed;
    auto fail = [](const QString &why) { qDebug().noquote() << "Error refreshing products: " + why; };
    if (!r.answered()) {
        fail(r.describe());
    } else if (r.status != 200) {
        if (r.status == 401)
            AuthGuard::handleUnauthorized();
        qDebug().noquote() << "Failed to refresh products: " + QString::fromUtf8(r.body.left(2000));
    } else {
        // Decoding and writing out a large catalogue takes seconds: done on
        // the thread pool while the screen goes on serving the customer.
        // (The future is named first: GCC 12 destroys a lambda written inside
        // a co_await expression twice.)
        auto preparing = HomeCatalogue::inPool([body = r.body] { return HomeCatalogue::prepareRefresh(body); });
        std::shared_ptr<HomeCatalogue::PreparedRefresh> prepared = co_await preparing;
        if (!prepared->parts) {
            fail(prepared->why);
        } else {
            // Configuration, printers and catalogue are one change: a store
            // that cannot take the catalogue keeps the old configuration and
            // printers beside the old catalogue.
            StoreChange change;
            change.write(QStringLiteral("configuraciones"), prepared->configuracionesText);
            change.write(QStringLiteral("impresoras"), prepared->impresorasText);
            change.write(QStringLiteral("categoriasProductos"), prepared->categoriasText);
            if (prepared->rescateText)
                change.write(QStringLiteral("rescateConfig"), *prepared->rescateText);
            else
                change.remove(QStringLiteral("rescateConfig"));
            if (prepared->sugeridosText)
                change.write(QStringLiteral("sugeridosConfig"), *prepared->sugeridosText);
            else
                change.remove(QStringLiteral("sugeridosConfig"));
            const bool committed = co_await change.commitAsync();
            if (!committed) {
                fail(QStringLiteral("the store did not keep the reply; nothing was changed"));
            } else {
                outcome = RefreshOutcome::Stored;
                co_await nextTurn();
                if (self && _isMounted()) {
                    HomeCatalogue::RefreshParts &parts = *prepared->parts;
                    HomeCatalogue::releaseInPool(std::exchange(_categorias, std::move(parts.categorias)));
                    _catalogueIndex = std::move(prepared->index);
                    // The new catalogue's schedules were decoded with it.
                    HomeCatalogue::releaseInPool(std::exchange(_rangoCache, std::move(prepared->rangos)));
                    _resetProductQuantities();
                    _rescateConfig =
                        parts.rescateConfig.is_object() ? std::optional<Json>(parts.rescateConfig) : std::nullopt;
                    _config = parts.configuraciones[0];
                    _applyConfiguredPin();
                    if (_categoriaSeleccionada)
                        _applyCategoryFilter(_categoriaSeleccionada);
                    _rebuild();
                }
                qDebug().noquote() << "Product refresh completed successfully";
            }
        }
        // The reply's tree (and the old catalogue when the screen is gone)
        // is freed on the pool too.
        if (prepared->parts)
            HomeCatalogue::releaseInPool(std::move(prepared->parts->categorias));
        // So are the reply and its texts for the store: megabytes each, whose
        // freeing would otherwise hold this thread at the end of the refresh.
        QThreadPool::globalInstance()->start(
            [held = std::make_tuple(std::move(prepared), std::move(preparing), std::move(r.body))] {});
    }
    if (self) {
        _isRefreshing = false;
        emit refreshFinished(outcome);
    }
    co_return outcome;
}

// ---------------------------------------------------------------- schedules and visible lists

std::optional<Json> HomePage::_parseRango(const Json &value) { return HomeCatalogue::parseRango(value, _rangoCache); }

bool HomePage::_isWithinTimeRange(const Json &value) { return HomeCatalogue::isWithinTimeRange(value, _rangoCache, now()); }

Json HomePage::_getVisibleCategories() { return HomeCatalogue::visibleCategories(_categorias, _rangoCache, now()); }

Json HomePage::_getVisibleProducts(const Json &products) { return HomeCatalogue::visibleProducts(products, _rangoCache, now()); }

Json HomePage::_distinctCategories(const Json &visible) const { return HomeCatalogue::distinctCategories(visible); }

void HomePage::_applyCategoryFilter(const std::optional<QString> &name)
{
    if (!name)
        return;
    _visibleProducts = HomeCatalogue::categoryProducts(_categorias, *name, _rangoCache, now());
    ++_productsVersion;
}

Json HomePage::_getRescateProducts()
{
    return HomeCatalogue::rescateProducts(_categorias, _catalogueIndex, _rescateConfig, _rangoCache, now());
}
