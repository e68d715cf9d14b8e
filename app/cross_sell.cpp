/*
 * Picks products to offer beside an order and shows them in a dialog where each tile adds to or
 * takes from the shared cart. buscarSugerencias indexes the menu in one walk, then lets several
 * sources propose products in order of priority through one admission check until the list is
 * full. mostrarModalCrossSelling puts the result into a CrossSellDialog on a modal overlay and
 * waits for it to close. The dialog keeps no quantities of its own: a tap changes the cart, calls
 * the owner's callback and redraws the tiles from the cart. Its units sit on cart lines with a key
 * of their own, so lineKey ties the two halves together.
 */
#include "cross_sell.h"

#include "app_config.h"
#include "cart.h"
#include "cart_widgets.h"
#include "platform/navigator.h"
#include "services/kiosk_localization.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_scroll.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

namespace CrossSell {

// Product 42 gives "42-crosssell". The dialog adds, finds and removes its line by this key, so a
// change of the form here must hold for every use.
QString lineKey(long long productoId) { return QString::number(productoId) + QStringLiteral("-crosssell"); }

// Reads an id from its text form, so 42 and " 42 " give the same number. Null or text that is not
// a whole number gives 0, which the callers treat as no id.
long long readId(const Json &value)
{
    if (value.is_null())
        return 0;
    bool ok = false;
    const long long id = JsonUtil::textForm(value).trimmed().toLongLong(&ok);
    return ok ? id : 0;
}

namespace {

// Static, so that the returned reference stays valid after the call and settings can be bound
// without a copy.
const Json &emptyObject()
{
    static const Json empty = Json::object();
    return empty;
}

// A product's id: "producto_id", else "Id".
long long productId(const Json &product)
{
    // "Id" is tried when "producto_id" is null. A "producto_id" that is present but unreadable
    // gives 0 and does not fall back.
    const Json &id = JsonUtil::member(product, "producto_id");
    return readId(id.is_null() ? JsonUtil::member(product, "Id") : id);
}

// An explicit boolean false switches a setting off. A null, a number or a text leaves it on, so
// the options using this default to on.
bool switchedOff(const Json &settings, const char *key)
{
    const Json &v = JsonUtil::member(settings, key);
    return v.is_boolean() && !v.get<bool>();
}

// Keeps the order, the repeats and a 0 for each unreadable entry. The zeros match nothing later,
// because the lookup tables take only ids above 0.
QList<long long> idList(const Json &settings, const char *key)
{
    QList<long long> out;
    const Json &list = JsonUtil::member(settings, key);
    if (list.is_array())
        for (const Json &v : list)
            out << readId(v);
    return out;
}

// The products of a category: the values of a map or the elements of a list.
template<typename F>
void forEachProduct(const Json &category, F &&f)
{
    const Json &products = JsonUtil::member(category, "productos");
    if (products.is_object() || products.is_array())
        for (const Json &p : products)
            if (p.is_object())
                f(p);
}

// Written in lower case without accents, because they are searched for inside text that normalizar
// has already reduced. A match may be part of a word: "bebida" is found in "bebidas".
const char *const kKeywords[] = {"bebida", "bebestible", "postre", "dulce", "jugo", "cafe", "extra",
                                 "acompanamiento", "snack", "helado", "adicional", "refresco", "gaseosa"};

} // namespace

// Lower-casing comes first, so the table needs just the small letters. "Acompañamientos" becomes
// "acompanamientos" and then contains the keyword "acompanamiento".
QString normalizar(const QString &text)
{
    QString s = text.toLower();
    static const QPair<QChar, QChar> kPlain[] = {{QChar(0xE1), u'a'}, {QChar(0xE9), u'e'}, {QChar(0xED), u'i'},
                                                 {QChar(0xF3), u'o'}, {QChar(0xFA), u'u'}, {QChar(0xF1), u'n'}};
    for (const auto &[from, to] : kPlain)
        s.replace(from, to);
    return s;
}

// Fills the list in a fixed priority: pinned products, flash offers, category rules, chosen
// categories, best sellers and, without settings, categories guessed by name. Moving a stage
// changes which products win when there are more candidates than places. Returns an empty list
// when nothing qualifies.
QList<Json> buscarSugerencias(const Json &categorias, const std::optional<Json> &settings, const Cart &cart)
{
    QList<Json> result;
    if (!categorias.is_array() || categorias.empty())
        return result;
    // Settings that are not an object count as none: the defaults apply and the search by category
    // name at the end stays possible.
    const bool hasSettings = settings && settings->is_object();
    const Json &cfg = hasSettings ? *settings : emptyObject();
    if (hasSettings && switchedOff(cfg, "activo"))
        return result;

    // Infinite or NaN values keep the default. The clamp comes before the cast because converting
    // a double that does not fit a long long is undefined. Fractions are cut: 3.9 allows 3
    // products and 0.5 allows none.
    long long maximo = kDefaultMax;
    if (const auto m = JsonUtil::readNumber(cfg, "max_sugeridos"); m && std::isfinite(*m))
        maximo = static_cast<long long>(std::trunc(std::clamp(*m, -1e9, 1e9)));
    if (maximo <= 0)
        return result;
    // Zero, negative or unreadable means no price limit, since admitir applies the limit only when
    // it is above 0.
    const double precioMaximo = JsonUtil::readNumber(cfg, "precio_maximo").value_or(0.0);
    const bool ofertas = !switchedOff(cfg, "priorizar_ofertas_inteligentes");
    const bool masVendidos = !switchedOff(cfg, "incluir_mas_vendidos");
    const QList<long long> fijados = idList(cfg, "productos_fijados_ids");
    QList<long long> categoriasIds;
    // Drops repeats but keeps the first position, because the order of this list decides which
    // category fills the free places first.
    for (long long id : idList(cfg, "categorias_ids"))
        if (!categoriasIds.contains(id))
            categoriasIds << id;
    const QList<long long> topVendidos = idList(cfg, "top_vendidos_ids");

    // Takes in every line of the order, whatever its key, so a product ordered from the menu is
    // not suggested again.
    QSet<long long> enCarrito;
    for (const auto &e : cart.items)
        if (const long long id = readId(JsonUtil::member(e.line, "producto_id")); id > 0)
            enCarrito.insert(id);

    // One walk: products by id (first place, last data), products by
    // category, and the categories the order already draws from.
    std::vector<const Json *> tabla;
    // Position of each id in tabla. The tables hold pointers into categorias, which must stay
    // unchanged until the function returns.
    QHash<long long, qsizetype> tablaIndice;
    QHash<long long, std::vector<const Json *>> porCategoria;
    QSet<long long> categoriasEnPedido;
    for (const Json &categoria : categorias) {
        if (!categoria.is_object())
            continue;
        const long long catId = readId(JsonUtil::member(categoria, "IdCategoria"));
        forEachProduct(categoria, [&](const Json &p) {
            const long long id = productId(p);
            if (id <= 0)
                return;
            if (const auto it = tablaIndice.constFind(id); it != tablaIndice.constEnd()) {
                // A product listed again replaces the data but keeps its place. If product 7
                // stands first and returns in a later category, slot 0 points to the later copy
                // and tabla does not grow. porCategoria still keeps the copy of each category.
                tabla[size_t(*it)] = &p;
            } else {
                tablaIndice.insert(id, qsizetype(tabla.size()));
                tabla.push_back(&p);
            }
            // Products of a category without a usable id stay reachable by their own id or as
            // offers, but no category rule can find them.
            if (catId > 0) {
                porCategoria[catId].push_back(&p);
                // A product listed under two categories marks both as already in the order.
                if (enCarrito.contains(id))
                    categoriasEnPedido.insert(catId);
            }
        });
    }

    QSet<long long> tomados;
    const auto lleno = [&] { return result.size() >= maximo; };
    // The one gate to the result. It refuses a product when the list is full, the id is unusable,
    // or the product is already ordered or taken, so the stages may propose the same product
    // repeatedly.
    const auto admitir = [&](const Json &p) {
        if (lleno())
            return;
        const long long id = productId(p);
        if (id <= 0 || enCarrito.contains(id) || tomados.contains(id))
            return;
        // A missing, unreadable or infinite price counts as 0 and so passes any limit.
        double precio = 0;
        if (const Json &v = JsonUtil::member(p, "producto_precio"); !v.is_null()) {
            bool ok = false;
            const double d = JsonUtil::textForm(v).trimmed().toDouble(&ok);
            precio = ok && std::isfinite(d) ? d : 0.0;
        }
        // The limit is measured against the flash price when there is one. With a limit of 5000, a
        // product at 6000 with a flash price of 4500 is admitted. An unreadable flash price leaves
        // the normal one in force.
        const Json &flash = JsonUtil::member(p, "rescate_flash");
        if (flash.is_object() && !JsonUtil::member(flash, "precio_final").is_null())
            precio = JsonUtil::readNumber(flash, "precio_final").value_or(precio);
        // A price equal to the limit still passes.
        if (precioMaximo > 0 && precio > precioMaximo)
            return;
        result.append(p);
        tomados.insert(id);
    };
    // Gives null for an id that the menu does not hold, such as a pinned product that has been
    // withdrawn; the callers skip it.
    const auto porId = [&](long long id) -> const Json * {
        const auto it = tablaIndice.constFind(id);
        return it == tablaIndice.constEnd() ? nullptr : tabla[size_t(*it)];
    };

    for (long long id : fijados) {
        if (lleno())
            break;
        if (const Json *p = porId(id))
            admitir(*p);
    }
    // Offers come in menu order, because tabla keeps the place where each product was first seen.
    if (ofertas)
        for (const Json *p : tabla) {
            if (lleno())
                break;
            if (JsonUtil::member(*p, "rescate_flash").is_object())
                admitir(*p);
        }
    // A rule says that an order drawing from one category calls for products of another. With
    // origin 4 and destination 9, any ordered product of category 4 offers those of category 9,
    // even if the order already has something from 9.
    const Json &reglas = JsonUtil::member(cfg, "reglas_categoria");
    if (reglas.is_array())
        for (const Json &regla : reglas) {
            if (lleno())
                break;
            if (!regla.is_object())
                continue;
            const long long origen = readId(JsonUtil::member(regla, "origen_categoria_id"));
            const long long destino = readId(JsonUtil::member(regla, "destino_categoria_id"));
            if (origen <= 0 || destino <= 0 || !categoriasEnPedido.contains(origen))
                continue;
            if (const auto it = porCategoria.constFind(destino); it != porCategoria.constEnd())
                for (const Json *p : *it)
                    admitir(*p);
        }
    for (long long catId : categoriasIds) {
        if (lleno())
            break;
        // Unlike the rules above, a chosen category is passed over once the order holds one of its
        // products.
        if (categoriasEnPedido.contains(catId))
            continue;
        if (const auto it = porCategoria.constFind(catId); it != porCategoria.constEnd())
            for (const Json *p : *it)
                admitir(*p);
    }
    if (masVendidos)
        for (long long id : topVendidos) {
            if (lleno())
                break;
            if (const Json *p = porId(id))
                admitir(*p);
        }

    // With settings, an empty list is a valid answer and stands. Without them, the offers are the
    // one earlier stage that can yield anything, so a single admitted offer already keeps the
    // search by name from running.
    if (!result.isEmpty() || hasSettings)
        return result;

    // Without any settings: offer the categories whose names suggest a side,
    // a drink or a dessert that the order does not have yet.
    QSet<QString> enPedido;
    for (const auto &e : cart.items) {
        const QString name = normalizar(JsonUtil::textForm(JsonUtil::member(e.line, "name")));
        for (const char *kw : kKeywords)
            if (name.contains(QLatin1String(kw)))
                enPedido.insert(QLatin1String(kw));
    }
    // Two different keywords mean the order is already rounded off. "Jugo de naranja" and "Helado"
    // reach two, but so does one line called "Helado extra".
    if (enPedido.size() >= 2)
        return result;
    for (const Json &categoria : categorias) {
        if (lleno())
            break;
        if (!categoria.is_object())
            continue;
        const Json &n = JsonUtil::member(categoria, "categoria_nombre");
        const QString nombre = normalizar(n.is_null() ? QString() : JsonUtil::textForm(n));
        bool califica = false;
        // One keyword still lacking in the order is enough. With "jugo" ordered, a category
        // "Jugos" is skipped, while "Jugos y bebidas" qualifies through "bebida".
        for (const char *kw : kKeywords)
            if (!enPedido.contains(QLatin1String(kw)) && nombre.contains(QLatin1String(kw))) {
                califica = true;
                break;
            }
        if (califica)
            forEachProduct(categoria, [&](const Json &p) { admitir(p); });
    }
    return result;
}

// Adds up all lines of the product, not just the one from the dialog: 2 units from the menu and 1
// from here make 3. A flash offer's limit is therefore shared between them.
long long unidadesEnCarrito(const Cart &cart, long long productoId)
{
    long long units = 0;
    for (const auto &e : cart.items)
        if (readId(JsonUtil::member(e.line, "producto_id")) == productoId)
            units += JsonUtil::readInt(e.line, "quantity", 1);
    return units;
}

// No value means no limit: either there is no flash offer or its unit count is not a finite
// number. A fraction is cut, so 4.7 allows 4, and the clamp keeps the cast within range.
std::optional<long long> capOferta(const Json &productOrLine)
{
    const Json &flash = JsonUtil::member(productOrLine, "rescate_flash");
    if (!flash.is_object())
        return std::nullopt;
    const auto cap = JsonUtil::readNumber(flash, "unidades_disponibles");
    if (!cap || !std::isfinite(*cap))
        return std::nullopt;
    return static_cast<long long>(std::trunc(std::clamp(*cap, -1e15, 1e15)));
}

// Must be asked before the unit is added. With a cap of 3, two units in the cart allow another and
// three do not; a refusal also shows the notice. A cap of 0 refuses the first unit.
bool admiteOtraUnidad(const Cart &cart, long long productoId, const Json &productOrLine)
{
    const auto cap = capOferta(productOrLine);
    if (!cap || unidadesEnCarrito(cart, productoId) < *cap)
        return true;
    Notices::warning(QStringLiteral("Máximo %1 unidades disponibles para esta oferta").arg(*cap), 2000);
    return false;
}

} // namespace CrossSell

// ---------------------------------------------------------------- dialog

namespace {

using CartUi::Icon;
using CartUi::PaintedButton;

QString ktr(const char *key) { return KioskLocalization::instance().tr(QLatin1String(key)); }

// Keeps null apart from empty text, so that a product without a translated name passes no value to
// the cart.
std::optional<QString> optionalText(const Json &product, const char *key)
{
    const Json &v = JsonUtil::member(product, key);
    if (v.is_null())
        return std::nullopt;
    return v.is_string() ? JsonUtil::toQ(v.get<std::string>()) : JsonUtil::textForm(v);
}

// The fallback replaces null only; an empty string comes back empty.
QString text(const Json &product, const char *key, const QString &fallback = {})
{
    return optionalText(product, key).value_or(fallback);
}

// A white rounded card drawn by hand.
class Card : public QWidget
{
public:
    using QWidget::QWidget;
    // Plain fields without setters: after changing one on a visible card, call update(), as
    // refresh does.
    QColor fill = Qt::white;
    QColor border = Qt::transparent;
    int radius = 20;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(border.alpha() ? QPen(border, 1.5) : QPen(Qt::NoPen));
        p.setBrush(fill);
        // The inset is half the 1.5 pen width, so the border is not cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    }
};

// The star on its pale amber disc.
class StarBadge : public QWidget
{
public:
    StarBadge() { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::color(Theme::kCrossSellStarBg));
        p.drawEllipse(rect());
        CartUi::drawIcon(p, Icon::Star, QRectF(rect()).adjusted(11, 11, -11, -11), Theme::color(Theme::kCrossSellStar));
    }
};

// One line, cut with an ellipsis when it does not fit.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // A tiny minimum width lets the layout shrink the label below its text. Otherwise a long name
    // would push the button out of the tile.
    QSize minimumSizeHint() const override { return {10, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

// Works for QLabel and for ElidedLabel, whose own painting reads the same palette role.
void setColour(QWidget *w, QColor c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

} // namespace

// Builds the header, one tile for each suggestion in the given order, and the footer. Whatever
// depends on quantities is left to the refresh at the end, which reads the cart, so the cart
// pointer must not be null.
CrossSellDialog::CrossSellDialog(QList<Json> sugerencias, std::shared_ptr<Cart> cart, Json config,
                                 std::optional<Json> settings, std::function<void()> onCartChanged,
                                 std::function<void()> resetIdle, QWidget *parent)
    : QWidget(parent), _cart(std::move(cart)), _config(std::move(config)), _onCartChanged(std::move(onCartChanged)),
      _resetIdle(std::move(resetIdle))
{
    setObjectName(QStringLiteral("crossSellDialog"));
    auto *card = new Card(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(24, 22, 24, 22);
    col->setSpacing(16);

    const Json cfg = settings && settings->is_object() ? *settings : Json::object();
    // A configured heading wins unless it is blank; then the translated text is used.
    const auto heading = [&](const char *key, const char *fallbackKey) {
        const QString t = text(cfg, key).trimmed();
        return t.isEmpty() ? ktr(fallbackKey) : t;
    };
    auto *header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new StarBadge, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(heading("titulo", "cross_sell_titulo"));
    title->setObjectName(QStringLiteral("crossSellTitle"));
    title->setFont(KioskFonts::textFont(20, QFont::Bold));
    title->setWordWrap(true);
    setColour(title, Theme::color(Theme::kSlate900));
    auto *subtitle = new QLabel(heading("subtitulo", "cross_sell_subtitulo"));
    subtitle->setObjectName(QStringLiteral("crossSellSubtitle"));
    subtitle->setFont(KioskFonts::textFont(14));
    subtitle->setWordWrap(true);
    setColour(subtitle, Theme::color(Theme::kCartGrey));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto *close = new PaintedButton;
    close->setObjectName(QStringLiteral("crossSellClose"));
    close->setColours(Qt::transparent, QColor(0xFF9E9E9Eu));
    close->setIcon(Icon::Close, 22);
    close->setFixedSize(40, 40);
    header->addWidget(close, 0, Qt::AlignTop);
    col->addLayout(header);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("crossSellList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // a finger scrolls it
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    TouchScroll::enable(scroll);
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    for (const Json &product : sugerencias) {
        Tile tile;
        tile.id = CrossSell::productId(product);
        tile.product = product;
        const QString id = QString::number(tile.id);
        auto *box = new Card;
        box->radius = 14;
        box->setObjectName(QStringLiteral("crossSellTile_") + id);
        box->setFixedHeight(78);
        tile.box = box;
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        auto *picture = new CartUi::PictureBox(QSize(54, 54), 10, Icon::FastFood);
        picture->setBackground(QColor(0xFFE5E7EBu));
        picture->setFallbackSize(28);
        picture->setDecodeWidth(120);
        // A press on the picture goes to the tile beneath it.
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        // No picture name: the icon at once, no request for the folder itself.
        const QString imagen = text(product, "producto_imagen").trimmed();
        picture->setUrl(imagen.isEmpty() ? QString() : AppConfig::getProductImageUrl(imagen));
        row->addWidget(picture);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QString name = KioskLocalization::instance().getLocalizedProductName(product);
        if (name.isEmpty())
            name = text(product, "producto_nombre", QStringLiteral("Producto"));
        auto *nameLabel = new ElidedLabel(name);
        nameLabel->setObjectName(QStringLiteral("crossSellName_") + id);
        nameLabel->setFont(KioskFonts::textFont(15, QFont::DemiBold));
        setColour(nameLabel, Theme::color(Theme::kSlate900));
        const Json &price = JsonUtil::member(product, "producto_precio");
        auto *priceLabel = new QLabel(CartUi::formatPrice(price.is_null() ? Json(0) : price));
        priceLabel->setObjectName(QStringLiteral("crossSellPrice_") + id);
        priceLabel->setFont(KioskFonts::textFont(14, QFont::Bold));
        setColour(priceLabel, Theme::color(Theme::kGreen600));
        texts->addStretch();
        texts->addWidget(nameLabel);
        texts->addWidget(priceLabel);
        texts->addStretch();
        row->addLayout(texts, 1);

        // The add button and the stepper both go into the row; refresh shows one and hides the
        // other.
        tile.add = new PaintedButton;
        tile.add->setObjectName(QStringLiteral("crossSellAdd_") + id);
        tile.add->setText(ktr("cross_sell_agregar"));
        tile.add->setIcon(Icon::Plus, 16);
        tile.add->setColours(Theme::color(Theme::kGreen600), Qt::white);
        tile.add->setFont(KioskFonts::textFont(14, QFont::Bold));
        tile.add->setFixedHeight(42);
        tile.add->setMinimumWidth(118);
        row->addWidget(tile.add);

        auto *stepper = new Card;
        stepper->radius = 12;
        stepper->border = Theme::color(Theme::kGreen600);
        stepper->setObjectName(QStringLiteral("crossSellStepper_") + id);
        auto *steps = new QHBoxLayout(stepper);
        steps->setContentsMargins(4, 3, 4, 3);
        steps->setSpacing(4);
        // It gets no icon here, because refresh chooses between bin and minus by the quantity.
        tile.minus = new PaintedButton;
        tile.minus->setObjectName(QStringLiteral("crossSellMinus_") + id);
        tile.minus->setColours(Qt::transparent, Theme::color(Theme::kGreen600));
        tile.minus->setFixedSize(36, 36);
        tile.quantity = new QLabel;
        tile.quantity->setObjectName(QStringLiteral("crossSellQty_") + id);
        tile.quantity->setAlignment(Qt::AlignCenter);
        tile.quantity->setMinimumWidth(28);
        tile.quantity->setFont(KioskFonts::textFont(16, QFont::Bold));
        setColour(tile.quantity, Theme::color(Theme::kGreen600));
        tile.plus = new PaintedButton;
        tile.plus->setObjectName(QStringLiteral("crossSellPlus_") + id);
        tile.plus->setColours(Qt::transparent, Theme::color(Theme::kGreen600));
        tile.plus->setIcon(Icon::Plus, 20);
        tile.plus->setFixedSize(36, 36);
        steps->addWidget(tile.minus);
        steps->addWidget(tile.quantity);
        steps->addWidget(tile.plus);
        tile.stepper = stepper;
        row->addWidget(stepper);
        rows->addWidget(box);

        // The handlers capture the position, not a reference: tile is local to the loop and _tiles
        // may move its elements while it grows. Positions stay right because tiles are only
        // appended.
        const int index = int(_tiles.size());
        connect(tile.add, &QAbstractButton::clicked, this, [this, index] { _agregar(_tiles[index], true); });
        connect(tile.plus, &QAbstractButton::clicked, this, [this, index] { _agregar(_tiles[index], false); });
        connect(tile.minus, &QAbstractButton::clicked, this, [this, index] { _quitar(_tiles[index]); });
        _tiles.append(tile);
    }
    rows->addStretch();
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turns it on
    // As tall as the tiles, up to about five of them; more scroll.
    const int shown = qMin(qMax(1, int(_tiles.size())), 5);
    // Tiles of 78 with gaps of 10 and 2 to spare: three tiles give 256, and eight are shown as
    // five, 432. fitInto relies on the same tile height.
    scroll->setFixedHeight(shown * 78 + (shown - 1) * 10 + 2);
    col->addWidget(scroll);
    _list = scroll;

    _footer = new PaintedButton;
    _footer->setObjectName(QStringLiteral("crossSellFooter"));
    _footer->setFixedHeight(56);
    _footer->setRadius(14);
    _footer->setFont(KioskFonts::textFont(17, QFont::Bold));
    col->addWidget(_footer);

    // The close button and the footer send the same signal, since the cart is already up to date
    // and there is nothing to confirm or undo.
    connect(close, &QAbstractButton::clicked, this, &CrossSellDialog::closeRequested);
    connect(_footer, &QAbstractButton::clicked, this, &CrossSellDialog::closeRequested);
    refresh();
}

QString CrossSellDialog::footerText() const { return _footer->text(); }

// Shrinks the list by the missing height, as the rest of the dialog does not scroll. With a list
// of 432, a wanted height of 900 and room for 800, the list becomes 332. It stops at one tile, so
// a very low room can still be exceeded. Set the width first, because the wrapped headings need
// more height when narrow.
void CrossSellDialog::fitInto(int room)
{
    QLayout *l = layout();
    l->activate();
    const int wanted = l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalSizeHint().height();
    if (wanted > room)
        _list->setFixedHeight(qMax(78 + 2, _list->maximumHeight() - (wanted - room)));
}

// Draws every tile and the footer from the cart. Call it after each change to the cart, because
// the tiles store no quantity.
void CrossSellDialog::refresh()
{
    bool any = false;
    for (const Tile &tile : _tiles) {
        const CartLine *line = _cart->items.find(CrossSell::lineKey(tile.id));
        const long long q = line ? JsonUtil::readInt(*line, "quantity", 0) : 0;
        auto *box = static_cast<Card *>(tile.box);
        box->fill = q > 0 ? Theme::color(Theme::kCrossSellInCartBg) : Theme::color(Theme::kCartBoxGrey);
        box->border = q > 0 ? Theme::color(Theme::kCrossSellInCartBorder) : Theme::color(Theme::kCartLightGrey);
        box->update();
        tile.add->setVisible(q <= 0);
        tile.stepper->setVisible(q > 0);
        tile.quantity->setText(QString::number(q));
        // At one unit the next tap removes the line, so the button shows a red bin instead of a
        // minus.
        if (q == 1) {
            tile.minus->setIcon(Icon::Bin, 20);
            tile.minus->setColours(Qt::transparent, Theme::color(Theme::kCrossSellRemoveRed));
        } else {
            tile.minus->setIcon(Icon::Minus, 20);
            tile.minus->setColours(Qt::transparent, Theme::color(Theme::kGreen600));
        }
        any = any || q > 0;
    }
    // Only lines added through this dialog count here; the rest of the order does not change the
    // footer.
    if (any) {
        _footer->setText(ktr("proceder_al_pago"));
        _footer->setIcon(Icon::Forward, 20);
        _footer->setIconAfterText(true);
        _footer->setColours(Theme::color(Theme::kGreen600), Qt::white);
    } else {
        _footer->setText(ktr("cross_sell_continuar"));
        _footer->setIcon(std::nullopt);
        _footer->setColours(Qt::white, Theme::color(Theme::kSlate800), QColor(0xFFCBD5E1u));
    }
}

// first is true from the add button and false from the stepper's plus. The idle timer is reset
// before the cap is checked, so a refused tap also counts as activity.
void CrossSellDialog::_agregar(const Tile &tile, bool first)
{
    if (_resetIdle)
        _resetIdle();
    if (!CrossSell::admiteOtraUnidad(*_cart, tile.id, tile.product))
        return;
    const Json &p = tile.product;
    const double price = JsonUtil::readNumber(p, "producto_precio").value_or(0.0);
    const Json &escalas = JsonUtil::member(p, "escalas_mayoreo");
    const Json &promocion = JsonUtil::member(p, "promocion");
    const Json &flash = JsonUtil::member(p, "rescate_flash");
    // Adds one unit under the dialog's own key. The wholesale scales, promotion and flash data go
    // along only with the add button, which is visible while the line has no units; later taps
    // pass null for them.
    _cart->addUniqueItemWithAdicionales(
        CrossSell::lineKey(tile.id), tile.id, text(p, "producto_nombre", QStringLiteral("Producto")),
        text(p, "producto_imagen"), text(_config, "Logo"), price, QString(), Json::object(), Json::object(), 1,
        text(p, "cocina"), JsonUtil::readNumber(p, "precio_mayoreo"), JsonUtil::readNumber(p, "cantidad_mayoreo"), price,
        optionalText(p, "producto_nombre_en"), optionalText(p, "producto_nombre_pt"),
        first && escalas.is_array() ? escalas : Json(nullptr), first && promocion.is_object() ? promocion : Json(nullptr),
        first && flash.is_object() ? flash : Json(nullptr));
    _changed();
}

// Takes one unit off: a quantity of 3 becomes 2 by adding -1 under the same key, and a last unit
// removes the line, which brings the add button back. Without a line nothing happens and the owner
// is not told.
void CrossSellDialog::_quitar(const Tile &tile)
{
    if (_resetIdle)
        _resetIdle();
    const QString key = CrossSell::lineKey(tile.id);
    const CartLine *line = _cart->items.find(key);
    if (!line)
        return;
    if (JsonUtil::readInt(*line, "quantity", 1) > 1) {
        const Json &p = tile.product;
        const double price = JsonUtil::readNumber(p, "producto_precio").value_or(0.0);
        _cart->addUniqueItemWithAdicionales(key, tile.id, text(p, "producto_nombre", QStringLiteral("Producto")),
                                            text(p, "producto_imagen"), text(_config, "Logo"), price, QString(),
                                            Json::object(), Json::object(), -1, text(p, "cocina"),
                                            JsonUtil::readNumber(p, "precio_mayoreo"),
                                            JsonUtil::readNumber(p, "cantidad_mayoreo"), price,
                                            optionalText(p, "producto_nombre_en"), optionalText(p, "producto_nombre_pt"));
    } else {
        _cart->removeItem(key);
    }
    _changed();
}

// The owner's callback runs first, so that the redraw also shows whatever it changed in the cart.
void CrossSellDialog::_changed()
{
    if (_onCartChanged)
        _onCartChanged();
    refresh();
}

// The arguments are taken by value because the coroutine outlives the caller's expression while it
// waits; references could dangle. The result is true however the dialog was closed.
QCoro::Task<bool> mostrarModalCrossSelling(QList<Json> sugerencias, std::shared_ptr<Cart> cart, Json config,
                                           std::optional<Json> settings, std::function<void()> onCartChanged,
                                           std::function<void()> resetIdle)
{
    // Opening counts as activity. The call must come before the function is moved into the dialog
    // below.
    if (resetIdle)
        resetIdle();
    auto *dialog = new CrossSellDialog(std::move(sugerencias), std::move(cart), std::move(config), std::move(settings),
                                       std::move(onCartChanged), std::move(resetIdle));
    auto *overlay = new ModalOverlay(dialog, /*dismissible=*/true);
    if (QWidget *layer = overlay->parentWidget()) {
        // Leaves 48 of the layer's width free and stays between 320 and 620: a layer of 600 gives
        // 552, one of 1080 gives 620. The width has to be fixed before fitInto measures the
        // height.
        dialog->setFixedWidth(qMin(620, qMax(320, layer->width() - 48)));
        dialog->fitInto(layer->height() - 48);
    } else
        dialog->setFixedWidth(620);
    // With the overlay as context, the connection ends with it and the handler cannot run on a
    // destroyed overlay.
    QObject::connect(dialog, &CrossSellDialog::closeRequested, overlay, [overlay] { overlay->done(true); });
    co_await overlay->exec();
    co_return true;
}
