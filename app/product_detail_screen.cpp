/*
 * Shows one product in full and turns the customer's choices into a cart line. The constructor
 * loads the product into _selection, _build creates the widgets once, and _refresh redraws
 * everything that changes from _selection, so a handler changes the selection first and refreshes
 * afterwards. Variant, option and quantity callbacks all follow that path, while _addToCart checks
 * the selection, hands it to the shared cart and starts a short confirmation. When that ends, the
 * screen leaves by popping itself or, at the bottom of the stack, by putting the home page in its
 * place. Touches restart the inactivity countdown throughout.
 */
#include "product_detail_screen.h"

#include "app_config.h"
#include "cambio_options_dialog.h"
#include "cart.h"
#include "home_page.h"
#include "inactivity_timer_provider.h"
#include "platform/app_paths.h"
#include "platform/navigator.h"
#include "platform/price_format.h"
#include "product_provider.h"
#include "services/kiosk_localization.h"
#include "widgets/kiosk_theme.h"
#include "widgets/product_parts.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

using namespace ProductParts;

namespace {

QString kt(const char *key)
{
    // Keys pass through fromLatin1, so they must be plain Latin-1 text, as the literals used here
    // are.
    return KioskLocalization::instance().tr(QString::fromLatin1(key));
}

QFont displayFont(int px)
{
    QFont f(QStringLiteral("Staatliches"));
    // Sized in pixels, not points, so that text keeps its proportion to the fixed pixel margins
    // and boxes around it.
    f.setPixelSize(px);
    return f;
}

// A rounded box with a frame, painted rather than styled so that its 1.2
// pixel frame stays as thin as it should.
class FramedBox : public QWidget
{
public:
    // A frameWidth of 0 gives a box without a frame, as the confirmation dialog uses.
    FramedBox(qreal radius, qreal frameWidth, QWidget *parent = nullptr)
        : QWidget(parent), _radius(radius), _frameWidth(frameWidth)
    { }
    void setColors(const QColor &fill, const QColor &frame)
    {
        // _refresh sets the colours again after each change of the selection; equal colours end
        // here without a repaint.
        if (fill == _fill && frame == _frame)
            return;
        _fill = fill;
        _frame = frame;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Zero width needs NoPen explicitly: a QPen of width 0 is Qt's cosmetic pen and would
        // still draw a one-pixel line.
        p.setPen(_frameWidth > 0 ? QPen(_frame, _frameWidth) : QPen(Qt::NoPen));
        p.setBrush(_fill);
        // The pen is centred on the outline, so half of it falls outside. Moving the outline in by
        // that half keeps the frame inside the widget: a 1.2 pixel frame moves it in by 0.6 on
        // each side, where otherwise the outer 0.6 would be clipped.
        const qreal h = _frameWidth / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(h, h, -h, -h), _radius, _radius);
    }

private:
    qreal _radius;
    qreal _frameWidth;
    QColor _fill = Qt::white;
    QColor _frame = Qt::black;
};

// The label of one combo component.
QString comboLabel(const Json &element)
{
    // Tries "nombre", then "producto_nombre", passing over a null value as if the key were absent.
    // An element that is a bare value, or an object with neither name, falls through to the text
    // form of the whole element, so each element gets a chip.
    if (element.is_object()) {
        if (element.contains("nombre") && !element.at("nombre").is_null())
            return JsonUtil::textForm(element.at("nombre"));
        if (element.contains("producto_nombre") && !element.at("producto_nombre").is_null())
            return JsonUtil::textForm(element.at("producto_nombre"));
    }
    return JsonUtil::textForm(element);
}


} // namespace

ProductDetailScreen::ProductDetailScreen(
    Json product, std::shared_ptr<Cart> cart, Json config, std::optional<QString> categoriaNombre, QWidget *parent)
    : QWidget(parent),
      _product(std::move(product)),
      _cart(std::move(cart)),
      _config(std::move(config)),
      _categoriaNombre(std::move(categoriaNombre))
{
    setObjectName(QStringLiteral("ProductDetailScreen"));
    // The line editor finds the full product again through the root's cache.
    if (ProductProviderDelayed *cache = ProductProviderDelayed::instance())
        cache->cacheProduct(_product);
    // Has to come before _build, which reads the variants, option groups, price and quantity out
    // of _selection. A false result is only logged; the screen is still built with what the
    // selection holds.
    if (!_selection.setProduct(_product))
        qDebug() << "Error: cambios is not a List as expected";

    // One timer serves every confirmation and is restarted for each, so a second add cannot leave
    // two timeouts pending.
    _successTimer = new QTimer(this);
    _successTimer->setSingleShot(true);
    _successTimer->setTimerType(Qt::PreciseTimer); // a coarse timer may end the 700 ms early
    connect(_successTimer, &QTimer::timeout, this, &ProductDetailScreen::_onSuccessTimeout);

    // Both colours are read before _build and _refresh, which pass them on to the bottom row and
    // the price label.
    _emphasis = ProductSelection::configColor(_config, "EmphasisColor", Theme::color(Theme::kProductEmphasisDefault));
    _mainText = ProductSelection::configColor(_config, "MainTextColor", Qt::black);
    _build();
    // The first _refresh fills in the prices, notice colours and button states that _build leaves
    // blank. It uses the price labels and _controls without a null check, so it cannot run
    // earlier.
    _refresh();
    // Installed on the application rather than on this widget, because touches are delivered to
    // child widgets and to overlays outside this widget's tree. Qt drops the filter by itself when
    // the screen is destroyed.
    qApp->installEventFilter(this);
    // Starts the countdown on opening, so a screen that is never touched also times out.
    _resetInactivityTimer();
}

// The picker was given the address of _selection and a callback into this screen. This body runs
// before the members are destroyed, so both are still valid while the overlays close.
ProductDetailScreen::~ProductDetailScreen()
{
    // Overlays live above the stack: they must not outlive the screen whose
    // choices they report to.
    if (_picker)
        _picker->closeDialog();
    if (_successOverlay)
        _successOverlay->dismiss();
}

NoteField *ProductDetailScreen::noteField() const
{
    // _controls is created as the last step of _build; this accessor and addButton cannot be used
    // before then.
    return _controls->note();
}

QPushButton *ProductDetailScreen::addButton() const
{
    return _controls->action();
}

// Creates the widgets from top to bottom, once per screen. The notice, variant section and option
// section are made only when the product calls for them, which is why _refresh tests those three
// pointers and no others.
void ProductDetailScreen::_build()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::color(Theme::kProductBackground));
    setPalette(pal);
    // A child widget does not paint its palette's window colour unless this is on.
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 12, 8, 8);
    // This stretch and the one after the card share the spare height, which centres the card
    // vertically.
    outer->addStretch();
    _card = new ScrollCard;
    outer->addWidget(_card);
    outer->addStretch();
    QVBoxLayout *col = _card->column();

    // 1. Picture.
    _picture = new ProductPicture(400);
    const QString picture = fieldText(_product, "producto_imagen");
    // A blank picture name loads an empty address instead of asking AppConfig for the address of
    // nothing.
    _picture->load(picture.trimmed().isEmpty() ? QUrl() : QUrl(AppConfig::getProductImageUrl(picture)));
    col->addWidget(_picture, 0, Qt::AlignHCenter);
    col->addSpacing(20);

    // 3. Name.
    auto *name = new ElidedLabel(2);
    name->setObjectName(QStringLiteral("productName"));
    name->setFont(displayFont(30));
    QString shownName = KioskLocalization::instance().getLocalizedProductName(_product);
    // A product without a localized name shows its raw "producto_nombre".
    if (shownName.isEmpty())
        shownName = fieldText(_product, "producto_nombre");
    name->setText(shownName);
    col->addWidget(name);

    // 4. Description and price box.
    auto *row = new QHBoxLayout;
    row->setSpacing(20);
    auto *description = new ElidedLabel(3);
    description->setObjectName(QStringLiteral("productDescription"));
    description->setFont(displayFont(22));
    description->setColor(
        ProductSelection::configColor(_config, "SecondaryTextColor", Theme::color(Theme::kProductSecondaryText)));
    description->setText(KioskLocalization::instance().getLocalizedProductDescription(_product));
    // The text wraps, so its height depends on the width it is given. The flag makes the layout
    // ask for that height, and it must be set on the policy before the policy is assigned, since
    // the widget keeps a copy.
    QSizePolicy dp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    dp.setHeightForWidth(true);
    description->setSizePolicy(dp);
    // Stretch 1 against the price box's 0: the prices keep the width they need and the description
    // takes the rest.
    row->addWidget(description, 1, Qt::AlignTop);
    auto *priceBox = new QWidget;
    priceBox->setObjectName(QStringLiteral("priceBox"));
    auto *priceCol = new QVBoxLayout(priceBox);
    priceCol->setContentsMargins(0, 0, 0, 0);
    priceCol->setSpacing(0);
    _struckPrice = new QLabel;
    _struckPrice->setObjectName(QStringLiteral("priceStruck"));
    QFont struck = displayFont(20);
    struck.setStrikeOut(true);
    _struckPrice->setFont(struck);
    setInk(_struckPrice, Theme::color(Theme::kProductStruckPrice));
    _struckPrice->setAlignment(Qt::AlignRight);
    _price = new QLabel;
    _price->setObjectName(QStringLiteral("priceMain"));
    _price->setAlignment(Qt::AlignRight);
    priceCol->addWidget(_struckPrice);
    priceCol->addWidget(_price);
    row->addWidget(priceBox, 0, Qt::AlignTop);
    col->addLayout(row);

    // 5. Wholesale notice, or a gap.
    if (WholesaleView::compute(_product, _selection.totalPrice, _selection.quantity).shown) {
        col->addSpacing(12);
        auto *box = new FramedBox(8, 1.2);
        box->setObjectName(QStringLiteral("wholesaleNotice"));
        _wholesaleNotice = box;
        auto *h = new QHBoxLayout(box);
        h->setContentsMargins(14, 10, 14, 10);
        h->setSpacing(12);
        _wholesaleIcon = new QLabel;
        _wholesaleIcon->setFixedSize(28, 28);
        h->addWidget(_wholesaleIcon, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        _wholesaleFirst = new QLabel;
        _wholesaleFirst->setObjectName(QStringLiteral("wholesaleFirst"));
        QFont first = font();
        first.setPixelSize(14);
        first.setBold(true);
        _wholesaleFirst->setFont(first);
        _wholesaleSecond = new QLabel;
        _wholesaleSecond->setObjectName(QStringLiteral("wholesaleSecond"));
        _wholesaleSecond->setWordWrap(true);
        QFont second = font();
        second.setPixelSize(13);
        _wholesaleSecond->setFont(second);
        texts->addWidget(_wholesaleFirst);
        texts->addWidget(_wholesaleSecond);
        h->addLayout(texts, 1);
        col->addWidget(box);
        col->addSpacing(12);
    } else {
        col->addSpacing(20);
    }

    // 6. Combo content.
    const Json &combo = JsonUtil::member(_product, "combo");
    // A missing, null or empty "combo" leaves the whole box out, heading included.
    if (combo.is_array() && !combo.empty()) {
        col->addSpacing(8);
        auto *box = new FramedBox(10, 1);
        box->setObjectName(QStringLiteral("comboBox"));
        box->setColors(Theme::color(Theme::kComboFill), Theme::color(Theme::kComboFrame));
        auto *v = new QVBoxLayout(box);
        v->setContentsMargins(12, 12, 12, 12);
        v->setSpacing(6);
        auto *head = new QHBoxLayout;
        head->setSpacing(6);
        auto *icon = new QLabel;
        icon->setPixmap(iconPixmap(Icon::FastFood, Theme::color(Theme::kComboIcon), 20));
        head->addWidget(icon);
        auto *title = new QLabel(QStringLiteral("Este combo incluye:"));
        title->setFont(pixelFont(15, true));
        setInk(title, Theme::color(Theme::kComboHeading));
        head->addWidget(title);
        head->addStretch();
        v->addLayout(head);
        auto *chips = new QWidget;
        auto *flow = new FlowLayout(chips, 6, 4);
        for (const Json &element : combo) {
            FlatButton::Look look;
            look.fill = Qt::white;
            look.frame = Theme::color(Theme::kComboChipFrame);
            look.frameWidth = 1;
            look.radius = 14;
            look.padding = QMargins(10, 5, 10, 5);
            auto *chip = new FlatButton(comboLabel(element), look);
            chip->setObjectName(QStringLiteral("comboChip"));
            QFont cf = pixelFont(13);
            cf.setWeight(QFont::DemiBold);
            chip->setFont(cf);
            // A chip only shows; a touch on it goes on to the scrolling card.
            chip->setAttribute(Qt::WA_TransparentForMouseEvents);
            flow->addWidget(chip);
        }
        v->addWidget(chips);
        col->addWidget(box);
        col->addSpacing(8);
    }

    // 7. Variants.
    QPointer<ProductDetailScreen> self(this);
    // The section callbacks hold a guarded pointer, so a call arriving after the screen has gone
    // does nothing.
    if (_selection.tieneVariantes()) {
        _variants = new VariantSection(_selection.variants, [self](const QString &n) {
            if (self)
                self->_toggleAdicional(n);
        });
        col->addWidget(_variants);
    }
    col->addSpacing(10);

    // 9. Options.
    if (_selection.optionGroups.is_array() && !_selection.optionGroups.empty()) {
        _options = new OptionSection(_selection.optionGroups, [self](const QString &g, const Json &o, const Json &def) {
            if (self)
                self->_showCambioOptions(g, o, def);
        });
        col->addWidget(_options);
    }
    col->addSpacing(10);

    // 11-14. Note and the bottom row, which stays in view under the column.
    OrderControlsSpec spec;
    spec.screen = this;
    spec.noteLabel = kt("indicaciones_especiales");
    spec.noteMaxLength = kNoteMaxLength;
    spec.noteLines = 2;
    spec.emphasis = _emphasis;
    spec.backName = QStringLiteral("productBack");
    spec.backLabel = kt("volver");
    spec.actionName = QStringLiteral("productAdd");
    spec.actionLabel = kt("agregar_al_carrito");
    // Typing goes straight into the selection without a _refresh, so the text is already there
    // when _addToCart builds the line.
    spec.onNoteEdited = [this](const QString &t) { _selection.indicaciones = t; };
    spec.onMinus = [this] { _decreaseQuantity(); };
    spec.onPlus = [this] { _increaseQuantity(); };
    spec.onAction = [this] { _addToCart(); };
    _controls = std::make_unique<OrderControls>(_card, std::move(spec));
}

// Recomputes everything from _selection and keeps no state of its own, so calling it twice changes
// nothing. Every handler that alters the selection must end here, or the price and buttons go
// stale.
void ProductDetailScreen::_refresh()
{
    const WholesaleView w = WholesaleView::compute(_product, _selection.totalPrice, _selection.quantity);
    // The struck price is hidden unless the wholesale price applies, so its old text may stay in
    // place.
    _struckPrice->setVisible(w.applies);
    if (w.applies) {
        _struckPrice->setText(formatPrice(w.unitPrice));
        _price->setText(formatPrice(w.finalPrice));
        // Font and ink are set in both branches because the same label moves back and forth as the
        // quantity crosses the wholesale limit.
        _price->setFont(displayFont(34));
        setInk(_price, Theme::color(Theme::kProductWholesalePrice));
    } else {
        _price->setText(formatPrice(_selection.totalPrice));
        _price->setFont(displayFont(32));
        setInk(_price, _mainText);
    }
    if (_wholesaleNotice && w.shown) {
        // The cast holds because _build stores a FramedBox in _wholesaleNotice; any other widget
        // type there would break it.
        auto *box = static_cast<FramedBox *>(_wholesaleNotice);
        if (w.applies) {
            box->setColors(Theme::color(Theme::kWholesaleAppliedFill), Theme::color(Theme::kWholesaleAppliedFrame));
            _wholesaleIcon->setPixmap(iconPixmap(Icon::CheckCircle, Theme::color(Theme::kWholesaleAppliedInk), 28));
            setInk(_wholesaleFirst, Theme::color(Theme::kWholesaleAppliedInk));
            setInk(_wholesaleSecond, Theme::color(Theme::kWholesaleAppliedText));
        } else {
            box->setColors(Theme::color(Theme::kWholesalePendingFill), Theme::color(Theme::kWholesalePendingFrame));
            _wholesaleIcon->setPixmap(iconPixmap(Icon::Bolt, Theme::color(Theme::kWholesalePendingIcon), 28));
            setInk(_wholesaleFirst, Theme::color(Theme::kWholesalePendingText));
            setInk(_wholesaleSecond, Theme::color(Theme::kWholesalePendingText));
        }
        _wholesaleFirst->setText(w.firstLine);
        _wholesaleSecond->setText(w.secondLine);
    }
    if (_variants)
        _variants->refresh(_selection);
    if (_options)
        _options->refresh(_selection);
    // The second argument is true while the product has variants and none is chosen, the same
    // condition on which _addToCart refuses.
    _controls->refresh(_selection.quantity, _selection.tieneVariantes() && !_selection.varianteSeleccionada());
}

QString ProductDetailScreen::formatPrice(const Json &amount)
{
    return PriceFormat::formatValue(amount);
}

void ProductDetailScreen::_recalculateTotalPrice()
{
    // Totals first, then the redraw, which reads them.
    _selection.recalculate();
    _refresh();
}

void ProductDetailScreen::_toggleAdicional(const QString &name)
{
    _selection.toggleVariant(name);
    _refresh();
}

QString ProductDetailScreen::generateUniqueItemId() const
{
    return _selection.lineKey(ProductSelection::productId(_product));
}

void ProductDetailScreen::_showCambioOptions(const QString &groupName, const Json &options, const Json &groupDef)
{
    // The picker works on _selection directly through its address and reports back by the
    // callback, so it depends on this screen being alive; the destructor closes it for that
    // reason.
    presentCambioPicker(this, &_selection, _picker, groupName, options, groupDef, [this] { _refresh(); });
}

// The units already in the cart are passed as a function, counting 0 when there is no cart. The
// redraw happens only if stepQuantity reports a change.
void ProductDetailScreen::_increaseQuantity()
{
    _resetInactivityTimer();
    // The flash offer's units are shared by every line of the product.
    if (stepQuantity(_selection, +1, JsonUtil::member(_product, "rescate_flash"),
                     [this] { return _cart ? _cart->unitsInCart(ProductSelection::productId(_product)) : 0; }))
        _refresh();
}

void ProductDetailScreen::_decreaseQuantity()
{
    // No offer or cart count is passed here, since stepping down cannot exceed a cap.
    if (stepQuantity(_selection, -1))
        _refresh();
}

// Each check returns early and leaves the selection untouched, so the customer can correct it and
// press again. Choices are cleared only after the line has gone into the cart.
void ProductDetailScreen::_addToCart()
{
    if (_selection.tieneVariantes() && !_selection.varianteSeleccionada()) {
        showVariantRequiredNotice();
        return;
    }
    const QString failure = QStringLiteral("Error adding product to cart: ");
    try {
        const long long id = ProductSelection::productId(_product);
        // An id of 0 counts as no product: nothing is added and no notice appears.
        if (id == 0)
            return;
        if (const auto cap = ProductSelection::flashOfferCap(JsonUtil::member(_product, "rescate_flash"))) {
            const long long inCart = _cart ? _cart->unitsInCart(id) : 0;
            // Units already in the cart count against the cap, and reaching it exactly is allowed.
            // With a cap of 5 and 3 in the cart, a quantity of 2 makes 5 and passes; 3 makes 6 and
            // is refused.
            if (_selection.quantity + inCart > *cap) {
                Notices::show(ProductSelection::capNotice(*cap), Notices::Kind::Info, 2000);
                return;
            }
        }
        // Must precede addTo below, which dereferences _cart.
        if (!_cart) {
            Notices::error(failure + QStringLiteral("no order is open"), 3000);
            return;
        }
        QString error;
        // An empty result means the line could not be built, and the reason is in error, which
        // goes to both the log and the notice.
        const auto values = CartLineValues::forProduct(_product, _config, _selection, &error);
        if (!values) {
            qDebug().noquote() << failure + error;
            Notices::error(failure + error, 3000);
            return;
        }
        values->addTo(*_cart);
    } catch (const std::exception &e) {
        // Caught here because this runs from a button press, and an exception must not travel back
        // through Qt's event loop.
        qDebug().noquote() << failure + QString::fromUtf8(e.what());
        Notices::error(failure + QString::fromUtf8(e.what()), 3000);
        return;
    }
    // Reached only on success. Resetting first means the card behind the confirmation already
    // shows fresh choices.
    _resetSelections();
    _showSuccessDialog();
}

void ProductDetailScreen::_resetSelections()
{
    _selection.resetChoices(/*everyKey=*/true);
    _controls->note()->setText(QString());
    _controls->note()->setKeyboardOpen(false);
    // Last, so that the price, sections and bottom row are drawn from the cleared selection.
    _refresh();
}

bool ProductDetailScreen::isSuccessShowing() const
{
    return _successOverlay && !_successOverlay->isDone();
}

void ProductDetailScreen::_showSuccessDialog()
{
    // If a confirmation is still up, another add keeps it and only restarts the timer below.
    if (!isSuccessShowing()) {
        auto *box = new FramedBox(8, 0);
        box->setObjectName(QStringLiteral("productAddedDialog"));
        box->setColors(Qt::white, Qt::transparent);
        auto *v = new QVBoxLayout(box);
        v->setContentsMargins(40, 40, 40, 40);
        v->setSpacing(20);
        auto *text = new QLabel(kt("producto_agregado"));
        text->setObjectName(QStringLiteral("productAddedText"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setFont(displayFont(26));
        v->addWidget(text);
        auto *picture = new QLabel;
        picture->setObjectName(QStringLiteral("productAddedPicture"));
        picture->setAlignment(Qt::AlignCenter);
        const QString path = AppPaths::asset(QStringLiteral("success.gif"));
        // Parented to the label, so the animation is deleted along with the dialog.
        auto *movie = new QMovie(path, QByteArray(), picture);
        // The size is read separately because the movie has not been started and has no current
        // frame to measure.
        const QSize natural = QImageReader(path).size();
        if (movie->isValid() && natural.isValid() && natural.width() > 0) {
            // Scales to 300 wide in proportion: a 600 by 400 picture becomes 300 by 400 * 300 /
            // 600 = 200. Multiplying first matters in integers, as 400 / 600 alone would be 0; the
            // width test above rules out dividing by zero.
            movie->setScaledSize(QSize(300, natural.height() * 300 / natural.width()));
            picture->setMovie(movie);
            movie->start();
        } else {
            // Without the picture the confirmation still shows, as a tick.
            delete movie;
            qDebug() << "[ProductDetailScreen] sin assets/success.gif; se muestra un visto";
            picture->setPixmap(iconPixmap(Icon::CheckCircle, Theme::color(Theme::kWholesaleAppliedInk), 120));
        }
        picture->setFixedWidth(300);
        v->addWidget(picture, 0, Qt::AlignHCenter);
        auto *overlay = new ModalOverlay(box, /*dismissible=*/false);
        _successOverlay = overlay;
        // The timer that closes the overlay starts only after this call, so the code relies on
        // exec returning at once instead of waiting for the overlay to end.
        overlay->exec();
    }
    // Restarted on every add, so the full delay counts from the latest one.
    _successTimer->stop();
    _successTimer->start(kSuccessClose);
}

void ProductDetailScreen::_onSuccessTimeout()
{
    // The overlay is ended before any check on the stack, so it goes away even when the screen
    // itself stays put.
    if (_successOverlay)
        _successOverlay->done(QVariant());
    Navigator *nav = Navigator::instance();
    if (!nav)
        return;
    // indexOf gives -1 when this screen is not on the stack, which the next test treats as nothing
    // to leave.
    const int at = int(nav->screens().indexOf(this));
    if (at < 0 || !nav->isTop(this))
        return; // no longer the screen in front
    // At index 1 or higher there is a screen underneath to return to. At 0 a pop would leave the
    // stack empty, so a home page with the same category and cart replaces this one and the order
    // carries on. No member is used after either call, since the screen may be on its way out.
    if (at > 0)
        nav->pop();
    else
        nav->pushReplacement(new HomePage(_categoriaNombre, _cart, false));
}

void ProductDetailScreen::_resetInactivityTimer()
{
    // Without a provider there is simply no countdown.
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->startInactivityTimer(this);
}

// Runs for every event in the application, so it should stay cheap. It only observes: the base
// class returns false, and the event goes on to its target.
bool ProductDetailScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Every touch on the screen (or on a picker over it) keeps the order alive.
    if (InactivityTimerProvider::touchesScreen(this, watched, event, /*withOverlays=*/true))
        _resetInactivityTimer();
    return QWidget::eventFilter(watched, event);
}
