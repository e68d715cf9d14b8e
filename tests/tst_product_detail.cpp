// The product screen and the option picker: prices, line keys, the add action
// and its confirmation, the flash-offer cap, the wholesale notice; and the one
// price and key table run against both the product screen and the line editor.
#include "app_config.h"
#include "cambio_options_dialog.h"
#include "cart.h"
#include "cart_screen.h"
#include "edit_cart_item_screen.h"
#include "home_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "product_detail_screen.h"
#include "product_provider.h"
#include "services/kiosk_localization.h"
#include "utils/line_key.h"
#include "widgets/kiosk_keyboard.h"
#include "widgets/product_parts.h"

#include "demo_setup.h"
#include "hostile_http_server.h"
#include "platform/network_image.h"
#include "screen_test_util.h"
#include "tap.h"
#include "test_paths.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace ProductParts;

Q_DECLARE_METATYPE(Json)

namespace {

// A burger on a plate, as the backend's picture would be.
QByteArray picturePng()
{
    QImage img(800, 800, QImage::Format_RGB32);
    img.fill(QColor(0xFFF5E6D3));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFFE0E0E0));
    p.drawEllipse(QRectF(100, 520, 600, 160));
    p.setBrush(QColor(0xFFD9903D));
    p.drawChord(QRectF(170, 200, 460, 380), 0, 180 * 16);
    p.setBrush(QColor(0xFF4CAF50));
    p.drawRect(QRectF(160, 395, 480, 22));
    p.setBrush(QColor(0xFF6D3B1F));
    p.drawRoundedRect(QRectF(170, 415, 460, 60), 28, 28);
    p.setBrush(QColor(0xFFD9903D));
    p.drawRoundedRect(QRectF(180, 478, 440, 62), 24, 24);
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}


// The product of the price table: list price 1990, three variants (one priced
// 0, one without a price), a multiple-choice group with an option priced
// through "valor" only, and a single-choice group with a price in text.
Json burger()
{
    return Json::parse(R"({
        "producto_id": 12, "producto_nombre": "Hamburguesa Clásica", "producto_nombre_en": "Classic Burger",
        "producto_descripcion": "Carne de vacuno, queso cheddar, lechuga y tomate en pan brioche",
        "producto_precio": 1990, "producto_imagen": "burger.jpg", "cocina": 2,
        "adicionales": [
            {"nombre": "Chica", "precio": 0},
            {"nombre": "Grande", "precio": 2500},
            {"nombre": "Sin precio"}
        ],
        "cambios": [
            {"Tipo": "1", "Extras": [
                {"nombre": "Queso", "precio": 300},
                {"nombre": "Tocino", "precio": 200},
                {"nombre": "Palta", "valor": 400}
            ]},
            {"Tipo": "0", "Salsa": [
                {"nombre": "BBQ", "precio": "150"},
                {"nombre": "Mayo", "precio": 0}
            ]}
        ]
    })");
}

// A plain product: no variants, no options.
Json plain(long long id = 12)
{
    Json p = Json::parse(R"({"producto_nombre": "Empanada de pino", "producto_precio": 1990,
        "producto_descripcion": "Horneada, con carne, cebolla, huevo y aceituna", "producto_imagen": "emp.jpg", "cocina": "1"})");
    p["producto_id"] = id;
    return p;
}

Json config()
{
    return Json::parse(R"({"Logo": "logo.png", "EmphasisColor": "#E65100", "MainTextColor": "1E293B"})");
}

// Lets the navigator catch up after an overlay closed: it is deleted later,
// and a tap before that would land on the closing overlay.
void settle(Navigator *)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(5);
}

// A tap through the window, once the navigator has caught up.
[[nodiscard]] bool tapOn(QWidget *target, QPoint offset = {})
{
    if (Navigator *nav = Navigator::instance())
        settle(nav);
    return Tap::tap(target, offset);
}

// Every product of the demo catalogue, in catalogue order.
QList<Json> demoProducts()
{
    QList<Json> out;
    const Json catalogue = DemoSetup::listaProductos();
    for (const Json &category : catalogue.at("categorias"))
        for (const Json &p : category.at("productos"))
            out << p;
    return out;
}

// Whether a customer sees all of w without scrolling: shown, not clipped by
// anything around it, and inside the window.
bool wholeOnScreen(QWidget *w, QString *why)
{
    if (!w->isVisible()) {
        *why = w->objectName() + QStringLiteral(" is hidden");
        return false;
    }
    const QRect inWindow(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    if (!w->window()->rect().contains(inWindow) || w->visibleRegion().boundingRect() != w->rect()) {
        *why = QStringLiteral("%1 shows %2 of itself at %3,%4 in a %5x%6 window")
                   .arg(w->objectName(), QString::number(w->visibleRegion().boundingRect().height()))
                   .arg(inWindow.x())
                   .arg(inWindow.y())
                   .arg(w->window()->width())
                   .arg(w->window()->height());
        return false;
    }
    return true;
}

QString screenshotPath(const QString &name)
{
    QDir().mkpath(TestPaths::screenshots());
    return TestPaths::screenshots() + QStringLiteral("/") + name + QStringLiteral(".png");
}

} // namespace

class TstProductDetail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void priceTable_data();
    void priceTable();
    void lineKeys();
    void clearedSingleGroupInKeyNotInLine();

    void addMissingVariant();
    void addProductIdZero();
    void addTextWholesalePrice();
    void addHandsTheCartEveryValueAndResets();
    void confirmationClosesAt700ms();
    void confirmationReplacesAScreenAlone();
    void confirmationWithoutPictureDelaysNothing();
    void flashOfferCap_data();
    void flashOfferCap();
    void flashOfferCapCountsTheCart();
    void wholesaleTexts_data();
    void wholesaleTexts();
    void noteTakes46Characters();

    void pickerTicksGiveBThenA();
    void pickerTapOutsideChangesNothing();
    void pickerSingleChoiceRows();
    void manyGroupsComeInBatches();

    void bottomRowStaysOnScreen_data();
    void bottomRowStaysOnScreen();

    void screenshots();

private:
    ProductDetailScreen *openProduct(const Json &product, bool withBelow = true);
    EditCartItemScreen *openEditor(const Json &product, const CartLine &line, const QString &key);
    void runActions(QWidget *screen, const QStringList &actions);
    void pick(const QString &group, const QStringList &names);
    QWidget *button(QWidget *screen, const QString &text);

    MemoryStore store;
    HostileHttpServer pictures;
    QTemporaryDir pictureFolder;
    std::unique_ptr<QWidget> window;
    Navigator *nav = nullptr;
    QPointer<QWidget> below;
    std::shared_ptr<Cart> cart;
};

void TstProductDetail::initTestCase()
{
    ScreenTest::loadFonts();
    // Every product picture comes from a local server through the picture
    // cache, into a folder of the test's own.
    QVERIFY(pictures.start());
    pictures.setFallback(HostileReply::bytes(picturePng()));
    QVERIFY(pictureFolder.isValid());
    NetworkImageCache::instance().setFolder(pictureFolder.path());
    KioskLocalization::instance().setLanguage(QStringLiteral("es"));
}

void TstProductDetail::init()
{
    Storage::setStore(&store);
    store.values.clear();
    QVERIFY(AppConfig::setBaseUrl(pictures.url(QString())));
    window = std::make_unique<QWidget>();
    window->resize(1080, 1920);
    nav = new Navigator(window.get());
    nav->setGeometry(0, 0, 1080, 1920);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    cart = std::make_shared<Cart>();
}

void TstProductDetail::cleanup()
{
    window.reset();
    nav = nullptr;
    Storage::setStore(nullptr);
}

ProductDetailScreen *TstProductDetail::openProduct(const Json &product, bool withBelow)
{
    if (withBelow) {
        below = new QWidget;
        below->setObjectName(QStringLiteral("below"));
        nav->pushAndRemoveAll(below);
    }
    auto *screen = new ProductDetailScreen(product, cart, config(), QStringLiteral("Sandwiches"));
    if (withBelow)
        nav->push(screen);
    else
        nav->pushAndRemoveAll(screen);
    QTest::qWait(10);
    return screen;
}

EditCartItemScreen *TstProductDetail::openEditor(const Json &product, const CartLine &line, const QString &key)
{
    ProductProviderDelayed::instance()->cacheProduct(product);
    nav->pushAndRemoveAll(new CartScreen(cart));
    auto *screen = new EditCartItemScreen(Json {{"producto_id", product.at("producto_id")}}, cart, config(), line, key);
    nav->push(screen);
    QTest::qWait(10);
    return screen;
}

QWidget *TstProductDetail::button(QWidget *screen, const QString &text)
{
    for (auto *b : screen->findChildren<QAbstractButton *>())
        if (b->text() == text || b->text().startsWith(text + QStringLiteral(" - "))
            || b->text().startsWith(text + QStringLiteral(":")))
            return b;
    return nullptr;
}

// Ticks the names in the open picker (multiple choice: then "Aplicar"), or
// taps the one name (single choice).
void TstProductDetail::pick(const QString &group, const QStringList &names)
{
    Q_UNUSED(group);
    CambioOptionsDialog *d = CambioOptionsDialog::current();
    QVERIFY(d);
    for (const QString &n : names) {
        QAbstractButton *row = nullptr;
        for (auto *r : d->rows())
            if (r->text() == n)
                row = r;
        QVERIFY2(row, qPrintable(n));
        QVERIFY(tapOn(row));
    }
    if (d->isMultiSelect())
        QVERIFY(tapOn(d->closeButton()));
    QTRY_VERIFY(!CambioOptionsDialog::current());
}

// "v:Grande" taps a variant; "o:Extras:Queso,Tocino" opens a group and picks.
void TstProductDetail::runActions(QWidget *screen, const QStringList &actions)
{
    for (const QString &a : actions) {
        const QStringList parts = a.split(QLatin1Char(':'));
        if (parts.at(0) == QLatin1String("v")) {
            QWidget *b = button(screen, parts.at(1));
            QVERIFY2(b, qPrintable(a));
            QVERIFY(tapOn(b));
        } else {
            QWidget *b = button(screen, parts.at(1));
            QVERIFY2(b, qPrintable(a));
            QVERIFY(tapOn(b));
            pick(parts.at(1), parts.at(2).split(QLatin1Char(',')));
        }
    }
}

void TstProductDetail::priceTable_data()
{
    QTest::addColumn<QString>("screenKind");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<double>("price");
    struct Row
    {
        const char *name;
        QStringList actions;
        double price;
    };
    const QList<Row> rows = {
        {"nothing chosen is the list price", {}, 1990},
        {"a variant replaces the price", {"v:Grande"}, 2500},
        {"a variant priced 0 keeps it", {"v:Chica"}, 1990},
        {"the chosen variant tapped again clears it", {"v:Grande", "v:Grande"}, 1990},
        {"another variant replaces the first", {"v:Grande", "v:Chica"}, 1990},
        {"options add their prices", {"o:Extras:Queso,Tocino"}, 2490},
        {"an option with valor only adds nothing", {"o:Extras:Palta"}, 1990},
        {"variant, options and a price in text", {"v:Grande", "o:Extras:Queso", "o:Salsa:BBQ"}, 2950},
    };
    for (const char *kind : {"product", "editor"})
        for (const Row &r : rows)
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(kind), QLatin1String(r.name))))
                << QString::fromLatin1(kind) << r.actions << r.price;
}

void TstProductDetail::priceTable()
{
    QFETCH(QString, screenKind);
    QFETCH(QStringList, actions);
    QFETCH(double, price);
    const Json product = burger();
    if (screenKind == QLatin1String("product")) {
        ProductDetailScreen *s = openProduct(product);
        runActions(s, actions);
        QCOMPARE(s->totalPrice(), price);
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("priceMain"))->text(), ProductDetailScreen::formatPrice(price));
    } else {
        // A line of the product with nothing chosen, as the product screen made it.
        ProductSelection sel;
        sel.setProduct(product);
        const QString key = sel.lineKey(12);
        CartLineValues::forProduct(product, config(), sel, nullptr)->addTo(*cart);
        EditCartItemScreen *s = openEditor(product, cart->items.value(key), key);
        runActions(s, actions);
        QCOMPARE(s->precioTotal(), price);
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("editPrice"))->text(), EditCartItemScreen::formatPrice(price));
    }
}

void TstProductDetail::lineKeys()
{
    // A product without groups, variants or note.
    ProductDetailScreen *p = openProduct(plain(12));
    QCOMPARE(p->generateUniqueItemId(), QStringLiteral("12-663241962-840662271-1"));
    ProductSelection sel;
    sel.setProduct(plain(12));
    CartLineValues::forProduct(plain(12), config(), sel, nullptr)->addTo(*cart);
    EditCartItemScreen *e = openEditor(plain(12), cart->items.value(QStringLiteral("12-663241962-840662271-1")),
        QStringLiteral("12-663241962-840662271-1"));
    QCOMPARE(e->generateUniqueItemId(), QStringLiteral("12-663241962-840662271-1"));
    QCOMPARE(EditCartItemScreen::_hashString(QString()), 1u);
    QCOMPARE(EditCartItemScreen::_hashString(QStringLiteral("abc")), 756227931u);

    // A then B against B then A, on each screen; equal choices, equal keys.
    cart = std::make_shared<Cart>();
    p = openProduct(burger());
    runActions(p, {"v:Grande", "o:Extras:Queso,Tocino"});
    const QString productAB = p->generateUniqueItemId();
    p = openProduct(burger());
    runActions(p, {"v:Grande", "o:Extras:Tocino,Queso"});
    const QString productBA = p->generateUniqueItemId();
    QVERIFY(productAB != productBA);

    ProductSelection none;
    none.setProduct(burger());
    none.toggleVariant(QStringLiteral("Grande"));
    none.recalculate();
    CartLineValues::forProduct(burger(), config(), none, nullptr)->addTo(*cart);
    const QString plainKey = none.lineKey(12);
    e = openEditor(burger(), cart->items.value(plainKey), plainKey);
    runActions(e, {"o:Extras:Queso,Tocino"});
    QCOMPARE(e->generateUniqueItemId(), productAB);
    e = openEditor(burger(), cart->items.value(plainKey), plainKey);
    runActions(e, {"o:Extras:Tocino,Queso"});
    QCOMPARE(e->generateUniqueItemId(), productBA);
    QCOMPARE(productAB.section(QLatin1Char('-'), 1, 1),
        QString::number(LineKey::hashString(QStringLiteral(R"({"Extras":["Queso","Tocino"],"Salsa":null})"))));
}

void TstProductDetail::clearedSingleGroupInKeyNotInLine()
{
    ProductDetailScreen *p = openProduct(burger());
    runActions(p, {"v:Chica", "o:Salsa:BBQ"});
    QVERIFY(tapOn(button(p, QStringLiteral("Salsa"))));
    CambioOptionsDialog *d = CambioOptionsDialog::current();
    QVERIFY(d);
    QVERIFY(tapOn(d->clearButton())); // the screen closes the picker after a clear
    QTRY_VERIFY(!CambioOptionsDialog::current());
    QVERIFY(p->selection().cambios.contains("Salsa"));
    QVERIFY(p->selection().cambios.at("Salsa").is_null());
    const QString key = p->generateUniqueItemId();
    QCOMPARE(key.section(QLatin1Char('-'), 1, 1),
        QString::number(LineKey::hashString(QStringLiteral(R"({"Extras":[],"Salsa":null})"))));
    QVERIFY(tapOn(p->addButton()));
    const CartLine line = cart->items.value(key);
    QVERIFY(line.is_object());
    QCOMPARE(JsonUtil::dump(line.at("cambios")), QStringLiteral(R"({"Extras":[]})"));

    // The editor: the same line with BBQ chosen, cleared there.
    cart = std::make_shared<Cart>();
    ProductSelection sel;
    sel.setProduct(burger());
    sel.toggleVariant(QStringLiteral("Chica"));
    sel.applyPick(QStringLiteral("Salsa"), burger().at("cambios").at(1), "BBQ");
    CartLineValues::forProduct(burger(), config(), sel, nullptr)->addTo(*cart);
    EditCartItemScreen *e = openEditor(burger(), cart->items.value(sel.lineKey(12)), sel.lineKey(12));
    QVERIFY(tapOn(button(e, QStringLiteral("Salsa"))));
    QVERIFY(tapOn(CambioOptionsDialog::current()->clearButton()));
    QTRY_VERIFY(!CambioOptionsDialog::current());
    QCOMPARE(e->generateUniqueItemId(), key);
    QVERIFY(tapOn(e->updateButton()));
    QCOMPARE(cart->items.keys(), QStringList {key});
    QCOMPARE(JsonUtil::dump(cart->items.value(key).at("cambios")), QStringLiteral(R"({"Extras":[]})"));
}

void TstProductDetail::addMissingVariant()
{
    ProductDetailScreen *p = openProduct(burger());
    QCOMPARE(p->addButton()->text(), QStringLiteral("SELECCIONA UNA VARIANTE"));
    QVERIFY(tapOn(p->addButton()));
    QCOMPARE(
        Notices::currentText(), KioskLocalization::instance().tr(QStringLiteral("selecciona_variante_obligatoria")));
    QCOMPARE(Notices::currentColour(), QColor(0xFFD32F2F)); // dark red, larger than other notices
    QCOMPARE(Notices::currentTextPx(), 20);
    QCOMPARE(Notices::currentDuration(), 3000);
    QVERIFY(cart->items.isEmpty());
    QVERIFY(!p->isSuccessShowing());
    QCOMPARE(nav->top(), p);
    // A variant list none of whose elements makes a button still asks for one.
    Json odd = plain(30);
    odd["adicionales"] = Json::parse(R"([{"nombre": "Sin precio"}, "texto"])");
    ProductDetailScreen *q = openProduct(odd);
    QVERIFY(q->variantSection()->buttons().isEmpty());
    QVERIFY(tapOn(q->addButton()));
    QVERIFY(cart->items.isEmpty());
    // After choosing one, the button reads in the current language.
    KioskLocalization::instance().setLanguage(QStringLiteral("en"));
    ProductDetailScreen *r = openProduct(burger());
    QCOMPARE(r->addButton()->text(), QStringLiteral("SELECCIONA UNA VARIANTE"));
    runActions(r, {"v:Grande"});
    QCOMPARE(
        r->addButton()->text(), KioskLocalization::text(QStringLiteral("en"), QStringLiteral("agregar_al_carrito")));
    KioskLocalization::instance().setLanguage(QStringLiteral("es"));
}

void TstProductDetail::addProductIdZero()
{
    ProductDetailScreen *p = openProduct(plain(0));
    QVERIFY(tapOn(p->addButton()));
    QVERIFY(cart->items.isEmpty());
    QCOMPARE(Notices::currentText(), QString());
    QVERIFY(!p->isSuccessShowing());
}

void TstProductDetail::addTextWholesalePrice()
{
    Json product = plain(14);
    product["precio_mayoreo"] = "1500";
    product["cantidad_mayoreo"] = 3;
    ProductDetailScreen *p = openProduct(product);
    QVERIFY(tapOn(p->addButton()));
    QVERIFY(Notices::currentText().startsWith(QStringLiteral("Error adding product to cart: ")));
    QVERIFY(Notices::currentText().contains(QStringLiteral("precio_mayoreo")));
    QVERIFY(cart->items.isEmpty());
    QVERIFY(!p->isSuccessShowing());
    QCOMPARE(nav->top(), p);
}

void TstProductDetail::addHandsTheCartEveryValueAndResets()
{
    Json product = burger();
    product["precio_mayoreo"] = 1500;
    product["cantidad_mayoreo"] = 3;
    product["escalas_mayoreo"] = Json::parse(R"([{"desde": 5, "precio": 1400}])");
    product["promocion"] = Json::parse(R"({"id": 4, "precio_final": 1800})");
    product["rescate_flash"] = Json::parse(R"({"precio_final": 1700, "lote_id": 9, "unidades_disponibles": 10})");
    ProductDetailScreen *p = openProduct(product);
    runActions(p, {"v:Grande", "o:Extras:Queso"});
    QVERIFY(tapOn(p->noteField()->display()));
    for (const char *k : {"key_S", "key_I", "key_N"})
        QVERIFY(tapOn(p->noteField()->keyboard()->findChild<QPushButton *>(QString::fromLatin1(k))));
    QCOMPARE(p->indicaciones(), QStringLiteral("SIN"));
    QVERIFY(tapOn(p->findChild<QPushButton *>(QStringLiteral("noteKeyboardClose"))));
    QVERIFY(tapOn(p->findChild<QPushButton *>(QStringLiteral("quantityPlus"))));
    QVERIFY(tapOn(p->findChild<QPushButton *>(QStringLiteral("quantityPlus"))));
    const QString key = p->generateUniqueItemId();
    QVERIFY(tapOn(p->addButton()));

    QCOMPARE(cart->items.keys(), QStringList {key});
    const CartLine line = cart->items.value(key);
    QStringList keys;
    for (auto it = line.begin(); it != line.end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(keys,
        QStringList({"id", "producto_id", "name", "producto_nombre_en", "producto_nombre_pt", "price", "quantity",
            "imagen", "logo", "indicaciones", "cambios", "adicionales", "cocina", "precio_mayoreo", "cantidad_mayoreo",
            "escalas_mayoreo", "promocion", "rescate_flash", "precio_regular_base"}));
    QCOMPARE(JsonUtil::dump(line),
        QStringLiteral(
            R"({"id":"%1","producto_id":12,"name":"Hamburguesa Clásica","producto_nombre_en":"Classic Burger",)"
            R"("producto_nombre_pt":null,"price":2800.0,"quantity":3,"imagen":"burger.jpg","logo":"logo.png","indicaciones":"SIN",)"
            R"("cambios":{"Extras":["Queso"]},"adicionales":{"Grande":2500.0},"cocina":"2","precio_mayoreo":1500.0,)"
            R"("cantidad_mayoreo":3.0,"escalas_mayoreo":[{"desde":5,"precio":1400}],"promocion":{"id":4,"precio_final":1800},)"
            R"("rescate_flash":{"precio_final":1700,"lote_id":9,"unidades_disponibles":10},"precio_regular_base":1990.0})")
            .arg(key));

    // Reset at once: note, options and variant cleared, the quantity kept.
    QVERIFY(p->isSuccessShowing());
    QCOMPARE(p->indicaciones(), QString());
    QCOMPARE(p->noteField()->text(), QString());
    QVERIFY(!p->selection().varianteSeleccionada());
    QCOMPARE(JsonUtil::dump(p->selection().cambios), QStringLiteral(R"({"Extras":[],"Salsa":null})"));
    QCOMPARE(p->totalPrice(), 1990.0);
    QCOMPARE(p->quantity(), 3LL);
}

void TstProductDetail::confirmationClosesAt700ms()
{
    QCOMPARE(ProductDetailScreen::kSuccessClose, std::chrono::milliseconds(700));
    ProductDetailScreen *p = openProduct(plain(12));
    QPointer<ProductDetailScreen> guard(p);
    // When the screen leaves, measured as it happens (not when the test looks).
    QElapsedTimer t;
    qint64 leftAt = -1;
    const QMetaObject::Connection watch = connect(nav, &Navigator::topChanged, this, [&] {
        if (leftAt < 0)
            leftAt = t.elapsed();
    });
    t.start();
    QVERIFY(tapOn(p->addButton()));
    QVERIFY(p->isSuccessShowing());
    QCOMPARE(p->findChild<QLabel *>(QStringLiteral("productAddedText")), nullptr); // it lives above the stack
    // The confirmation's barrier takes every tap: nothing adds twice.
    QString blocker;
    QVERIFY(!Tap::reaches(p->addButton(), &blocker));
    QTRY_COMPARE_WITH_TIMEOUT(nav->top(), below.data(), 10000);
    disconnect(watch);
    QVERIFY2(leftAt >= 690, qPrintable(QString::number(leftAt)));
    QCOMPARE(cart->items.size(), 1);
    QTRY_VERIFY(!guard);
    QVERIFY(ModalOverlay::openOverlays().isEmpty());
}

void TstProductDetail::confirmationReplacesAScreenAlone()
{
    ProductDetailScreen *p = openProduct(plain(12), /*withBelow=*/false);
    QVERIFY(tapOn(p->addButton()));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<HomePage *>(nav->top()), 10000);
    auto *home = qobject_cast<HomePage *>(nav->top());
    QCOMPARE(home->categoriaNombre(), std::optional<QString>(QStringLiteral("Sandwiches")));
    QCOMPARE(home->cart(), cart);
    QVERIFY(!home->refresh());
    QCOMPARE(nav->depth(), 1);
}

void TstProductDetail::confirmationWithoutPictureDelaysNothing()
{
    // The confirmation shows a tick when the picture is not there, and closes
    // on time all the same.
    const QString gif = TestPaths::data() + QStringLiteral("/assets/success.gif");
    const QString aside = gif + QStringLiteral(".aside");
    QVERIFY(QFile::exists(gif));
    QVERIFY(QFile::rename(gif, aside));
    ProductDetailScreen *p = openProduct(plain(12));
    QVERIFY(tapOn(p->addButton()));
    QVERIFY(QFile::rename(aside, gif));
    auto *picture = ModalOverlay::openOverlays().last()->findChild<QLabel *>(QStringLiteral("productAddedPicture"));
    QVERIFY(picture);
    QVERIFY(!picture->pixmap().isNull());
    QTRY_COMPARE_WITH_TIMEOUT(nav->top(), below.data(), 10000);
}

void TstProductDetail::flashOfferCap_data()
{
    QTest::addColumn<Json>("rescate");
    QTest::addColumn<QList<long long>>("afterEachPlus");
    QTest::addColumn<QString>("notice");
    QTest::newRow("3 units") << Json::parse(R"({"unidades_disponibles": 3})") << QList<long long> {2, 3, 3}
                             << QStringLiteral("Máximo 3 unidades disponibles para esta oferta");
    QTest::newRow("3.7 units, cut") << Json::parse(R"({"unidades_disponibles": 3.7})") << QList<long long> {2, 3, 3}
                                    << QStringLiteral("Máximo 3 unidades disponibles para esta oferta");
    QTest::newRow("0 units") << Json::parse(R"({"unidades_disponibles": 0})") << QList<long long> {1}
                             << QStringLiteral("Máximo 0 unidades disponibles para esta oferta");
    QTest::newRow("no unidades_disponibles")
        << Json::parse(R"({"precio_final": 1500})") << QList<long long> {2, 3, 4, 5} << QString();
}

void TstProductDetail::flashOfferCap()
{
    QFETCH(Json, rescate);
    QFETCH(QList<long long>, afterEachPlus);
    QFETCH(QString, notice);
    Json product = plain(12);
    product["rescate_flash"] = rescate;
    ProductDetailScreen *p = openProduct(product);
    auto *plus = p->findChild<QPushButton *>(QStringLiteral("quantityPlus"));
    for (long long expected : afterEachPlus) {
        QVERIFY(tapOn(plus));
        QCOMPARE(p->quantity(), expected);
    }
    QCOMPARE(Notices::currentText(), notice);
    // "−" down to 1 and no further.
    auto *minus = p->findChild<QPushButton *>(QStringLiteral("quantityMinus"));
    for (int i = 0; i < 6; ++i)
        QVERIFY(tapOn(minus));
    QCOMPARE(p->quantity(), 1LL);
}

void TstProductDetail::flashOfferCapCountsTheCart()
{
    Json product = plain(12);
    product["rescate_flash"] = Json::parse(R"({"precio_final": 1500, "lote_id": 3, "unidades_disponibles": 3})");
    // Two units of the offer are already in the order, from the quick add.
    cart->addUniqueItemWithAdicionales(LineKey::quickAdd(12), 12, QStringLiteral("Empanada de pino"), {}, {}, 1990, {},
        Json::object(), Json::object(), 2, {}, std::nullopt, std::nullopt, 1990.0);
    ProductDetailScreen *p = openProduct(product);
    QVERIFY(tapOn(p->findChild<QPushButton *>(QStringLiteral("quantityPlus"))));
    QCOMPARE(p->quantity(), 1LL);
    QCOMPARE(Notices::currentText(), QStringLiteral("Máximo 3 unidades disponibles para esta oferta"));
    QVERIFY(tapOn(p->addButton())); // the third unit fits
    QCOMPARE(cart->unitsInCart(12), 3LL);
    QTRY_COMPARE_WITH_TIMEOUT(nav->top(), below.data(), 10000);

    // With the offer's units all in the order, one more is refused.
    p = openProduct(product);
    QVERIFY(tapOn(p->addButton()));
    QCOMPARE(cart->unitsInCart(12), 3LL);
    QCOMPARE(Notices::currentText(), QStringLiteral("Máximo 3 unidades disponibles para esta oferta"));
    QVERIFY(!p->isSuccessShowing());
}

void TstProductDetail::wholesaleTexts_data()
{
    QTest::addColumn<double>("pm");
    QTest::addColumn<bool>("chooseVariant");
    QTest::addColumn<int>("pluses");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("struck");
    QTest::addColumn<QString>("price");
    QTest::newRow("not yet") << 1500.0 << false << 0 << QStringLiteral("PROMOCIÓN MAYOREO: Lleva 3+ unidades")
                             << QStringLiteral("Agrega 2 más para pagar a $ 1.500 c/u en lugar de $ 1.990.")
                             << QString() << QStringLiteral("$ 1.990");
    QTest::newRow("applied") << 1500.0 << false << 2 << QStringLiteral("¡PRECIO MAYOREO APLICADO!")
                             << QStringLiteral("Ahorras $ 1.470 en esta selección ($ 1.500 c/u).")
                             << QStringLiteral("$ 1.990") << QStringLiteral("$ 1.500");
    QTest::newRow("variant 2500, discount from the base")
        << 1500.0 << true << 2 << QStringLiteral("¡PRECIO MAYOREO APLICADO!")
        << QStringLiteral("Ahorras $ 1.470 en esta selección ($ 2.010 c/u).") << QStringLiteral("$ 2.500")
        << QStringLiteral("$ 2.010");
    QTest::newRow("wholesale above the base") << 2100.0 << false << 2 << QStringLiteral("¡PRECIO MAYOREO APLICADO!")
                                              << QStringLiteral("Ahorras $ 0 en esta selección ($ 1.990 c/u).")
                                              << QStringLiteral("$ 1.990") << QStringLiteral("$ 1.990");
}

void TstProductDetail::wholesaleTexts()
{
    QFETCH(double, pm);
    QFETCH(bool, chooseVariant);
    QFETCH(int, pluses);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, struck);
    QFETCH(QString, price);
    Json product = plain(12);
    product["precio_mayoreo"] = pm;
    product["cantidad_mayoreo"] = 3;
    if (chooseVariant)
        product["adicionales"] = Json::parse(R"([{"nombre": "Grande", "precio": 2500}])");
    ProductDetailScreen *p = openProduct(product);
    if (chooseVariant)
        runActions(p, {"v:Grande"});
    for (int i = 0; i < pluses; ++i)
        QVERIFY(tapOn(p->findChild<QPushButton *>(QStringLiteral("quantityPlus"))));
    QCOMPARE(p->findChild<QLabel *>(QStringLiteral("wholesaleFirst"))->text(), first);
    QCOMPARE(p->findChild<QLabel *>(QStringLiteral("wholesaleSecond"))->text(), second);
    auto *struckLabel = p->findChild<QLabel *>(QStringLiteral("priceStruck"));
    QCOMPARE(struckLabel->isVisible(), !struck.isEmpty());
    if (!struck.isEmpty()) {
        QCOMPARE(struckLabel->text(), struck);
        QVERIFY(struckLabel->font().strikeOut());
    }
    QCOMPARE(p->findChild<QLabel *>(QStringLiteral("priceMain"))->text(), price);
}

void TstProductDetail::noteTakes46Characters()
{
    ProductDetailScreen *p = openProduct(plain(12));
    NoteField *note = p->noteField();
    QVERIFY(!note->isKeyboardOpen());
    QVERIFY(tapOn(note->display()));
    QVERIFY(note->isKeyboardOpen());
    auto *key = note->keyboard()->findChild<QPushButton *>(QStringLiteral("key_A"));
    for (int i = 0; i < 47; ++i)
        QVERIFY(tapOn(key));
    QCOMPARE(p->indicaciones(), QString(46, QLatin1Char('A')));
    QCOMPARE(note->findChild<QLabel *>(QStringLiteral("noteCounter"))->text(), QStringLiteral("46/46"));
    // Room again after a backspace.
    QVERIFY(tapOn(note->keyboard()->findChild<QPushButton *>(QStringLiteral("key_backspace"))));
    QVERIFY(tapOn(note->keyboard()->findChild<QPushButton *>(QStringLiteral("key_B"))));
    QCOMPARE(p->indicaciones(), QString(45, QLatin1Char('A')) + QLatin1Char('B'));
    QVERIFY(tapOn(note->findChild<QPushButton *>(QStringLiteral("noteKeyboardClose"))));
    QVERIFY(!note->isKeyboardOpen());
}

void TstProductDetail::pickerTicksGiveBThenA()
{
    ProductDetailScreen *p = openProduct(burger());
    QVERIFY(tapOn(button(p, QStringLiteral("Extras"))));
    CambioOptionsDialog *d = CambioOptionsDialog::current();
    QVERIFY(d);
    QVERIFY(d->isMultiSelect());
    QCOMPARE(d->findChild<QLabel *>(QStringLiteral("cambioTitle"))->text(), QStringLiteral("Seleccione opciones"));
    QAbstractButton *a = d->rows().at(0);
    QAbstractButton *b = d->rows().at(1);
    for (QAbstractButton *row : {a, b, a, a})
        QVERIFY(tapOn(row)); // tick A, tick B, untick A, tick A again
    QCOMPARE(JsonUtil::dump(d->selectedOption()), QStringLiteral(R"(["Tocino","Queso"])"));
    // Nothing reaches the screen before "Aplicar".
    QCOMPARE(JsonUtil::dump(p->selection().choice(QStringLiteral("Extras"))), QStringLiteral("[]"));
    QVERIFY(tapOn(d->closeButton()));
    QTRY_VERIFY(!CambioOptionsDialog::current());
    QCOMPARE(JsonUtil::dump(p->selection().choice(QStringLiteral("Extras"))), QStringLiteral(R"(["Tocino","Queso"])"));
    QCOMPARE(button(p, QStringLiteral("Extras"))->property("text").toString(), QStringLiteral("Extras: Tocino, Queso"));
    QCOMPARE(p->totalPrice(), 2490.0);

    // It opens again with those ticks; a stored single text opens ticked too.
    QVERIFY(tapOn(button(p, QStringLiteral("Extras"))));
    QCOMPARE(JsonUtil::dump(CambioOptionsDialog::current()->selectedOption()), QStringLiteral(R"(["Tocino","Queso"])"));
    QVERIFY(tapOn(CambioOptionsDialog::current()->clearButton()));
    QTRY_VERIFY(!CambioOptionsDialog::current());
    QCOMPARE(JsonUtil::dump(p->selection().choice(QStringLiteral("Extras"))), QStringLiteral("[]"));
    int cleared = 0;
    CambioOptionsDialog text(
        QStringLiteral("Extras"), burger().at("cambios").at(0).at("Extras"), Json {{"Extras", "Tocino"}}, nullptr,
        [&cleared] { ++cleared; }, burger().at("cambios").at(0));
    QCOMPARE(JsonUtil::dump(text.selectedOption()), QStringLiteral(R"(["Tocino"])"));
    CambioOptionsDialog empty(
        QStringLiteral("Extras"), Json::array(), Json {{"Extras", ""}}, nullptr, nullptr, burger().at("cambios").at(0));
    QCOMPARE(JsonUtil::dump(empty.selectedOption()), QStringLiteral("[]"));
}

void TstProductDetail::pickerTapOutsideChangesNothing()
{
    ProductDetailScreen *p = openProduct(burger());
    runActions(p, {"o:Extras:Queso"});
    QVERIFY(tapOn(button(p, QStringLiteral("Extras"))));
    CambioOptionsDialog *d = CambioOptionsDialog::current();
    QVERIFY(d);
    QVERIFY(tapOn(d->rows().at(1)));
    QVERIFY(tapOn(d->rows().at(0)));
    QCOMPARE(JsonUtil::dump(d->selectedOption()), QStringLiteral(R"(["Tocino"])"));
    // A tap on the dimmed backdrop, well above the picker.
    ModalOverlay *overlay = d->overlay();
    QVERIFY(tapOn(overlay, QPoint(0, -overlay->height() / 2 + 40)));
    QTRY_VERIFY(!CambioOptionsDialog::current());
    QCOMPARE(JsonUtil::dump(p->selection().choice(QStringLiteral("Extras"))), QStringLiteral(R"(["Queso"])"));
    QCOMPARE(p->totalPrice(), 2290.0);
    // The screen takes taps again.
    settle(nav);
    QVERIFY(Tap::reaches(p->addButton()));
}

void TstProductDetail::pickerSingleChoiceRows()
{
    const Json def = Json::parse(R"({"Tipo": 0})");
    const Json options = Json::parse(R"([{"precio": 100}, {"nombre": "Texto", "precio": "500"}, {"nombre": "Nada"},
        {"nombre": "Roto", "precio": "abc"}, 7])");
    QList<QPair<QString, QString>> picks;
    int cleared = 0;
    auto *d = new CambioOptionsDialog(
        QStringLiteral("Salsa"), options, Json {{"Salsa", "Fuera de lista"}},
        [&picks](const QString &g, const Json &v) { picks << qMakePair(g, JsonUtil::textForm(v)); },
        [&cleared] { ++cleared; }, def);
    d->present();
    QVERIFY(d->isOpen());
    QVERIFY(!d->isMultiSelect());
    QCOMPARE(d->findChild<QLabel *>(QStringLiteral("cambioTitle"))->text(), QStringLiteral("Seleccione una opción"));
    QCOMPARE(d->closeButton()->text(), QStringLiteral("Cerrar"));
    QCOMPARE(d->rows().size(), 4); // the element that is no map gives an empty row
    QStringList prices;
    for (auto *row : d->rows())
        prices << row->text();
    QCOMPARE(prices, QStringList({"Sin nombre", "Texto", "Nada", "Roto"}));
    QCOMPARE(CambioOptionsDialog::formatPrice("500"), QStringLiteral("$ 500"));
    QCOMPARE(CambioOptionsDialog::formatPrice("abc"), QStringLiteral("$ 0"));
    QCOMPARE(CambioOptionsDialog::formatPrice(Json()), QStringLiteral("$ 0"));
    // A stored name not among the options marks no row; a tap reports "Sin nombre".
    QVERIFY(d->selectedOption() == "Fuera de lista");
    QVERIFY(tapOn(d->rows().at(0)));
    QCOMPARE(picks, (QList<QPair<QString, QString>> {{"Salsa", "Sin nombre"}}));
    QVERIFY(d->isOpen()); // the caller closes a single-choice picker
    QVERIFY(tapOn(d->clearButton()));
    QCOMPARE(cleared, 1);
    QVERIFY(d->selectedOption().is_null());
    QVERIFY(tapOn(d->clearButton())); // also with nothing chosen
    QCOMPARE(cleared, 2);
    QVERIFY(tapOn(d->closeButton()));
    QTRY_VERIFY(!d->isOpen());
    QCOMPARE(picks.size(), 1);
}

void TstProductDetail::manyGroupsComeInBatches()
{
    // 150 group maps, the last with two groups: the first buttons come with
    // the screen, the rest on later turns, each opening its own group.
    Json groups = Json::array();
    for (int g = 0; g < 149; ++g)
        groups.push_back(Json {{"Tipo", "0"}, {"G" + std::to_string(g), Json::array({Json {{"nombre", "A"}, {"precio", 100}}})}});
    groups.push_back(Json {{"Tipo", "0"}, {"Pan", Json::array({Json {{"nombre", "Brioche"}, {"precio", 0}}})},
        {"Salsa", Json::array({Json {{"nombre", "BBQ"}, {"precio", 150}}})}});
    const Json product {{"producto_id", 77}, {"producto_nombre", "Muchos"}, {"producto_precio", 1000}, {"cambios", groups}};
    below = new QWidget;
    nav->pushAndRemoveAll(below);
    auto *screen = new ProductDetailScreen(product, cart, config(), QStringLiteral("Sandwiches"));
    OptionSection *section = screen->optionSection();
    QCOMPARE(section->buttons().size(), OptionSection::kButtonsAtOnce);
    QVERIFY(!section->isComplete());
    nav->push(screen);
    QTRY_VERIFY(section->isComplete());
    const QList<QPushButton *> buttons = section->buttons();
    QCOMPARE(buttons.size(), 151);
    QCOMPARE(buttons.at(149)->text(), QStringLiteral("Pan"));
    QCOMPARE(buttons.at(150)->text(), QStringLiteral("Salsa"));
    QCOMPARE(buttons.at(150)->objectName(), QStringLiteral("optionGroup_150"));
    screen->card()->scrollArea()->ensureWidgetVisible(buttons.at(150));
    QVERIFY(tapOn(buttons.at(150)));
    QTRY_VERIFY(CambioOptionsDialog::current());
    QCOMPARE(CambioOptionsDialog::current()->rows().size(), 1);
    QCOMPARE(CambioOptionsDialog::current()->rows().at(0)->text(), QStringLiteral("BBQ"));
    pick(QStringLiteral("Salsa"), {QStringLiteral("BBQ")});
    QTRY_COMPARE(buttons.at(150)->text(), QStringLiteral("Salsa: BBQ"));
    QCOMPARE(buttons.at(149)->text(), QStringLiteral("Pan"));
}

void TstProductDetail::bottomRowStaysOnScreen_data()
{
    QTest::addColumn<QString>("screenKind");
    QTest::addColumn<QSize>("size");
    for (const char *kind : {"product", "editor"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 landscape 1280x720").arg(QLatin1String(kind))))
            << QString::fromLatin1(kind) << QSize(1280, 720);
        QTest::newRow(qPrintable(QStringLiteral("%1 portrait 1080x1920").arg(QLatin1String(kind))))
            << QString::fromLatin1(kind) << QSize(1080, 1920);
    }
}

void TstProductDetail::bottomRowStaysOnScreen()
{
    QFETCH(QString, screenKind);
    QFETCH(QSize, size);
    const bool product = screenKind == QLatin1String("product");
    window->resize(size);
    nav->setGeometry(QRect(QPoint(0, 0), size));

    // The demo product whose card is tallest at this width.
    Json longest;
    int tallest = -1;
    for (const Json &candidate : demoProducts()) {
        ProductDetailScreen *s = openProduct(candidate);
        QLayout *column = s->card()->content()->layout();
        const int h = column->totalHeightForWidth(s->card()->content()->width());
        if (h > tallest) {
            tallest = h;
            longest = candidate;
        }
    }
    QVERIFY(!longest.is_null());

    QWidget *screen = nullptr;
    ScrollCard *card = nullptr;
    QPushButton *action = nullptr;
    if (product) {
        ProductDetailScreen *p = openProduct(longest);
        screen = p;
        card = p->card();
        action = p->addButton();
    } else {
        ProductSelection sel;
        sel.setProduct(longest);
        if (sel.tieneVariantes()) // the line as added: with a variant
            sel.toggleVariant(JsonUtil::textForm(longest.at("adicionales").at(0).at("nombre")));
        sel.recalculate();
        const QString key = sel.lineKey(ProductSelection::productId(longest));
        CartLineValues::forProduct(longest, config(), sel, nullptr)->addTo(*cart);
        EditCartItemScreen *e = openEditor(longest, cart->items.value(key), key);
        screen = e;
        card = e->card();
        action = e->updateButton();
    }
    QTRY_COMPARE(screen->findChild<ProductPicture *>()->state(), ProductPicture::State::Shown);
    QScrollBar *bar = card->scrollArea()->verticalScrollBar();
    const bool scrolls = bar->maximum() > 0;
    if (size.height() == 720)
        QVERIFY2(scrolls, "the tallest product fits at 1280x720: this case no longer shows a pinned row");
    // Where the column goes on below the edge, the fade says so.
    QCOMPARE(card->scrollHint()->isVisible(), scrolls);
    QTest::qWait(200); // the picture's fade-in, for the picture only
    ScreenTest::shot(screen,
        QStringLiteral("%1_longest_%2_%3x%4")
            .arg(product ? QStringLiteral("product") : QStringLiteral("line_editor"),
                size.height() > size.width() ? QStringLiteral("portrait") : QStringLiteral("landscape"))
            .arg(size.width())
            .arg(size.height()));

    // The whole bottom row is in view at once, outside the scrolling part.
    const QList<QWidget *> row
        = {screen->findChild<QPushButton *>(product ? QStringLiteral("productBack") : QStringLiteral("editBack")),
            screen->findChild<QPushButton *>(QStringLiteral("quantityMinus")),
            screen->findChild<QLabel *>(QStringLiteral("quantityLabel")),
            screen->findChild<QPushButton *>(QStringLiteral("quantityPlus")), action};
    for (QWidget *w : row) {
        QVERIFY(w);
        QString why;
        QVERIFY2(wholeOnScreen(w, &why), qPrintable(why));
        QVERIFY2(!card->scrollArea()->isAncestorOf(w), qPrintable(w->objectName()));
    }
    if (scrolls) {
        // At the column's end nothing more lies below: no fade, the row as before.
        bar->setValue(bar->maximum());
        QTRY_VERIFY(!card->scrollHint()->isVisible());
        QString why;
        QVERIFY2(wholeOnScreen(action, &why), qPrintable(why));
        ScreenTest::shot(screen,
            QStringLiteral("%1_longest_%2x%3_scrolled_to_end")
                .arg(product ? QStringLiteral("product") : QStringLiteral("line_editor"))
                .arg(size.width())
                .arg(size.height()));
        bar->setValue(0);
        QTRY_VERIFY(card->scrollHint()->isVisible());
    }

    // A variant first where one is required (the tap helper brings it into
    // view the way a finger scrolls); then "+" and the action, where they are.
    if (product) {
        if (auto *variants = static_cast<ProductDetailScreen *>(screen)->variantSection())
            QVERIFY(tapOn(variants->buttons().constLast()));
    }
    QSignalSpy scrolled(bar, &QScrollBar::valueChanged);
    QVERIFY(tapOn(screen->findChild<QPushButton *>(QStringLiteral("quantityPlus"))));
    QString why;
    QVERIFY2(wholeOnScreen(action, &why), qPrintable(why));
    QVERIFY(tapOn(action));
    QCOMPARE(scrolled.count(), 0); // nothing scrolled on the way to the buttons

    if (product) {
        QVERIFY(static_cast<ProductDetailScreen *>(screen)->isSuccessShowing());
        QCOMPARE(cart->items.size(), 1);
        QCOMPARE(cart->items.begin()->line.at("quantity").get<long long>(), 2LL);
        QVERIFY(cart->items.begin()->line.at("producto_id") == longest.at("producto_id"));
    } else {
        QTRY_VERIFY(qobject_cast<CartScreen *>(nav->top()));
        QCOMPARE(cart->items.size(), 1);
        QCOMPARE(cart->items.begin()->line.at("quantity").get<long long>(), 2LL);
    }
}

void TstProductDetail::screenshots()
{
    // No variant, nothing chosen, a note.
    Json empanada = plain(12);
    empanada["combo"] = Json::parse(R"([{"nombre": "Empanada"}, {"producto_nombre": "Bebida 350 ml"}, "Salsa pebre"])");
    empanada["cambios"] = Json::parse(R"([{"Tipo": "0", "Salsa": [{"nombre": "Pebre", "precio": 0}]}])");
    ProductDetailScreen *p = openProduct(empanada);
    QTRY_COMPARE(p->findChild<ProductPicture *>()->state(), ProductPicture::State::Shown);
    QTest::qWait(200);
    QVERIFY(p->grab().save(screenshotPath(QStringLiteral("product_no_variant_portrait_1080x1920"))));

    // Wholesale applied, a variant and options chosen.
    Json product = burger();
    product["precio_mayoreo"] = 1500;
    product["cantidad_mayoreo"] = 3;
    p = openProduct(product);
    runActions(p, {"v:Grande", "o:Extras:Queso,Tocino"});
    for (int i = 0; i < 2; ++i)
        QVERIFY(tapOn(p->findChild<QPushButton *>(QStringLiteral("quantityPlus"))));
    QTRY_COMPARE(p->findChild<ProductPicture *>()->state(), ProductPicture::State::Shown);
    QTest::qWait(200);
    QVERIFY(p->grab().save(screenshotPath(QStringLiteral("product_wholesale_applied_portrait_1080x1920"))));
    // The same screen before the quantity reaches the wholesale price.
    QVERIFY(tapOn(p->findChild<QPushButton *>(QStringLiteral("quantityMinus"))));
    QVERIFY(p->grab().save(screenshotPath(QStringLiteral("product_wholesale_pending_portrait_1080x1920"))));

    // The note's keyboard, and the pickers.
    QVERIFY(tapOn(p->noteField()->display()));
    QTest::qWait(50);
    QVERIFY(p->grab().save(screenshotPath(QStringLiteral("product_note_keyboard_portrait_1080x1920"))));
    QVERIFY(tapOn(p->findChild<QPushButton *>(QStringLiteral("noteKeyboardClose"))));
    QVERIFY(tapOn(button(p, QStringLiteral("Extras"))));
    QTest::qWait(50);
    QVERIFY(window->grab().save(screenshotPath(QStringLiteral("picker_multiple_portrait_1080x1920"))));
    QVERIFY(tapOn(CambioOptionsDialog::current()->closeButton()));
    QTRY_VERIFY(!CambioOptionsDialog::current());
    runActions(p, {"o:Salsa:BBQ"});
    QVERIFY(tapOn(button(p, QStringLiteral("Salsa"))));
    QTest::qWait(50);
    QVERIFY(window->grab().save(screenshotPath(QStringLiteral("picker_single_portrait_1080x1920"))));
    QVERIFY(tapOn(CambioOptionsDialog::current()->closeButton()));

    // Landscape, as the window starts on a kiosk PC.
    window->resize(1280, 720);
    nav->setGeometry(0, 0, 1280, 720);
    p = openProduct(burger());
    QTRY_COMPARE(p->findChild<ProductPicture *>()->state(), ProductPicture::State::Shown);
    QTest::qWait(200);
    QVERIFY(p->grab().save(screenshotPath(QStringLiteral("product_landscape_1280x720"))));
    // The note's keyboard fits above the pinned row.
    QVERIFY(tapOn(p->noteField()->display()));
    auto *close = p->findChild<QPushButton *>(QStringLiteral("noteKeyboardClose"));
    QTRY_VERIFY(Tap::reaches(close));
    QVERIFY(Tap::reaches(p->addButton()));
    QVERIFY(p->grab().save(screenshotPath(QStringLiteral("product_note_keyboard_landscape_1280x720"))));
    QVERIFY(tapOn(close));

    // The confirmation.
    window->resize(1080, 1920);
    nav->setGeometry(0, 0, 1080, 1920);
    p = openProduct(plain(12));
    QVERIFY(tapOn(p->addButton()));
    QTest::qWait(300);
    QVERIFY(window->grab().save(screenshotPath(QStringLiteral("product_added_portrait_1080x1920"))));
}

QTEST_MAIN(TstProductDetail)
#include "tst_product_detail.moc"
