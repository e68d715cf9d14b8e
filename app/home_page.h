#pragma once
// The ordering screen: the branch's catalogue by category, the flash-offer
// strip, the product grid, the order's cart bar, barcode lookup, the return
// to the welcome video and the administrator's way in.
//
// The screen is built once; a change of state (a category tap, a quick add,
// the language, the accessibility modes, the group order) updates the parts
// it touches in place. The product grid and the category column are item
// views whose cards and tiles are painted by delegates, only for what is on
// screen, so no change ever rebuilds a card.
#include "home_catalogue.h"
#include "platform/json_utils.h"
#include "platform/usb_layer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>

class Cart;
class QLabel;
class QPainter;
class QLineEdit;
class QPushButton;
class QAbstractButton;
class QTimer;
class QVariantAnimation;
class NetworkImage;
class ProductGridView;
class ProductListModel;
class ProductCardDelegate;
struct CardContext;
class CategoryListModel;
class CategoryTileDelegate;
class OfferListModel;
class OfferCardDelegate;
class QListView;
class KioskLanguageSelector;
class KioskAccessibilityButton;

class HomePage : public QWidget
{
    Q_OBJECT
public:
    // categoriaNombre: the category to select on opening; cart: the order to
    // continue (null starts a new one); refresh: reload the catalogue first.
    HomePage(std::optional<QString> categoriaNombre, std::shared_ptr<Cart> cart, bool refresh,
             QWidget *parent = nullptr);
    ~HomePage() override;

    const std::optional<QString> &categoriaNombre() const { return _initialCategory; }
    std::shared_ptr<Cart> cart() const { return _cart; }
    bool refresh() const { return _refresh; }

    // ---- Seams for tests and the simulator
    // The local date and time that schedules and the logo's tap window read.
    using Clock = std::function<QDateTime()>;
    static void setClock(Clock clock); // empty restores the system clock
    static QDateTime now();
    // Starts the welcome-video download for the configuration's address.
    static void setVideoPrecacher(std::function<void(const std::optional<QString> &)> precache);
    struct Timings
    {
        std::chrono::milliseconds barcodeQuiet{200};
        std::chrono::milliseconds keeperPeriod{500};
        std::chrono::milliseconds refocusDelay{50};
        std::chrono::milliseconds logoTapWindow{3000};
        std::chrono::milliseconds longPress{500};
    };
    static void setTimings(const Timings &timings);
    static const Timings &timings();

    // ---- State (read by tests and the screens opened from here)
    const Json &config() const { return _config; }
    const Json &categorias() const { return _categorias; }
    const std::optional<QString> &categoriaSeleccionada() const { return _categoriaSeleccionada; }
    const Json &visibleProducts() const { return _visibleProducts; }
    const std::unordered_map<long long, long long> &productQuantities() const { return _productQuantities; }
    const std::optional<Json> &rescateConfig() const { return _rescateConfig; }
    QString kioskAdminPin() const { return _kioskAdminPin; }
    QString servirLlevar() const { return _servirLlevar; }
    QString kioskOrientationMode() const { return _kioskOrientationMode; }
    std::optional<int> kioskColumnsPortrait() const { return _kioskColumnsPortrait; }
    std::optional<int> kioskColumnsLandscape() const { return _kioskColumnsLandscape; }
    std::optional<double> kioskAspectPortrait() const { return _kioskAspectPortrait; }
    std::optional<double> kioskAspectLandscape() const { return _kioskAspectLandscape; }
    double kioskBannerHeightLandscape() const { return _kioskBannerHeightLandscape; }
    double kioskCategoryWidthLandscape() const { return _kioskCategoryWidthLandscape; }
    bool isInitializing() const { return _isInitializing; }
    bool isRefreshing() const { return _isRefreshing; }
    bool startupDone() const { return _startupDone; }

    // ---- Loading (the start-up sequence runs these in turn)
    QCoro::Task<> _loadLocalLayoutSettings();
    QCoro::Task<> getConfigs();
    QCoro::Task<> _loadCategories();
    void _resetProductQuantities();
    QCoro::Task<> _reconnectToDevice();
    QCoro::Task<> _scan();
    // What a catalogue refresh did: stored a reply, failed, or was skipped
    // because another one is running.
    enum class RefreshOutcome { Stored, Failed, Skipped };
    QCoro::Task<RefreshOutcome> _refreshproducts();
    void _onHybridChanged();

    // ---- Schedules, visible lists, offers and quick add
    std::optional<Json> _parseRango(const Json &value);
    bool _isWithinTimeRange(const Json &value);
    Json _getVisibleCategories();
    Json _getVisibleProducts(const Json &products);
    // The first category of each name among the visible ones, in order.
    Json _distinctCategories(const Json &visible) const;
    void _applyCategoryFilter(const std::optional<QString> &name);
    Json _getRescateProducts();
    void _quickAddProduct(const Json &product);
    bool increaseQuantity(long long productoId);
    int getTotalQuantity() const;

    // ---- Colours, prices and the layout table
    // The configuration's colour texts: nothing or "" is transparent, else
    // upper case, every "#" removed, "FF" in front of six digits, read as
    // hexadecimal ARGB. A text that does not read gives nullopt from
    // _tryHexColor and transparent from _hexToColor; the screen's own colour
    // readers fall back to the element's default colour for it.
    static QColor _hexToColor(const Json &value);
    static QColor _hexToColor(const std::optional<QString> &text);
    static std::optional<QColor> _tryHexColor(const Json &value);
    static std::optional<QColor> _tryHexColor(const std::optional<QString> &text);
    static QString formatPrice(const Json &value);
    QColor _colorCard();
    struct LayoutValues
    {
        bool landscape = false;
        int columns = 3;
        double aspect = 0.68;
        double bannerHeight = 230;
        double categoryWidth = 200;
        int headingTop = 50;
        int tilePadding = 30;
        int logoSize = 200;
        int logoLeft = 40;
        int logoTop = 70;
        int logoDecodeWidth = 200;
        int drop = 250;      // low-reach drop of the content and the logo
        int barHeight = 65;  // low-reach bar
        int pillTop = 20;    // "Inicio" pill and language row
        int pillSide = 20;
    };
    // The table's values for a screen of this logical size.
    LayoutValues layoutValues(QSize logical, qreal pixelRatio = 1.0) const;
    double _aspectRatio(QSize logical) const;

    // ---- Input paths
    void _processBarcodeResult(const QString &code);
    void _handleBarcodeForProduct(const QString &code);
    void _handleLogoTap();
    QCoro::Task<> _promptAdminPin();
    QCoro::Task<> _confirmarVolverAlVideo();
    QCoro::Task<> _loadServirLlevar();
    QCoro::Task<> _toggleServirLlevar();
    void _resetInactivityTimer();
    // A guest's activity in the group order: the supervisor restarts for the
    // customer screen on top, which is not always this one.
    void _onRemoteActivity();
    QCoro::Task<> _activarSesionHibrida();
    // The logo's long press: a refresh, then what became of it.
    QCoro::Task<> _onLogoLongPress();

    // ---- Parts of the screen, for tests
    ProductGridView *grid() const { return _grid; }
    QListView *categoryList() const { return _categoryList; }
    QListView *offerList() const { return _offerList; }
    QWidget *logo() const { return _logoHolder; }
    QWidget *stickyBar() const { return _stickyBar; }
    QLineEdit *barcodeField() const { return _barcodeField; }
    // The floating confirmation or notice showing now ("" when none), and
    // the lines it is drawn in.
    QString floatingText() const;
    QStringList floatingLines() const;
    // Where the floating notice shows (in the window), while it shows.
    QRect floatingRect() const;
    // The card context the grid paints with.
    const CardContext &cardContext() const;

signals:
    void startupFinished();
    void refreshFinished(HomePage::RefreshOutcome outcome);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> _startup();
    void _paintBackground(QPainter &p, const QRect &area);
    bool _isMounted() const;
    bool _isTopmost() const;
    void _rebuild();
    void _refreshCartUi();
    void _relayout();
    void _placeVersion();
    void _applyStyles();
    void _updateCategoryStrip();
    void _updateRescate();
    void _updateProducts();
    // How a floating notice lays out its text: wrapped (and shrunk a little)
    // to fit, on one line cut with an ellipsis, or a bold heading line above the rest.
    enum class FloatingLines { Wrap, One, Heading };
    void _showFloating(const QString &text, QRgb background, int ms, int icon, FloatingLines lines = FloatingLines::Wrap);
    // The price rows of the cards in view, in host's coordinates.
    QList<QRect> _visiblePriceBands(const QWidget *host) const;
    void _hideBottomNotice();
    void _setupBarcodeScanner();
    void _startKeyboardSuppression();
    void _keeperTick();
    void _hideKeyboard();
    void _onBarcodeTimer();
    void _applyConfiguredPin();
    void _openProduct(const Json &product, const std::optional<QString> &category);
    void _openCart();
    void _onTopChanged(QWidget *top);
    void _onCategoryTapped(const QString &name);
    void _onCardTapped(int row, bool quickAdd);
    void _buildWidgets();
    QWidget *_buildStickyBottomCart();
    void _updateStickyBottomCart(bool landscape);
    QWidget *_buildRescateSection();

    // Construction values
    std::optional<QString> _initialCategory;
    std::shared_ptr<Cart> _cart;
    bool _refresh = false;

    // State
    Json _config = Json::object();
    Json _categorias = Json::array();
    std::optional<QString> _categoriaSeleccionada;
    Json _visibleProducts = Json::array();
    std::unordered_map<long long, long long> _productQuantities;
    QList<UsbDeviceEntry> _usbDevices;
    QColor _cardColor = Qt::white;
    QString _kioskOrientationMode = QStringLiteral("auto");
    std::optional<int> _kioskColumnsPortrait;
    std::optional<int> _kioskColumnsLandscape;
    std::optional<double> _kioskAspectPortrait;
    std::optional<double> _kioskAspectLandscape;
    double _kioskBannerHeightLandscape = 140;
    double _kioskCategoryWidthLandscape = 200;
    QString _kioskAdminPin;
    QString _servirLlevar = QStringLiteral("comer aquí");
    HomeCatalogue::LogoTapCounter _logoTaps;
    bool _isInitializing = false;
    bool _isRefreshing = false;
    bool _startupScheduled = false;
    bool _startupDone = false;
    bool _adminOpen = false;
    bool _confirmOpen = false;
    std::optional<Json> _rescateConfig;
    HomeCatalogue::RangoCache _rangoCache;
    HomeCatalogue::CatalogueIndex _catalogueIndex; // over _categorias; replaced with it
    int _productsVersion = 0;
    int _shownProductsVersion = -1;
    bool _wasTop = false;
    double _drop = 0; // the low-reach drop as animated now

    // Widgets
    QWidget *_main = nullptr;
    NetworkImage *_banner = nullptr;
    QWidget *_hybridHeader = nullptr;
    QWidget *_categoryColumn = nullptr;
    NetworkImage *_leftBarImage = nullptr;
    QLabel *_categoryHeading = nullptr;
    QListView *_categoryList = nullptr;
    CategoryListModel *_categoryModel = nullptr;
    CategoryTileDelegate *_categoryDelegate = nullptr;
    QWidget *_content = nullptr;
    QWidget *_headerRow = nullptr;
    QLabel *_categoryTitle = nullptr;
    QWidget *_inviteButton = nullptr;
    QAbstractButton *_cartButton = nullptr;
    QLabel *_cartCounter = nullptr;
    QLabel *_categoryDescription = nullptr;
    QWidget *_rescate = nullptr;
    QLabel *_rescateTitle = nullptr;
    QLabel *_rescateSubtitle = nullptr;
    QWidget *_rescateHeading = nullptr;
    QWidget *_rescateIcon = nullptr;
    QListView *_offerList = nullptr;
    OfferListModel *_offerModel = nullptr;
    OfferCardDelegate *_offerDelegate = nullptr;
    ProductGridView *_grid = nullptr;
    ProductListModel *_productModel = nullptr;
    ProductCardDelegate *_cardDelegate = nullptr;
    std::unique_ptr<CardContext> _cardContext;
    QLabel *_emptyNotice = nullptr;
    QWidget *_logoHolder = nullptr;
    NetworkImage *_logoImage = nullptr;
    QWidget *_adminCorner = nullptr;
    QWidget *_lowReachBar = nullptr;
    QLabel *_lowReachText = nullptr;
    QPushButton *_lowReachOff = nullptr; // a painted pill
    QPushButton *_inicioPill = nullptr;
    QWidget *_topRight = nullptr;
    KioskLanguageSelector *_languageSelector = nullptr;
    KioskAccessibilityButton *_accessibilityButton = nullptr;
    QWidget *_stickyBar = nullptr;
    QLabel *_version = nullptr;
    QLineEdit *_barcodeField = nullptr;
    QPointer<QLabel> _floating;
    QTimer *_floatingTimer = nullptr;
    QTimer *_barcodeDebounceTimer = nullptr;
    QTimer *_keyboardSuppressionTimer = nullptr;
    QVariantAnimation *_dropAnimation = nullptr;
    bool _lowReachShown = false;
    QString _backgroundKey;
    QColor _rescateFill;
    QColor _rescateRim;
    QString _shownCardLook;
    QString _shownBackground;
    QString _shownTiles;
    std::optional<bool> _logoLandscape;
};
