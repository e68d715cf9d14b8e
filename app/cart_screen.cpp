#include "cart_screen.h"

#include "app_config.h"
#include "cart.h"
#include "cart_widgets.h"
#include "checkout_flow.h"
#include "configs_page.h"
#include "cross_sell.h"
#include "edit_cart_item_screen.h"
#include "home_catalogue.h"
#include "home_page.h"
#include "inactivity_timer_provider.h"
#include "platform/app_paths.h"
#include "platform/http_client.h"
#include "platform/navigator.h"
#include "platform/price_format.h"
#include "platform/secure_storage.h"
#include "servirollevar_page.h"
#include "services/backend_replies.h"
#include "services/checkout_routes.h"
#include "services/hybrid_session_service.h"
#include "services/kiosk_accessibility_service.h"
#include "services/kiosk_localization.h"
#include "services/payment_service.h"
#include "utils/rut_validator.h"
#include "widgets/kiosk_input_dialog.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_scroll.h"

#include <QApplication>
#include <QCoroFuture>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

using CartUi::Icon;
using CartUi::ModeChip;
using CartUi::PaintedButton;
using CartUi::textOf;
using namespace std::chrono_literals;

namespace {

const QString kGuestAliasDefault = QStringLiteral("Tú (Tótem)");

QString ktr(const char *key, const KioskLocalization::Args &args = {})
{
    return KioskLocalization::instance().tr(QLatin1String(key), args);
}

QColor rgb(QRgb argb) { return QColor::fromRgba(argb); }

bool isGuest(const CartLine &line)
{
    const Json &g = JsonUtil::member(line, "is_hybrid_guest");
    return g.is_boolean() && g.get<bool>();
}

QString aliasOf(const CartLine &line) { return textOf(line, "participant_alias", kGuestAliasDefault); }

void setTextColour(QWidget *w, QColor c)
{
    QPalette pal = w->palette();
    if (pal.color(QPalette::WindowText) == c)
        return;
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

void setLabel(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

QLabel *makeLabel(const QString &objectName, const QFont &font, QColor colour, Qt::Alignment align = Qt::AlignLeft)
{
    auto *l = new QLabel;
    l->setObjectName(objectName);
    l->setFont(font);
    l->setAlignment(align | Qt::AlignVCenter);
    setTextColour(l, colour);
    return l;
}

} // namespace

// ---------------------------------------------------------------- construction

void CartScreen::setStockCheckTimeout(std::chrono::milliseconds limit) { CheckoutFlow::setStockCheckTimeout(limit); }

QString CartScreen::formatPrice(const Json &value) { return CartUi::formatPrice(value); }

CartScreen::CartScreen(std::shared_ptr<Cart> cart, QWidget *parent)
    : QWidget(parent), _cart(cart ? std::move(cart) : std::make_shared<Cart>())
{
    setObjectName(QStringLiteral("CartScreen"));
    _checkout = new CheckoutFlow(_cart, _checkoutHooks(), this);
    connect(_checkout, &CheckoutFlow::changed, this, &CartScreen::_updateButtons);
    connect(_checkout, &CheckoutFlow::orderChanged, this, &CartScreen::_onCheckoutOrderChanged);
    connect(_checkout, &CheckoutFlow::finished, this, &CartScreen::_onCheckoutFinished);
    // It paints every pixel itself: nothing below it needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A cart screen opened again marks the tip the customer chose before, and
    // the tip follows the lines as they are now.
    _propinaPorcentaje = _cart->propinaPorcentaje;
    _cart->recalcularPropina();
    // The screen takes the navigator's size: a short window shows few rows,
    // and rows it cannot show are not worth making before the first frame.
    if (Navigator *nav = Navigator::instance(); nav && nav->height() > 0)
        _rowBudget = qBound(3, nav->height() / (CartRowWidget::kPicture + 20) + 1, kFirstFrameRows);
    _build();
    connect(&KioskLocalization::instance(), &KioskLocalizationNotifier::changed, this, &CartScreen::_rebuild);
    connect(&KioskAccessibilityService::instance(), &KioskAccessibilityService::changed, this, &CartScreen::_rebuild);
    connect(HybridSessionService::instance(), &HybridSessionService::changed, this, [this] {
        // A snapshot may have changed the guests' lines.
        _cart->recalcularPropina();
        _rebuild();
    });
    if (Navigator *nav = Navigator::instance())
        connect(nav, &Navigator::topChanged, this, [this](QWidget *top) {
            // Back on top after another screen: the lines may have changed.
            if (top == this && _loadingStarted) {
                _cart->recalcularPropina();
                _rebuild();
            }
        });
    qApp->installEventFilter(this);
    _rebuild();
}

CartScreen::~CartScreen()
{
    qApp->removeEventFilter(this);
    // Freed on the pool: a large catalogue would pause the next screen.
    HomeCatalogue::releaseInPool(std::move(_categorias));
    HomeCatalogue::releaseInPool(std::move(_config));
}

void CartScreen::_build()
{
    _card = new CartBoxFrame(Qt::white, Qt::transparent, 28, this);
    _card->setObjectName(QStringLiteral("cartCard"));
    auto *col = new QVBoxLayout(_card);
    col->setContentsMargins(24, 0, 24, 22);
    col->setSpacing(12);

    _topSpace = new QWidget;
    _topSpace->setFixedHeight(20);
    col->addWidget(_topSpace);

    // Group bar.
    _groupBar = new QWidget;
    _groupBar->setObjectName(QStringLiteral("groupBar"));
    auto *gb = new QHBoxLayout(_groupBar);
    gb->setContentsMargins(0, 0, 0, 0);
    auto *sw = new CartBoxFrame(rgb(0xFFF1F5F9), rgb(Theme::kCartLightGrey), 22);
    auto *swl = new QHBoxLayout(sw);
    swl->setContentsMargins(4, 4, 4, 4);
    swl->setSpacing(4);
    _chipPorPersona = new ModeChip(rgb(Theme::kCartGroupOrange), std::nullopt);
    _chipPorPersona->setObjectName(QStringLiteral("groupPorPersona"));
    _chipPorPersona->setText(QStringLiteral("Por Persona"));
    _chipListaCompleta = new ModeChip(rgb(Theme::kCartGroupOrange), std::nullopt);
    _chipListaCompleta->setObjectName(QStringLiteral("groupListaCompleta"));
    _chipListaCompleta->setText(QStringLiteral("Lista Completa"));
    for (ModeChip *c : {_chipPorPersona, _chipListaCompleta}) {
        c->setColours(rgb(Theme::kCartGroupOrange), rgb(Theme::kCartGroupSlate));
        c->setFontPixels(14);
        swl->addWidget(c);
    }
    gb->addWidget(sw);
    gb->addStretch();
    _groupBadge = new PaintedButton;
    _groupBadge->setObjectName(QStringLiteral("groupBadge"));
    _groupBadge->setRadius(-1);
    _groupBadge->setIcon(Icon::Qr, 18);
    _groupBadge->setIconAfterText(true);
    _groupBadge->setFont(KioskFonts::textFont(14, QFont::Bold));
    _groupBadge->setMinimumHeight(40);
    gb->addWidget(_groupBadge);
    col->addWidget(_groupBar);
    connect(_chipPorPersona, &QAbstractButton::clicked, this, [this] {
        _resetInactivityTimer();
        if (_checkout->isRunning())
            return;
        _porPersona = true;
        _rebuild();
    });
    connect(_chipListaCompleta, &QAbstractButton::clicked, this, [this] {
        _resetInactivityTimer();
        if (_checkout->isRunning())
            return;
        _porPersona = false;
        _rebuild();
    });
    connect(_groupBadge, &QAbstractButton::clicked, this, [this] {
        _resetInactivityTimer();
        showHybridQrModal(this); // not waited for
    });

    // Lines.
    _listArea = new QScrollArea;
    _listArea->setObjectName(QStringLiteral("cartLines"));
    _listArea->setFrameShape(QFrame::NoFrame);
    _listArea->setWidgetResizable(true);
    _listArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _listArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _listArea->viewport()->setAutoFillBackground(false);
    TouchScroll::enable(_listArea);
    _listContent = new QWidget;
    _listContent->setObjectName(QStringLiteral("cartLinesContent"));
    _listContent->setAutoFillBackground(false);
    _listLayout = new QVBoxLayout(_listContent);
    _listLayout->setContentsMargins(0, 8, 0, 0);
    _listLayout->setSpacing(20);
    _listLayout->addStretch();
    _listArea->setWidget(_listContent);
    _listContent->setAutoFillBackground(false); // setWidget turns it on
    _body = new QBoxLayout(QBoxLayout::TopToBottom);
    _body->setSpacing(col->spacing());
    col->addLayout(_body, 1);
    _body->addWidget(_listArea, 1);
    _side = new QWidget;
    _side->setObjectName(QStringLiteral("cartSide"));
    auto *sideLayout = new QVBoxLayout(_side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->setSpacing(col->spacing());
    _body->addWidget(_side);

    // Summary, name, invoice and tip: below the lines; scrolls by itself only
    // when the card is too short for it (a short landscape window with the
    // invoice fields open).
    _lowerArea = new QScrollArea;
    _lowerArea->setObjectName(QStringLiteral("cartLower"));
    _lowerArea->setFrameShape(QFrame::NoFrame);
    _lowerArea->setWidgetResizable(true);
    _lowerArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _lowerArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _lowerArea->viewport()->setAutoFillBackground(false);
    TouchScroll::enable(_lowerArea);
    _lowerContent = new QWidget;
    _lowerContent->setAutoFillBackground(false);
    auto *lower = new QVBoxLayout(_lowerContent);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(8);

    // The savings, subtotal and tip lines over the total; in a landscape
    // window at the total's left.
    auto *summary = new QBoxLayout(QBoxLayout::TopToBottom);
    summary->setSpacing(2);
    _summaryLayout = summary;
    auto *details = new QVBoxLayout;
    details->setSpacing(2);
    details->addStretch();
    summary->addLayout(details);
    _ahorroRow = new QWidget;
    auto *ar = new QHBoxLayout(_ahorroRow);
    ar->setContentsMargins(0, 0, 0, 0);
    ar->setSpacing(6);
    ar->addStretch();
    auto *bolt = new QLabel;
    bolt->setPixmap(CartUi::iconPixmap(Icon::Bolt, rgb(Theme::kCartSavingGreen), 18, devicePixelRatioF()));
    ar->addWidget(bolt);
    _ahorroLabel = makeLabel(QStringLiteral("summaryAhorro"), KioskFonts::textFont(15, QFont::Bold), rgb(Theme::kCartSavingGreen),
                             Qt::AlignRight);
    ar->addWidget(_ahorroLabel);
    details->addWidget(_ahorroRow);
    _subtotalLabel = makeLabel(QStringLiteral("summarySubtotal"), KioskFonts::textFont(16, QFont::Medium), rgb(Theme::kCartGrey),
                               Qt::AlignRight);
    _propinaLabel = makeLabel(QStringLiteral("summaryPropina"), KioskFonts::textFont(16, QFont::DemiBold), rgb(Theme::kGreen600),
                              Qt::AlignRight);
    _totalLabel = makeLabel(QStringLiteral("summaryTotal"), KioskFonts::displayFont(36), rgb(Theme::kSlate900), Qt::AlignRight);
    details->addWidget(_subtotalLabel);
    details->addWidget(_propinaLabel);
    details->addStretch();
    summary->addWidget(_totalLabel);
    // The summary above the name field; in a landscape window the two share
    // a row (the name at the left, the summary right-aligned at the right),
    // so that three lines keep their room above them.
    _summaryNameRow = new QWidget;
    _summaryNameRow->setObjectName(QStringLiteral("summaryAndName"));
    auto *sn = new QBoxLayout(QBoxLayout::TopToBottom, _summaryNameRow);
    sn->setContentsMargins(0, 0, 0, 0);
    sn->setSpacing(8);
    sn->addLayout(summary);
    auto *nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(4);
    sn->addLayout(nameColumn, 1);
    lower->addWidget(_summaryNameRow);

    _nameField = new CartUi::TapField(Icon::Person, true);
    _nameField->setObjectName(QStringLiteral("nameField"));
    auto *keyboard = new PaintedButton;
    keyboard->setObjectName(QStringLiteral("nameKeyboard"));
    keyboard->setIcon(Icon::Keyboard, 28);
    keyboard->setColours(rgb(0xFFF1F5F9), rgb(Theme::kSlate800));
    keyboard->setFixedSize(50, 46);
    _nameField->setTrailing(keyboard);
    nameColumn->addWidget(_nameField);
    _nameError = makeLabel(QStringLiteral("nameError"), KioskFonts::textFont(13, QFont::Medium), rgb(Theme::kCartError));
    _nameError->setWordWrap(true);
    nameColumn->addWidget(_nameError);
    nameColumn->addStretch();
    connect(_nameField, &QAbstractButton::clicked, this, [this] { _abrirTecladoNombre(); });
    connect(keyboard, &QAbstractButton::clicked, this, [this] { _abrirTecladoNombre(); });

    // Invoice and tip section.
    _section = new QWidget;
    _section->setObjectName(QStringLiteral("facturaYPropina"));
    // The two boxes one under the other; side by side in a landscape window,
    // where height is short.
    auto *sec = new QBoxLayout(QBoxLayout::TopToBottom, _section);
    sec->setContentsMargins(0, 0, 0, 0);
    sec->setSpacing(12);
    _tipBox = new CartBoxFrame(rgb(Theme::kCartBoxGrey), rgb(Theme::kCartLightGrey), 14);
    _tipBox->setObjectName(QStringLiteral("tipBox"));
    auto *tb = new QVBoxLayout(_tipBox);
    tb->setContentsMargins(14, 10, 14, 12);
    tb->setSpacing(8);
    auto *th = new QHBoxLayout;
    th->setSpacing(8);
    auto *hand = new QLabel;
    hand->setPixmap(CartUi::iconPixmap(Icon::HandCoin, rgb(Theme::kCartTipIcon), 20, devicePixelRatioF()));
    th->addWidget(hand);
    _tipHeading = makeLabel(QStringLiteral("tipHeading"), KioskFonts::textFont(15, QFont::DemiBold), rgb(Theme::kSlate800));
    th->addWidget(_tipHeading, 1);
    tb->addLayout(th);
    auto *tipRow = new QHBoxLayout;
    tipRow->setSpacing(10);
    const char *tipNames[] = {"tipNone", "tip10", "tip15"};
    const int rates[] = {0, 10, 15};
    for (int i = 0; i < 3; ++i) {
        auto *b = new PaintedButton;
        b->setObjectName(QLatin1String(tipNames[i]));
        b->setFixedHeight(46);
        b->setRadius(10);
        b->setFont(KioskFonts::textFont(14, QFont::DemiBold));
        b->setMinimumWidth(60);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setCheckable(true);
        // An amount is never cut: the label shrinks, then takes two lines.
        b->setShrinkToFit(10);
        tipRow->addWidget(b, 1);
        _tipButtons[i] = b;
        const int rate = rates[i];
        connect(b, &QAbstractButton::clicked, this, [this, rate] { _elegirPropina(rate); });
    }
    tb->addLayout(tipRow);
    sec->addWidget(_tipBox, 1, Qt::AlignTop);

    _docBox = new CartBoxFrame(rgb(Theme::kCartBoxGrey), rgb(Theme::kCartLightGrey), 14);
    _docBox->setObjectName(QStringLiteral("docBox"));
    auto *db = new QVBoxLayout(_docBox);
    db->setContentsMargins(14, 10, 14, 12);
    db->setSpacing(8);
    _docHeading = makeLabel(QStringLiteral("docHeading"), KioskFonts::textFont(15, QFont::DemiBold), rgb(Theme::kSlate800));
    db->addWidget(_docHeading);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(10);
    _chipBoleta = new PaintedButton;
    _chipBoleta->setObjectName(QStringLiteral("docBoleta"));
    _chipFactura = new PaintedButton;
    _chipFactura->setObjectName(QStringLiteral("docFactura"));
    for (PaintedButton *c : {_chipBoleta, _chipFactura}) {
        c->setFixedHeight(44);
        c->setRadius(-1);
        c->setFont(KioskFonts::textFont(15, QFont::DemiBold));
        c->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        c->setCheckable(true);
        chips->addWidget(c, 1);
    }
    db->addLayout(chips);
    connect(_chipBoleta, &QAbstractButton::clicked, this, [this] { _elegirFactura(false); });
    connect(_chipFactura, &QAbstractButton::clicked, this, [this] { _elegirFactura(true); });
    _facturaFields = new CartBoxFrame(Qt::white, rgb(Theme::kCartLightGrey), 12);
    _facturaFields->setObjectName(QStringLiteral("facturaFields"));
    // One under the other inside the document box; in a landscape window a
    // row of three under both boxes, so that the name and the total stay in
    // view without a second scrolling area.
    auto *ff = new QBoxLayout(QBoxLayout::TopToBottom, _facturaFields);
    ff->setContentsMargins(10, 10, 10, 10);
    ff->setSpacing(10);
    _rutField = new CartUi::TapField(Icon::Badge, false);
    _rutField->setObjectName(QStringLiteral("rutField"));
    _razonSocialField = new CartUi::TapField(Icon::Business, false);
    _razonSocialField->setObjectName(QStringLiteral("razonSocialField"));
    _giroField = new CartUi::TapField(Icon::Work, false);
    _giroField->setObjectName(QStringLiteral("giroField"));
    for (CartUi::TapField *f : {_rutField, _razonSocialField, _giroField})
        ff->addWidget(f, 1, Qt::AlignTop);
    db->addWidget(_facturaFields);
    connect(_rutField, &QAbstractButton::clicked, this, [this] { _abrirCampoFactura(Campo::Rut); });
    connect(_razonSocialField, &QAbstractButton::clicked, this, [this] { _abrirCampoFactura(Campo::RazonSocial); });
    connect(_giroField, &QAbstractButton::clicked, this, [this] { _abrirCampoFactura(Campo::Giro); });
    sec->addWidget(_docBox, 1, Qt::AlignTop);
    lower->addWidget(_section);
    _lowerArea->setWidget(_lowerContent);
    _lowerContent->setAutoFillBackground(false);
    sideLayout->addWidget(_lowerArea);
    // Room left over in the right-hand column goes between the summary and
    // the buttons, which stay at the bottom (below the lines there is none).
    sideLayout->addStretch(1);

    // The two ways out.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    _seguir = new PaintedButton;
    _seguir->setObjectName(QStringLiteral("seguirComprando"));
    _seguir->setIcon(Icon::Back, 22);
    _proceder = new PaintedButton;
    _proceder->setObjectName(QStringLiteral("procederPago"));
    _proceder->setIcon(Icon::Forward, 22);
    _proceder->setIconAfterText(true);
    for (PaintedButton *b : {_seguir, _proceder}) {
        b->setRadius(10);
        b->setFont(KioskFonts::displayFont(24));
        b->setFixedHeight(60);
        b->setMaximumWidth(310);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    buttons->addWidget(_seguir, 1);
    buttons->addWidget(_proceder, 1);
    sideLayout->addLayout(buttons);
    connect(_seguir, &QAbstractButton::clicked, this, &CartScreen::_volverAlHome);
    connect(_proceder, &QAbstractButton::clicked, this, &CartScreen::_onProcederPressed);

    // Over the card: back button, service mode, logo.
    _back = new PaintedButton(this);
    _back->setObjectName(QStringLiteral("cartBack"));
    _back->setRadius(-1);
    _back->setIcon(Icon::Back, 22);
    connect(_back, &QAbstractButton::clicked, this, &CartScreen::_volverAlHome);

    _modeBox = new CartBoxFrame(Qt::white, rgb(Theme::kCartLightGrey), 16, this);
    _modeBox->setObjectName(QStringLiteral("modeBox"));
    auto *mb = new QHBoxLayout(_modeBox);
    mb->setContentsMargins(5, 5, 5, 5);
    mb->setSpacing(4);
    _chipComerAqui = new ModeChip(rgb(Theme::kCartDineInBlue), Icon::Restaurant);
    _chipComerAqui->setObjectName(QStringLiteral("modeComerAqui"));
    _chipParaLlevar = new ModeChip(rgb(Theme::kCartHintAmber), Icon::Bag);
    _chipParaLlevar->setObjectName(QStringLiteral("modeParaLlevar"));
    for (ModeChip *c : {_chipComerAqui, _chipParaLlevar}) {
        c->setFixedHeight(40);
        mb->addWidget(c);
    }
    connect(_chipComerAqui, &QAbstractButton::clicked, this, [this] { _cambiarModalidad(QStringLiteral("comer aquí")); });
    connect(_chipParaLlevar, &QAbstractButton::clicked, this, [this] { _cambiarModalidad(QStringLiteral("para_llevar")); });

    _logo = new CartUi::PictureBox(QSize(80, 80), 12, Icon::Shop, this);
    _logo->setObjectName(QStringLiteral("cartLogo"));
    _logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    _logo->hide();
}

// ---------------------------------------------------------------- events

void CartScreen::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // The background around the card; the card paints its own inside.
    const QRect inside = _card->geometry().adjusted(28, 28, -28, -28);
    p.setClipRegion(QRegion(event->rect()) - QRegion(inside));
    p.fillRect(rect(), rgb(Theme::kCartBackground));
    p.setClipping(false);
    CartUi::drawSoftShadow(p, _card->geometry(), 28);
    if (!_loadingStarted) {
        _loadingStarted = true;
        // Once the first frame is on the screen: the rest of the rows, then
        // the loading.
        if (_rowBudget != std::numeric_limits<int>::max())
            QTimer::singleShot(0, this, [this] {
                _rowBudget = std::numeric_limits<int>::max();
                _rebuildRows();
                _fitLowerBlock();
            });
        QTimer::singleShot(0, this, &CartScreen::_startLoading);
    }
}

void CartScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _resetInactivityTimer();
    // Should no frame be painted (a covered window), start anyway.
    QTimer::singleShot(250, this, [this] {
        if (!_loadingStarted) {
            _loadingStarted = true;
            _rowBudget = std::numeric_limits<int>::max();
            _rebuildRows();
            _fitLowerBlock();
            _startLoading();
        }
    });
}

void CartScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_landscape() != _laidOutLandscape || _twoColumns() != _laidOutTwoColumns) {
        // Turned: the layouts that depend on the orientation are made again.
        _rebuild();
        return;
    }
    _placeOverlays();
    _fitLowerBlock();
}

bool CartScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The part under the lines changed (the invoice fields, a name error):
    // its room is measured again once its layout has settled.
    if (watched == _lowerContent && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &CartScreen::_fitLowerBlock, Qt::QueuedConnection);
    // Touches on the dialogs this screen opens count too: a customer typing a
    // name or browsing the suggestions is not idle.
    if (InactivityTimerProvider::touchesScreen(this, watched, event, /*withOverlays=*/true))
        _resetInactivityTimer();
    return QWidget::eventFilter(watched, event);
}

void CartScreen::_resetInactivityTimer()
{
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->startInactivityTimer(this);
}

bool CartScreen::_isShown() const
{
    Navigator *nav = Navigator::instance();
    return nav && nav->screens().contains(const_cast<CartScreen *>(this));
}

// ---------------------------------------------------------------- loading

void CartScreen::_startLoading() { _load(); }

QCoro::Task<> CartScreen::_load()
{
    QPointer<CartScreen> self(this);
    const bool configured = co_await getConfigs();
    if (!self || !configured)
        co_return; // closed, or the setup screen took its place
    co_await _loadCashMachineEnabled();
    if (!self)
        co_return;
    _loadServirLlevar();
    _loaded = true;
    _rebuild();
    emit loadingFinished();
    // A press of "Proceder al Pago" while the screen was loading runs now.
    _checkout->setReady();
}

QCoro::Task<bool> CartScreen::getConfigs()
{
    QPointer<CartScreen> self(this);
    // Only the keys this screen reads: the store holds other large values
    // (the sale queue, the printers) that it never needs. The catalogue is
    // megabytes: it is read and opened on the thread pool.
    auto reading = Storage::store().readManyAsync(
        {QStringLiteral("configuraciones"), QStringLiteral("categoriasProductos"), QStringLiteral("sugeridosConfig")});
    QMap<QString, QString> stored = co_await reading;
    if (!self)
        co_return false;
    if (stored.value(QStringLiteral("configuraciones"), QStringLiteral("x")) == QLatin1String("[]")) {
        if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
            nav->pushReplacement(new ConfigsPage());
        co_return false;
    }
    QString error;
    [&] {
        if (!stored.contains(QStringLiteral("configuraciones"))) {
            error = QStringLiteral("no hay configuraciones guardadas");
            return;
        }
        const auto list = JsonUtil::parse(stored.value(QStringLiteral("configuraciones")));
        if (!list || !list->is_array() || list->empty() || !list->front().is_object()) {
            error = QStringLiteral("configuraciones ilegibles o vacías");
            return;
        }
        _config = list->front();
        if (!CheckoutFlow::allowedByConfig(_config, "kiosk_permitir_factura")) {
            _esFactura = false;
            _cart->tipoDte = TipoDteBoleta;
        }
        if (!CheckoutFlow::allowedByConfig(_config, "kiosk_permitir_propina")) {
            _propinaPorcentaje = 0;
            _cart->propinaPorcentaje = 0;
            _cart->propina = 0;
        }
    }();
    if (error.isEmpty() && stored.contains(QStringLiteral("categoriasProductos"))) {
        // A catalogue of megabytes takes the better part of a second to
        // decode: that happens on the thread pool while the screen is shown
        // (checkout waits for the loading to end).
        _rebuild();
        // The text is handed over whole, so that its megabytes are freed on
        // the pool once decoded, not on this thread.
        auto decoding = HomeCatalogue::inPool(
            [text = stored.take(QStringLiteral("categoriasProductos"))]() mutable { return JsonUtil::parse(std::move(text)); });
        const std::shared_ptr<std::optional<Json>> categorias = co_await decoding;
        if (!self)
            co_return false;
        if (!*categorias || !(*categorias)->is_array())
            error = QStringLiteral("catálogo ilegible");
        else
            HomeCatalogue::releaseInPool(std::exchange(_categorias, std::move(**categorias)));
    }
    if (error.isEmpty() && stored.contains(QStringLiteral("sugeridosConfig"))) {
        const auto sugeridos = JsonUtil::parse(stored.value(QStringLiteral("sugeridosConfig")));
        if (!sugeridos)
            error = QStringLiteral("sugeridosConfig ilegible");
        else if (sugeridos->is_object())
            _crossSellConfig = std::move(*sugeridos);
    }
    _rebuild();
    if (!error.isEmpty()) {
        qDebug().noquote() << "getConfigs error: " + error;
        Notices::error(QStringLiteral("Failed to retrieve configurations"), 4000);
        co_return true;
    }
    _refreshSugeridosConfigRemote();
    co_return true;
}

QCoro::Task<> CartScreen::_refreshSugeridosConfigRemote()
{
    QPointer<CartScreen> self(this);
    const QString token = Storage::readOr(QStringLiteral("auth_token"));
    const auto sucursal = JsonUtil::integerFromText(JsonUtil::member(_config, "IdSucursal"));
    if (token.isEmpty() || !sucursal || *sucursal < 1)
        co_return;
    HttpHeaders headers{{"authorization", "Bearer " + token.toUtf8()},
                        {"Content-Type", "application/json"},
                        {"Accept", "application/json"}};
    Json body = Json::object();
    body["IdSucursal"] = *sucursal;
    _refreshingSugeridos = true;
    const HttpResult r = co_await Http::postJson(QUrl(AppConfig::sugeridosConfigUrl()), headers, body, {.timeout = kSugeridosTimeout});
    if (self)
        self->_refreshingSugeridos = false;
    if (r.status != 200 || !r.answered())
        co_return;
    const auto settings = r.json();
    if (!settings || !settings->is_object())
        co_return;
    Storage::write(QStringLiteral("sugeridosConfig"), JsonUtil::dump(*settings));
    if (self)
        self->_crossSellConfig = *settings;
}

QCoro::Task<> CartScreen::_loadCashMachineEnabled()
{
    QPointer<CartScreen> self(this);
    const bool enabled = co_await CheckoutRoutes::loadCashMachineEnabled();
    if (!self)
        co_return;
    _cashMachineEnabled = enabled;
    _rebuild();
}

void CartScreen::_loadServirLlevar()
{
    if (const auto modo = Storage::read(QStringLiteral("servir_llevar"))) {
        _modalidad = *modo;
        _rebuild();
    }
}

// ---------------------------------------------------------------- actions

void CartScreen::_volverAlHome()
{
    _resetInactivityTimer();
    Navigator *nav = Navigator::instance();
    if (!nav || !nav->isTop(this))
        return;
    if (nav->depth() > 1)
        nav->pop();
    else
        nav->pushReplacement(new HomePage(std::nullopt, _cart, false));
}

void CartScreen::_cambiarModalidad(const QString &modo)
{
    _resetInactivityTimer();
    if (_checkout->isRunning())
        return;
    _modalidad = modo;
    _rebuild();
    // Once stored, checkout does not ask for the mode again.
    Storage::write(QStringLiteral("servir_llevar"), modo);
}

QCoro::Task<> CartScreen::_abrirTecladoNombre()
{
    _resetInactivityTimer();
    if (_checkout->isRunning())
        co_return;
    QPointer<CartScreen> self(this);
    const QColor accent = Theme::configColor(_config, "EmphasisColor", rgb(Theme::kCartDefaultAccent));
    const auto nombre = co_await KioskInputDialog::show(this, ktr("ejemplo_nombre"), accent, ktr("subtitulo_nombre_pedido"),
                                                        ktr("titulo_nombre_pedido"), _nombreText);
    if (!self || !nombre)
        co_return;
    _nombreCliente = *nombre;
    _nombreText = *nombre;
    _nombreValido = !nombre->isEmpty();
    _rebuild();
}

QCoro::Task<> CartScreen::_abrirCampoFactura(Campo campo)
{
    _resetInactivityTimer();
    if (_checkout->isRunning())
        co_return;
    QPointer<CartScreen> self(this);
    const QColor accent = rgb(Theme::kSlate800);
    std::optional<QString> value;
    switch (campo) {
    case Campo::Rut:
        value = co_await KioskInputDialog::show(this, QStringLiteral("11111111-1"), accent,
                                                QStringLiteral("Formato DTE: sin puntos y con guión (ej: 11111111-1)"),
                                                ktr("rut_empresa"), _rutText, false, KioskKeyboardType::rut);
        if (self && value)
            _rutText = RutValidator::formatDte(*value);
        break;
    case Campo::RazonSocial:
        value = co_await KioskInputDialog::show(this, ktr("razon_social_ejemplo"), accent, ktr("razon_social_subtitulo"),
                                                ktr("razon_social_titulo"), _razonSocialText);
        if (self && value)
            _razonSocialText = value->trimmed();
        break;
    case Campo::Giro:
        value = co_await KioskInputDialog::show(this, ktr("giro_ejemplo"), accent, ktr("giro_subtitulo"), ktr("giro_titulo"),
                                                _giroText);
        if (self && value)
            _giroText = value->trimmed();
        break;
    }
    if (self && value)
        _rebuild();
}

void CartScreen::_elegirPropina(int porcentaje)
{
    _resetInactivityTimer();
    if (_checkout->isRunning())
        return;
    _propinaPorcentaje = porcentaje;
    _cart->propinaPorcentaje = porcentaje;
    _cart->recalcularPropina();
    _rebuild();
}

void CartScreen::_elegirFactura(bool factura)
{
    _resetInactivityTimer();
    if (_checkout->isRunning() || factura == _esFactura)
        return;
    _esFactura = factura;
    _cart->tipoDte = factura ? TipoDteFactura : TipoDteBoleta;
    _rebuild();
}

void CartScreen::_sumar(const QString &key)
{
    _resetInactivityTimer();
    if (_checkout->isRunning())
        return; // the order being checked out stays as it was checked
    const CartLine *found = _cart->items.find(key);
    // A guest's line belongs to the group order: the next snapshot would put
    // it back, and an edited copy would be charged twice.
    if (!found || isGuest(*found))
        return;
    const CartLine line = *found;
    const long long productoId = JsonUtil::readInt(line, "producto_id", 0);
    if (!CrossSell::admiteOtraUnidad(*_cart, productoId, line))
        return;
    Json adicionales = Json::object();
    if (const Json &a = JsonUtil::member(line, "adicionales"); a.is_object())
        for (auto it = a.begin(); it != a.end(); ++it)
            adicionales[it.key()] = JsonUtil::readNumber(it.value()).value_or(0.0);
    const Json &cambios = JsonUtil::member(line, "cambios");
    _cart->addUniqueItemWithAdicionales(key, productoId, textOf(line, "name"), textOf(line, "imagen"), textOf(line, "logo"),
                                        JsonUtil::readDouble(line, "price", 0.0), textOf(line, "indicaciones"),
                                        cambios.is_object() ? cambios : Json::object(), adicionales, 1, textOf(line, "cocina"),
                                        JsonUtil::readNumber(line, "precio_mayoreo"), JsonUtil::readNumber(line, "cantidad_mayoreo"),
                                        JsonUtil::readNumber(line, "precio_regular_base"));
    _lineasCambiaron();
}

void CartScreen::_restar(const QString &key)
{
    _resetInactivityTimer();
    if (_checkout->isRunning())
        return; // the order being checked out stays as it was checked
    const CartLine *found = _cart->items.find(key);
    if (!found || isGuest(*found))
        return;
    _cart->removeItem(key);
    _lineasCambiaron();
}

void CartScreen::_abrirEditor(const QString &key)
{
    _resetInactivityTimer();
    if (_checkout->isRunning())
        return; // the order being checked out stays as it was checked
    const CartLine *found = _cart->items.find(key);
    if (!found || isGuest(*found))
        return;
    Navigator *nav = Navigator::instance();
    if (!nav || !nav->isTop(this))
        return;
    const CartLine line = *found;
    Json ref = Json::object();
    ref["producto_id"] = JsonUtil::member(line, "producto_id");
    nav->push(new EditCartItemScreen(ref, _cart, _config, line, key));
}

void CartScreen::_lineasCambiaron()
{
    _cart->recalcularPropina();
    _rebuild();
}

// ---------------------------------------------------------------- checkout

void CartScreen::_onProcederPressed()
{
    _resetInactivityTimer();
    // One checkout at a time: the button stays off until it has ended.
    _checkout->press();
}

CheckoutFlow::Hooks CartScreen::_checkoutHooks()
{
    CheckoutFlow::Hooks hooks;
    hooks.inputs = [this] {
        CheckoutFlow::Inputs in;
        in.config = _config;
        in.nombre = _nombreCliente;
        in.factura = _esFactura;
        in.rut = _rutText;
        in.razonSocial = _razonSocialText;
        in.giro = _giroText;
        in.cashMachineEnabled = _cashMachineEnabled;
        return in;
    };
    hooks.suggestions = [this] { return CrossSell::buscarSugerencias(_categorias, _crossSellConfig, *_cart); };
    hooks.offer = [this](QList<Json> sugerencias) { return _mostrarModalCrossSelling(std::move(sugerencias)); };
    hooks.route = [this](CheckoutFlow::Route route) { return _route(route); };
    hooks.shown = [this] { return _isShown(); };
    hooks.onTop = [this] {
        Navigator *nav = Navigator::instance();
        return !nav || nav->isTop(this);
    };
    return hooks;
}

void CartScreen::_onCheckoutOrderChanged()
{
    // An invoice's RUT shows as it goes on the receipt; the tip follows the lines.
    if (_cart->tipoDte == TipoDteFactura && _cart->rut)
        _rutText = *_cart->rut;
    _rebuild();
}

void CartScreen::_onCheckoutFinished()
{
    switch (_checkout->outcome()) {
    case CheckoutFlow::Outcome::NameMissing:
        _nombreValido = false;
        _rebuild();
        _lowerArea->ensureWidgetVisible(_nameField);
        break;
    case CheckoutFlow::Outcome::RutInvalid:
        Notices::error(ktr("rut_invalido_factura"), 4000);
        break;
    case CheckoutFlow::Outcome::OutOfStock:
        _mostrarFaltantes(_checkout->shortages());
        break;
    default:
        break;
    }
    _updateButtons();
    emit checkoutFinished();
}

QCoro::Task<> CartScreen::_route(CheckoutFlow::Route route)
{
    if (route.servirLlevar) {
        if (Navigator *nav = Navigator::instance())
            co_await nav->push(new ServirLlevarPage(_cart));
    } else {
        co_await CheckoutRoutes::toPayment(this, _cart, route.cashAllowed, route.cashMachineEnabled);
    }
}

namespace {
// What the out-of-stock dialog needs besides its list: the title, the
// picture, the button, its margins and the backdrop's edge.
constexpr int kOutOfStockFixedHeight = 420;
} // namespace

QString CartScreen::faltantesText(const Json &faltantes)
{
    // A dialog of every line of a reply listing tens of thousands of
    // shortages takes seconds to lay out, and nobody reads past the first
    // screenful: the first hundred, then how many more, each line of a
    // readable length.
    constexpr qsizetype kShown = 100;
    constexpr qsizetype kLongestText = 120;
    const auto bounded = [](QString text) {
        if (text.size() > kLongestText)
            text = text.left(kLongestText - 1) + QChar(0x2026);
        return text;
    };
    QStringList lines;
    const qsizetype total = faltantes.is_array() ? qsizetype(faltantes.size()) : 0;
    for (qsizetype i = 0; i < std::min(total, kShown); ++i) {
        const Json &f = faltantes[size_t(i)];
        QString nombre = textOf(f, "Nombre");
        if (JsonUtil::member(f, "Nombre").is_null())
            nombre = textOf(f, "nombre", QStringLiteral("Producto"));
        lines << QStringLiteral("• ") + bounded(nombre) + QStringLiteral(": quedan ") +
                     bounded(textOf(f, "disponible", QStringLiteral("0")));
    }
    if (total > kShown) {
        // "99.900": the thousands grouped as in the prices.
        const QString more = PriceFormat::format(double(total - kShown)).mid(2);
        lines << QStringLiteral("y %1 más").arg(more);
    }
    return QStringLiteral("Lo sentimos, no podemos completar tu pedido:\n\n") + lines.join(QLatin1Char('\n'));
}

void CartScreen::_mostrarFaltantes(const Json &faltantes)
{
    auto *box = new CartBoxFrame(Qt::white, Qt::transparent, 20);
    box->setObjectName(QStringLiteral("outOfStockDialog"));
    box->setFixedWidth(460);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(26, 24, 26, 22);
    col->setSpacing(14);
    auto *title = makeLabel(QStringLiteral("outOfStockTitle"), KioskFonts::displayFont(30), rgb(Theme::kSlate900), Qt::AlignHCenter);
    title->setText(ktr("sin_stock_titulo"));
    title->setWordWrap(true);
    col->addWidget(title);
    col->addWidget(new CartUi::GifBox(AppPaths::asset(QStringLiteral("no-stock.gif")), 210, 14), 0, Qt::AlignHCenter);
    auto *text = makeLabel(QStringLiteral("outOfStockText"), KioskFonts::textFont(15), rgb(0xFF334155));
    text->setWordWrap(true);
    text->setText(faltantesText(faltantes));
    // A long list scrolls inside the dialog, so that the button stays on
    // the screen whatever the list and the window's height.
    auto *lines = new QScrollArea;
    lines->setObjectName(QStringLiteral("outOfStockLines"));
    lines->setFrameShape(QFrame::NoFrame);
    lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lines->setWidgetResizable(true);
    lines->setWidget(text);
    lines->viewport()->setAutoFillBackground(false);
    text->setAutoFillBackground(false);
    TouchScroll::enable(lines);
    const int textWidth = box->width() - col->contentsMargins().left() - col->contentsMargins().right();
    const int roomLeft = std::max(120, (window() ? window()->height() : 720) - kOutOfStockFixedHeight);
    lines->setFixedHeight(std::min(text->heightForWidth(textWidth - 12) + 4, roomLeft));
    col->addWidget(lines);
    auto *ok = new PaintedButton;
    ok->setObjectName(QStringLiteral("outOfStockButton"));
    ok->setText(ktr("elige_otra_opcion"));
    ok->setColours(Theme::configColor(_config, "EmphasisColor", rgb(Theme::kGreen600)), Qt::white);
    ok->setFont(KioskFonts::textFont(16, QFont::Bold));
    ok->setFixedHeight(52);
    ok->setRadius(12);
    col->addWidget(ok);
    auto *overlay = new ModalOverlay(box, /*dismissible=*/true);
    connect(ok, &QAbstractButton::clicked, overlay, [overlay] { overlay->done(true); });
    overlay->exec(); // returns at once; the dialog closes itself
}

QCoro::Task<bool> CartScreen::_mostrarModalCrossSelling(QList<Json> sugerencias)
{
    QPointer<CartScreen> self(this);
    // The handlers are named before the co_await: GCC 12 destroys a lambda
    // written inside a co_await expression twice, and a QPointer released
    // twice frees the screen's guard while other pointers still use it.
    std::function<void()> onCartChanged = [self] {
        if (self)
            self->_lineasCambiaron();
    };
    std::function<void()> resetIdle = [self] {
        if (self)
            self->_resetInactivityTimer();
    };
    const bool seguir = co_await mostrarModalCrossSelling(std::move(sugerencias), _cart, _config, _crossSellConfig,
                                                          std::move(onCartChanged), std::move(resetIdle));
    co_return seguir;
}

// ---------------------------------------------------------------- drawing

bool CartScreen::_grouped() const { return HybridSessionService::instance()->isActive && _porPersona; }

QStringList CartScreen::_displayOrder() const
{
    QStringList keys = _cart->items.keys();
    if (!_grouped())
        return keys;
    struct Key
    {
        QString key;
        bool guest;
        QString alias;
    };
    std::vector<Key> sorted;
    sorted.reserve(size_t(keys.size()));
    for (const QString &k : keys) {
        const CartLine *l = _cart->items.find(k);
        sorted.push_back({k, isGuest(*l), textOf(*l, "participant_alias")});
    }
    // The kiosk's own lines first, then the guests', each by alias in plain
    // character-code order; equal lines keep the cart's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Key &a, const Key &b) {
        if (a.guest != b.guest)
            return !a.guest;
        return a.alias < b.alias;
    });
    QStringList out;
    out.reserve(keys.size());
    for (const Key &k : sorted)
        out << k.key;
    return out;
}

QStringList CartScreen::displayedKeys() const { return _displayOrder(); }

QStringList CartScreen::headerTexts() const
{
    QStringList out;
    for (const CartParticipantHeader *h : _headers)
        if (!h->isHidden())
            out << h->text();
    return out;
}

QStringList CartScreen::rowTexts(const QString &lineKey) const
{
    const CartRowWidget *row = _rows.value(lineKey);
    return row ? row->texts() : QStringList();
}

QStringList CartScreen::summaryTexts() const
{
    QStringList out;
    for (QLabel *l : {_ahorroLabel, _subtotalLabel, _propinaLabel, _totalLabel})
        if (!l->isHidden() && !(l == _ahorroLabel && _ahorroRow->isHidden()))
            out << l->text();
    return out;
}

void CartScreen::_rebuild()
{
    const bool landscape = _landscape();
    _laidOutLandscape = landscape;
    _laidOutTwoColumns = _twoColumns();
    const bool highContrast = KioskAccessibilityService::instance().isHighContrast();
    auto *card = static_cast<CartBoxFrame *>(_card);
    const QColor border = highContrast ? QColor(Qt::black) : QColor(Qt::transparent);
    if (card->border != border) {
        card->border = border;
        card->borderWidth = highContrast ? 3 : 1;
        card->update();
    }

    const QColor emphasis = Theme::configColor(_config, "EmphasisColor").value_or(QColor());
    _back->setColours(emphasis.isValid() ? emphasis : rgb(Theme::kCartBackOrange), Qt::white);
    const int backSize = landscape ? 36 : 50;
    _back->setFixedSize(backSize, backSize);
    _back->setIcon(Icon::Back, landscape ? 20 : 26);

    _chipComerAqui->setText(ktr("comer_aqui"));
    _chipParaLlevar->setText(ktr("para_llevar"));
    _chipComerAqui->setSelected(_modalidad == QStringLiteral("comer aquí"), isVisible());
    _chipParaLlevar->setSelected(_modalidad == QLatin1String("para_llevar"), isVisible());

    HybridSessionService *hybrid = HybridSessionService::instance();
    _groupBar->setVisible(hybrid->isActive);
    if (hybrid->isActive) {
        _chipPorPersona->setSelected(_porPersona, isVisible());
        _chipListaCompleta->setSelected(!_porPersona, isVisible());
        const QColor group = parseHybridColor(hybrid->totemColor, rgb(Theme::kCartGroupBlue));
        QColor tint = group;
        tint.setAlphaF(0.14f);
        _groupBadge->setColours(tint, group);
        _groupBadge->setText(QStringLiteral("Grupo #") + hybrid->shortCode);
    }

    const QString logo = textOf(_config, "Logo").trimmed();
    _logo->setVisible(!logo.isEmpty());
    if (!logo.isEmpty()) {
        const int s = landscape ? 80 : 200;
        if (_logo->width() != s) {
            delete _logo;
            _logo = new CartUi::PictureBox(QSize(s, s), 12, Icon::Shop, this);
            _logo->setObjectName(QStringLiteral("cartLogo"));
            _logo->setAttribute(Qt::WA_TransparentForMouseEvents);
            _logo->show();
        }
        _logo->setFallbackSize(landscape ? 40 : 100);
        _logo->setUrl(AppConfig::getLogoUrl(logo));
    }

    _rebuildRows();
    _rebuildSummary();

    _nameField->setContent(QString(), _nombreText, ktr("nombre_cliente"));
    _nameField->setInvalid(!_nombreValido);
    _nameField->setToolTip(ktr("abrir_teclado_tactil"));
    if (auto *kb = _nameField->findChild<QWidget *>(QStringLiteral("nameKeyboard")))
        kb->setToolTip(ktr("abrir_teclado_tactil"));
    setLabel(_nameError, ktr("ingrese_nombre_valido"));
    _nameError->setVisible(!_nombreValido);

    _rebuildSection();

    _seguir->setText(ktr("seguir_comprando"));
    const QColor secondary = Theme::configColor(_config, "SecondaryTextColor").value_or(QColor(Qt::black));
    _seguir->setColours(secondary, Qt::white);
    _proceder->setText(ktr("proceder_al_pago"));
    _proceder->setColours(emphasis.isValid() ? emphasis : rgb(Theme::kGreen600), Qt::white);
    _updateButtons();

    _placeOverlays();
    _fitLowerBlock();
}

void CartScreen::_rebuildRows()
{
    const QStringList order = _displayOrder();
    const bool grouped = _grouped();

    // Rows of lines that left the cart go (later: a row's own button may be
    // the one that removed its line).
    for (auto it = _rows.begin(); it != _rows.end();) {
        if (!_cart->items.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = _rows.erase(it);
        } else {
            ++it;
        }
    }

    QStringList signature;
    struct HeaderInfo
    {
        QString alias;
        QColor colour;
        int beforeIndex;
    };
    std::vector<HeaderInfo> headers;
    QHash<QString, double> subtotals;
    if (grouped)
        for (const QString &k : order) {
            const CartLine *l = _cart->items.find(k);
            subtotals[aliasOf(*l)] += Cart::getEffectiveUnitPrice(*l) * double(JsonUtil::readInt(*l, "quantity", 1));
        }
    QString previous;
    const int built = int(qMin<qsizetype>(order.size(), _rowBudget));
    for (int i = 0; i < built; ++i) {
        const QString &k = order[i];
        const CartLine *l = _cart->items.find(k);
        if (grouped) {
            const QString alias = aliasOf(*l);
            if (i == 0 || alias != previous) {
                headers.push_back({alias, parseHybridColor(textOf(*l, "participant_color"), rgb(Theme::kCartGroupOrange)), i});
                signature << QStringLiteral("\x1Fheader");
            }
            previous = alias;
        }
        CartRowWidget *row = _rows.value(k);
        if (!row) {
            row = new CartRowWidget(k, _listContent);
            const QString key = k;
            connect(row->plus, &QAbstractButton::clicked, this, [this, key] { _sumar(key); });
            connect(row->minus, &QAbstractButton::clicked, this, [this, key] { _restar(key); });
            connect(row->picture, &QAbstractButton::clicked, this, [this, key] { _abrirEditor(key); });
            _rows.insert(k, row);
        }
        row->setLine(*l, isGuest(*l));
        signature << k;
    }
    while (_headers.size() < headers.size()) {
        auto *h = new CartParticipantHeader(_listContent);
        h->setObjectName(QStringLiteral("cartHeader_%1").arg(_headers.size()));
        _headers.push_back(h);
    }
    for (size_t i = 0; i < _headers.size(); ++i) {
        if (i < headers.size()) {
            const HeaderInfo &info = headers[i];
            _headers[i]->set(info.alias + QStringLiteral(" · ") + CartUi::formatPrice(subtotals.value(info.alias)), info.colour);
        }
    }

    if (signature != _layoutSignature) {
        _layoutSignature = signature;
        while (QLayoutItem *item = _listLayout->takeAt(0))
            delete item;
        size_t h = 0;
        for (int i = 0; i < built; ++i) {
            if (h < headers.size() && headers[h].beforeIndex == i) {
                _listLayout->addWidget(_headers[h]);
                _headers[h]->show();
                ++h;
            }
            CartRowWidget *row = _rows.value(order[i]);
            _listLayout->addWidget(row);
            row->show();
        }
        for (size_t i = headers.size(); i < _headers.size(); ++i)
            _headers[i]->hide();
        _listLayout->addStretch();
    }
    for (CartRowWidget *row : std::as_const(_rows))
        row->setEditable(!_checkout->isRunning());
}

void CartScreen::_rebuildSummary()
{
    const double ahorro = _cart->totalDescuentoMayoreo();
    _ahorroRow->setVisible(ahorro > 0);
    if (ahorro > 0)
        setLabel(_ahorroLabel, ktr("ahorro_mayoreo", {{QStringLiteral("monto"), CartUi::formatPrice(std::round(ahorro))}}));
    const bool tip = _cart->propina > 0;
    _subtotalLabel->setVisible(tip);
    _propinaLabel->setVisible(tip);
    if (tip) {
        setLabel(_subtotalLabel, ktr("subtotal") + QStringLiteral(": ") + CartUi::formatPrice(std::round(_cart->totalAmount())));
        setLabel(_propinaLabel, ktr("propina") + QStringLiteral(" (") + QString::number(_propinaPorcentaje) + QStringLiteral("%): +") +
                                    CartUi::formatPrice(std::round(_cart->propina)));
    }
    setLabel(_totalLabel, ktr("total") + QStringLiteral(": ") + CartUi::formatPrice(std::round(_cart->totalAmountWithPropina())));
}

void CartScreen::_rebuildSection()
{
    const bool tips = CheckoutFlow::allowedByConfig(_config, "kiosk_permitir_propina");
    const bool invoices = CheckoutFlow::allowedByConfig(_config, "kiosk_permitir_factura");
    const bool landscape = _landscape();
    // In a narrow landscape window everything sits under the lines, side by
    // side where it can; with two columns the right-hand column is narrow and
    // tall, so its parts stack as in portrait, only tighter.
    const bool rowWise = landscape && !_twoColumns();
    auto *body = _body;
    const auto bodyDirection = _twoColumns() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (body->direction() != bodyDirection) {
        body->setDirection(bodyDirection);
        body->setSpacing(_twoColumns() ? 24 : _card->layout()->spacing());
    }
    auto *sec = static_cast<QBoxLayout *>(_section->layout());
    const auto direction = rowWise ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (sec->direction() != direction) {
        sec->setDirection(direction);
        sec->setSpacing(landscape ? 8 : 12);
    }
    auto *sn = static_cast<QBoxLayout *>(_summaryNameRow->layout());
    const auto snDirection = rowWise ? QBoxLayout::RightToLeft : QBoxLayout::TopToBottom;
    if (sn->direction() != snDirection) {
        sn->setDirection(snDirection);
        sn->setSpacing(rowWise ? 16 : 8);
    }
    auto *ff = static_cast<QBoxLayout *>(_facturaFields->layout());
    QWidget *fieldsHome = rowWise ? _lowerContent : static_cast<QWidget *>(_docBox);
    if (_facturaFields->parentWidget() != fieldsHome) {
        auto *lower = static_cast<QBoxLayout *>(_lowerContent->layout());
        auto *db = static_cast<QBoxLayout *>(_docBox->layout());
        if (rowWise) {
            db->removeWidget(_facturaFields);
            lower->insertWidget(lower->indexOf(_section) + 1, _facturaFields);
        } else {
            lower->removeWidget(_facturaFields);
            db->addWidget(_facturaFields);
        }
    }
    ff->setDirection(rowWise ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    ff->setSpacing(landscape ? 8 : 10);
    if (_summaryLayout->direction() != (landscape ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom)) {
        // A landscape window is short: the same parts, a little tighter.
        _summaryLayout->setDirection(landscape ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        _summaryLayout->setSpacing(landscape ? 14 : 2);
        _totalLabel->setFont(KioskFonts::displayFont(landscape ? 30 : 36));
        _nameField->setBoxHeight(landscape ? 58 : 66);
        for (CartUi::TapField *f : {_rutField, _razonSocialField, _giroField}) {
            f->setTapIcon(!landscape);
            f->setBoxHeight(landscape ? 58 : 0);
        }
        _facturaFields->layout()->setContentsMargins(landscape ? QMargins(8, 8, 8, 8) : QMargins(10, 10, 10, 10));
        auto *card = static_cast<QBoxLayout *>(_card->layout());
        card->setSpacing(landscape ? 8 : 12);
        card->setContentsMargins(24, 0, 24, landscape ? 14 : 22);
        _listLayout->setContentsMargins(0, landscape ? 2 : 8, 0, 0);
        for (CartBoxFrame *box : {_tipBox, _docBox})
            box->layout()->setContentsMargins(landscape ? QMargins(12, 8, 12, 8) : QMargins(14, 10, 14, 12));
        for (PaintedButton *b : _tipButtons)
            b->setFixedHeight(landscape ? 42 : 46);
        for (PaintedButton *c : {_chipBoleta, _chipFactura})
            c->setFixedHeight(landscape ? 42 : 44);
    }
    const int tipFont = _landscape() ? 13 : 14;
    for (PaintedButton *b : _tipButtons)
        b->setFont(KioskFonts::textFont(tipFont, QFont::DemiBold));
    _section->setVisible(tips || invoices);
    _tipBox->setVisible(tips);
    _docBox->setVisible(invoices);
    _facturaFields->setVisible(invoices && _esFactura);
    const QColor emphasis = Theme::configColor(_config, "EmphasisColor", rgb(Theme::kGreen600));
    if (tips) {
        setLabel(_tipHeading, ktr("propina_sugerida"));
        const double total = _cart->totalAmount();
        const int rates[] = {0, 10, 15};
        for (int i = 0; i < 3; ++i) {
            PaintedButton *b = _tipButtons[i];
            const bool selected = _propinaPorcentaje == rates[i];
            if (i == 0)
                b->setText(ktr("sin_propina"));
            else
                b->setText(QStringLiteral("%1% (%2)").arg(rates[i]).arg(CartUi::formatPrice(std::round(total * (rates[i] / 100.0)))));
            b->setChecked(selected);
            if (selected)
                b->setColours(i == 0 ? rgb(Theme::kCartTipNone) : emphasis, Qt::white);
            else
                b->setColours(Qt::white, Qt::black, rgb(0xFFCBD5E1));
        }
    }
    if (invoices) {
        setLabel(_docHeading, ktr("boleta") + QStringLiteral(" / ") + ktr("factura") + QStringLiteral(":"));
        _chipBoleta->setText(ktr("boleta"));
        _chipFactura->setText(ktr("factura"));
        _chipBoleta->setColours(!_esFactura ? rgb(Theme::kSlate800) : QColor(Qt::white), !_esFactura ? QColor(Qt::white) : QColor(Qt::black),
                                !_esFactura ? QColor(Qt::transparent) : rgb(0xFFCBD5E1));
        _chipFactura->setColours(_esFactura ? rgb(Theme::kSlate800) : QColor(Qt::white), _esFactura ? QColor(Qt::white) : QColor(Qt::black),
                                 _esFactura ? QColor(Qt::transparent) : rgb(0xFFCBD5E1));
        _chipBoleta->setChecked(!_esFactura);
        _chipFactura->setChecked(_esFactura);
        if (_esFactura) {
            _rutField->setContent(ktr("rut_empresa") + QStringLiteral(" (ej: 11111111-1)"), _rutText, QStringLiteral("11111111-1"),
                                  QStringLiteral("Sin puntos y con guión (ej: 11111111-1)"));
            _razonSocialField->setContent(ktr("razon_social_label"), _razonSocialText, ktr("toca_ingresar_razon_social"));
            _giroField->setContent(ktr("giro_label"), _giroText, ktr("toca_ingresar_giro"));
        }
    }
}

void CartScreen::_updateButtons()
{
    // An empty order has nothing to pay: no stock check, no route for $0.
    _proceder->setEnabled(!_checkout->isRunning() && !_cart->items.isEmpty());
    _proceder->setBusy(_checkout->isCheckingStock() || _checkout->isWaitingForReady());
    // While checkout runs the order it checked is the order it routes: the
    // lines, the tip, the document, the buyer and the service mode stay as
    // they were when "Proceder al Pago" was pressed, and no line editor can
    // open under a payment screen. Back stays on: it ends the checkout.
    const bool editable = !_checkout->isRunning();
    for (CartRowWidget *row : std::as_const(_rows))
        row->setEditable(editable);
    for (QWidget *w : std::initializer_list<QWidget *>{_chipComerAqui, _chipParaLlevar, _chipPorPersona, _chipListaCompleta,
                                                        _groupBadge, _nameField, _chipBoleta, _chipFactura, _rutField,
                                                        _razonSocialField, _giroField, _tipButtons[0], _tipButtons[1],
                                                        _tipButtons[2]})
        w->setEnabled(editable);
}

void CartScreen::_placeOverlays()
{
    const bool landscape = _landscape();
    const bool twoColumns = _twoColumns();
    // Two columns take the window's width; the card then starts below the
    // back button and the service-mode chips instead of between them.
    const int top = twoColumns ? 66 : landscape ? 50 : 160;
    const int bottom = landscape ? 12 : 60;
    const int w = qMin(twoColumns ? 1500 : 750, width() - 32);
    const int h = qMin(1300, height() - top - bottom);
    _card->setGeometry((width() - w) / 2, top, w, qMax(200, h));
    int buttonsTop = landscape ? 20 : 175;
    // 30 from the window's sides, but never past the card's own edges: on a
    // portrait screen wider than the card they sit over the card, inside it.
    const QRect card = _card->geometry();
    const int left = qMax(30, card.left() + 16);
    const int right = qMin(width() - 30, card.right() + 1 - 16);
    _modeBox->adjustSize();
    // Over two columns the card starts below them: they end above it.
    if (twoColumns)
        buttonsTop = qMax(8, qMin(buttonsTop, top - 4 - qMax(_back->height(), _modeBox->height())));
    int space = landscape ? 20 : 60;
    if (_logo->isVisibleTo(this)) {
        const int s = _logo->width();
        const int logoTop = landscape ? 10 : 50;
        const QRect logo((width() - s) / 2, logoTop, s, s);
        _logo->move(logo.topLeft());
        // Keep the first row clear of the logo.
        space = qMax(space, logoTop + s - top + 8);
        // The controls go under the logo when they would meet it.
        const QRect back(left, buttonsTop, _back->width(), _back->height());
        const QRect mode(right - _modeBox->width(), buttonsTop, _modeBox->width(), _modeBox->height());
        if (logo.intersects(back.adjusted(-8, 0, 8, 0)) || logo.intersects(mode.adjusted(-8, 0, 8, 0)))
            buttonsTop = logo.bottom() + 1 + 8;
    }
    _back->move(left, buttonsTop);
    _modeBox->move(right - _modeBox->width(), buttonsTop);
    // Controls over the card keep its first row clear of them.
    const int buttonsBottom = buttonsTop + qMax(_back->height(), _modeBox->height());
    if (buttonsTop >= top)
        space = qMax(space, buttonsBottom - top + 8);
    _topSpace->setFixedHeight(space);
    _back->raise();
    _modeBox->raise();
    _logo->raise();
}

void CartScreen::_fitLowerBlock()
{
    QLayout *cardLayout = _card->layout();
    const QMargins m = cardLayout->contentsMargins();
    const int inner = _card->height() - m.top() - m.bottom();
    const int spacing = static_cast<QVBoxLayout *>(cardLayout)->spacing();
    int fixed = _topSpace->height() + spacing + 60 + spacing;
    if (!_groupBar->isHidden())
        fixed += _groupBar->sizeHint().height() + spacing;
    int width = _card->width() - m.left() - m.right();
    // Two columns: the right-hand one gets a little under half the card and
    // its whole height; the lines need no room under it.
    int minList = CartRowWidget::kPicture + 40;
    if (_twoColumns()) {
        const int sideWidth = (width - _body->spacing()) * 46 / 100;
        _side->setFixedWidth(sideWidth);
        width = sideWidth;
        minList = 0;
    } else {
        _side->setMinimumWidth(0);
        _side->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    QLayout *lower = _lowerContent->layout();
    const int wanted = qMax(lower->hasHeightForWidth() ? lower->totalHeightForWidth(width) : lower->totalSizeHint().height(),
                            lower->totalMinimumSize().height());
    _lowerArea->setFixedHeight(qMax(0, qMin(wanted, inner - fixed - minList)));
}
