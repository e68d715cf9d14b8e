// The line editor: what a saved edit does to the cart (place, key, merge,
// pricing data kept), the product found in the cache, the stored catalogue or
// nowhere, the flash-offer cap, and the way back to a fresh cart screen.
#include "app_config.h"
#include "cambio_options_dialog.h"
#include "cart.h"
#include "cart_screen.h"
#include "edit_cart_item_screen.h"
#include "platform/navigator.h"
#include "platform/network_image.h"
#include "platform/secure_storage.h"
#include "product_provider.h"
#include "product_selection.h"
#include "services/kiosk_localization.h"
#include "utils/line_key.h"
#include "widgets/product_parts.h"

#include "big_catalogue.h"
#include "gated_store.h"
#include "screen_test_util.h"
#include "tap.h"
#include "test_paths.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace ProductParts;

namespace {

// Sample product for the cases, built so that each price can be told apart: base 2500, promotion
// 2000, "Simple" at 0 and "Doble" at 1990. The first group takes one pick, the second takes
// several. Tests reach variants, groups and options by position, so reordering the JSON changes
// what their taps hit.
Json taco(long long id)
{
    Json p = Json::parse(R"({
        "producto_nombre": "Taco al pastor", "producto_nombre_en": "Pastor taco", "producto_nombre_pt": "Taco pastor",
        "producto_descripcion": "Cerdo adobado, piña y cilantro en tortilla de maíz",
        "producto_precio": 2500, "producto_imagen": "taco.jpg", "cocina": "4",
        "promocion": {"id": 8, "precio_final": 2000},
        "adicionales": [{"nombre": "Simple", "precio": 0}, {"nombre": "Doble", "precio": 1990}],
        "cambios": [{"Tipo": "0", "Salsa": [{"nombre": "Verde", "precio": 0}, {"nombre": "Roja", "precio": 100}]},
                    {"Tipo": "1", "Extras": [{"nombre": "Queso", "precio": 300}, {"nombre": "Guacamole", "precio": 500}]}]
    })");
    // The id is set after parsing, so one literal serves ids 21, 31, 55 and 99; two tacos with
    // different ids are separate products with equal contents.
    p["producto_id"] = id;
    return p;
}

// The same one-key object is given to the line builder and the editor, and is stored under
// `configuraciones`, so both screens and the cart lines work from one configuration.
Json config()
{
    return Json::parse(R"({"Logo": "logo.png"})");
}

// The line the product screen makes for these choices.
QString addFromProductScreen(
    Cart &cart, const Json &product, const QString &variant, const QString &salsa, long long quantity = 1)
{
    // The product goes in before the choices that are made on it. A non-empty `salsa` is applied
    // to entry 0 of `cambios`, so such a product needs its "Salsa" group first.
    ProductSelection sel;
    sel.setProduct(product);
    // An empty text stands for no choice, which lets a case build a line without a variant or a
    // sauce.
    if (!variant.isEmpty())
        sel.toggleVariant(variant);
    if (!salsa.isEmpty())
        sel.applyPick(QStringLiteral("Salsa"), product.at("cambios").at(0), salsa.toStdString());
    // The quantity has to be on the selection before `forProduct` computes the line from it.
    sel.quantity = quantity;
    const auto values = CartLineValues::forProduct(product, config(), sel, nullptr);
    values->addTo(cart);
    // The id is the key of the line in `cart->items`; the cases hand it to `openEditor` and
    // compare it with the editor's own key.
    return values->id;
}

// Lets the navigator catch up after an overlay closed: it is deleted later,
// and a tap before that would land on the closing overlay.
void settle(Navigator *)
{
    // A null receiver covers all objects of this thread, so pending `deleteLater` calls are
    // carried out here and not at some later turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The short wait runs the event loop for whatever the deletions have queued.
    QTest::qWait(5);
}

// Taps after `settle` has removed closing overlays, so `target` must not sit on an overlay that is
// already closing. The result must be checked: an unnoticed missed tap would make a later
// comparison fail for a misleading reason.
[[nodiscard]] bool tapOn(QWidget *target)
{
    if (Navigator *nav = Navigator::instance())
        settle(nav);
    return Tap::tap(target);
}

} // namespace

// Each case starts from `init` with an emptied store, a new window, navigator and cart. It adds
// lines, opens the editor over a cart screen, taps, then checks the cart and the navigator. The
// product cache is a shared instance that `init` adds to but does not empty, so the cases about a
// product missing from it use ids that no case caches: 77, 55 and 7.
class TstEditCartItem : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { ScreenTest::loadFonts(); }
    void init();
    void cleanup();

    void quantityOnlyKeepsKeyAndPromotionAndMovesLast();
    void equalChoicesMergeIntoTheOtherLine();
    void variantChangeRepricesAndRekeys();
    void uncachedProductKeepsTheLine();
    void productFromTheStoredCatalogue();
    void productFoundInCatalogueText_data();
    void productFoundInCatalogueText();
    void firstFrameBeforeTheStoredCatalogue();
    void variantStillRequired();
    void flashOfferCapCountsOtherLines();
    void backLeavesTheCart();
    void screenshot();

private:
    // A null `ref`, the default, stands for a reference holding just the line's own `producto_id`.
    EditCartItemScreen *openEditor(const QString &key, const Json &ref = {});

    // Storage holds a plain pointer to this store, so it is a member that outlives the window and
    // its screens.
    MemoryStore store;
    QTemporaryDir pictureFolder;
    std::unique_ptr<QWidget> window;
    // Owned by `window` as its child; `cleanup` clears this pointer after the window has taken the
    // navigator with it.
    Navigator *nav = nullptr;
    // A guarded pointer, since a save replaces the cart screen: it reads as null once the old
    // screen is deleted.
    QPointer<QWidget> cartScreen;
    // Shared with the screens, so a case sees an edit here without asking the editor for it.
    std::shared_ptr<Cart> cart;
};

void TstEditCartItem::init()
{
    Storage::setStore(&store);
    // The store lives as long as the test object, so without this a catalogue stored by one case
    // would be found by the next.
    store.values.clear();
    // The cart screen under the editor reads its configuration on its own
    // time: without one it would post its own error notice, which on a slow
    // machine lands over the editor's.
    store.values[QStringLiteral("configuraciones")] = JsonUtil::dump(Json::array({config()}));
    // No picture server: each picture fails at once, into a folder of the test's own.
    QVERIFY(AppConfig::setBaseUrl(QStringLiteral("http://0.0.0.0:1")));
    // Checked before use, because the path of a folder that could not be created is no place for
    // the picture cache.
    QVERIFY(pictureFolder.isValid());
    NetworkImageCache::instance().setFolder(pictureFolder.path());
    window = std::make_unique<QWidget>();
    window->resize(1080, 1920);
    nav = new Navigator(window.get());
    // The window has no layout, so the navigator is given the full 1080 x 1920 by hand.
    nav->setGeometry(0, 0, 1080, 1920);
    window->show();
    // Taps and paint counts need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    cart = std::make_shared<Cart>();
    // With 21 in the cache, the cases that use it need no stored catalogue.
    ProductProviderDelayed::instance()->cacheProduct(taco(21));
}

void TstEditCartItem::cleanup()
{
    // The window goes first, taking the navigator with it while the store is still set; the store
    // is detached last, so widgets being destroyed can still reach it.
    window.reset();
    nav = nullptr;
    Storage::setStore(nullptr);
}

// Makes a cart screen the sole entry and puts the editor above it, so a save or a step back has a
// screen to return to. `key` must name a line already in the cart. The returned pointer belongs to
// the navigator and must not be used after a successful save.
EditCartItemScreen *TstEditCartItem::openEditor(const QString &key, const Json &ref)
{
    cartScreen = new CartScreen(cart);
    nav->pushAndRemoveAll(cartScreen);
    const CartLine line = cart->items.value(key);
    const Json productRef = ref.is_null() ? Json {{"producto_id", line.at("producto_id")}} : ref;
    auto *e = new EditCartItemScreen(productRef, cart, config(), line, key);
    nav->push(e);
    // A product the cache lacks is looked up in the stored catalogue first.
    if (!QTest::qWaitFor([e] { return e->isLoaded(); }, TestWaits::kFloorMs))
        qWarning("the line editor did not fill in");
    // One more short turn of the event loop, for layout and paint events queued while the editor
    // filled in.
    QTest::qWait(10);
    return e;
}

// Raises a line from 1 to 3 units and leaves its choices alone, so the key has to stay the same
// while the line moves behind the other one.
void TstEditCartItem::quantityOnlyKeepsKeyAndPromotionAndMovesLast()
{
    // Added first on purpose: only from the first place can a move to the end be seen.
    const QString a = addFromProductScreen(*cart, taco(21), QStringLiteral("Simple"), QString());
    const QString b = addFromProductScreen(*cart, taco(21), QStringLiteral("Doble"), QStringLiteral("Roja"));
    QCOMPARE(Cart::getEffectiveUnitPrice(cart->items.value(a)), 2000.0); // the promotion
    EditCartItemScreen *e = openEditor(a);
    QCOMPARE(e->generateUniqueItemId(), a);
    QVERIFY(tapOn(e->findChild<QPushButton *>(QStringLiteral("quantityPlus"))));
    QVERIFY(tapOn(e->findChild<QPushButton *>(QStringLiteral("quantityPlus"))));
    // The editor shows the regular 2500 while the cart charges the promotion's 2000; the two
    // prices must not be mixed up.
    QCOMPARE(e->precioTotal(), 2500.0); // the unit price does not follow the quantity
    QVERIFY(tapOn(e->updateButton()));

    QCOMPARE(cart->items.keys(), QStringList({b, a}));
    const CartLine line = cart->items.value(a);
    QCOMPARE(line.at("quantity").get<long long>(), 3LL);
    QCOMPARE(Cart::getEffectiveUnitPrice(line), 2000.0);
    // Comparing the whole text shows that the promotion kept its id as well as its price.
    QCOMPARE(JsonUtil::dump(line.at("promocion")), QStringLiteral(R"({"id":8,"precio_final":2000})"));
    QCOMPARE(JsonUtil::textForm(line.at("producto_nombre_en")), QStringLiteral("Pastor taco"));
    QCOMPARE(JsonUtil::textForm(line.at("producto_nombre_pt")), QStringLiteral("Taco pastor"));
    QCOMPARE(line.at("precio_regular_base").get<double>(), 2500.0);

    // The editor is gone and a fresh cart screen stands in the old one's place.
    QCOMPARE(nav->depth(), 1);
    QVERIFY(qobject_cast<CartScreen *>(nav->top()));
    // Holds whether the old screen still exists or has been deleted; in the second case the
    // guarded pointer is null, and the line above has shown that the top is not.
    QVERIFY(nav->top() != cartScreen.data());
    // Compares the pointers: the new screen must work on the very same cart, not on an equal copy.
    QCOMPARE(qobject_cast<CartScreen *>(nav->top())->cart(), cart);
}

// Changes the sauce of one line to that of another, so both end up with the same key and must
// become one line.
void TstEditCartItem::equalChoicesMergeIntoTheOtherLine()
{
    const QString verde = addFromProductScreen(*cart, taco(21), QStringLiteral("Simple"), QStringLiteral("Verde"), 2);
    // A line of another product between the two makes the order checkable: the result must be
    // verde, other, and not other, verde.
    const QString other = addFromProductScreen(*cart, taco(99), QString(), QString());
    const QString roja = addFromProductScreen(*cart, taco(21), QStringLiteral("Simple"), QStringLiteral("Roja"), 1);
    QCOMPARE(cart->items.size(), 3);
    EditCartItemScreen *e = openEditor(roja);
    // Button 0 belongs to the first group of `cambios`, "Salsa".
    QVERIFY(tapOn(e->optionSection()->buttons().at(0)));
    CambioOptionsDialog *d = CambioOptionsDialog::current();
    QVERIFY(d);
    QVERIFY(tapOn(d->rows().at(0))); // "Verde": a single choice picks and closes
    // The dialog closes over later turns of the event loop, so its end is polled for.
    QTRY_VERIFY(!CambioOptionsDialog::current());
    // The editor already reports the other line's key before the save, which is what makes the two
    // meet.
    QCOMPARE(e->generateUniqueItemId(), verde);
    QVERIFY(tapOn(e->updateButton()));

    // The edited line is gone; the equal one grew by its units and kept its place.
    QCOMPARE(cart->items.keys(), QStringList({verde, other}));
    // 2 units that were there plus 1 from the edited line.
    QCOMPARE(cart->items.value(verde).at("quantity").get<long long>(), 3LL);
    QCOMPARE(
        JsonUtil::dump(cart->items.value(verde).at("cambios")), QStringLiteral(R"({"Salsa":"Verde","Extras":[]})"));
}

// Follows the price through a variant and two extras, then checks that the line is stored under
// the key of the new choices.
void TstEditCartItem::variantChangeRepricesAndRekeys()
{
    const QString a = addFromProductScreen(*cart, taco(21), QStringLiteral("Simple"), QString());
    EditCartItemScreen *e = openEditor(a);
    QCOMPARE(e->precioTotal(), 2500.0); // a variant priced 0 keeps the base
    QVERIFY(tapOn(e->variantSection()->buttons().at(1)));
    QCOMPARE(e->precioTotal(), 1990.0); // a variant replaces the base, even below it
    QVERIFY(tapOn(e->optionSection()->buttons().at(1)));
    CambioOptionsDialog *d = CambioOptionsDialog::current();
    // Row 1 is "Guacamole" at 500, row 0 "Queso" at 300. This group accepts several picks, so the
    // dialog stays open between the taps and is closed by its button.
    QVERIFY(tapOn(d->rows().at(1)));
    QVERIFY(tapOn(d->rows().at(0)));
    QVERIFY(tapOn(d->closeButton()));
    QTRY_VERIFY(!CambioOptionsDialog::current());
    // 1990 for "Doble", plus 500 and 300 for the two extras.
    QCOMPARE(e->precioTotal(), 2790.0);
    const QString key = e->generateUniqueItemId();
    // The expected key is built apart from the editor. The group without a pick counts as null,
    // and the extras stand as Guacamole, Queso, not in the catalogue's order.
    QCOMPARE(key,
        LineKey::generate(
            21, Json::parse(R"({"Salsa":null,"Extras":["Guacamole","Queso"]})"), {QStringLiteral("Doble")}, QString()));
    QVERIFY(tapOn(e->updateButton()));
    // A single key also shows that the line under the old key is gone.
    QCOMPARE(cart->items.keys(), QStringList {key});
    const CartLine line = cart->items.value(key);
    QCOMPARE(line.at("price").get<double>(), 2790.0);
    QCOMPARE(JsonUtil::dump(line.at("adicionales")), QStringLiteral(R"({"Doble":1990.0})"));
    // "Salsa" is null in the key but left out of the stored line.
    QCOMPARE(JsonUtil::dump(line.at("cambios")), QStringLiteral(R"({"Extras":["Guacamole","Queso"]})"));
}

// With no product to read, everything the save writes has to come from the line itself: name,
// picture, kitchen, choices, note and both prices. Just the quantity may change, from 1 to 2.
void TstEditCartItem::uncachedProductKeepsTheLine()
{
    // A line of a product whose screen was never opened and that the stored
    // catalogue does not hold either.
    const Json cambios = Json::parse(R"({"Salsa": "Pebre"})");
    const Json adicionales = Json::parse(R"({"Grande": 2200.0})");
    // The note is part of the key, so the editor can give the same key back only if it has read
    // the note as well as the choices.
    const QString key = LineKey::generate(77, cambios, {QStringLiteral("Grande")}, QStringLiteral("sin cebolla"));
    cart->addUniqueItemWithAdicionales(key, 77, QStringLiteral("Empanada de queso"), QStringLiteral("emp.jpg"),
        QStringLiteral("logo.png"), 2200, QStringLiteral("sin cebolla"), cambios, adicionales, 1, QStringLiteral("3"),
        std::nullopt, std::nullopt, 1800.0, QStringLiteral("Cheese empanada"));
    EditCartItemScreen *e = openEditor(key);
    // Loading ends even when the lookup finds nothing; `knowsProduct` tells that outcome from a
    // product found.
    QVERIFY(!e->knowsProduct());
    QCOMPARE(e->findChild<ElidedLabel *>(QStringLiteral("editName"))->text(), QStringLiteral("Empanada de queso"));
    QCOMPARE(e->precioTotal(), 2200.0);
    QCOMPARE(e->generateUniqueItemId(), key);
    QVERIFY(tapOn(e->findChild<QPushButton *>(QStringLiteral("quantityPlus"))));
    QVERIFY(tapOn(e->updateButton()));

    QCOMPARE(cart->items.keys(), QStringList {key});
    const CartLine line = cart->items.value(key);
    QCOMPARE(JsonUtil::textForm(line.at("name")), QStringLiteral("Empanada de queso"));
    QCOMPARE(JsonUtil::textForm(line.at("cocina")), QStringLiteral("3"));
    QCOMPARE(JsonUtil::textForm(line.at("imagen")), QStringLiteral("emp.jpg"));
    QCOMPARE(line.at("price").get<double>(), 2200.0);
    QCOMPARE(line.at("quantity").get<long long>(), 2LL);
    QCOMPARE(JsonUtil::dump(line.at("cambios")), QStringLiteral(R"({"Salsa":"Pebre"})"));
    QCOMPARE(JsonUtil::dump(line.at("adicionales")), QStringLiteral(R"({"Grande":2200.0})"));
    QCOMPARE(JsonUtil::textForm(line.at("producto_nombre_en")), QStringLiteral("Cheese empanada"));
    QCOMPARE(line.at("precio_regular_base").get<double>(), 1800.0);
}

// The catalogue's product, once found, supplies what the sparse line lacks: its name, its kitchen
// and the variants to choose from.
void TstEditCartItem::productFromTheStoredCatalogue()
{
    // Not in the cache, but in the catalogue (a list of products in one
    // category, a map by id in the other).
    Json catalogue = Json::array();
    catalogue.push_back({{"categoria_nombre", "Bebidas"}, {"productos", Json::array({Json {{"producto_id", 5}}})}});
    Json products = Json::object();
    products["55"] = taco(55);
    // The line says "Taco", so this name in the saved line can only have come from the catalogue.
    products["55"]["producto_nombre"] = "Taco de la casa";
    catalogue.push_back({{"categoria_nombre", "Tacos"}, {"productos", products}});
    store.values.insert(QStringLiteral("categoriasProductos"), JsonUtil::dump(catalogue));

    // A key of another form than the editor generates, so the saved line is read below through
    // `begin()` and not by this key.
    const QString key = QStringLiteral("55-crosssell");
    cart->addUniqueItemWithAdicionales(key, 55, QStringLiteral("Taco"), {}, {}, 2500, {}, Json::object(),
        Json::object(), 1, {}, std::nullopt, std::nullopt, 2500.0);
    // The reference gives the id as text while the catalogue holds a number; the two must still
    // match.
    EditCartItemScreen *e = openEditor(key, Json {{"producto_id", "55"}});
    QVERIFY(e->knowsProduct());
    QCOMPARE(e->variantSection()->buttons().size(), 2);
    // The product has variants, and a save without one is refused, so "Simple" is picked first.
    QVERIFY(tapOn(e->variantSection()->buttons().at(0)));
    QVERIFY(tapOn(e->updateButton()));
    QCOMPARE(cart->items.size(), 1);
    const CartLine line = cart->items.begin()->line;
    QCOMPARE(JsonUtil::textForm(line.at("name")), QStringLiteral("Taco de la casa"));
    QCOMPARE(JsonUtil::textForm(line.at("cocina")), QStringLiteral("4"));
    QCOMPARE(JsonUtil::dump(line.at("adicionales")), QStringLiteral(R"({"Simple":0.0})"));
}

void TstEditCartItem::productFoundInCatalogueText_data()
{
    // Only the product sought is built from the text; what is found is what
    // a walk of the whole decoded catalogue finds: the first map among the
    // categories' `productos` whose id reads as the one sought.
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("found"); // compact JSON, "" for none
    QTest::newRow("map form, second category")
        << R"([{"categoria_nombre":"A","productos":{"1":{"producto_id":1}}},{"categoria_nombre":"B","productos":{"6":{"producto_id":6},"7":{"producto_id":7,"producto_nombre":"Siete","cambios":[{"producto_id":8}]}}}])"
        << R"({"producto_id":7,"producto_nombre":"Siete","cambios":[{"producto_id":8}]})";
    // The bare 1 in the list is skipped, the id "7" matches the number 7, and the product comes
    // back with its id still as text.
    QTest::newRow("list form, id as text")
        << R"([{"productos":[1,{"producto_id":6},{"producto_id":"7","n":"x"}]}])" << R"({"producto_id":"7","n":"x"})";
    QTest::newRow("the first of two")
        << R"([{"productos":{"7":{"producto_id":7,"n":"first"}}},{"productos":[{"producto_id":7,"n":"second"}]}])"
        << R"({"producto_id":7,"n":"first"})";
    // Id 7 occurs here under `otros`, `combo` and an inner `productos`. Looking for the id alone
    // would hit them, so the search has to keep track of the nesting.
    QTest::newRow("an id nested in another product or key is not a product")
        << R"([{"otros":{"x":{"producto_id":7}},"productos":{"5":{"producto_id":5,"combo":[{"producto_id":7}],"productos":{"7":{"producto_id":7}}}}}])"
        << "";
    QTest::newRow("categories that are not maps are passed over")
        << R"([[{"producto_id":7}],"x",{"productos":{"7":{"producto_id":7}}}])" << R"({"producto_id":7})";
    // A match cannot be final until its category ends, since a later `productos` key replaces the
    // earlier one, as it does in a full decode.
    QTest::newRow("a repeated productos key: the last one counts")
        << R"([{"productos":{"7":{"producto_id":7,"n":"old"}},"productos":[{"producto_id":7,"n":"new"}]}])"
        << R"({"producto_id":7,"n":"new"})";
    QTest::newRow("not a list") << R"({"productos":{"7":{"producto_id":7}}})" << "";
    // The product comes before the broken part, yet the answer is none: a full decode of this text
    // would fail.
    QTest::newRow("not JSON after the product") << R"([{"productos":{"7":{"producto_id":7}}},{)" << "";
}

// Each row is searched for id 7. No result becomes a null text, which compares equal to the "" in
// the table.
void TstEditCartItem::productFoundInCatalogueText()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, found);
    const std::optional<Json> product = EditCartItemScreen::findInCatalogue(catalogue, 7);
    QCOMPARE(product ? JsonUtil::dump(*product) : QString(), found);
}

// The gate holds the store's reads until the test opens it, so the waiting state lasts as long as
// the checks need.
void TstEditCartItem::firstFrameBeforeTheStoredCatalogue()
{
    // A product the cache lacks, in 50 MB of stored catalogue: the editor
    // paints its frame while the store reads it, reads nothing on the UI
    // thread, and fills in with the catalogue's product once the read lands.
    // An editor closed meanwhile takes nothing.
    store.values.insert(QStringLiteral("categoriasProductos"), BigCatalogue::text(50'000'000));
    const QString key = QStringLiteral("7-crosssell");
    cart->addUniqueItemWithAdicionales(key, 7, QStringLiteral("Producto"), {}, {}, 1007, {}, Json::object(),
        Json::object(), 1, {}, std::nullopt, std::nullopt, 1007.0);
    GatedStore gated(store);
    // `gated` is local to this case, so the last line points Storage back at `store` before it
    // goes out of scope.
    Storage::setStore(&gated);
    // The closed editor comes first, so the second pass also shows that a read nobody waits for
    // does not hinder the next one.
    for (const bool closeFirst : {true, false}) {
        gated.gate.setOpen(false);
        // Built here and not through `openEditor`, which waits for loading to finish, and that
        // cannot happen behind a closed gate.
        QPointer<EditCartItemScreen> e
            = new EditCartItemScreen(Json {{"producto_id", 7}}, cart, config(), cart->items.value(key), key);
        // Attached before the push, so the first frame is counted.
        PaintCount painted(e);
        nav->push(e);
        // A held read proves that the lookup has begun and is stuck at the gate; the checks that
        // follow describe that state.
        QTRY_VERIFY(gated.gate.held > 0);
        QTRY_VERIFY(painted.frames > 0);
        QVERIFY(!e->isLoaded());
        QVERIFY(e->findChild<QWidget *>(QStringLiteral("editLoading"))->isVisible());
        if (closeFirst) {
            nav->pushAndRemoveAll(new QWidget);
            // The gate opens only after the editor is really deleted, so the result arrives with
            // no editor to take it.
            QTRY_VERIFY(!e);
            gated.gate.setOpen(true);
            // The next pass closes the gate again, so the reads held in this one have to drain
            // first.
            QTRY_COMPARE_WITH_TIMEOUT(gated.gate.held, 0, 60000);
            continue;
        }
        gated.gate.setOpen(true);
        // The long limit leaves room for reading and searching the 50 MB on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(e->isLoaded(), 120000);
        QVERIFY(e->knowsProduct());
        QCOMPARE(e->variantSection()->buttons().size(), 2);
        // The loading sign has to be removed, not just hidden: `findChild` would still find a
        // hidden one.
        QVERIFY(!e->findChild<QWidget *>(QStringLiteral("editLoading")));
    }
    // Counted over both passes: no read of the catalogue went through the synchronous way.
    QCOMPARE(gated.syncReads.value(QStringLiteral("categoriasProductos")), 0);
    Storage::setStore(&store);
}

// Taking the variant away must turn the button's text into a request, and a tap on it must give a
// notice and save nothing.
void TstEditCartItem::variantStillRequired()
{
    const QString a = addFromProductScreen(*cart, taco(21), QStringLiteral("Doble"), QString());
    EditCartItemScreen *e = openEditor(a);
    QCOMPARE(e->updateButton()->text(), KioskLocalization::instance().tr(QStringLiteral("actualizar_carrito")));
    QVERIFY(tapOn(e->variantSection()->buttons().at(1))); // the chosen one again: none chosen
    QCOMPARE(e->updateButton()->text(), QStringLiteral("SELECCIONA UNA VARIANTE"));
    QVERIFY(tapOn(e->updateButton()));
    QCOMPARE(
        Notices::currentText(), KioskLocalization::instance().tr(QStringLiteral("selecciona_variante_obligatoria")));
    QCOMPARE(Notices::currentColour(), QColor(0xFFD32F2F));
    QCOMPARE(Notices::currentTextPx(), 20);
    QCOMPARE(cart->items.keys(), QStringList {a});
    // The editor stays on top, so the customer can pick a variant and try again.
    QCOMPARE(nav->top(), e);
}

// The offer has 4 units for all lines of the product together, so the editor's own limit is 4 less
// what the other line holds.
void TstEditCartItem::flashOfferCapCountsOtherLines()
{
    Json product = taco(31);
    // Set before the product is cached, so the editor and both lines know of the offer.
    product["rescate_flash"] = Json::parse(R"({"precio_final": 1500, "lote_id": 2, "unidades_disponibles": 4})");
    ProductProviderDelayed::instance()->cacheProduct(product);
    // Different sauces keep the two lines of one product apart; equal ones would merge.
    addFromProductScreen(*cart, product, QStringLiteral("Simple"), QStringLiteral("Verde"), 1);
    const QString edited = addFromProductScreen(*cart, product, QStringLiteral("Simple"), QStringLiteral("Roja"), 2);
    EditCartItemScreen *e = openEditor(edited);
    auto *plus = e->findChild<QPushButton *>(QStringLiteral("quantityPlus"));
    QVERIFY(tapOn(plus));
    QCOMPARE(e->cantidad(), 3LL); // 1 on the other line + 3 here = the offer's 4
    // A fourth unit here would make 1 + 4 = 5, so the tap lands but the quantity stays at 3 and a
    // notice appears.
    QVERIFY(tapOn(plus));
    QCOMPARE(e->cantidad(), 3LL);
    QCOMPARE(Notices::currentText(), QStringLiteral("Máximo 4 unidades disponibles para esta oferta"));
    // Three taps from 3 go to 2, to 1, and then stop: the minus button does not go below one unit.
    QVERIFY(tapOn(e->findChild<QPushButton *>(QStringLiteral("quantityMinus"))));
    QVERIFY(tapOn(e->findChild<QPushButton *>(QStringLiteral("quantityMinus"))));
    QVERIFY(tapOn(e->findChild<QPushButton *>(QStringLiteral("quantityMinus"))));
    QCOMPARE(e->cantidad(), 1LL);
}

// Changes both variant and quantity and then goes back, to show that edits stay in the editor
// until the update button is used.
void TstEditCartItem::backLeavesTheCart()
{
    const QString a = addFromProductScreen(*cart, taco(21), QStringLiteral("Simple"), QString());
    const Json before = cart->items.toJson();
    EditCartItemScreen *e = openEditor(a);
    QVERIFY(tapOn(e->variantSection()->buttons().at(1)));
    QVERIFY(tapOn(e->findChild<QPushButton *>(QStringLiteral("quantityPlus"))));
    QVERIFY(tapOn(e->findChild<QPushButton *>(QStringLiteral("editBack"))));
    // Going back uncovers the same cart screen, whereas a save puts a new one in its place.
    QCOMPARE(nav->top(), cartScreen.data());
    QVERIFY(cart->items.toJson() == before);
}

void TstEditCartItem::screenshot()
{
    const QString a = addFromProductScreen(*cart, taco(21), QStringLiteral("Doble"), QStringLiteral("Roja"), 2);
    // Writes the note into the stored line itself. The key is not made anew, which does no harm in
    // a case that does not save.
    cart->items.find(a)->operator[]("indicaciones") = "Sin cebolla, por favor";
    EditCartItemScreen *e = openEditor(a);
    QTest::qWait(50);
    // The folder is made first, because saving an image does not create missing folders.
    QDir().mkpath(TestPaths::screenshots());
    // The check is that the picture could be taken and written; its contents are left for a person
    // to look at.
    QVERIFY(e->grab().save(TestPaths::screenshots() + QStringLiteral("/line_editor_portrait_1080x1920.png")));
}

// Supplies `main` with an application object. The moc file has to be included here because the
// `Q_OBJECT` class is declared in a .cpp file.
QTEST_MAIN(TstEditCartItem)
#include "tst_edit_cart_item.moc"
