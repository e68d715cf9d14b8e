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

HomePage::Clock g_clock;
HomePage::Timings g_timings;

const QString kVersionText = QStringLiteral("Version 1.0.15");
const QString kEmptyCategory = QStringLiteral("No hay productos disponibles en esta categoría");

using HomeCatalogue::categoryName;
using HomeCatalogue::realFromText;
using HomeFonts::poppins;
using HomeFonts::staatliches;

} // namespace

// ---------------------------------------------------------------- group-order controls
namespace {

QWidget *makeGroupInvite(QWidget *parent, std::function<void()> onTap)
{
    auto *b = new HybridInviteButton(HybridSessionService::instance()->isStarting, [onTap] {
        if (!HybridSessionService::instance()->isStarting && onTap)
            onTap();
    }, parent);
    b->setObjectName(QStringLiteral("groupInvite"));
    return b;
}

void setGroupInviteBusy(QWidget *invite, bool busy)
{
    if (auto *b = qobject_cast<HybridInviteButton *>(invite))
        b->setBusy(busy);
}

QWidget *makeGroupHeader(QWidget *parent, std::function<void()> onTap)
{
    auto *bar = new HybridSessionHeaderBar(HybridSessionService::instance(), std::move(onTap), parent);
    bar->setObjectName(QStringLiteral("groupHeader"));
    return bar;
}

} // namespace

// ---------------------------------------------------------------- seams

void HomePage::setClock(Clock clock) { g_clock = std::move(clock); }

QDateTime HomePage::now() { return g_clock ? g_clock() : QDateTime::currentDateTime(); }

void HomePage::setTimings(const Timings &timings) { g_timings = timings; }

const HomePage::Timings &HomePage::timings() { return g_timings; }

// ---------------------------------------------------------------- colours and prices

std::optional<QColor> HomePage::_tryHexColor(const std::optional<QString> &text)
{
    if (!text)
        return QColor(0, 0, 0, 0);
    return HexColor::read(*text);
}

std::optional<QColor> HomePage::_tryHexColor(const Json &value)
{
    if (value.is_null())
        return QColor(0, 0, 0, 0);
    return _tryHexColor(std::optional<QString>(JsonUtil::textForm(value)));
}

QColor HomePage::_hexToColor(const std::optional<QString> &text) { return _tryHexColor(text).value_or(QColor(0, 0, 0, 0)); }

QColor HomePage::_hexToColor(const Json &value) { return _tryHexColor(value).value_or(QColor(0, 0, 0, 0)); }

QString HomePage::formatPrice(const Json &value) { return PriceFormat::formatValue(value); }

int HomePage::getTotalQuantity() const
{
    long long total = 0;
    for (const auto &entry : _cart->items)
        total += JsonUtil::readInt(entry.line, "quantity", 0);
    return int(total);
}

QColor HomePage::_colorCard()
{
    _cardColor = !_config.empty() && _config.contains("cardColor") ? _hexToColor(_config["cardColor"]) : QColor(0, 0, 0, 0);
    return _cardColor;
}

namespace {
// A configuration colour: the key's colour when the configuration is loaded
// and has it (an unreadable text keeps the element's own colour), else fallback.
QColor configColor(const Json &config, const char *key, QColor fallback)
{
    if (config.empty() || !config.is_object() || !config.contains(key))
        return fallback;
    return HomePage::_tryHexColor(config[key]).value_or(fallback);
}

// A picture name of the configuration when its text, trimmed, is not empty.
std::optional<QString> configPicture(const Json &config, const char *key)
{
    const Json &v = JsonUtil::member(config, key);
    if (v.is_null())
        return std::nullopt;
    const QString text = JsonUtil::textForm(v);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}
} // namespace

// ---------------------------------------------------------------- layout table

double HomePage::_aspectRatio(QSize logical) const { return layoutValues(logical).aspect; }

HomePage::LayoutValues HomePage::layoutValues(QSize logical, qreal pixelRatio) const
{
    LayoutValues v;
    v.landscape = logical.width() > logical.height();
    if (v.landscape) {
        v.columns = _kioskColumnsLandscape.value_or(5);
        v.aspect = _kioskAspectLandscape.value_or(0.78);
        v.bannerHeight = _kioskBannerHeightLandscape;
        v.categoryWidth = _kioskCategoryWidthLandscape;
        v.headingTop = 15;
        v.tilePadding = 16;
        v.logoSize = v.bannerHeight > 130 ? 110 : 80;
        v.logoLeft = 20;
        v.logoTop = v.bannerHeight > 0 ? int(qBound(10.0, (v.bannerHeight - v.logoSize) / 2, 50.0)) : 10;
        v.logoDecodeWidth = int(std::lround(110 * pixelRatio));
        v.drop = 60;
        v.barHeight = 48;
        v.pillTop = 10;
        v.pillSide = 12;
    } else {
        if (_kioskColumnsPortrait) {
            v.columns = *_kioskColumnsPortrait;
        } else {
            const Json &columns = JsonUtil::member(_config, "Columns");
            const QString text = columns.is_null() ? QStringLiteral("3") : JsonUtil::textForm(columns);
            bool ok = false;
            const int n = text.trimmed().toInt(&ok);
            v.columns = ok ? n : 3;
        }
        if (_kioskAspectPortrait)
            v.aspect = *_kioskAspectPortrait;
        else {
            const Json &aspect = JsonUtil::member(_config, "AspectRatio");
            v.aspect = aspect.is_string() && JsonUtil::toQ(aspect.get<std::string>()) == QLatin1String("1.2") ? 0.9 : 0.68;
        }
        v.bannerHeight = 230;
        v.categoryWidth = 200;
        v.headingTop = 50;
        v.tilePadding = 30;
        v.logoSize = 200;
        v.logoLeft = 40;
        v.logoTop = 70;
        v.logoDecodeWidth = int(std::lround(200 * pixelRatio));
        v.drop = 250;
        v.barHeight = 65;
        v.pillTop = 20;
        v.pillSide = 20;
    }
    if (KioskAccessibilityService::instance().isWheelchairMode())
        v.pillTop = v.landscape ? 56 : 75;
    return v;
}

// ---------------------------------------------------------------- construction

HomePage::HomePage(std::optional<QString> categoriaNombre, std::shared_ptr<Cart> cart, bool refresh, QWidget *parent)
    : QWidget(parent), _initialCategory(std::move(categoriaNombre)),
      _cart(cart ? std::move(cart) : std::make_shared<Cart>()), _refresh(refresh),
      _kioskAdminPin(AdminPin::defaultAdminPin()), _cardContext(std::make_unique<CardContext>())
{
    setObjectName(QStringLiteral("HomePage"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // 1. The idle supervisor, from the screen's opening.
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->startInactivityTimer(this);
    // 3-5. Follow the group order; guests' activity keeps the kiosk awake
    // on whichever customer screen is on top (the cart may cover this one).
    HybridSessionService *hybrid = HybridSessionService::instance();
    connect(hybrid, &HybridSessionService::changed, this, &HomePage::_onHybridChanged);
    QPointer<HomePage> self(this);
    auto activity = [self] {
        if (self)
            self->_onRemoteActivity();
    };
    hybrid->onRemoteActivity = activity;
    if (hybrid->isActive)
        hybrid->bindCart(_cart, activity);

    _buildWidgets();
    connect(&NetworkImageCache::instance(), &NetworkImageCache::ready, this, [this](const QString &key) {
        if (key == _backgroundKey)
            update();
    });
    connect(&KioskAccessibilityService::instance(), &KioskAccessibilityService::changed, this, &HomePage::_rebuild);
    connect(&KioskLocalization::instance(), &KioskLocalizationNotifier::changed, this, [this] {
        // Names and texts of the tiles, the cards and the offer cards are
        // painted in the language of the moment: lay them out and paint them again.
        _categoryDelegate->clearCache();
        _cardDelegate->clearTextCache();
        _rebuild();
        _grid->viewport()->update();
        _offerList->viewport()->update();
    });
    qApp->installEventFilter(this);
    if (Navigator *nav = Navigator::instance())
        connect(nav, &Navigator::topChanged, this, &HomePage::_onTopChanged);
    // 7. The barcode field and its keeper.
    _setupBarcodeScanner();
    _startKeyboardSuppression();
    _rebuild();
}

HomePage::~HomePage()
{
    qApp->removeEventFilter(this);
    if (_floating && _floating->parentWidget() != this)
        delete _floating.data();
    // The group order keeps this screen's idle restart as its activity
    // callback until another screen sets one; it does nothing from now on.
    // A large catalogue takes a long moment to free: the pool does it, so the
    // next screen opens without that pause.
    _catalogueIndex = {};
    HomeCatalogue::releaseInPool(std::move(_categorias));
    HomeCatalogue::releaseInPool(std::move(_visibleProducts));
    HomeCatalogue::releaseInPool(std::move(_config));
    HomeCatalogue::releaseInPool(std::move(_rangoCache));
}

const CardContext &HomePage::cardContext() const { return *_cardContext; }

void HomePage::_buildWidgets()
{
    // Layer 2: the main column (banner, group-order header, categories, content).
    _main = new QWidget(this);
    _main->setObjectName(QStringLiteral("homeMain"));
    _banner = new NetworkImage(_main);
    _banner->setObjectName(QStringLiteral("homeBanner"));
    _banner->setFit(NetworkImage::Fit::Cover);
    _hybridHeader = makeGroupHeader(_main, [this] { showHybridQrModal(this); });
    _hybridHeader->hide();

    _categoryColumn = new QWidget(_main);
    _categoryColumn->setObjectName(QStringLiteral("categoryColumn"));
    _categoryColumn->installEventFilter(this); // paints its colour with the rounded corner
    _leftBarImage = new NetworkImage(_categoryColumn);
    _leftBarImage->setFit(NetworkImage::Fit::Cover);
    _categoryHeading = new QLabel(_categoryColumn);
    _categoryHeading->setObjectName(QStringLiteral("categoriesHeading"));
    _categoryHeading->setAlignment(Qt::AlignCenter);
    _categoryList = new QListView(_categoryColumn);
    _categoryList->setObjectName(QStringLiteral("categoryList"));
    _categoryList->setFrameShape(QFrame::NoFrame);
    _categoryList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _categoryList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _categoryList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _categoryList->setSelectionMode(QAbstractItemView::NoSelection);
    _categoryList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _categoryList->setFocusPolicy(Qt::NoFocus);
    _categoryList->viewport()->setAutoFillBackground(false);
    _categoryModel = new CategoryListModel(this);
    _categoryDelegate = new CategoryTileDelegate(this);
    _categoryList->setModel(_categoryModel);
    _categoryList->setItemDelegate(_categoryDelegate);
    TouchScroll::enable(_categoryList);
    connect(_categoryList, &QListView::clicked, this,
            [this](const QModelIndex &index) { _onCategoryTapped(index.data(Qt::UserRole).toString()); });

    _content = new QWidget(_main);
    _content->setObjectName(QStringLiteral("homeContent"));
    _headerRow = new QWidget(_content);
    _categoryTitle = new QLabel(_headerRow);
    _categoryTitle->setObjectName(QStringLiteral("categoryTitle"));
    _inviteButton = makeGroupInvite(_headerRow, [this] { _activarSesionHibrida(); });
    _cartButton = new HeaderCartButton(_headerRow);
    _cartButton->setObjectName(QStringLiteral("headerCartButton"));
    _cartButton->setFixedSize(32, 45);
    connect(_cartButton, &QAbstractButton::clicked, this, &HomePage::_openCart);
    _cartCounter = new CounterBadge(_headerRow);
    _cartCounter->setObjectName(QStringLiteral("headerCartCounter"));
    _cartCounter->setAttribute(Qt::WA_TransparentForMouseEvents);
    _cartCounter->setFont(poppins(11, QFont::Bold));
    _categoryDescription = new QLabel(_content);
    _categoryDescription->setObjectName(QStringLiteral("categoryDescription"));
    _categoryDescription->setWordWrap(true);

    _rescate = _buildRescateSection();

    _grid = new ProductGridView(_content);
    _productModel = new ProductListModel(this);
    _cardDelegate = new ProductCardDelegate(_cardContext.get(), this);
    _grid->setModel(_productModel);
    _grid->setItemDelegate(_cardDelegate);
    // A short landscape window keeps one whole row of cards in view.
    _grid->setFitOneRow(true);
    TouchScroll::enable(_grid);
    connect(_grid, &ProductGridView::cardTapped, this, &HomePage::_onCardTapped);
    // The grid paints the screen's background behind its cards itself, so
    // that scrolling repaints the grid alone.
    _grid->setBackgroundPainter([this](QPainter &p, const QRect &r) {
        const QPoint offset = _grid->viewport()->mapTo(this, QPoint(0, 0));
        p.save();
        p.translate(-offset);
        _paintBackground(p, r.translated(offset));
        p.restore();
    });
    _emptyNotice = new QLabel(kEmptyCategory, _content);
    _emptyNotice->setObjectName(QStringLiteral("emptyCategoryNotice"));
    _emptyNotice->setAlignment(Qt::AlignCenter);
    _emptyNotice->setWordWrap(true);

    // Layer 5: the logo (tap: administrator taps; long press: refresh).
    _logoHolder = new QWidget(this);
    _logoHolder->setObjectName(QStringLiteral("homeLogo"));
    _logoHolder->installEventFilter(this); // paints the shadow
    _logoImage = new NetworkImage(_logoHolder);
    _logoImage->setCircle(true);
    _logoImage->setFit(NetworkImage::Fit::Cover);
    const auto hold = [] { return int(g_timings.longPress.count()); };
    new PressWatcher(
        _logoHolder, hold, [this] { _handleLogoTap(); }, [this] { _onLogoLongPress(); });

    // Layer 6: the invisible corner square.
    _adminCorner = new QWidget(this);
    _adminCorner->setObjectName(QStringLiteral("adminCorner"));
    new PressWatcher(
        _adminCorner, hold, [] {}, [this] { _promptAdminPin(); });

    // Layer 7: the low-reach bar.
    _lowReachBar = new QWidget(this);
    _lowReachBar->setObjectName(QStringLiteral("lowReachBar"));
    _lowReachBar->setAutoFillBackground(true);
    auto *barRow = new QHBoxLayout(_lowReachBar);
    barRow->setContentsMargins(16, 0, 12, 0);
    barRow->setSpacing(8);
    barRow->addWidget(new IconWidget(CardIcons::Icon::Wheelchair, Qt::white, 22, _lowReachBar));
    _lowReachText = new QLabel(_lowReachBar);
    _lowReachText->setObjectName(QStringLiteral("lowReachText"));
    barRow->addWidget(_lowReachText, 1);
    auto *off = new PillButton(_lowReachBar);
    off->icon = CardIcons::Icon::Close;
    off->iconSize = 14;
    off->padding = QMargins(12, 6, 14, 6);
    _lowReachOff = off;
    _lowReachOff->setObjectName(QStringLiteral("lowReachOff"));
    connect(_lowReachOff, &QPushButton::clicked, this, [] { KioskAccessibilityService::instance().toggleWheelchairMode(); });
    barRow->addWidget(_lowReachOff);
    _lowReachBar->hide();

    // Layer 8: "Inicio".
    auto *pill = new PillButton(this);
    pill->setObjectName(QStringLiteral("inicioPill"));
    pill->icon = CardIcons::Icon::Home;
    _inicioPill = pill;
    connect(_inicioPill, &QPushButton::clicked, this, [this] { _confirmarVolverAlVideo(); });

    // Layer 9: languages and accessibility.
    _topRight = new QWidget(this);
    _topRight->setObjectName(QStringLiteral("homeTopRight"));
    auto *trRow = new QHBoxLayout(_topRight);
    trRow->setContentsMargins(0, 0, 0, 0);
    trRow->setSpacing(10);
    _languageSelector = new KioskLanguageSelector(_config, _topRight);
    _accessibilityButton = new KioskAccessibilityButton(_topRight);
    _accessibilityButton->setObjectName(QStringLiteral("accessibilityButton"));
    trRow->addWidget(_languageSelector);
    trRow->addWidget(_accessibilityButton);

    // Layer 10: the sticky cart bar.
    auto *bar = new StickyCartBar(this);
    _stickyBar = bar;
    connect(bar->chip(), &QAbstractButton::clicked, this, [this] { _toggleServirLlevar(); });
    connect(bar->button(), &QAbstractButton::clicked, this, &HomePage::_openCart);
    _stickyBar->hide();

    // Layer 11: the version.
    _version = new QLabel(kVersionText, this);
    _version->setObjectName(QStringLiteral("homeVersion"));
    _version->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLabelLook(_version, poppins(10), QColor(0x80, 0x80, 0x80));

    // Layer 12: the hidden barcode field, far outside the visible area.
    _barcodeField = new QLineEdit(this);
    _barcodeField->setObjectName(QStringLiteral("barcodeField"));
    _barcodeField->setGeometry(-1000, -1000, 1, 1);
    _barcodeField->setFrame(false);
    _barcodeField->setContextMenuPolicy(Qt::NoContextMenu);
    _barcodeField->setAttribute(Qt::WA_InputMethodEnabled, false);
    _barcodeField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    {
        QPalette pal = _barcodeField->palette();
        for (auto role : {QPalette::Text, QPalette::Base, QPalette::Highlight, QPalette::HighlightedText})
            pal.setColor(role, Qt::transparent);
        _barcodeField->setPalette(pal);
        QFont tiny = _barcodeField->font();
        tiny.setPixelSize(1);
        _barcodeField->setFont(tiny);
    }
    _barcodeField->setCursor(Qt::BlankCursor);

    // Floating confirmations and notices, 85 above the bottom edge.
    _floating = new FloatingNotice(this);
    _floating->setObjectName(QStringLiteral("homeFloating"));
    _floating->setAttribute(Qt::WA_TransparentForMouseEvents);
    _floating->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    _floating->hide();
    _floatingTimer = new QTimer(this);
    _floatingTimer->setSingleShot(true);
    connect(_floatingTimer, &QTimer::timeout, this, [this] {
        _floating->hide();
        _floating->clear();
    });

    _dropAnimation = new QVariantAnimation(this);
    _dropAnimation->setObjectName(QStringLiteral("lowReachAnimation"));
    _dropAnimation->setDuration(300);
    _dropAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_dropAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _drop = v.toDouble();
        _relayout();
    });
}

QWidget *HomePage::_buildRescateSection()
{
    auto *strip = new QWidget(_content);
    strip->setObjectName(QStringLiteral("rescateSection"));
    strip->installEventFilter(this); // paints its tinted panel
    auto *col = new QVBoxLayout(strip);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(6);
    _rescateHeading = new QWidget(strip);
    auto *row = new QHBoxLayout(_rescateHeading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *icon = new IconWidget(CardIcons::Icon::PriceTag, Theme::color(Theme::kOrderOffer), 20, _rescateHeading);
    _rescateIcon = icon;
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    _rescateTitle = new QLabel(_rescateHeading);
    _rescateTitle->setObjectName(QStringLiteral("rescateTitle"));
    _rescateSubtitle = new QLabel(_rescateHeading);
    _rescateSubtitle->setObjectName(QStringLiteral("rescateSubtitle"));
    texts->addWidget(_rescateTitle);
    texts->addWidget(_rescateSubtitle);
    row->addLayout(texts, 1);
    col->addWidget(_rescateHeading);
    _offerList = new QListView(strip);
    _offerList->setObjectName(QStringLiteral("offerList"));
    _offerList->setFlow(QListView::LeftToRight);
    _offerList->setWrapping(false);
    _offerList->setUniformItemSizes(true);
    _offerList->setSpacing(5); // 10 between cards
    _offerList->setFixedHeight(OfferCardDelegate::kHeight + 10);
    _offerList->setFrameShape(QFrame::NoFrame);
    _offerList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _offerList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _offerList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _offerList->setSelectionMode(QAbstractItemView::NoSelection);
    _offerList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _offerList->setFocusPolicy(Qt::NoFocus);
    _offerList->viewport()->setAutoFillBackground(false);
    _offerModel = new OfferListModel(this);
    _offerDelegate = new OfferCardDelegate(this);
    _offerList->setModel(_offerModel);
    _offerList->setItemDelegate(_offerDelegate);
    TouchScroll::enable(_offerList);
    connect(_offerList, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < _offerModel->rowCount())
            _quickAddProduct(Json(_offerModel->offer(index.row())));
    });
    connect(&NetworkImageCache::instance(), &NetworkImageCache::ready, _offerList, [this](const QString &key) {
        for (const Json &p : _offerModel->all()) {
            const Json &img = JsonUtil::member(p, "producto_imagen");
            if (img.is_string() && key.startsWith(AppConfig::getProductImageUrl(JsonUtil::toQ(img.get<std::string>())) + QLatin1Char('|'))) {
                _offerList->viewport()->update();
                return;
            }
        }
    });
    col->addWidget(_offerList);
    strip->hide();
    return strip;
}

// ---------------------------------------------------------------- drawing the state

void HomePage::_rebuild()
{
    const auto &access = KioskAccessibilityService::instance();
    const bool hc = access.isHighContrast();
    const qreal dpr = devicePixelRatioF();
    _colorCard();
    HybridSessionService *hybrid = HybridSessionService::instance();
    CardContext &ctx = *_cardContext;
    ctx.cardColor = _cardColor;
    ctx.emphasis = configColor(_config, "EmphasisColor", Theme::color(Theme::kGreen600));
    ctx.highContrast = hc;
    ctx.hybridActive = hybrid->isActive;
    ctx.productBadges = hybrid->isActive ? hybrid->productBadges : Json::object();
    ctx.decodeHeight = int(std::lround(220 * dpr));

    // Only what a change touches is repainted: a quick add repaints the cart
    // bar and the counter, not the grid or the background.
    const QString cardLook = QStringLiteral("%1|%2|%3|%4|%5|%6")
                                 .arg(ctx.cardColor.rgba())
                                 .arg(ctx.emphasis.rgba())
                                 .arg(ctx.highContrast)
                                 .arg(ctx.hybridActive)
                                 .arg(ctx.decodeHeight)
                                 .arg(JsonUtil::dump(ctx.productBadges));
    const bool cardsChanged = cardLook != _shownCardLook;
    _shownCardLook = cardLook;
    const QString background = QStringLiteral("%1|%2|%3")
                                   .arg(hc)
                                   .arg(configColor(_config, "BackGroundColor", Qt::white).rgba())
                                   .arg(configPicture(_config, "BackgroundImage").value_or(QString()));
    const bool backgroundChanged = background != _shownBackground;
    _shownBackground = background;
    const QString tiles = QStringLiteral("%1|%2|%3")
                              .arg(hc)
                              .arg(_categoriaSeleccionada.has_value())
                              .arg(_categoriaSeleccionada.value_or(QString()));
    const bool tilesChanged = tiles != _shownTiles;
    _shownTiles = tiles;
    const bool productsChanged = _shownProductsVersion != _productsVersion;

    _applyStyles();
    _updateCategoryStrip();
    _updateRescate();
    _updateProducts();
    _refreshCartUi();

    // Low reach: the content and the logo drop, animated when the mode changes.
    const LayoutValues v = layoutValues(size(), dpr);
    const bool lowReach = access.isWheelchairMode();
    const double target = lowReach ? v.drop : 0;
    if (lowReach != _lowReachShown) {
        _lowReachShown = lowReach;
        _dropAnimation->stop();
        if (isVisible()) {
            _dropAnimation->setStartValue(_drop);
            _dropAnimation->setEndValue(target);
            _dropAnimation->start();
        } else {
            _drop = target;
        }
    } else if (_dropAnimation->state() != QAbstractAnimation::Running) {
        _drop = target;
    }
    _relayout();
    if (backgroundChanged)
        update();
    if ((cardsChanged || backgroundChanged) && !productsChanged)
        _grid->viewport()->update();
    if (tilesChanged)
        _categoryList->viewport()->update();
}

void HomePage::_applyStyles()
{
    const bool hc = KioskAccessibilityService::instance().isHighContrast();
    const qreal dpr = devicePixelRatioF();
    const LayoutValues v = layoutValues(size(), dpr);
    auto &loc = KioskLocalization::instance();

    // Pictures of the configuration: banner, category column, logo.
    const int physicalWidth = int(std::lround(width() * dpr));
    if (const auto banner = configPicture(_config, "Banner"))
        _banner->setSource({AppConfig::getBannerUrl(*banner), QSize(qMax(1, physicalWidth), 0), 1600});
    else
        _banner->setSource({});
    if (const auto leftBar = configPicture(_config, "LeftBarBackgroundImage"))
        _leftBarImage->setSource({AppConfig::getLeftBarBgUrl(*leftBar), QSize(int(std::lround(v.categoryWidth * dpr)), 0), 600});
    else
        _leftBarImage->setSource({});
    _leftBarImage->setVisible(!_leftBarImage->source().url.isEmpty());

    const bool landscape = v.landscape;
    if (landscape != _logoLandscape) {
        _logoLandscape = landscape;
    auto shop = [landscape](QPainter &p, const QRect &r) {
        p.fillRect(r, QColor(0xEE, 0xEE, 0xEE));
        const double s = landscape ? 50 : 100;
        CardIcons::paint(p, CardIcons::Icon::Storefront, QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s),
                         QColor(0x75, 0x75, 0x75));
    };
    _logoImage->setFallback(shop);
    _logoImage->setPlaceholder([landscape](QPainter &p, const QRect &r) {
        const double radius = landscape ? 40 : 100;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xEE, 0xEE, 0xEE));
        p.drawEllipse(QRectF(r).center(), qMin(radius, r.width() / 2.0), qMin(radius, r.height() / 2.0));
    });
    }
    if (const auto logo = configPicture(_config, "Logo"))
        _logoImage->setSource({AppConfig::getLogoUrl(*logo), QSize(v.logoDecodeWidth, 0), 600});
    else
        _logoImage->setSource({});

    // Colours and texts.
    const QColor main = configColor(_config, "MainTextColor", Qt::black);
    const QColor heading = hc ? QColor(Qt::black) : configColor(_config, "MainTextColor", Theme::color(Theme::kOrderHeadingDefault));
    _categoryHeading->setText(loc.tr(QStringLiteral("categorias")));
    setLabelLook(_categoryHeading, staatliches(22, hc), heading);
    setLabelLook(_categoryTitle, staatliches(24, hc), hc ? QColor(Qt::black) : main);
    setLabelLook(_categoryDescription, staatliches(16),
                 configColor(_config, "SecondaryTextColor", Theme::color(Theme::kOrderSecondaryText)));
    setLabelLook(_emptyNotice, poppins(18), main);
    auto *cartButton = static_cast<HeaderCartButton *>(_cartButton);
    const QColor emphasisHeader = configColor(_config, "EmphasisColor", Theme::color(Theme::kNoticeOrange));
    if (cartButton->fill != emphasisHeader) {
        cartButton->fill = emphasisHeader;
        cartButton->update();
    }

    // Low-reach bar and the "Inicio" pill.
    const QColor barInk = hc ? Theme::color(Theme::kOrderContrastYellow) : QColor(Qt::white);
    {
        QPalette pal = _lowReachBar->palette();
        const QColor bar = hc ? QColor(Qt::black) : Theme::color(Theme::kOrderLowReachBar);
        if (pal.color(QPalette::Window) != bar) {
            pal.setColor(QPalette::Window, bar);
            _lowReachBar->setPalette(pal);
        }
    }
    _lowReachText->setText(loc.tr(QStringLiteral("alcance_bajo_activo")));
    setLabelLook(_lowReachText, poppins(15, QFont::Bold), barInk);
    auto *off = static_cast<PillButton *>(_lowReachOff);
    if (off->text() != loc.tr(QStringLiteral("desactivar")) || off->ink != barInk) {
        off->setText(loc.tr(QStringLiteral("desactivar")));
        off->ink = barInk;
        off->rim = barInk;
        off->fill = QColor(255, 255, 255, 40);
        off->updateGeometry();
        off->update();
    }
    for (auto *icon : _lowReachBar->findChildren<QWidget *>())
        if (auto *iw = dynamic_cast<IconWidget *>(icon))
            iw->setColor(barInk);
    auto *pill = static_cast<PillButton *>(_inicioPill);
    const QString pillText = loc.tr(QStringLiteral("inicio"));
    if (pill->text() != pillText || pill->rimWidth != (hc ? 2 : 1)) {
        pill->setText(pillText);
        pill->fill = hc ? QColor(Qt::black) : QColor(0, 0, 0, 166);
        pill->rim = hc ? Theme::color(Theme::kOrderContrastYellow) : QColor(255, 255, 255, 90);
        pill->rimWidth = hc ? 2 : 1;
        pill->ink = hc ? Theme::color(Theme::kOrderContrastYellow) : QColor(Qt::white);
        pill->updateGeometry();
        pill->update();
    }
    if (_languageSelector->config() != _config)
        _languageSelector->setConfig(_config); // rebuilds its buttons
}

void HomePage::_updateCategoryStrip()
{
    // The visible categories by reference: a copy would copy their products.
    const std::vector<const Json *> distinct =
        HomeCatalogue::distinctRefs(HomeCatalogue::visibleCategoryRefs(_categorias, _rangoCache, now()));
    _categoryModel->setCategories(distinct);
    const LayoutValues v = layoutValues(size());
    const bool hc = KioskAccessibilityService::instance().isHighContrast();
    if (_categoryDelegate->padding != v.tilePadding || _categoryDelegate->highContrast != hc) {
        _categoryDelegate->padding = v.tilePadding;
        _categoryDelegate->highContrast = hc;
        _categoryDelegate->clearCache();
        _categoryList->doItemsLayout();
    }
    _categoryDelegate->hasSelection = _categoriaSeleccionada.has_value();
    _categoryDelegate->selected = _categoriaSeleccionada.value_or(QString());

    // The header row and the description follow the selection.
    const bool selected = _categoriaSeleccionada.has_value();
    _headerRow->setVisible(selected);
    _categoryDescription->setVisible(selected);
    if (selected) {
        QString title = *_categoriaSeleccionada;
        const Json *first = nullptr; // the first visible category of the name gives title and description
        for (const Json *c : distinct)
            if (categoryName(*c) == *_categoriaSeleccionada) {
                first = c;
                const QString localized = KioskLocalization::instance().getLocalizedCategoryName(*c);
                if (!localized.isEmpty())
                    title = localized;
                break;
            }
        _categoryTitle->setText(title);
        _categoryDescription->setText(KioskLocalization::instance().getLocalizedCategoryDescription(first ? *first : Json::object()));
    }
    HybridSessionService *hybrid = HybridSessionService::instance();
    _inviteButton->setVisible(selected && !hybrid->isActive);
    setGroupInviteBusy(_inviteButton, hybrid->isStarting);
    _hybridHeader->setVisible(hybrid->isActive);
    _hybridHeader->update();
}

void HomePage::_updateRescate()
{
    const Json offers = _getRescateProducts();
    const bool hc = KioskAccessibilityService::instance().isHighContrast();
    QColor accent = Theme::color(Theme::kOrderOffer);
    QString title, subtitle;
    if (_rescateConfig) {
        const Json &badge = JsonUtil::member(*_rescateConfig, "color_badge");
        if (!badge.is_null()) {
            const QString text = JsonUtil::textForm(badge);
            if (!text.isEmpty())
                accent = _tryHexColor(std::optional<QString>(text)).value_or(accent);
        }
        const Json &t = JsonUtil::member(*_rescateConfig, "titulo_seccion");
        const Json &s = JsonUtil::member(*_rescateConfig, "subtitulo_seccion");
        title = t.is_null() ? QString() : JsonUtil::textForm(t).trimmed();
        subtitle = s.is_null() ? QString() : JsonUtil::textForm(s).trimmed();
    }
    if (offers != _offerModel->all() || _offerDelegate->accent != accent || _offerDelegate->highContrast != hc) {
        _offerDelegate->accent = accent;
        _offerDelegate->highContrast = hc;
        _offerModel->setOffers(offers);
    }
    _rescate->setVisible(!offers.empty());
    QColor fill = accent;
    fill.setAlphaF(0.08);
    QColor rim = accent;
    rim.setAlphaF(0.45);
    if (_rescateFill != (hc ? QColor(Qt::white) : fill) || _rescateRim != (hc ? QColor(Qt::black) : rim)) {
        _rescateFill = hc ? QColor(Qt::white) : fill;
        _rescateRim = hc ? QColor(Qt::black) : rim;
        _rescate->update();
    }
    _rescateHeading->setVisible(!title.isEmpty() || !subtitle.isEmpty());
    _rescateTitle->setText(title);
    _rescateTitle->setVisible(!title.isEmpty());
    _rescateSubtitle->setText(subtitle);
    _rescateSubtitle->setVisible(!subtitle.isEmpty());
    setLabelLook(_rescateTitle, staatliches(20), hc ? QColor(Qt::black) : accent);
    setLabelLook(_rescateSubtitle, poppins(12), hc ? QColor(0x21, 0x21, 0x21) : Theme::color(Theme::kOrderOfferSubtitle));
    static_cast<IconWidget *>(_rescateIcon)->setColor(hc ? QColor(Qt::black) : accent);
}

void HomePage::_updateProducts()
{
    if (_shownProductsVersion != _productsVersion) {
        _shownProductsVersion = _productsVersion;
        _productModel->setProducts(_visibleProducts);
        _grid->verticalScrollBar()->setValue(0);
    }
    _emptyNotice->setVisible(_visibleProducts.empty());
    _grid->setVisible(!_visibleProducts.empty());
}

void HomePage::_refreshCartUi()
{
    const bool has = !_cart->items.isEmpty();
    const int quantity = getTotalQuantity();
    _cartButton->setEnabled(has);
    _cartCounter->setVisible(has && _headerRow->isVisibleTo(this));
    _cartCounter->setText(QString::number(quantity));
    const LayoutValues v = layoutValues(size(), devicePixelRatioF());
    // While the bar shows, the grid ends above it (see _relayout) rather
    // than running on under it: the bottom row's prices and "+" stay in view
    // at every scroll position, from the first add on.
    _grid->setGrid(v.columns, v.aspect, QMargins(20, 20, 20, 20), 5);
    _stickyBar->setVisible(has);
    if (has)
        _updateStickyBottomCart(v.landscape);
    _placeVersion();
}

void HomePage::_updateStickyBottomCart(bool landscape)
{
    auto &loc = KioskLocalization::instance();
    HybridSessionService *hybrid = HybridSessionService::instance();
    StickyCartBar::Look look;
    look.landscape = landscape;
    look.highContrast = KioskAccessibilityService::instance().isHighContrast();
    look.emphasis = configColor(_config, "EmphasisColor", Theme::color(Theme::kGreen600));
    look.quantity = getTotalQuantity();
    look.total = formatPrice(Json(_cart->totalAmount()));
    if (hybrid->isActive && hybrid->lastActivityEvent && !hybrid->lastActivityEvent->isEmpty())
        look.activity = *hybrid->lastActivityEvent;
    look.takeAway = _servirLlevar == QLatin1String("para_llevar");
    look.totalLabel = loc.tr(QStringLiteral("total"));
    look.modeHint = loc.tr(QStringLiteral("toca_para_cambiar"));
    look.modeName = loc.tr(look.takeAway ? QStringLiteral("para_llevar") : QStringLiteral("comer_aqui"));
    look.buttonText = loc.tr(QStringLiteral("ver_carrito"));
    static_cast<StickyCartBar *>(_stickyBar)->setLook(look);
}

QWidget *HomePage::_buildStickyBottomCart() { return _stickyBar; }

void HomePage::_relayout()
{
    const int W = width();
    const int H = height();
    const LayoutValues v = layoutValues(size(), devicePixelRatioF());
    const int drop = int(std::lround(_drop));
    _main->setGeometry(0, drop, W, qMax(0, H - drop));
    int y = 0;
    const int bannerH = v.bannerHeight > 0 ? int(std::lround(v.bannerHeight)) : 0;
    _banner->setVisible(bannerH > 0);
    _banner->setGeometry(0, 0, W, bannerH);
    y = bannerH;
    if (HybridSessionService::instance()->isActive) {
        // In portrait the logo hangs below the banner: the header starts
        // under it, so that the logo covers none of the group's tag.
        const int top = qMax(y + 8, v.logoTop + v.logoSize + 8);
        _hybridHeader->setGeometry(12, top, qMax(0, W - 24), 84);
        y = top + 92;
    }
    const int catW = int(std::lround(v.categoryWidth));
    const int rest = qMax(0, _main->height() - y);
    _categoryColumn->setGeometry(0, y, catW, rest);
    _leftBarImage->setGeometry(0, 0, catW, rest);
    _categoryHeading->setGeometry(0, v.headingTop, catW, 32);
    const int listTop = v.headingTop + 32 + 8;
    _categoryList->setGeometry(0, listTop, catW, qMax(0, rest - listTop));

    const int cw = qMax(0, W - catW);
    _content->setGeometry(catW, y, cw, rest);
    int cy = 0;
    if (_headerRow->isVisibleTo(this)) {
        const int rowW = qMax(0, cw - 32);
        _headerRow->setGeometry(16, 10, rowW, 52);
        int right = rowW - 10; // room for the counter over the button's corner
        _cartButton->move(right - _cartButton->width(), (52 - _cartButton->height()) / 2);
        right -= _cartButton->width() + 12;
        if (_inviteButton->isVisibleTo(_headerRow)) {
            const QSize s = _inviteButton->sizeHint();
            _inviteButton->setGeometry(right - s.width(), (52 - s.height()) / 2, s.width(), s.height());
            right -= s.width() + 12;
        }
        _categoryTitle->setGeometry(0, 0, qMax(0, right), 52);
        _cartCounter->adjustSize();
        const int counterW = qMax(18, _cartCounter->width());
        _cartCounter->setGeometry(_cartButton->geometry().right() - counterW + 8, _cartButton->y() - 6, counterW, 18);
        _cartCounter->raise();
        cy = 62;
        const int dh = _categoryDescription->text().isEmpty() ? 0 : qMin(60, _categoryDescription->heightForWidth(rowW));
        _categoryDescription->setGeometry(16, cy, rowW, dh);
        cy += dh + (dh > 0 ? 6 : 0);
    }
    if (_rescate->isVisibleTo(this)) {
        const int headingH = _rescateHeading->isVisibleTo(_rescate) ? _rescateHeading->sizeHint().height() + 6 : 0;
        const int h = 10 + headingH + OfferCardDelegate::kHeight + 10 + 10;
        _rescate->setGeometry(16, cy, qMax(0, cw - 32), h);
        cy += h + 4;
    }
    // The room the cart bar takes at the bottom of the window, in the
    // content column's coordinates: the grid and the empty notice end above
    // it from the opening, bar or no bar. Were the grid to shrink as the
    // first quick add brings the bar, the cards would move under the finger
    // and a second tap at the same spot would land on the bar.
    auto *bar = static_cast<StickyCartBar *>(_stickyBar);
    const int barH = bar->preferredHeight();
    // In the screen's coordinates.
    const int barBodyTop = H - StickyCartBar::roomHeight(v.landscape) + StickyCartBar::kShadow;
    const int contentTop = _main->y() + y;
    const int bottom = qMin(rest, barBodyTop - contentTop);
    _grid->setGeometry(0, cy, cw, qMax(0, bottom - cy));
    _emptyNotice->setGeometry(20, cy, qMax(0, cw - 40), qMax(0, bottom - cy - 20));

    _logoHolder->setGeometry(v.logoLeft - 8, v.logoTop + drop - 8, v.logoSize + 16, v.logoSize + 16);
    _logoImage->setGeometry(8, 8, v.logoSize, v.logoSize);
    _adminCorner->setGeometry(W - 50, 0, 50, 50);
    _lowReachBar->setVisible(_lowReachShown);
    _lowReachBar->setGeometry(0, 0, W, v.barHeight);
    const QSize pill = _inicioPill->sizeHint();
    _inicioPill->setGeometry(v.pillSide, v.pillTop, pill.width(), pill.height());
    const QSize tr = _topRight->sizeHint();
    _topRight->setGeometry(W - v.pillSide - tr.width(), v.pillTop, tr.width(), tr.height());
    _stickyBar->setGeometry(0, H - barH, W, barH);
    _placeVersion();
}

void HomePage::_placeVersion()
{
    _version->adjustSize();
    // Above the cart bar while it shows: its icon and count sit in that corner.
    const int floor = _stickyBar->isVisibleTo(this) ? _stickyBar->y() + StickyCartBar::kShadow : height();
    _version->move(10, floor - 10 - _version->height());
}

void HomePage::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    _paintBackground(p, event->rect());
}

void HomePage::_paintBackground(QPainter &p, const QRect &area)
{
    const bool hc = KioskAccessibilityService::instance().isHighContrast();
    p.fillRect(area, hc ? QColor(Qt::white) : configColor(_config, "BackGroundColor", Qt::white));
    if (hc)
        return;
    if (const auto bg = configPicture(_config, "BackgroundImage")) {
        const ImageRequest req{AppConfig::getBackgroundUrl(*bg), QSize(int(std::lround(width() * devicePixelRatioF())), 0), 1600};
        const QPixmap pm = NetworkImageCache::instance().get(req);
        _backgroundKey = req.key();
        if (!pm.isNull()) {
            p.save();
            p.setClipRect(area);
            paintFitted(p, rect(), pm, NetworkImage::Fit::Cover);
            p.restore();
        }
    }
}

void HomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _rebuild();
}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_startupScheduled) {
        // The start-up sequence runs once, after the first frame.
        _startupScheduled = true;
        QTimer::singleShot(0, this, [this] {
            _barcodeField->setFocus();
            _hideKeyboard();
            _startup();
        });
    }
}

bool HomePage::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == _categoryColumn && type == QEvent::Paint) {
        QPainter p(_categoryColumn);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = _categoryColumn->rect();
        const double radius = 24;
        path.moveTo(r.topLeft());
        path.lineTo(r.right() - radius, r.top());
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
        path.lineTo(r.bottomRight());
        path.lineTo(r.bottomLeft());
        path.closeSubpath();
        p.fillPath(path, configColor(_config, "LeftBarBackgroundColor", Theme::color(Theme::kOrderLeftBar)));
        return true;
    }
    if (watched == _rescate && type == QEvent::Paint) {
        QPainter p(_rescate);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_rescateRim, 1.5));
        p.setBrush(_rescateFill);
        p.drawRoundedRect(QRectF(_rescate->rect()).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
        return true;
    }
    if (watched == _logoHolder && type == QEvent::Paint) {
        QPainter p(_logoHolder);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF c = QRectF(_logoImage->geometry());
        for (int i = 6; i > 0; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 10));
            p.drawEllipse(c.adjusted(-i + 1, -i + 3, i - 1, i + 1));
        }
        return true;
    }
    if (watched == _barcodeField) {
        if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
            if (_isTopmost())
                _hideKeyboard();
        } else if (type == QEvent::FocusOut) {
            QPointer<HomePage> self(this);
            QTimer::singleShot(g_timings.refocusDelay, this, [self] {
                if (self && self->_isTopmost() && !self->_barcodeField->hasFocus()) {
                    self->_barcodeField->setFocus();
                    self->_hideKeyboard();
                }
            });
        } else if (type == QEvent::FocusIn) {
            if (_isTopmost())
                _hideKeyboard();
        }
        return false;
    }
    // Every touch on the screen keeps the order alive.
    if (isVisible() && InactivityTimerProvider::touchesScreen(this, watched, event))
        _resetInactivityTimer();
    return false;
}

// ---------------------------------------------------------------- mounted / topmost


bool HomePage::_isMounted() const
{
    Navigator *nav = Navigator::instance();
    return nav ? nav->screens().contains(const_cast<HomePage *>(this)) : true;
}

bool HomePage::_isTopmost() const
{
    Navigator *nav = Navigator::instance();
    return nav && nav->isTop(this) && ModalOverlay::openOverlays().isEmpty() && isVisible();
}

// ---------------------------------------------------------------- quick add

void HomePage::_quickAddProduct(const Json &product)
{
    _resetInactivityTimer();
    if (!HomeCatalogue::isSimple(product)) {
        _openProduct(product, _categoriaSeleccionada);
        return;
    }
    const long long id = HomeCatalogue::wholeFromText(JsonUtil::member(product, "producto_id")).value_or(0);
    QString name = KioskLocalization::instance().getLocalizedProductName(product);
    if (name.isEmpty()) {
        const Json &n = JsonUtil::member(product, "producto_nombre");
        name = n.is_null() ? QStringLiteral("Producto") : JsonUtil::textForm(n);
    }
    if (increaseQuantity(id)) {
        _hideBottomNotice();
        _showFloating(QStringLiteral("¡") + name + QStringLiteral(" agregado al pedido!"), Theme::kGreen600, 900,
                      int(CardIcons::Icon::CheckCircle), FloatingLines::One);
    }
}

bool HomePage::increaseQuantity(long long productoId)
{
    _resetInactivityTimer();
    const Json *found = HomeCatalogue::findProduct(_visibleProducts, _categorias, productoId);
    // The offer's units are shared by every line of the product, however
    // they were added (here, the product screen, the line editor, cross-selling).
    const HomeCatalogue::QuickAddDecision decision = HomeCatalogue::decideQuickAdd(found, _cart->unitsInCart(productoId));
    if (decision.outcome == HomeCatalogue::QuickAddDecision::Outcome::NotFound) {
        _rebuild();
        return false;
    }
    if (decision.outcome == HomeCatalogue::QuickAddDecision::Outcome::AtCap) {
        Notices::show(ProductSelection::capNotice(*decision.cap), Notices::Kind::Info, 2000);
        _rebuild();
        return false;
    }
    const Json product = *found; // the lists may change below
    const Json &offer = JsonUtil::member(product, "rescate_flash");
    auto optionalText = [&](const char *key) -> std::optional<QString> {
        const Json &v = JsonUtil::member(product, key);
        return v.is_null() ? std::nullopt : std::optional<QString>(JsonUtil::textForm(v));
    };
    auto text = [&](const Json &object, const char *key) {
        const Json &v = JsonUtil::member(object, key);
        return v.is_null() ? QString() : (v.is_string() ? JsonUtil::toQ(v.get<std::string>()) : JsonUtil::textForm(v));
    };
    const std::optional<double> price = realFromText(JsonUtil::member(product, "producto_precio"));
    _cart->addUniqueItemWithAdicionales(LineKey::quickAdd(productoId), productoId, text(product, "producto_nombre"),
                                        text(product, "producto_imagen"), text(_config, "Logo"), price.value_or(0), QString(),
                                        Json::object(), Json::object(), 1, text(product, "cocina"),
                                        realFromText(JsonUtil::member(product, "precio_mayoreo")),
                                        realFromText(JsonUtil::member(product, "cantidad_mayoreo")), price,
                                        optionalText("producto_nombre_en"), optionalText("producto_nombre_pt"),
                                        JsonUtil::member(product, "escalas_mayoreo"), JsonUtil::member(product, "promocion"),
                                        offer.is_object() ? offer : Json());
    _productQuantities[productoId] += 1;
    HybridSessionService *hybrid = HybridSessionService::instance();
    if (hybrid->isActive)
        hybrid->syncHostAddProduct(productoId, price.value_or(0)); // the list price, not the offer's
    _rebuild();
    return true;
}

// ---------------------------------------------------------------- floating notices


void HomePage::_showFloating(const QString &text, QRgb background, int ms, int icon, FloatingLines lines)
{
    auto *notice = static_cast<FloatingNotice *>(_floating.data());
    // The notice floats over the window, not the screen: a barcode match
    // opens the product screen at once, and its notice stays in view over it.
    QWidget *host = window();
    if (notice->parentWidget() != host) {
        notice->setParent(host);
        notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    notice->background = Theme::color(background);
    notice->icon = icon;
    notice->boldFirstLine = lines == FloatingLines::Heading;
    notice->singleLine = lines == FloatingLines::One;
    notice->setText(text);
    const QRect area = host == this ? rect() : QRect(mapTo(host, QPoint(0, 0)), size());
    const QSize hint = notice->sizeFor(area.width() - 48);
    const int w = qMin(hint.width(), area.width() - 48);
    const QRect usual(area.x() + (area.width() - w) / 2, area.bottom() + 1 - 85 - hint.height(), w, hint.height());
    // 85 above the bottom clears the cart bar, but on a short window the
    // lowest cards' prices lie there: the notice then rises above each
    // price row it would cover (over the cards' pictures and names), and
    // keeps its usual place only when no spot above is clear.
    QRect place = usual;
    const QList<QRect> prices = _visiblePriceBands(host);
    for (int tries = 0; tries < 8; ++tries) {
        int highest = place.top();
        bool covers = false;
        for (const QRect &band : prices)
            if (band.intersects(place)) {
                covers = true;
                highest = qMin(highest, band.top());
            }
        if (!covers)
            break;
        place.moveBottom(highest - 1 - 8);
        if (place.top() < area.top()) {
            place = usual;
            break;
        }
    }
    notice->setGeometry(place);
    notice->show();
    notice->raise();
    _floatingTimer->start(ms);
}

QList<QRect> HomePage::_visiblePriceBands(const QWidget *host) const
{
    QList<QRect> out;
    if (!_grid || !_grid->isVisible() || !_grid->model())
        return out;
    const QWidget *viewport = _grid->viewport();
    const QRect view = viewport->rect();
    const int rows = _grid->model()->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QRect card = _grid->cardRect(row);
        if (card.top() > view.bottom())
            break; // the cards run down row by row: the rest are below
        const QRect band = ProductCardDelegate::priceBand(card).intersected(view);
        if (!band.isEmpty())
            out << QRect(viewport->mapTo(host, band.topLeft()), band.size());
    }
    return out;
}

QRect HomePage::floatingRect() const
{
    return _floating && _floating->isVisible() ? _floating->geometry() : QRect();
}

QString HomePage::floatingText() const { return _floating && _floating->isVisible() ? _floating->text() : QString(); }

QStringList HomePage::floatingLines() const
{
    return _floating && _floating->isVisible() ? static_cast<const FloatingNotice *>(_floating.data())->drawnLines() : QStringList();
}

void HomePage::_hideBottomNotice()
{
    if (Navigator *nav = Navigator::instance())
        if (auto *notice = nav->overlayLayer()->findChild<QLabel *>(QStringLiteral("notice"))) {
            notice->hide();
            notice->clear();
        }
}

// ---------------------------------------------------------------- barcode

void HomePage::_hideKeyboard() { QGuiApplication::inputMethod()->hide(); }

void HomePage::_setupBarcodeScanner()
{
    _barcodeField->installEventFilter(this);
    _barcodeDebounceTimer = new QTimer(this);
    _barcodeDebounceTimer->setSingleShot(true);
    _barcodeDebounceTimer->setTimerType(Qt::PreciseTimer);
    connect(_barcodeDebounceTimer, &QTimer::timeout, this, &HomePage::_onBarcodeTimer);
    connect(_barcodeField, &QLineEdit::textChanged, this, [this](const QString &text) {
        _barcodeDebounceTimer->stop();
        if (!text.isEmpty())
            _barcodeDebounceTimer->start(g_timings.barcodeQuiet);
    });
    connect(_barcodeField, &QLineEdit::returnPressed, this, [this] {
        if (_isTopmost()) {
            _hideKeyboard();
            _barcodeField->setFocus();
        }
    });
    connect(_barcodeField, &QLineEdit::editingFinished, this, [this] {
        if (_isTopmost())
            _hideKeyboard();
    });
}

void HomePage::_startKeyboardSuppression()
{
    _keyboardSuppressionTimer = new QTimer(this);
    _keyboardSuppressionTimer->setInterval(g_timings.keeperPeriod);
    connect(_keyboardSuppressionTimer, &QTimer::timeout, this, &HomePage::_keeperTick);
    _keyboardSuppressionTimer->start();
}

void HomePage::_keeperTick()
{
    if (!_isMounted() || !_isTopmost())
        return; // a screen or a dialog lies on top: leave the focus alone
    _hideKeyboard();
    if (!_barcodeField->hasFocus())
        _barcodeField->setFocus();
}

void HomePage::_onBarcodeTimer()
{
    const QString code = _barcodeField->text().trimmed();
    if (code.size() < 3)
        return; // too short for a code: the next characters join it
    _processBarcodeResult(code);
    _barcodeField->clear();
    _hideKeyboard();
    QPointer<HomePage> self(this);
    QTimer::singleShot(g_timings.refocusDelay, this, [self] {
        if (self && self->_isMounted()) {
            self->_barcodeField->setFocus();
            self->_hideKeyboard();
        }
    });
}

void HomePage::_processBarcodeResult(const QString &code)
{
    qDebug().noquote() << "Barcode scanned: " + code;
    _handleBarcodeForProduct(code);
}

void HomePage::_handleBarcodeForProduct(const QString &code)
{
    const HomeCatalogue::BarcodeMatch match = HomeCatalogue::findByBarcode(_categorias, code, _rangoCache, now());
    if (!match.product) {
        _showFloating(QStringLiteral("Producto no encontrado: ") + code, Theme::kNoticeRed, 3000, -1);
        return;
    }
    const Json product = *match.product;
    const QString &matchCategory = match.category;
    if (!_categoriaSeleccionada || *_categoriaSeleccionada != matchCategory) {
        _categoriaSeleccionada = matchCategory;
        _applyCategoryFilter(_categoriaSeleccionada);
        _rebuild();
    }
    const Json &name = JsonUtil::member(product, "producto_nombre");
    _showFloating(QStringLiteral("Producto:\n") + (name.is_null() ? QStringLiteral("null") : JsonUtil::textForm(name)) +
                      QStringLiteral(" - ") + formatPrice(JsonUtil::member(product, "producto_precio")),
                  Theme::kNoticeGreen, 2000, -1, FloatingLines::Heading);
    _openProduct(product, matchCategory);
}

// ---------------------------------------------------------------- administrator entry

void HomePage::_handleLogoTap()
{
    _resetInactivityTimer();
    // The count goes back to 0 when 3 s pass without a tap.
    if (_logoTaps.tap(now(), g_timings.logoTapWindow))
        _promptAdminPin();
}

QCoro::Task<> HomePage::_promptAdminPin()
{
    _resetInactivityTimer();
    if (_adminOpen)
        co_return; // one prompt at a time
    _adminOpen = true;
    QPointer<HomePage> self(this);
    const bool granted = co_await AdminPin::promptAdminPin(this, _kioskAdminPin);
    if (!self)
        co_return;
    Navigator *nav = Navigator::instance();
    if (!granted || !_isMounted() || !nav) {
        _adminOpen = false;
        co_return;
    }
    co_await nav->push(new AdminSettingsPage(_cart));
    if (!self)
        co_return;
    _adminOpen = false;
    if (!_isMounted())
        co_return; // a save replaced the whole stack with a new ordering screen
    // Changed layout settings, a changed PIN and the catalogue take effect here.
    [](QPointer<HomePage> page) -> QCoro::Task<> {
        co_await page->_loadLocalLayoutSettings();
        if (page)
            co_await page->_refreshproducts();
    }(self);
}

QCoro::Task<> HomePage::_onLogoLongPress()
{
    _resetInactivityTimer();
    QPointer<HomePage> self(this);
    const RefreshOutcome outcome = co_await _refreshproducts();
    if (!self || !_isMounted())
        co_return;
    if (outcome == RefreshOutcome::Stored)
        Notices::success(QStringLiteral("Productos actualizados"), 4000);
    else if (outcome == RefreshOutcome::Failed)
        Notices::error(QStringLiteral("No se pudieron actualizar los productos"), 4000);
}

// ---------------------------------------------------------------- back to the video

QCoro::Task<> HomePage::_confirmarVolverAlVideo()
{
    _resetInactivityTimer();
    Navigator *nav = Navigator::instance();
    if (_cart->items.isEmpty()) {
        if (_isMounted() && nav)
            nav->pushAndRemoveAll(new WelcomePage);
        co_return;
    }
    if (_confirmOpen)
        co_return;
    _confirmOpen = true;
    auto &loc = KioskLocalization::instance();
    DialogCard::Look look;
    look.width = 520;
    look.radius = 20;
    look.titleStyle = QStringLiteral("font-size:18px; font-weight:700; color:#0F172A;");
    look.messageStyle = QStringLiteral("font-size:15px; color:#334155;");
    DialogCard::Card card = DialogCard::build(QStringLiteral("volverInicioDialog"), loc.tr(QStringLiteral("volver_inicio_titulo")),
                                              loc.tr(QStringLiteral("volver_inicio_mensaje")), look);
    card.title->setWordWrap(true);
    card.column->removeWidget(card.title);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new IconWidget(CardIcons::Icon::Warning, Theme::color(Theme::kNoticeOrange), 26));
    titleRow->addWidget(card.title, 1);
    card.column->insertLayout(0, titleRow);
    QPushButton *keep = DialogCard::textButton(loc.tr(QStringLiteral("continuar_pidiendo")), QStringLiteral("continuarPidiendo"));
    keep->setStyleSheet(keep->styleSheet() + QStringLiteral(" QPushButton { font-weight: 700; }"));
    QPushButton *cancel =
        DialogCard::filledButton(loc.tr(QStringLiteral("si_cancelar_pedido")), QStringLiteral("siCancelarPedido"),
                                 Theme::color(Theme::kNoticeDarkRed).name());
    card.addButtons({keep, cancel});
    auto *overlay = new ModalOverlay(card.box, /*dismissible=*/true);
    connect(keep, &QPushButton::clicked, overlay, [overlay] { overlay->done(false); });
    connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->done(true); });
    QPointer<HomePage> self(this);
    const auto answer = co_await overlay->exec();
    if (!self)
        co_return;
    _confirmOpen = false;
    if (!answer || !answer->toBool() || !_isMounted())
        co_return;
    std::shared_ptr<Cart> cart = _cart;
    HybridSessionService *hybrid = HybridSessionService::instance();
    co_await hybrid->setStatus(QStringLiteral("cancelled"));
    hybrid->endSessionLocal();
    cart->clearCart();
    Storage::remove(QStringLiteral("servir_llevar"));
    Storage::remove(QStringLiteral("comprador"));
    if (self && _isMounted())
        if (Navigator *n = Navigator::instance())
            n->pushAndRemoveAll(new WelcomePage);
}

// ---------------------------------------------------------------- service mode

QCoro::Task<> HomePage::_loadServirLlevar()
{
    const auto stored = Storage::read(QStringLiteral("servir_llevar"));
    if (stored && _isMounted()) {
        _servirLlevar = *stored;
        _rebuild();
    }
    co_return;
}

QCoro::Task<> HomePage::_toggleServirLlevar()
{
    _resetInactivityTimer();
    const QString next = _servirLlevar == QLatin1String("para_llevar") ? QStringLiteral("comer aquí") : QStringLiteral("para_llevar");
    _servirLlevar = next;
    _rebuild();
    if (!Storage::write(QStringLiteral("servir_llevar"), next))
        qDebug().noquote() << "[HomePage] No se pudo guardar servir_llevar";
    if (!_isMounted())
        co_return;
    _hideBottomNotice();
    if (next == QLatin1String("para_llevar"))
        _showFloating(QStringLiteral("Modalidad cambiada: Para Llevar"), Theme::kOrderTakeAwayIcon, 1500, int(CardIcons::Icon::Bag));
    else
        _showFloating(QStringLiteral("Modalidad cambiada: Comer en el Local"), Theme::kOrderDineInIcon, 1500,
                      int(CardIcons::Icon::Cutlery));
    co_return;
}

// ---------------------------------------------------------------- idle and group order

void HomePage::_resetInactivityTimer()
{
    if (!_isMounted())
        return;
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->startInactivityTimer(this);
}

void HomePage::_onRemoteActivity()
{
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->restartForRemoteActivity();
}

QCoro::Task<> HomePage::_activarSesionHibrida()
{
    _resetInactivityTimer();
    QPointer<HomePage> self(this);
    auto activity = [self] {
        if (self)
            self->_onRemoteActivity();
    };
    const QString type = _servirLlevar == QLatin1String("para_llevar") ? QStringLiteral("llevar") : QStringLiteral("servir");
    const bool started = co_await HybridSessionService::instance()->startSession(_cart, activity, type);
    if (!self || !_isMounted())
        co_return;
    if (started)
        showHybridQrModal(this);
    else
        Notices::show(QStringLiteral("No se pudo activar el pedido grupal. Revisa la conexión."), Notices::Kind::Info, 4000);
}

// ---------------------------------------------------------------- navigation

void HomePage::_openProduct(const Json &product, const std::optional<QString> &category)
{
    if (Navigator *nav = Navigator::instance(); nav && _isMounted())
        nav->push(new ProductDetailScreen(product, _cart, _config, category));
}

void HomePage::_openCart()
{
    _resetInactivityTimer();
    // Coming back is handled by _onTopChanged, however the cart screen closes.
    if (Navigator *nav = Navigator::instance(); nav && _isMounted())
        nav->push(new CartScreen(_cart));
}

void HomePage::_onTopChanged(QWidget *top)
{
    const bool isTop = top == this;
    if (isTop && !_wasTop) {
        // Whatever closed above (cart, product, administrator screen, or a
        // screen replaced from further up), the cart and the service mode
        // may have changed there: redraw from them.
        _loadServirLlevar();
        _rebuild();
        QPointer<HomePage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->_isTopmost())
                self->_barcodeField->setFocus();
        });
    }
    _wasTop = isTop;
}

void HomePage::_onCategoryTapped(const QString &name)
{
    _resetInactivityTimer();
    _categoriaSeleccionada = name;
    _applyCategoryFilter(_categoriaSeleccionada);
    _rebuild();
}

void HomePage::_onCardTapped(int row, bool quickAdd)
{
    const Json product = _productModel->product(row);
    if (quickAdd) {
        _quickAddProduct(product);
        // The first add brings the cart bar and the grid ends above it: a
        // card tapped near the bottom edge keeps its "+" in view.
        if (row < _productModel->rowCount() && _grid->isVisible()) {
            const QRect plus = ProductCardDelegate::quickAddRect(_grid->cardRect(row));
            if (plus.bottom() > _grid->viewport()->height())
                _grid->scrollTo(_productModel->index(row, 0));
        }
        return;
    }
    _resetInactivityTimer();
    if (CardFlags::of(product).soldOut) {
        Notices::show(QStringLiteral("Este producto se encuentra agotado"), Notices::Kind::Info, 1000);
        return;
    }
    _openProduct(product, _categoriaSeleccionada);
}
