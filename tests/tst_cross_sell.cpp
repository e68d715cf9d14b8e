// Cross-selling: which products the search offers for an order and settings,
// and the dialog's add, plus and minus with the flash-offer cap.
#include "cart.h"
#include "cart_test_util.h"
#include "cross_sell.h"

#include <QLayout>
#include <QAbstractButton>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

using namespace CartTest;

// Runs the suggestion search over a table of catalogues, settings and orders, then drives the real
// dialog with taps. The search half passes JSON to buscarSugerencias and compares the ids in the
// order they are offered. The dialog half gives mostrarModalCrossSelling a suggestion list and a
// shared Cart, lets Env::settle finish the opening, and only then looks widgets up by object name.
// Taps change that same Cart, so the tests read the lines back from it. Where the answer matters,
// a small coroutine puts the dialog's bool into a shared optional that the test polls.
class TstCrossSell : public QObject
{
    Q_OBJECT
private slots:
    void search_data();
    void search();
    void searchCopiesAndStoredOrder();
    void dialogAddPlusMinus();
    void dialogCapCountsCart();
    void dialogClosesTrue_data();
    void dialogClosesTrue();
    void longHeadingsWrapWhole();
    void headerHugsItsTextOnATallScreen();
};

// Each row is one search. The expected text joins the ids with commas in the order offered, so a
// row fails on a wrong order as well as on a wrong product, and "" means nothing is offered.
void TstCrossSell::search_data()
{
    QTest::addColumn<QString>("catalogue"); // "flash", "plain" or JSON of the catalogue
    QTest::addColumn<QString>("settings");  // "" for none stored
    QTest::addColumn<QString>("cart");      // JSON list of [id, name]
    QTest::addColumn<QString>("expected");

    const QString burger = QStringLiteral(R"([[101,"Hamburguesa Clásica"]])");
    QTest::newRow("empty catalogue") << "[]" << "" << burger << "";
    QTest::newRow("activo false") << "flash" << R"({"activo":false,"productos_fijados_ids":[201]})" << burger << "";
    // Only the JSON value false switches the feature off. A 0, or the text "false" in the next
    // row, leaves it on: pinned 201 comes first, then the flash offer 102.
    QTest::newRow("activo 0 keeps it on") << "flash" << R"({"activo":0,"productos_fijados_ids":[201]})" << burger << "201,102";
    QTest::newRow("activo text false keeps it on") << "flash" << R"({"activo":"false","productos_fijados_ids":[201]})" << burger
                                                   << "201,102";
    // The limit is cut down, not rounded: 2.9 becomes 2. The flash offer 102 takes one place and
    // 201 the other, so 202 and 301 are left out.
    QTest::newRow("max 2.9 gives two") << "flash" << R"({"max_sugeridos":2.9,"top_vendidos_ids":[201,202,301]})" << burger
                                       << "102,201";
    QTest::newRow("max 0 gives none") << "flash" << R"({"max_sugeridos":0,"top_vendidos_ids":[201]})" << burger << "";
    QTest::newRow("max negative gives none") << "flash" << R"({"max_sugeridos":-3,"top_vendidos_ids":[201]})" << burger << "";
    // 101 is already in the order, 999 is not in the catalogue and "x" is no id, so all three drop
    // out. The text "201" counts as the number 201.
    QTest::newRow("pinned in cart or unknown skipped")
        << "flash" << R"({"priorizar_ofertas_inteligentes":false,"productos_fijados_ids":[101,999,"201","x",202]})" << burger
        << "201,202";
    // 102 comes first because the flash step runs before the categories, although 40 is listed
    // ahead of 10. It passes the limit of 3000 by its offer price.
    QTest::newRow("price limit: equal passes, above refused, offer price counts")
        << "flash" << R"({"precio_maximo":3000,"categorias_ids":[40,10]})" << R"([[201,"Papas"]])" << "102,401";
    // 102 is pinned, on offer and a best seller at once. It is offered once, at the place the
    // earliest step gave it.
    QTest::newRow("two steps, one place") << "flash" << R"({"productos_fijados_ids":[102,201],"top_vendidos_ids":[102]})"
                                          << burger << "102,201";
    // The burger belongs to category 10, so that category is passed over whole and only 30 adds
    // products.
    QTest::newRow("listed category already in the order contributes nothing")
        << "plain" << R"({"categorias_ids":[10,30]})" << burger << "301,302";
    // The "x" among the rules is not an object; it is skipped and the valid rule beside it still
    // applies.
    QTest::newRow("rule from a category in the order")
        << "plain" << R"({"reglas_categoria":[{"origen_categoria_id":10,"destino_categoria_id":20},"x"]})" << burger << "201,202";
    QTest::newRow("rule whose origin is not in the order")
        << "plain" << R"({"reglas_categoria":[{"origen_categoria_id":30,"destino_categoria_id":20}]})" << burger << "";
    QTest::newRow("best sellers off") << "plain" << R"({"incluir_mas_vendidos":false,"top_vendidos_ids":[201]})" << burger << "";
    QTest::newRow("flash step off") << "flash" << R"({"priorizar_ofertas_inteligentes":false,"top_vendidos_ids":[301]})" << burger
                                    << "301";
    // Pinned 401, flash offer 102, then 301 and 302 from the rule 10 to 30 make four, the limit
    // when the settings name none. Category 20 and best seller 402 come later in the order of
    // steps and get no place.
    QTest::newRow("steps in order, at most four")
        << "flash"
        << R"({"productos_fijados_ids":[401],"reglas_categoria":[{"origen_categoria_id":10,"destino_categoria_id":30}],"categorias_ids":[20],"top_vendidos_ids":[402]})"
        << burger << "401,102,301,302";
    // An empty object still counts as stored settings, so the keyword search of the next row does
    // not step in.
    QTest::newRow("settings with nothing to offer: no fallback") << "plain" << "{}" << burger << "";
    QTest::newRow("no settings: keyword categories, up to four") << "plain" << "" << burger << "201,202,301,302";
    // Without settings a flash offer is the whole answer: 102 alone, not topped up with the
    // keyword products of the row above.
    QTest::newRow("no settings: flash offer first") << "flash" << "" << burger << "102";
    // "Jugo" and "Postre" are in different keyword groups. With two groups already in the order
    // nothing is offered.
    QTest::newRow("no settings: two keywords in the order give none")
        << "plain" << "" << R"([[302,"Jugo Natural"],[900,"Postre de la casa"]])" << "";
    // Capitals do not matter to the keyword. 302 is in the order and drops out, which leaves room
    // for 401 as the fourth.
    QTest::newRow("no settings: one keyword, other categories still offered")
        << "plain" << "" << R"([[302,"JUGO Natural"]])" << "201,202,301,401";
    // Products 5 and 6 come from a list, 6 with its id under "Id"; 7 comes from a map with its id
    // as text. The entry "b" is not an object and is skipped.
    QTest::newRow("products as a map or a list alike")
        << R"([{"IdCategoria":1,"categoria_nombre":"Bebidas","productos":[{"producto_id":5,"producto_precio":"900"},{"Id":6}]},
              {"IdCategoria":2,"categoria_nombre":"Postres","productos":{"a":{"producto_id":"7"},"b":"x"}}])"
        << "" << burger << "5,6,7";
    // Product 5 sits in two categories but is offered once. This row sees only ids; which copy's
    // fields survive is checked in searchCopiesAndStoredOrder.
    QTest::newRow("first place, last data")
        << R"([{"IdCategoria":1,"productos":[{"producto_id":5,"v":1},{"producto_id":6}]},{"IdCategoria":2,"productos":[{"producto_id":5,"v":2}]}])"
        << R"({"top_vendidos_ids":[6,5]})" << burger << "6,5";
}

void TstCrossSell::search()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, settings);
    QFETCH(QString, cart);
    QFETCH(QString, expected);
    // Two short words choose the shared catalogues. Other text is parsed and dereferenced at once,
    // so a row has to hold valid JSON.
    const Json categorias = catalogue == QLatin1String("flash")   ? CartTest::catalogue(false)
                            : catalogue == QLatin1String("plain") ? CartTest::catalogue(true)
                                                                  : *JsonUtil::parse(catalogue);
    // Stays empty for "", which the search treats differently from a stored "{}".
    std::optional<Json> cfg;
    if (!settings.isEmpty())
        cfg = *JsonUtil::parse(settings);
    Cart order;
    const Json lines = *JsonUtil::parse(cart);
    // Price and quantity are fixed, so the rows differ only in the id and name of each line.
    for (const Json &l : lines)
        addLine(order, QString::number(l[0].get<long long>()), l[0].get<long long>(), JsonUtil::toQ(l[1].get<std::string>()), 1000, 1);
    QStringList ids;
    // A product may carry its id under either key, and readId turns both numbers and numeric text
    // into the number compared here.
    for (const Json &p : CrossSell::buscarSugerencias(categorias, cfg, order))
        ids << QString::number(CrossSell::readId(p.contains("producto_id") ? p["producto_id"] : p["Id"]));
    QCOMPARE(ids.join(u','), expected);
}

void TstCrossSell::searchCopiesAndStoredOrder()
{
    // The "first place, last data" rule keeps the later copy's fields.
    const Json categorias = j(R"([{"IdCategoria":1,"productos":[{"producto_id":5,"v":1}]},
                                  {"IdCategoria":2,"productos":[{"producto_id":5,"v":2}]}])");
    // An empty order, so nothing is held back for being in it already.
    Cart order;
    const QList<Json> found = CrossSell::buscarSugerencias(categorias, j(R"({"top_vendidos_ids":[5]})"), order);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0]["v"].get<int>(), 2);
    // Lower-cases and strips the marks from letters, Ñ included, so "Cafés" becomes "cafes".
    QCOMPARE(CrossSell::normalizar(QStringLiteral("ACOMPAÑAMIENTOS Cafés Ñandú")), QStringLiteral("acompanamientos cafes nandu"));
}

// Takes one suggestion through its whole life in the dialog: added, raised to 2, lowered to 1,
// removed. The cart, the quantity label, the footer text and the change callback are checked along
// the way.
void TstCrossSell::dialogAddPlusMinus()
{
    Env env;
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("101-1-1-1"), 101, QStringLiteral("Hamburguesa Clásica"), 5990, 1);
    const Json categorias = catalogue();
    const QList<Json> suggestions = CrossSell::buscarSugerencias(categorias, j(R"({"productos_fijados_ids":[201,301]})"), *cart);
    QCOMPARE(suggestions.size(), 3); // 201, 301 and the flash offer 102
    int changes = 0;
    auto done = std::make_shared<std::optional<bool>>();
    // The task and the result slot are passed as parameters because a coroutine keeps its
    // parameters in its own frame. Captures would belong to the lambda object, which is gone at
    // the end of this statement.
    [](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> { *out = co_await std::move(t); }(
        mostrarModalCrossSelling(suggestions, cart, config(Json{{"Logo", "logo.png"}}), j(R"({"titulo":"  ¿Algo más?  "})"),
                                 [&changes] { ++changes; }, {}),
        done);
    Env::settle();
    auto *dialog = env.dialogWidget<CrossSellDialog>(QStringLiteral("crossSellDialog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->tileCount(), 3);
    // The stored title is shown without its outer spaces. The settings have no subtitle, so the
    // next check expects the built-in one.
    QCOMPARE(env.dialogWidget<QLabel>(QStringLiteral("crossSellTitle"))->text(), QStringLiteral("¿Algo más?"));
    QCOMPARE(env.dialogWidget<QLabel>(QStringLiteral("crossSellSubtitle"))->text(),
             QStringLiteral("Complementa tu pedido antes de pagar"));
    QCOMPARE(env.dialogWidget<QLabel>(QStringLiteral("crossSellPrice_201"))->text(), QStringLiteral("$ 2.490"));
    QCOMPARE(dialog->footerText(), QStringLiteral("No, ir al pago"));
    shot(&env.window, QStringLiteral("cross_sell_dialog_1280x720"));

    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellAdd_201"))));
    // The dialog writes its own line under the product id plus "-crosssell", apart from lines such
    // as "101-1-1-1" that are already in the order.
    const CartLine *line = cart->items.find(QStringLiteral("201-crosssell"));
    QVERIFY(line);
    QCOMPARE((*line)["name"].get<std::string>(), std::string("Papas Fritas"));
    QCOMPARE((*line)["logo"].get<std::string>(), std::string("logo.png"));
    QCOMPARE((*line)["cocina"].get<std::string>(), std::string("2"));
    QCOMPARE((*line)["precio_regular_base"].get<double>(), 2490.0);
    QCOMPARE(changes, 1);
    // The footer wording follows the dialog's additions: it changes with the first one and goes
    // back below once that line is removed.
    QCOMPARE(dialog->footerText(), QStringLiteral("Proceder al Pago"));
    QVERIFY(env.dialogWidget(QStringLiteral("crossSellAdd_201"))->isHidden());
    shot(&env.window, QStringLiteral("cross_sell_dialog_added_1280x720"));

    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellPlus_201"))));
    QCOMPARE(JsonUtil::readInt(*cart->items.find(QStringLiteral("201-crosssell")), "quantity", 0), 2LL);
    QCOMPARE(env.dialogWidget<QLabel>(QStringLiteral("crossSellQty_201"))->text(), QStringLiteral("2"));
    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellMinus_201"))));
    QCOMPARE(JsonUtil::readInt(*cart->items.find(QStringLiteral("201-crosssell")), "quantity", 0), 1LL);
    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellMinus_201")))); // the bin at 1
    // Minus at quantity 1 takes the line out of the cart instead of leaving it at 0, and the add
    // button comes back.
    QVERIFY(!cart->items.contains(QStringLiteral("201-crosssell")));
    QCOMPARE(dialog->footerText(), QStringLiteral("No, ir al pago"));
    QVERIFY(!env.dialogWidget(QStringLiteral("crossSellAdd_201"))->isHidden());
    // Add, plus, minus and removal each report one change: 1 + 1 + 1 + 1 = 4.
    QCOMPARE(changes, 4);

    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellFooter"))));
    QTRY_VERIFY(done->has_value());
    QVERIFY(**done);
}

void TstCrossSell::dialogCapCountsCart()
{
    // 102's offer has 2 units; the order already holds one from the product screen.
    Env env;
    auto cart = std::make_shared<Cart>();
    const Json flash = j(R"({"precio_final":2500,"lote_id":7,"unidades_disponibles":2})");
    // This line has a different key from the one the dialog will add, so the cap holds only if
    // units are summed by product id.
    addLine(*cart, QStringLiteral("102-1-1-1"), 102, QStringLiteral("Hamburguesa Doble"), 5000, 1, flash);
    QList<Json> suggestions{catalogue()[0]["productos"]["102"]};
    // The returned task is dropped because this test never closes the dialog or reads its answer.
    mostrarModalCrossSelling(suggestions, cart, config(), std::nullopt, {}, {});
    Env::settle();
    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellAdd_102"))));
    QCOMPARE(JsonUtil::readInt(*cart->items.find(QStringLiteral("102-crosssell")), "quantity", 0), 1LL);
    // One unit from the product screen and one from the dialog already make 2, the cap. The tap
    // changes no quantity and shows the notice instead.
    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellPlus_102"))));
    QCOMPARE(JsonUtil::readInt(*cart->items.find(QStringLiteral("102-crosssell")), "quantity", 0), 1LL);
    QCOMPARE(Notices::currentText(), QStringLiteral("Máximo 2 unidades disponibles para esta oferta"));
    QCOMPARE(CrossSell::unidadesEnCarrito(*cart, 102), 2LL);
}

void TstCrossSell::dialogClosesTrue_data()
{
    // Object name of the widget to tap, or "" for a click beside the dialog.
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << "crossSellClose";
    QTest::newRow("tap outside") << "";
}

void TstCrossSell::dialogClosesTrue()
{
    QFETCH(QString, how);
    Env env;
    auto cart = std::make_shared<Cart>();
    auto done = std::make_shared<std::optional<bool>>();
    [](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> { *out = co_await std::move(t); }(
        mostrarModalCrossSelling({product(201, "Papas Fritas", 2490)}, cart, config(), std::nullopt, {}, {}), done);
    Env::settle();
    // The outside click goes to the window at (10, 10), so Qt delivers it to whatever lies there,
    // as with a real tap.
    if (how.isEmpty())
        QTest::mouseClick(env.window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    else
        QVERIFY(Tap::tap(env.dialogWidget(how)));
    QTRY_VERIFY(done->has_value());
    // Both ways of closing give the same true as the footer button: the customer goes on to pay.
    QVERIFY(**done);
}

void TstCrossSell::longHeadingsWrapWhole()
{
    // A branch's own title and subtitle, longer than the dialog is wide: they
    // take more lines, every one of them shown.
    Env env;
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("101-1-1-1"), 101, QStringLiteral("Hamburguesa Clásica"), 5990, 1);
    // Five pinned products and the flash offer 102 make six, which fits only because max_sugeridos
    // raises the limit.
    const QList<Json> suggestions =
        CrossSell::buscarSugerencias(catalogue(), j(R"({"max_sugeridos":6,"productos_fijados_ids":[201,202,301,302,401]})"), *cart);
    QCOMPARE(suggestions.size(), 6);
    const Json settings = j(R"({"titulo":"¿Te gustaría agregar algo más para acompañar tu pedido de hoy?",
                                "subtitulo":"Complementa tu pedido antes de pagar con nuestras bebidas, acompañamientos y postres recién preparados"})");
    auto done = std::make_shared<std::optional<bool>>();
    [](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> { *out = co_await std::move(t); }(
        mostrarModalCrossSelling(suggestions, cart, config(), settings, {}, {}), done);
    Env::settle();
    auto *dialog = env.dialogWidget<CrossSellDialog>(QStringLiteral("crossSellDialog"));
    QVERIFY(dialog);
    for (const char *name : {"crossSellTitle", "crossSellSubtitle"}) {
        auto *label = env.dialogWidget<QLabel>(QLatin1String(name));
        // heightForWidth is the height the wrapped text needs at the label's width; a lower label
        // would cut lines off.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), name);
        QVERIFY2(dialog->rect().contains(QRect(label->mapTo(dialog, QPoint(0, 0)), label->size())), name);
    }
    auto *subtitle = env.dialogWidget<QLabel>(QStringLiteral("crossSellSubtitle"));
    // More than two lines high, which proves the text really wraps and the checks above were not
    // passed by a short heading.
    QVERIFY(subtitle->height() > QFontMetrics(subtitle->font()).height() * 2);
    // Six tiles and long headings still leave the dialog inside the window;
    // the tiles scroll.
    QVERIFY(dialog->height() <= env.window.height() - 48);
    auto *list = env.dialogWidget<QScrollArea>(QStringLiteral("crossSellList"));
    QCOMPARE(list->verticalScrollBar()->value(), 0); // it opens at the first suggestion
    // A maximum above 0 means the tiles are taller than their area, so the list really has to
    // scroll.
    QVERIFY(list->verticalScrollBar()->maximum() > 0);
    QVERIFY(Tap::reaches(env.dialogWidget(QStringLiteral("crossSellFooter"))));
    shot(&env.window, QStringLiteral("cross_sell_dialog_long_headings_1280x720"));
    // Closing the dialog lets the waiting coroutine end before the test's locals go out of scope.
    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellFooter"))));
    QTRY_VERIFY(done->has_value());
}

void TstCrossSell::headerHugsItsTextOnATallScreen()
{
    // On a portrait stand the overlay has far more height than the dialog
    // needs: the dialog keeps its own height and the subtitle stays right
    // under the title instead of drifting down the card.
    Env env(QSize(1080, 1920));
    auto cart = std::make_shared<Cart>();
    addLine(*cart, QStringLiteral("101-1-1-1"), 101, QStringLiteral("Hamburguesa Clásica"), 5990, 1);
    const QList<Json> suggestions = CrossSell::buscarSugerencias(catalogue(), j(R"({"productos_fijados_ids":[201,301]})"), *cart);
    auto done = std::make_shared<std::optional<bool>>();
    [](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> { *out = co_await std::move(t); }(
        mostrarModalCrossSelling(suggestions, cart, config(), std::nullopt, {}, {}), done);
    Env::settle();
    auto *dialog = env.dialogWidget<CrossSellDialog>(QStringLiteral("crossSellDialog"));
    QVERIFY(dialog);
    auto *title = env.dialogWidget<QLabel>(QStringLiteral("crossSellTitle"));
    auto *subtitle = env.dialogWidget<QLabel>(QStringLiteral("crossSellSubtitle"));
    // Both edges are mapped into the dialog's coordinates, so their difference is the gap in
    // pixels between title and subtitle.
    const int titleBottom = title->mapTo(dialog, QPoint(0, title->height())).y();
    const int subtitleTop = subtitle->mapTo(dialog, QPoint(0, 0)).y();
    shot(&env.window, QStringLiteral("cross_sell_dialog_1080x1920"));
    QVERIFY2(subtitleTop - titleBottom <= 6, qPrintable(QStringLiteral("gap %1").arg(subtitleTop - titleBottom)));
    // The title must not be stretched either: spare height inside the label would push the
    // subtitle down while the gap, measured from the label's bottom edge, still looked small.
    QVERIFY2(title->height() <= title->heightForWidth(title->width()) + 6, qPrintable(QString::number(title->height())));
    // Compares the dialog with the height its layout asks for at this width, leaving 2 pixels of
    // tolerance.
    QVERIFY(dialog->height() <= dialog->layout()->totalHeightForWidth(dialog->width()) + 2);
    QVERIFY(Tap::tap(env.dialogWidget(QStringLiteral("crossSellFooter"))));
    QTRY_VERIFY(done->has_value());
}

// Creates a full QApplication, which the widgets in these tests need.
QTEST_MAIN(TstCrossSell)
#include "tst_cross_sell.moc"
