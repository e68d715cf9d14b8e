/*
 * Edits one line of the cart: shows its product with the choices, note and quantity already made,
 * and writes the changed line back. The product comes from the cache, from the stored catalogue
 * read in the background, or failing both from the reference passed in. Then _open fills
 * _selection from the line, _build creates the widgets from it and _refresh shows its total, in
 * that order. The handlers change _selection first and redraw afterwards, so it is the single
 * state behind the screen. _updateCartItem turns it into a new line that takes the place of the
 * one under _lineKey.
 */
#include "edit_cart_item_screen.h"

#include "app_config.h"
#include "cambio_options_dialog.h"
#include "cart_screen.h"
#include "inactivity_timer_provider.h"
#include "platform/navigator.h"
#include "platform/price_format.h"
#include "home_catalogue.h"
#include "platform/secure_storage.h"
#include "product_provider.h"
#include "services/kiosk_localization.h"
#include "utils/line_key.h"
#include "widgets/kiosk_theme.h"
#include "widgets/product_parts.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QCoroFuture>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

using namespace ProductParts;

namespace {

QString kt(const char *key)
{
    return KioskLocalization::instance().tr(QString::fromLatin1(key));
}

QFont displayFont(int px)
{
    QFont f(QStringLiteral("Staatliches"));
    f.setPixelSize(px);
    return f;
}


// A number field, or nothing when it holds no number.
std::optional<double> numberField(const Json &object, const char *key)
{
    // Only a real JSON number counts: 12.5 is returned, while the text "12.5", a missing key or a
    // non-finite value gives nullopt, which lets callers move on to their next source.
    const Json &v = JsonUtil::member(object, key);
    if (v.is_number() && std::isfinite(v.get<double>()))
        return v.get<double>();
    return std::nullopt;
}

// The product id of a reference: an integer, else its text read as a whole
// number.
std::optional<long long> referenceId(const Json &ref)
{
    const Json &v = JsonUtil::member(ref, "producto_id");
    if (v.is_null())
        return std::nullopt;
    if (v.is_number_integer())
        return JsonUtil::readInt(v); // an unsigned id beyond the range is no id
    // toLongLong needs the whole text to be a number: " 42 " gives 42 after trimming, while "42a"
    // or an empty text leaves ok false and yields no id rather than 0.
    bool ok = false;
    const long long n = JsonUtil::textForm(v).trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(n) : std::nullopt;
}

} // namespace

EditCartItemScreen::EditCartItemScreen(
    Json productRef, std::shared_ptr<Cart> cart, Json config, CartLine line, QString lineKey, QWidget *parent)
    : QWidget(parent),
      _productRef(std::move(productRef)),
      _cart(std::move(cart)),
      _config(std::move(config)),
      _line(std::move(line)),
      _lineKey(std::move(lineKey))
{
    setObjectName(QStringLiteral("EditCartItemScreen"));
    _emphasis = ProductSelection::configColor(_config, "EmphasisColor", Theme::color(Theme::kProductEmphasisDefault));
    QPalette bg = palette();
    bg.setColor(QPalette::Window, Theme::color(Theme::kProductBackground));
    setPalette(bg);
    setAutoFillBackground(true);
    // Installed on the application because a touch on a child widget or on a dialog over the
    // screen would not pass through the screen's own event handlers.
    qApp->installEventFilter(this);
    _resetInactivityTimer();
    // The product: the product cache, else the stored catalogue, else the
    // reference. The catalogue is megabytes: the screen shows its frame
    // (a loading ring) first, and is filled in when the read lands.
    const auto id = referenceId(_productRef);
    // Without a readable id neither the cache nor the catalogue can be searched, so the screen
    // opens at once from the reference and the line.
    if (id)
        if (ProductProviderDelayed *cache = ProductProviderDelayed::instance())
            if (auto cached = cache->cachedProduct(*id)) {
                _producto = *cached;
                _knownProduct = true;
            }
    // On this path the screen is complete when the constructor returns, and loaded() is not
    // emitted. A caller has to check isLoaded() before waiting for the signal.
    if (_knownProduct || !id) {
        _open();
        _build();
        _refresh();
        return;
    }
    // This layout outlives the loading ring: _build finds it again through layout() and puts the
    // card into it.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 12, 8, 8);
    _loading = new ProductPicture(400);
    _loading->setObjectName(QStringLiteral("editLoading"));
    _loading->showLoading();
    outer->addWidget(_loading, 0, Qt::AlignCenter);
    // The task is not awaited. The constructor returns with only the ring in place, and the
    // coroutine fills in the screen later.
    _readCatalogue(*id);
}

bool EditCartItemScreen::isLoaded() const
{
    // _build creates the controls after all other widgets, so a non-null pointer means the price
    // label and the sections exist too.
    return _controls != nullptr;
}

QCoro::Task<> EditCartItemScreen::_readCatalogue(long long productoId)
{
    // The screen can be closed and deleted during either wait below. After each co_await this
    // pointer has to be tested before a member is touched.
    QPointer<EditCartItemScreen> self(this);
    auto reading = Storage::store().readManyAsync({QStringLiteral("categoriasProductos")});
    QMap<QString, QString> stored = co_await reading;
    if (!self)
        co_return;
    std::optional<Json> found;
    if (stored.contains(QStringLiteral("categoriasProductos"))) {
        // The work in the pool gets only the text and the id, nothing of the screen, so it stays
        // valid if the screen goes away. take() and the move hand the large text on instead of
        // keeping a second copy in the map, and the lambda is mutable so that it can move the text
        // out.
        auto finding = HomeCatalogue::inPool([text = stored.take(QStringLiteral("categoriasProductos")), productoId]() mutable {
            return findInCatalogue(std::move(text), productoId);
        });
        const std::shared_ptr<std::optional<Json>> product = co_await finding;
        if (!self)
            co_return;
        found = std::move(*product);
    }
    // When nothing is found _knownProduct stays false, and _open falls back to the reference.
    if (found) {
        _producto = std::move(*found);
        _knownProduct = true;
    }
    // The ring has to go before _build adds the card to the same layout; deleting a widget also
    // takes it out of its layout.
    delete _loading;
    _loading = nullptr;
    _open();
    _build();
    _refresh();
    emit loaded();
}

EditCartItemScreen::~EditCartItemScreen()
{
    // An open picker works on this screen's _selection and calls its _refresh, so it must not
    // outlast the screen.
    if (_picker)
        _picker->closeDialog();
}

NoteField *EditCartItemScreen::noteField() const
{
    // Null until _build has run, as is updateButton(), so callers have to allow for a screen that
    // is still loading.
    return _controls ? _controls->note() : nullptr;
}

QPushButton *EditCartItemScreen::updateButton() const
{
    return _controls ? _controls->action() : nullptr;
}

std::optional<Json> EditCartItemScreen::catalogProduct(long long productoId)
{
    // Reads and searches on the calling thread, which waits for the result. The screen itself uses
    // _readCatalogue to keep drawing meanwhile.
    auto stored = Storage::read(QStringLiteral("categoriasProductos"));
    if (!stored)
        return std::nullopt;
    return findInCatalogue(std::move(*stored), productoId);
}

std::optional<Json> EditCartItemScreen::findInCatalogue(QString text, long long productoId)
{
    // Only the products of that id are built, not the whole catalogue.
    const auto categories = HomeCatalogue::parseWithProduct(std::move(text), productoId);
    // Text that cannot be parsed, or whose top level is not a list, counts as not found.
    if (!categories || !categories->is_array())
        return std::nullopt;
    for (const Json &category : *categories) {
        const Json &products = JsonUtil::member(category, "productos");
        if (!products.is_object() && !products.is_array())
            continue;
        // The catalogue keeps a category's products as a map by id, or as a list.
        for (const Json &p : products) {
            // The first match wins and is returned as a copy, so it stays valid after the parsed
            // categories are gone.
            if (p.is_object() && JsonUtil::readInt(JsonUtil::member(p, "producto_id")) == productoId)
                return p;
        }
    }
    return std::nullopt;
}

void EditCartItemScreen::_open()
{
    // 1. The product (found in the cache or the stored catalogue), else the reference.
    if (!_knownProduct)
        _producto = _productRef;
    // Has to come before the steps below, which lay the line's choices over what the selection
    // already holds for the product.
    _selection.setProduct(_producto);

    // 2. Note.
    _selection.indicaciones = fieldText(_line, "indicaciones");

    // 3. Options: the line's choices over the product's groups, so that groups
    // the customer left empty stand in the key as on the product screen.
    const Json &cambios = JsonUtil::member(_line, "cambios");
    // A group the line names replaces the selection's entry of that key; groups the line does not
    // name keep the entry they have.
    if (cambios.is_object())
        for (auto it = cambios.begin(); it != cambios.end(); ++it)
            _selection.cambios[it.key()] = it.value();

    // 4. Variants: chosen where the line holds them. Without the product's
    // definition the line's own variants stay as they are.
    const Json &adicionales = JsonUtil::member(_line, "adicionales");
    // Only the flags of the product are walked. With flags A and B and a line holding B and C, A
    // becomes false, B true, and C is dropped because the product no longer offers it.
    if (_knownProduct) {
        for (auto it = _selection.variantFlags.begin(); it != _selection.variantFlags.end(); ++it)
            it.value() = adicionales.is_object() && adicionales.contains(it.key());
    } else if (adicionales.is_object()) {
        for (auto it = adicionales.begin(); it != adicionales.end(); ++it) {
            // Here the line is the only source, so each variant it holds counts as chosen at the
            // price stored with it, or at 0 when that is not a number.
            _selection.variantFlags[it.key()] = true;
            _selection.variantPrices[it.key()] = it.value().is_number() ? it.value().get<double>() : 0.0;
        }
    }

    // 5. Base price.
    auto priceText = [](const Json &object) -> std::optional<double> {
        // Returns nullopt only when the key is absent, which lets the next source be tried. A
        // price that is present but unreadable gives 0 and ends the search: "12.50" gives 12.5,
        // "abc" gives 0.
        const Json &v = JsonUtil::member(object, "producto_precio");
        if (!object.is_object() || !object.contains("producto_precio"))
            return std::nullopt;
        return JsonUtil::textForm(v).trimmed().toDouble();
    };
    // The line's stored base price comes first, so a line added at 50 is still edited at 50 after
    // the catalogue moves to 55. The product, the reference and last the line's own price follow.
    if (const auto base = numberField(_line, "precio_regular_base"))
        _selection.basePrice = *base;
    else if (const auto p = priceText(_producto))
        _selection.basePrice = std::isfinite(*p) ? *p : 0;
    else if (const auto r = priceText(_productRef))
        _selection.basePrice = std::isfinite(*r) ? *r : 0;
    else
        _selection.basePrice = numberField(_line, "price").value_or(0);

    // 6. Quantity.
    const auto q = JsonUtil::readNumber(_line, "quantity");
    // A missing, zero or negative quantity opens as 1, so the screen does not start below one
    // unit.
    const std::optional<long long> whole = q ? JsonUtil::wholePart(*q) : std::nullopt;
    _selection.quantity = whole ? qMax<long long>(1, *whole) : 1;

    // Without the product's definition nothing can change the unit price: the
    // line keeps its own.
    if (!_knownProduct)
        _selection.fixedUnitPrice = numberField(_line, "price").value_or(_selection.basePrice);

    // 7. Price.
    _selection.recalculate();
}

void EditCartItemScreen::_build()
{
    // After a background read the layout made for the loading ring is still there and is used
    // again, as a widget can hold only one. Otherwise it is created here.
    auto *outer = qobject_cast<QVBoxLayout *>(layout());
    if (!outer)
        outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 12, 8, 8);
    // This stretch and the one after the card share the spare height, which centres a card shorter
    // than the screen.
    outer->addStretch();
    _card = new ScrollCard;
    outer->addWidget(_card);
    outer->addStretch();
    QVBoxLayout *col = _card->column();

    const QString pictureName = _knownProduct ? fieldText(_producto, "producto_imagen") : fieldText(_line, "imagen");
    auto *picture = new ProductPicture(400);
    // A blank name loads an empty QUrl instead of an address built from no file name.
    picture->load(pictureName.trimmed().isEmpty() ? QUrl() : QUrl(AppConfig::getProductImageUrl(pictureName)));
    col->addWidget(picture, 0, Qt::AlignHCenter);
    col->addSpacing(20);

    auto *name = new ElidedLabel(2);
    name->setObjectName(QStringLiteral("editName"));
    name->setFont(displayFont(30));
    name->setText(_knownProduct ? fieldText(_producto, "producto_nombre") : fieldText(_line, "name"));
    col->addWidget(name);

    auto *row = new QHBoxLayout;
    row->setSpacing(20);
    auto *description = new ElidedLabel(3);
    description->setObjectName(QStringLiteral("editDescription"));
    QFont df = font();
    df.setPixelSize(22);
    description->setFont(df);
    description->setColor(
        ProductSelection::configColor(_config, "SecondaryTextColor", Theme::color(Theme::kProductSecondaryText)));
    description->setText(fieldText(_producto, "producto_descripcion"));
    QSizePolicy dp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The text wraps, so its height depends on the width the row leaves beside the price; the
    // layout asks for it only when this flag is set.
    dp.setHeightForWidth(true);
    description->setSizePolicy(dp);
    row->addWidget(description, 1, Qt::AlignTop);
    _price = new QLabel;
    _price->setObjectName(QStringLiteral("editPrice"));
    QFont pf = font();
    pf.setPixelSize(32);
    _price->setFont(pf);
    QPalette pal = _price->palette();
    pal.setColor(QPalette::WindowText, ProductSelection::configColor(_config, "MainTextColor", Qt::black));
    _price->setPalette(pal);
    _price->setAlignment(Qt::AlignRight);
    row->addWidget(_price, 0, Qt::AlignTop);
    col->addLayout(row);
    col->addSpacing(20);

    QPointer<EditCartItemScreen> self(this);
    // A product without variants leaves _variants null, and one without option groups leaves
    // _options null; _refresh tests both.
    if (_selection.tieneVariantes()) {
        _variants = new VariantSection(_selection.variants, [self](const QString &n) {
            if (self)
                self->_toggleAdicional(n);
        });
        col->addWidget(_variants);
        col->addSpacing(10);
    }
    if (_selection.optionGroups.is_array() && !_selection.optionGroups.empty()) {
        _options = new OptionSection(_selection.optionGroups, [self](const QString &g, const Json &o, const Json &def) {
            if (self)
                self->_showCambioOptions(g, o, def);
        });
        col->addWidget(_options);
        col->addSpacing(10);
    }
    if (!_knownProduct) {
        // The line's choices, which stay as they are.
        QStringList chosen;
        // Held in a local because begin() and end() in the loop have to come from the same object.
        const Json lineCambios = _selection.lineCambios();
        for (auto it = lineCambios.begin(); it != lineCambios.end(); ++it)
            chosen << _selection.groupLabel(QString::fromStdString(it.key()));
        chosen << _selection.chosenVariantNames();
        if (!chosen.isEmpty()) {
            auto *summary = new QLabel(chosen.join(QStringLiteral(" · ")));
            summary->setObjectName(QStringLiteral("editChoices"));
            summary->setWordWrap(true);
            summary->setFont(pixelFont(17));
            setInk(summary, Qt::black);
            col->addWidget(summary);
            col->addSpacing(10);
        }
    }

    // The note and the bottom row, which stays in view under the column.
    OrderControlsSpec spec;
    spec.screen = this;
    spec.noteLabel = kt("indicaciones_especiales");
    spec.noteMaxLength = kNoteMaxLength;
    spec.noteLines = 3;
    spec.emphasis = _emphasis;
    spec.backName = QStringLiteral("editBack");
    spec.backLabel = kt("volver");
    spec.actionName = QStringLiteral("editUpdate");
    spec.actionLabel = kt("actualizar_carrito");
    // A changed note is stored without a redraw, since neither the price nor the buttons depend on
    // it.
    spec.onNoteEdited = [this](const QString &t) { _selection.indicaciones = t; };
    spec.onMinus = [this] { _decreaseQuantity(); };
    spec.onPlus = [this] { _increaseQuantity(); };
    spec.onAction = [this] { _updateCartItem(); };
    _controls = std::make_unique<OrderControls>(_card, std::move(spec));
    // The text _open took from the line goes in once the field exists.
    _controls->note()->setText(_selection.indicaciones);
}

void EditCartItemScreen::_refresh()
{
    if (!_controls)
        return; // still reading the catalogue
    _price->setText(formatPrice(_selection.totalPrice));
    if (_variants)
        _variants->refresh(_selection);
    if (_options)
        _options->refresh(_selection);
    // The second argument is true while the product has variants and none is chosen, the same
    // condition on which _updateCartItem refuses to save.
    _controls->refresh(_selection.quantity, _selection.tieneVariantes() && !_selection.varianteSeleccionada());
}

QString EditCartItemScreen::formatPrice(double amount)
{
    return PriceFormat::format(amount);
}

quint32 EditCartItemScreen::_hashString(const QString &text)
{
    return LineKey::hashString(text);
}

void EditCartItemScreen::_toggleAdicional(const QString &name)
{
    _selection.toggleVariant(name);
    _refresh();
}

void EditCartItemScreen::_recalculateTotalPrice()
{
    // For changes made to _selection directly: the total has to be worked out anew before
    // _refresh, which only displays it.
    _selection.recalculate();
    _refresh();
}

QString EditCartItemScreen::generateUniqueItemId() const
{
    // Built from the present choices, so after an edit it can differ from _lineKey, the key the
    // line was opened under. That is why saving removes by one key and adds by the other.
    return _selection.lineKey(referenceId(_productRef).value_or(0));
}

void EditCartItemScreen::_showCambioOptions(const QString &groupName, const Json &options, const Json &groupDef)
{
    // The picker works on _selection itself, so the callback only has to redraw. _picker lets the
    // destructor close a dialog that is still open.
    presentCambioPicker(this, &_selection, _picker, groupName, options, groupDef, [this] { _refresh(); });
}

const CartLine &EditCartItemScreen::_oldLine() const
{
    // The cart's present line is preferred to the copy taken at opening, as it may have changed
    // meanwhile; the copy serves when the key is gone. The result can refer into the cart, so it
    // must not be used after the line is removed.
    if (_cart)
        if (const CartLine *l = _cart->items.find(_lineKey))
            return *l;
    return _line;
}

Json EditCartItemScreen::_lineOrProduct(const char *key) const
{
    // Only null or a missing key falls through to the product; an empty list or a 0 on the line
    // counts as its value and is kept.
    const Json &fromLine = JsonUtil::member(_oldLine(), key);
    if (!fromLine.is_null())
        return fromLine;
    return JsonUtil::member(_producto, key);
}

// Leaving this line out by its key avoids counting it twice, since its units are already in
// _selection.quantity. With 2 units here and 1 in another line of the product, the callback gives
// 1, for 3 in total. The redraw happens only when the step reports a change.
void EditCartItemScreen::_increaseQuantity()
{
    // The flash offer's units count over every line of the product but this one.
    if (stepQuantity(_selection, +1, _lineOrProduct("rescate_flash"),
                     [this] { return _cart ? _cart->unitsInCart(referenceId(_productRef).value_or(0), _lineKey) : 0; }))
        _refresh();
}

void EditCartItemScreen::_decreaseQuantity()
{
    if (stepQuantity(_selection, -1))
        _refresh();
}

void EditCartItemScreen::_updateCartItem()
{
    // Checked again here, so that saving does not rely on the button's state alone. This and the
    // next two checks return before the cart is touched.
    if (_selection.tieneVariantes() && !_selection.varianteSeleccionada()) {
        showVariantRequiredNotice();
        return;
    }
    const long long id = referenceId(_productRef).value_or(0);
    if (id == 0)
        return;
    if (!_cart)
        return;
    // The values are all gathered before the old line is removed, so an exception while reading
    // them leaves the cart as it was.
    try {
        CartLineValues v;
        v.id = generateUniqueItemId();
        v.productoId = id;
        const CartLine old = _oldLine();
        if (_knownProduct) {
            v.name = fieldText(_producto, "producto_nombre", QStringLiteral("Unknown Product"));
            v.imagen = fieldText(_producto, "producto_imagen");
            v.cocina = fieldText(_producto, "cocina");
        } else {
            // Nothing better is known than what the line already says.
            v.name = fieldText(old, "name", QStringLiteral("Unknown Product"));
            v.imagen = fieldText(old, "imagen");
            v.cocina = fieldText(old, "cocina");
        }
        v.logo = fieldText(_config, "Logo");
        v.price = _selection.totalPrice;
        v.indicaciones = _selection.indicaciones;
        v.cambios = _selection.lineCambios();
        v.adicionales = _selection.selectedVariantsWithPrices();
        v.quantity = _selection.quantity;
        // The line's own terms win and the product fills the gaps. A value the line holds as text
        // is no number here, so the product is asked.
        v.precioMayoreo = numberField(old, "precio_mayoreo");
        if (!v.precioMayoreo)
            v.precioMayoreo = numberField(_producto, "precio_mayoreo");
        v.cantidadMayoreo = numberField(old, "cantidad_mayoreo");
        if (!v.cantidadMayoreo)
            v.cantidadMayoreo = numberField(_producto, "cantidad_mayoreo");
        v.precioRegularBase = numberField(old, "precio_regular_base");
        if (!v.precioRegularBase) {
            // The product's price is read from its text: "45.00" gives 45, a missing one gives 0
            // through the default, and "abc" leaves the field unset.
            bool ok = false;
            const double p = fieldText(_producto, "producto_precio", QStringLiteral("0")).trimmed().toDouble(&ok);
            if (ok && std::isfinite(p))
                v.precioRegularBase = p;
        }
        // The line keeps what prices it: its names, tiers, promotion and offer.
        v.nombreEn = optionalFieldText(old, "producto_nombre_en");
        if (!v.nombreEn)
            v.nombreEn = optionalFieldText(_producto, "producto_nombre_en");
        v.nombrePt = optionalFieldText(old, "producto_nombre_pt");
        if (!v.nombrePt)
            v.nombrePt = optionalFieldText(_producto, "producto_nombre_pt");
        v.escalasMayoreo = _lineOrProduct("escalas_mayoreo");
        v.promocion = _lineOrProduct("promocion");
        v.rescateFlash = _lineOrProduct("rescate_flash");

        // One step, so nothing comes between taking the old line out and
        // adding the new one (which may join an equal line already there).
        _cart->items.remove(_lineKey);
        v.addTo(*_cart);
    } catch (const std::exception &e) {
        qDebug().noquote() << "Error al guardar cambios: " + QString::fromUtf8(e.what());
        Notices::error(QStringLiteral("Error al guardar: ") + QString::fromUtf8(e.what()), 3000);
        return;
    }

    Navigator *nav = Navigator::instance();
    // The cart is already updated by now; only the navigation is skipped. If another screen lies
    // on top, pop() would take that one away instead.
    if (!nav || !nav->isTop(this))
        return;
    // Copied before pop(), which may destroy this screen; from there on only locals are used.
    const std::shared_ptr<Cart> cart = _cart;
    nav->pop();
    // The cart screen below shows the old lines: a fresh one takes its place.
    if (qobject_cast<CartScreen *>(nav->top()))
        nav->pushReplacement(new CartScreen(cart));
}

void EditCartItemScreen::_resetInactivityTimer()
{
    // Passes this screen as the one being timed; without a provider there is no idle timer to
    // restart.
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->startInactivityTimer(this);
}

bool EditCartItemScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the events of the whole application, so touchesScreen picks out those that
    // concern this screen, dialogs over it included. The event is then passed on, so the touched
    // widget still receives it.
    if (InactivityTimerProvider::touchesScreen(this, watched, event, /*withOverlays=*/true))
        _resetInactivityTimer();
    return QWidget::eventFilter(watched, event);
}
