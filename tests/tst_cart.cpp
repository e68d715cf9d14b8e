// The order's core: cart pricing and lines, group-order lines, line keys,
// the price formats and the product cache.
#include "cart.h"
#include "platform/price_format.h"
#include "product_provider.h"
#include "utils/line_key.h"

#include <QSignalSpy>
#include <QtTest>
#include <cmath>

namespace {
Json j(const char *text) { return *JsonUtil::parse(QByteArray(text)); }

// A line as the product screen makes it, with the catalogue data merged in.
Json line(const char *extra)
{
    Json l = j(R"({"id":"k","producto_id":7,"name":"Burger","price":5500.0,"quantity":1,
                   "precio_regular_base":5000.0})");
    const Json more = j(extra);
    for (auto it = more.begin(); it != more.end(); ++it)
        l[it.key()] = it.value();
    return l;
}

void addSimple(Cart &cart, const QString &key, long long qty, double price = 1000,
               const Json &promocion = nullptr)
{
    cart.addUniqueItemWithAdicionales(key, 7, QStringLiteral("Burger"), QStringLiteral("b.png"), QStringLiteral("logo.png"),
                                      price, QStringLiteral("sin cebolla"), j(R"({"Salsa":"BBQ"})"),
                                      j(R"({"Queso":500.0})"), qty, QStringLiteral("3"), std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, nullptr, promocion, nullptr);
}
} // namespace

class TstCart : public QObject
{
    Q_OBJECT
private slots:
    void effectivePrice_data();
    void effectivePrice();
    void addingUpAndRemoving();
    void newLineShape();
    void totalsAndClear();
    void wholesaleProgress_data();
    void wholesaleProgress();
    void hybridGuestLines();
    void hybridHostMatching();
    void hashValues_data();
    void hashValues();
    void lineKeys();
    void priceFormat_data();
    void priceFormat();
    void productCache();
};

void TstCart::effectivePrice_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("mayoreo");
    // Line price 5500 = list price 5000 + an extra of 500, unless the row says otherwise.
    QTest::newRow("no offer") << "{}" << 5500.0 << false;
    QTest::newRow("promotion carries its discount") << R"({"promocion":{"id":3,"precio_final":4000}})" << 4500.0 << true;
    QTest::newRow("promotion at list price ignored") << R"({"promocion":{"precio_final":5000}})" << 5500.0 << false;
    QTest::newRow("promotion 0 ignored") << R"({"promocion":{"precio_final":0}})" << 5500.0 << false;
    QTest::newRow("promotion negative ignored") << R"({"promocion":{"precio_final":-10}})" << 5500.0 << false;
    QTest::newRow("promotion above line price, below list")
        << R"({"price":800.0,"promocion":{"precio_final":4000}})" << 4000.0 << false;
    QTest::newRow("promotion above a discounted line price")
        << R"({"price":3000.0,"precio_regular_base":5000.0,"promocion":{"precio_final":4500}})" << 2500.0 << true;
    QTest::newRow("flash equal to promotion: tie keeps promotion")
        << R"({"promocion":{"precio_final":4000},"rescate_flash":{"precio_final":4000}})" << 4500.0 << true;
    QTest::newRow("lower flash wins")
        << R"({"promocion":{"precio_final":4000},"rescate_flash":{"precio_final":3900}})" << 4400.0 << true;
    QTest::newRow("flash above promotion loses")
        << R"({"promocion":{"precio_final":4000},"rescate_flash":{"precio_final":4200}})" << 4500.0 << true;
    const char *tiers = R"("escalas_mayoreo":[{"desde":1,"hasta":5,"precio":4800},{"desde":6,"precio":4500}])";
    QTest::newRow("tier 1-5 at 5 units")
        << QString(R"({"price":5000.0,"quantity":5,%1})").arg(tiers) << 4800.0 << true;
    QTest::newRow("open tier at 6 units")
        << QString(R"({"price":5000.0,"quantity":6,%1})").arg(tiers) << 4500.0 << true;
    QTest::newRow("open tier at 600 units")
        << QString(R"({"price":5000.0,"quantity":600,%1})").arg(tiers) << 4500.0 << true;
    QTest::newRow("tier carried to extra's price")
        << QString(R"({"quantity":6,%1})").arg(tiers) << 5000.0 << true;
    QTest::newRow("tier not below promotion")
        << QString(R"({"quantity":6,"promocion":{"precio_final":4000},%1})").arg(tiers) << 4500.0 << true;
    QTest::newRow("tier of real quantity cut") << R"({"price":5000.0,"quantity":5.9,
        "escalas_mayoreo":[{"desde":6,"precio":4500}]})" << 5000.0 << false;
    QTest::newRow("single wholesale below quantity")
        << R"({"quantity":2,"precio_mayoreo":4000,"cantidad_mayoreo":3})" << 5500.0 << false;
    QTest::newRow("single wholesale from exact quantity")
        << R"({"quantity":3,"precio_mayoreo":4000,"cantidad_mayoreo":3})" << 4500.0 << true;
    QTest::newRow("single wholesale at list price ignored")
        << R"({"quantity":3,"precio_mayoreo":5000,"cantidad_mayoreo":3})" << 5500.0 << false;
    QTest::newRow("missing fields") << R"({"price":null,"quantity":null,"precio_regular_base":null})" << 0.0 << false;
    QTest::newRow("no base: base is price") << R"({"price":2000.0,"precio_regular_base":null,
        "promocion":{"precio_final":1500}})" << 1500.0 << true;
}

void TstCart::effectivePrice()
{
    QFETCH(QString, extra);
    QFETCH(double, expected);
    QFETCH(bool, mayoreo);
    const Json l = line(extra.toUtf8().constData());
    QCOMPARE(Cart::getEffectiveUnitPrice(l), expected);
    QCOMPARE(Cart::isMayoreo(l), mayoreo);
    const double price = JsonUtil::readDouble(l, "price", 0);
    QCOMPARE(Cart::getAhorroUnitario(l), mayoreo ? price - expected : 0.0);
}

void TstCart::addingUpAndRemoving()
{
    Cart cart;
    addSimple(cart, QStringLiteral("a"), 2, 1000, j(R"({"id":1,"precio_final":800})"));
    addSimple(cart, QStringLiteral("b"), 1);
    // Second add under "a": quantity adds up, a missing promotion keeps the first.
    cart.addUniqueItemWithAdicionales(QStringLiteral("a"), 7, QStringLiteral("Otro"), QString(), QString(), 9999,
                                      QStringLiteral("nota"), j(R"({"Salsa":"Mayo"})"), j("{}"), 3, QString(),
                                      std::nullopt, std::nullopt, std::nullopt);
    Json a = cart.items.value(QStringLiteral("a"));
    QCOMPARE(a["quantity"].get<long long>(), 5LL);
    QCOMPARE(a["promocion"]["precio_final"].get<int>(), 800);
    QCOMPARE(a["price"].get<double>(), 1000.0);
    QCOMPARE(a["name"].get<std::string>(), std::string("Burger"));
    QCOMPARE(a["cambios"], j(R"({"Salsa":"BBQ"})"));
    QCOMPARE(a["adicionales"], j(R"({"Queso":500.0})"));
    QCOMPARE(cart.items.keys(), QStringList({"a", "b"}));

    // A given promotion replaces; -1 takes a unit off; the line keeps its place.
    addSimple(cart, QStringLiteral("a"), -1, 1, j(R"({"id":2,"precio_final":700})"));
    a = cart.items.value(QStringLiteral("a"));
    QCOMPARE(a["quantity"].get<long long>(), 4LL);
    QCOMPARE(a["promocion"]["id"].get<int>(), 2);
    QCOMPARE(cart.items.keys(), QStringList({"a", "b"}));

    cart.removeItem(QStringLiteral("a"));
    QCOMPARE(cart.items.value(QStringLiteral("a"))["quantity"].get<long long>(), 3LL);
    cart.removeItem(QStringLiteral("b"));
    QVERIFY(!cart.items.contains(QStringLiteral("b")));
    cart.removeItem(QStringLiteral("missing"));
    QCOMPARE(cart.items.keys(), QStringList({"a"}));
    addSimple(cart, QStringLiteral("b"), 1);
    QCOMPARE(cart.items.keys(), QStringList({"a", "b"})); // a re-added key goes to the end
}

void TstCart::newLineShape()
{
    Cart cart;
    cart.addUniqueItemWithAdicionales(QStringLiteral("15-1-2-3"), 15, QStringLiteral("Combo"), QStringLiteral("c.png"),
                                      QStringLiteral("l.png"), 1500, QString(), j("{}"), j("{}"), 1, QString(), 1200.0,
                                      6.0, std::nullopt, QStringLiteral("Combo EN"));
    const Json l = cart.items.value(QStringLiteral("15-1-2-3"));
    QStringList keys;
    for (auto it = l.begin(); it != l.end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(keys, QStringList({"id", "producto_id", "name", "producto_nombre_en", "producto_nombre_pt", "price",
                                "quantity", "imagen", "logo", "indicaciones", "cambios", "adicionales", "cocina",
                                "precio_mayoreo", "cantidad_mayoreo", "escalas_mayoreo", "promocion", "rescate_flash",
                                "precio_regular_base"}));
    // Reals stay reals on the wire; the base price defaults to the price.
    QCOMPARE(JsonUtil::dump(l["price"]), QStringLiteral("1500.0"));
    QCOMPARE(JsonUtil::dump(l["precio_regular_base"]), QStringLiteral("1500.0"));
    QCOMPARE(JsonUtil::dump(l["quantity"]), QStringLiteral("1"));
    QVERIFY(l["producto_nombre_pt"].is_null());
}

void TstCart::totalsAndClear()
{
    Cart cart;
    QCOMPARE(cart.totalAmount(), 0.0);
    cart.propina = 500;
    QCOMPARE(cart.totalAmountWithPropina(), 500.0);

    addSimple(cart, QStringLiteral("a"), 3, 1000, j(R"({"precio_final":800})"));
    addSimple(cart, QStringLiteral("b"), 2, 1500.5);
    QCOMPARE(cart.totalAmount(), 3 * 800 + 2 * 1500.5);
    QCOMPARE(cart.totalAmountWithPropina(), 3 * 800 + 2 * 1500.5 + 500);
    QCOMPARE(cart.totalDescuentoMayoreo(), 3 * 200.0);
    QCOMPARE(cart.wholeTotalWithPropina(), 5901LL); // 5901.0 -> cut, never rounded up
    cart.propina = 499.5;
    QCOMPARE(cart.wholeTotalWithPropina(), 5900LL);
    cart.propina = 500;

    cart.tipoDte = TipoDteFactura;
    cart.rut = QStringLiteral("11111111-1");
    cart.razonSocial = QStringLiteral("Empresa");
    cart.giro = QString();
    cart.clearCart();
    QVERIFY(cart.items.isEmpty());
    QCOMPARE(cart.tipoDte, 39);
    QCOMPARE(cart.propina, 0.0);
    QVERIFY(!cart.rut && !cart.razonSocial && !cart.giro && !cart.direccion && !cart.comuna && !cart.correo);
}

void TstCart::wholesaleProgress_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("has");
    QTest::addColumn<int>("missing");
    QTest::newRow("nothing") << R"({"escalas_mayoreo":[],"quantity":1})" << false << 0;
    QTest::newRow("one tier only") << R"({"escalas_mayoreo":[{"desde":3,"precio":1}],"precio_mayoreo":0})" << true << 0;
    QTest::newRow("price 0") << R"({"precio_mayoreo":0,"cantidad_mayoreo":6,"quantity":1})" << false << 0;
    QTest::newRow("price without quantity") << R"({"precio_mayoreo":900,"quantity":1})" << false << 0;
    QTest::newRow("6 and 4") << R"({"precio_mayoreo":900,"cantidad_mayoreo":6,"quantity":4})" << true << 2;
    QTest::newRow("6 and 6") << R"({"precio_mayoreo":900,"cantidad_mayoreo":6,"quantity":6})" << true << 0;
    QTest::newRow("6 and 9") << R"({"precio_mayoreo":900,"cantidad_mayoreo":6,"quantity":9})" << true << 0;
    QTest::newRow("6.0 like 6") << R"({"precio_mayoreo":900,"cantidad_mayoreo":6.0,"quantity":4})" << true << 2;
    QTest::newRow("no quantity counts 1") << R"({"precio_mayoreo":900,"cantidad_mayoreo":6})" << true << 5;
    QTest::newRow("tiers and fixed quantity")
        << R"({"escalas_mayoreo":[{"desde":2,"precio":1}],"precio_mayoreo":900,"cantidad_mayoreo":6,"quantity":4})"
        << true << 2;
}

void TstCart::wholesaleProgress()
{
    QFETCH(QString, json);
    QFETCH(bool, has);
    QFETCH(int, missing);
    const Json l = *JsonUtil::parse(json);
    QCOMPARE(Cart::hasMayoreo(l), has);
    QCOMPARE(Cart::faltaParaMayoreo(l), missing);
}

void TstCart::hybridGuestLines()
{
    Cart cart;
    addSimple(cart, QStringLiteral("own"), 1);
    cart.syncFromHybridItems(j(R"([
        {"id":57},
        {"id":58,"producto_id":9.7,"producto_nombre":"Papas","unit_price":1990,"producto_imagen":"p.png",
         "notes":"sin sal","cambios_json":{"Tam":"XL"},"quantity":2,"participant_id":4,
         "participant_alias":"Ana","participant_color":"#112233"},
        {"id":59,"is_host":1,"producto_id":7},
        {"id":60,"is_host":"true","producto_id":7},
        "not a map",
        {"id":57,"producto_nombre":"Segunda"}
    ])"));
    QCOMPARE(cart.items.keys(),
             QStringList({"own", "hybrid_guest_57", "hybrid_guest_58", "hybrid_guest_59", "hybrid_guest_60"}));
    const Json defaults = cart.items.value(QStringLiteral("hybrid_guest_57"));
    QCOMPARE(defaults, j(R"({"producto_id":0,"name":"Segunda","price":0.0,"img":"","imagen":"","logo":"",
        "indicaciones":"","cambios":{},"adicionales":{},"quantity":1,"cocina":"","is_hybrid_guest":true,
        "hybrid_item_id":57,"participant_id":null,"participant_alias":"Invitado","participant_color":"#0D9488"})"));
    const Json full = cart.items.value(QStringLiteral("hybrid_guest_58"));
    QCOMPARE(full["producto_id"].get<long long>(), 9LL);
    QCOMPARE(full["price"].get<double>(), 1990.0);
    QCOMPARE(full["img"], full["imagen"]);
    QCOMPARE(full["cambios"], j(R"({"Tam":"XL"})"));
    QCOMPARE(full["participant_alias"].get<std::string>(), std::string("Ana"));
    QCOMPARE(Cart::getEffectiveUnitPrice(full), 1990.0);
    // The kiosk's own line was not tagged by items whose is_host is not the boolean true.
    QVERIFY(!cart.items.value(QStringLiteral("own")).contains("hybrid_item_id"));

    // An empty snapshot drops every guest line and leaves the kiosk's line.
    cart.syncFromHybridItems(j("[]"));
    QCOMPARE(cart.items.keys(), QStringList({"own"}));

    // Phones' quantities of one product cannot overflow the count of its
    // units: 1200 lines of 8e15 each are past the range of a long long.
    Json many = Json::array();
    for (int i = 1; i <= 1200; ++i) {
        many.push_back(Json {{"id", i}, {"producto_id", 9}, {"quantity", 8'000'000'000'000'000LL}});
        many.push_back(Json {{"id", 5000 + i}, {"producto_id", 8}, {"quantity", -8'000'000'000'000'000LL}});
    }
    cart.syncFromHybridItems(many);
    QCOMPARE(cart.unitsInCart(9), 9'000'000'000'000'000LL);
    QCOMPARE(cart.unitsInCart(8), -9'000'000'000'000'000LL);
}

void TstCart::hybridHostMatching()
{
    Cart cart;
    addSimple(cart, QStringLiteral("first"), 1);
    addSimple(cart, QStringLiteral("second"), 1);
    const Json snapshot = j(R"([{"id":11,"is_host":true,"producto_id":7},
                                {"id":12,"is_host":true,"producto_id":7,"participant_alias":"Caja","participant_color":"#000000"},
                                {"id":13,"is_host":true,"producto_id":99}])");
    cart.syncFromHybridItems(snapshot);
    Json first = cart.items.value(QStringLiteral("first"));
    Json second = cart.items.value(QStringLiteral("second"));
    QCOMPARE(first["hybrid_item_id"].get<long long>(), 11LL);
    QCOMPARE(first["participant_alias"].get<std::string>(), std::string("Tú (Tótem)"));
    QCOMPARE(first["participant_color"].get<std::string>(), std::string("#F97316"));
    QCOMPARE(second["hybrid_item_id"].get<long long>(), 12LL);
    QCOMPARE(second["participant_alias"].get<std::string>(), std::string("Caja"));
    QCOMPARE(cart.items.size(), 2); // a host item without a kiosk line adds nothing

    // Later snapshot in the other order: each item finds its own line by id.
    cart.syncFromHybridItems(j(R"([{"id":12,"is_host":true,"producto_id":7,"participant_alias":"Caja 2"},
                                   {"id":11,"is_host":true,"producto_id":7}])"));
    QCOMPARE(cart.items.value(QStringLiteral("first"))["hybrid_item_id"].get<long long>(), 11LL);
    QCOMPARE(cart.items.value(QStringLiteral("second"))["participant_alias"].get<std::string>(), std::string("Caja 2"));
    // Tags stay when the item leaves the snapshot.
    cart.syncFromHybridItems(j("[]"));
    QCOMPARE(cart.items.value(QStringLiteral("first"))["hybrid_item_id"].get<long long>(), 11LL);
}

void TstCart::hashValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("hash");
    QTest::newRow("empty") << QString() << 1u;
    QTest::newRow("abc") << QStringLiteral("abc") << 756227931u;
    QTest::newRow("{}") << QStringLiteral("{}") << 663241962u;
    QTest::newRow("[]") << QStringLiteral("[]") << 840662271u;
}

void TstCart::hashValues()
{
    QFETCH(QString, text);
    QFETCH(uint, hash);
    QCOMPARE(uint(LineKey::hashString(text)), hash);
    QVERIFY(LineKey::hashString(text) < (1u << 30));
}

void TstCart::lineKeys()
{
    QCOMPARE(LineKey::generate(15, j("{}"), {}, QString()), QStringLiteral("15-663241962-840662271-1"));
    QCOMPARE(LineKey::quickAdd(12), QStringLiteral("12-1-663241962"));
    QCOMPARE(LineKey::crossSell(12), QStringLiteral("12-crosssell"));

    // Groups are sorted by name; values keep their order; null stays.
    QCOMPARE(LineKey::optionsText(j(R"({"Salsa":["B","A"],"Pan":"Blanco","Extra":null})")),
             QStringLiteral(R"({"Extra":null,"Pan":"Blanco","Salsa":["B","A"]})"));
    const QString k1 = LineKey::generate(3, j(R"({"Salsa":["A","B"],"Pan":"Blanco"})"), {"Queso", "Tocino"}, "nota");
    const QString k2 = LineKey::generate(3, j(R"({"Pan":"Blanco","Salsa":["A","B"]})"), {"Tocino", "Queso"}, "nota");
    const QString k3 = LineKey::generate(3, j(R"({"Pan":"Blanco","Salsa":["B","A"]})"), {"Tocino", "Queso"}, "nota");
    QCOMPARE(k1, k2);
    QVERIFY(k1 != k3);
    QCOMPARE(k1, QStringLiteral("3-%1-%2-%3")
                     .arg(LineKey::hashString(QStringLiteral(R"({"Pan":"Blanco","Salsa":["A","B"]})")))
                     .arg(LineKey::hashString(QStringLiteral(R"(["Queso","Tocino"])")))
                     .arg(LineKey::hashString(QStringLiteral("nota"))));

    // Escapes as a JSON writer makes them; other characters unchanged.
    QCOMPARE(LineKey::compactJson(Json(std::string("a\"b\\c\n\t\x01ñ€"))),
             QString::fromUtf8("\"a\\\"b\\\\c\\n\\t\\u0001ñ€\""));
    // Group names compare by UTF-16 code unit ("Z" < "a" < "é").
    QCOMPARE(LineKey::optionsText(j(R"({"é":1,"a":2,"Z":3})")), QString::fromUtf8(R"({"Z":3,"a":2,"é":1})"));
}

void TstCart::priceFormat_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "$ 0";
    QTest::newRow("990") << 990.0 << "$ 990";
    QTest::newRow("1990") << 1990.0 << "$ 1.990";
    QTest::newRow("1990.49") << 1990.49 << "$ 1.990";
    QTest::newRow("1990.5") << 1990.5 << "$ 1.991";
    QTest::newRow("7654321") << 7654321.0 << "$ 7.654.321";
    QTest::newRow("-1500") << -1500.0 << "-$ 1.500";
    QTest::newRow("-0.3") << -0.3 << "-$ 0";
    QTest::newRow("1000000.5") << 1000000.5 << "$ 1.000.001";
    QTest::newRow("999.5") << 999.5 << "$ 1.000";
    QTest::newRow("NaN") << std::nan("") << "NaN";
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << QString::fromUtf8("-$ ∞");
}

void TstCart::priceFormat()
{
    QFETCH(double, amount);
    QFETCH(QString, text);
    QCOMPARE(PriceFormat::format(amount), text);
    if (std::isfinite(amount))
        QCOMPARE(PriceFormat::formatValue(Json(amount)), text);

    QCOMPARE(PriceFormat::formatValue(nullptr), QStringLiteral("$0"));
    QCOMPARE(PriceFormat::formatValue(Json("1990")), QStringLiteral("$ 1.990"));
    QCOMPARE(PriceFormat::formatValue(Json("abc")), QStringLiteral("$ 0"));
    QCOMPARE(PriceFormat::plain(12990.9), QStringLiteral("$12990"));
    QCOMPARE(PriceFormat::plain(12990LL), QStringLiteral("$12990"));
    QCOMPARE(PriceFormat::plain(-0.4), QStringLiteral("$0"));
}

void TstCart::productCache()
{
    ProductProviderDelayed cache;
    QSignalSpy changed(&cache, &ProductProviderDelayed::changed);
    QVERIFY(cache.cacheProduct(j(R"({"producto_id":1,"producto_nombre":"A"})")));
    QVERIFY(cache.cacheProduct(j(R"({"producto_id":"2","producto_nombre":"B"})")));
    QVERIFY(!cache.cacheProduct(j(R"({"producto_nombre":"sin id"})")));
    QVERIFY(changed.wait(TestWaits::kFloorMs));
    QTest::qWait(20);
    QCOMPARE(changed.count(), 1); // one notification for the burst
    QCOMPARE(cache.cachedProduct(1)->at("producto_nombre").get<std::string>(), std::string("A"));
    QVERIFY(cache.cachedProduct(2));
    QVERIFY(!cache.cachedProduct(3));
    cache.cacheProduct(j(R"({"producto_id":1,"producto_nombre":"A2"})"));
    QCOMPARE(cache.cachedProduct(1)->at("producto_nombre").get<std::string>(), std::string("A2"));
    QCOMPARE(cache.productIds(), QList<long long>({1, 2}));
}

QTEST_MAIN(TstCart)
#include "tst_cart.moc"
