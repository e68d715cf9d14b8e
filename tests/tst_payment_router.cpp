// The card route: its decision over the gateway list, the display name of a
// gateway (and its two twins), the payment-method screen's buttons, and the
// route acting on a fetched list: what it opens, the notice, a caller gone
// before the fetch returns, and a second call while the first is opening.
#include "services/payment_router.h"
#include "tst_payment_screens_fixture.h"

using namespace PayTest;

namespace {

QString routeText(const CardRoute &r)
{
    static const char *kinds[] = {"none", "serial", "cloud", "choose"};
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(
            QLatin1String(kinds[int(r.kind)]), r.gatewayCode, r.displayName, r.terminalId.value_or(QStringLiteral("-")))
        .arg(r.baudRate);
}

QStringList optionsText(const QList<PaymentOption> &options)
{
    static const char *kinds[] = {"serial", "mercadopago", "transbank_c2c", "other", "cash"};
    QStringList out;
    for (const PaymentOption &o : options)
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(QLatin1String(kinds[int(o.kind)]), o.gatewayCode, o.displayName,
                       o.terminalId.value_or(QStringLiteral("-")))
                   .arg(o.baudRate);
    return out;
}

QList<Json> list(const char *json)
{
    QList<Json> out;
    for (const Json &e : j(json))
        out << e;
    return out;
}

} // namespace

class TstPaymentRouter : public QObject
{
    Q_OBJECT
private slots:
    void decision_data();
    void decision();
    void displayName_data();
    void displayName();
    void displayNameTwins();
    void cashPageButtons_data();
    void cashPageButtons();

    void routeOpensTheDecidedPage_data();
    void routeOpensTheDecidedPage();
    void branchSentAsStored_data();
    void branchSentAsStored();
    void callerGoneBeforeTheFetchGetsNothing();
    void secondCallWhileOpeningOpensNothing();
};

void TstPaymentRouter::decision_data()
{
    QTest::addColumn<QString>("pasarelas");
    QTest::addColumn<QString>("expected");
    const QString serialTbk = QStringLiteral("serial|transbank_pos|Transbank|-|115200");
    QTest::newRow("empty") << "[]"
                           << "none|||-|115200";
    QTest::newRow("only cash") << R"([{"gateway":"efectivo","es_default":true}])"
                               << "none|||-|115200";
    QTest::newRow("only the cash machine") << R"([{"gateway":"prosegur_cash"},{"gateway":"efectivo"}])"
                                           << "none|||-|115200";
    QTest::newRow("cash machine in capitals") << R"([{"gateway":"Prosegur_Cash","es_default":true}])"
                                              << "none|||-|115200";
    QTest::newRow("cash default is dropped first")
        << R"([{"gateway":"efectivo","es_default":true},{"gateway":"transbank_pos"}])" << serialTbk;
    QTest::newRow("cash machine default is dropped first")
        << R"([{"gateway":"prosegur_cash","es_default":true},{"gateway":"mercadopago","terminal_id":77}])"
        << "cloud|mercadopago|Mercado Pago|77|115200";
    QTest::newRow("one card, no mark") << R"([{"gateway":"transbank_pos"}])" << serialTbk;
    QTest::newRow("two cards, no mark") << R"([{"gateway":"transbank_pos"},{"gateway":"mercadopago"}])"
                                        << "choose|||-|115200";
    QTest::newRow("two defaults: the first")
        << R"([{"gateway":"getnet","es_default":1},{"gateway":"transbank_pos","es_default":true}])"
        << "cloud|getnet|Get Net|-|115200";
    QTest::newRow("text 1 is no mark") << R"([{"gateway":"getnet","es_default":"1"},{"gateway":"mercadopago"}])"
                                       << "choose|||-|115200";
    QTest::newRow("TRUE is no mark") << R"([{"gateway":"getnet","es_default":"TRUE"},{"gateway":"mercadopago"}])"
                                     << "choose|||-|115200";
    QTest::newRow("text true marks")
        << R"([{"gateway":"getnet"},{"gateway":"bancoestado_pos","es_default":"true","baud_rate":"9600"}])"
        << "serial|bancoestado_pos|BancoEstado|-|9600";
    QTest::newRow("false is no mark")
        << R"([{"gateway":"getnet","es_default":false},{"gateway":"mercadopago","es_default":0}])"
        << "choose|||-|115200";
    QTest::newRow("letter case is no serial terminal") << R"([{"gateway":"Transbank_POS"}])"
                                                       << "cloud|Transbank_POS|Transbank|-|115200";
    QTest::newRow("baud abc") << R"([{"gateway":"transbank_pos","baud_rate":"abc"}])" << serialTbk;
    QTest::newRow("baud number") << R"([{"gateway":"transbank_pos","baud_rate":57600}])"
                                 << "serial|transbank_pos|Transbank|-|57600";
    QTest::newRow("baud 0 passed on") << R"([{"gateway":"transbank_pos","baud_rate":0}])"
                                      << "serial|transbank_pos|Transbank|-|0";
    QTest::newRow("no code") << R"([{"nombre":"Caja Vecina","terminal_id":"T-9"}])"
                             << "cloud||Caja Vecina|T-9|115200";
    QTest::newRow("Efectivo in capitals is a card") << R"([{"gateway":"Efectivo"}])"
                                                    << "cloud|Efectivo|Tarjeta|-|115200";
}

void TstPaymentRouter::decision()
{
    QFETCH(QString, pasarelas);
    QFETCH(QString, expected);
    QCOMPARE(routeText(PaymentRouter::decidirRuta(list(pasarelas.toUtf8().constData()))), expected);
}

void TstPaymentRouter::displayName_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1 code transbank") << "transbank_c2c"
                                      << "Getnet"
                                      << "Transbank";
    QTest::newRow("2 name transbank") << "getnet"
                                      << "Pago TRANSBANK"
                                      << "Transbank";
    QTest::newRow("3 code tbk") << "tbk_cloud"
                                << ""
                                << "Transbank";
    QTest::newRow("4 name tbk") << "x"
                                << "TBK"
                                << "Transbank";
    QTest::newRow("5 code mercadopago") << "MercadoPago_Point"
                                        << ""
                                        << "Mercado Pago";
    QTest::newRow("6 name mercado pago") << "x"
                                         << "Mercado Pago QR"
                                         << "Mercado Pago";
    QTest::newRow("7 name mercadopago") << "x"
                                        << "pagos mercadopago"
                                        << "Mercado Pago";
    QTest::newRow("8 code mp before a getnet name") << "xmpx"
                                                    << "Getnet"
                                                    << "Mercado Pago";
    QTest::newRow("8 looks at the code only") << "x"
                                              << "mp"
                                              << "mp";
    QTest::newRow("9 code getnet") << "getnet"
                                   << ""
                                   << "Get Net";
    QTest::newRow("10 name get net") << "x"
                                     << "Get Net Chile"
                                     << "Get Net";
    QTest::newRow("11 name getnet") << "x"
                                    << "GETNET"
                                    << "Get Net";
    QTest::newRow("12 code bci") << "bci_pagos"
                                 << ""
                                 << "BCI";
    QTest::newRow("13 name bci") << "x"
                                 << "Banco Bci"
                                 << "BCI";
    QTest::newRow("14 code bancoestado") << "bancoestado_pos"
                                         << ""
                                         << "BancoEstado";
    QTest::newRow("15 name bancoestado") << "x"
                                         << "BancoEstado Compraquí"
                                         << "BancoEstado";
    QTest::newRow("16 own name, trimmed, case kept") << "x"
                                                     << "  Caja Vecina  "
                                                     << "Caja Vecina";
    QTest::newRow("16 a generic name stays") << "x"
                                             << "Medio de Pago Online"
                                             << "Medio de Pago Online";
    QTest::newRow("17 empty") << "x"
                              << ""
                              << "Tarjeta";
    QTest::newRow("17 blank") << ""
                              << "   "
                              << "Tarjeta";
}

void TstPaymentRouter::displayName()
{
    QFETCH(QString, gateway);
    QFETCH(QString, nombre);
    QFETCH(QString, expected);
    QCOMPARE(PaymentRouter::gatewayDisplayName(gateway, nombre), expected);
    QCOMPARE(PaymentRouter::normalizeGatewayName(
                 Json {{"gateway", gateway.toStdString()}, {"nombre", nombre.toStdString()}}),
        expected);
}

void TstPaymentRouter::displayNameTwins()
{
    // An entry without either key, or with null ones.
    QCOMPARE(PaymentRouter::normalizeGatewayName(Json::object()), QStringLiteral("Tarjeta"));
    QCOMPARE(PaymentRouter::normalizeGatewayName(j(R"({"gateway":null,"nombre":null})")), QStringLiteral("Tarjeta"));
    QCOMPARE(PaymentRouter::normalizeGatewayName(j(R"({"gateway":"x","nombre":5})")), QStringLiteral("5"));
    // The payment-method screen's twin: no entry is "Tarjeta".
    QCOMPARE(PaymentRouter::normalizeGatewayName(static_cast<const Json *>(nullptr)), QStringLiteral("Tarjeta"));
    const Json entry = j(R"({"gateway":"bci_pagos"})");
    QCOMPARE(PaymentRouter::normalizeGatewayName(&entry), QStringLiteral("BCI"));
    // The cloud page's twin: rules 1 to 15 on its code and name, then a name
    // that only says "medio de pago" gives "Tarjeta".
    QCOMPARE(PaymentRouter::cleanGatewayName(QStringLiteral("x"), QStringLiteral("Medio de Pago Online")),
        QStringLiteral("Tarjeta"));
    QCOMPARE(PaymentRouter::cleanGatewayName(QStringLiteral("x"), QStringLiteral(" MEDIO DE PAGO ")),
        QStringLiteral("Tarjeta"));
    QCOMPARE(PaymentRouter::cleanGatewayName(QStringLiteral("x"), QStringLiteral("  Caja  ")), QStringLiteral("Caja"));
    QCOMPARE(PaymentRouter::cleanGatewayName(QStringLiteral("getnet"), QStringLiteral("Medio de pago")),
        QStringLiteral("Get Net"));
    QCOMPARE(PaymentRouter::cleanGatewayName(QString(), QString()), QStringLiteral("Tarjeta"));
}

void TstPaymentRouter::cashPageButtons_data()
{
    QTest::addColumn<QString>("pasarelas");
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("cardOnly");
    QTest::addColumn<QStringList>("expected");
    const QString full
        = QStringLiteral(R"([{"gateway":"efectivo"},{"gateway":"getnet","nombre":"Getnet","terminal_id":5},
        {"gateway":"transbank_c2c","terminal_id":"T1"},{"gateway":"mercadopago","nombre":"MP"},
        {"gateway":"transbank_pos","baud_rate":"9600"},{"gateway":"prosegur_cash","nombre":"Caja"}])");
    const QStringList cards {QStringLiteral("serial|transbank_pos|Transbank|-|9600"),
        QStringLiteral("mercadopago|mercadopago|Mercado Pago|-|115200"),
        QStringLiteral("transbank_c2c|transbank_c2c|Transbank|T1|115200"),
        QStringLiteral("other|getnet|Get Net|5|115200")};
    QTest::newRow("full, cash allowed") << full << "{}" << false
                                        << (cards + QStringList {QStringLiteral("cash|||-|115200")});
    QTest::newRow("card only") << full << "{}" << true << cards;
    QTest::newRow("cash 0") << full << R"({"cash":"0"})" << false << cards;
    QTest::newRow("cash 0 as a number") << full << R"({"cash":0})" << false << cards;
    QTest::newRow("cash 1") << "[]"
                            << R"({"cash":"1"})" << false << QStringList {QStringLiteral("cash|||-|115200")};
    QTest::newRow("card only, nothing") << R"([{"gateway":"efectivo"}])"
                                        << "{}" << true << QStringList();
    QTest::newRow("one serial button, the first")
        << R"([{"gateway":"bancoestado_pos","baud_rate":"abc"},{"gateway":"transbank_pos"},{"gateway":"bancoestado_pos"}])"
        << "{}" << true << QStringList {QStringLiteral("serial|bancoestado_pos|BancoEstado|-|115200")};
    QTest::newRow("second mercadopago not offered")
        << R"([{"gateway":"mercadopago","terminal_id":"A"},{"gateway":"mercadopago","terminal_id":"B"}])"
        << "{}" << true << QStringList {QStringLiteral("mercadopago|mercadopago|Mercado Pago|A|115200")};
    QTest::newRow("no code goes as cloud") << R"([{"nombre":"Otra"}])"
                                           << "{}" << true << QStringList {QStringLiteral("other|cloud|Otra|-|115200")};
    QTest::newRow("letter case: other gateways")
        << R"([{"gateway":"TRANSBANK_POS"},{"gateway":"Efectivo"}])"
        << "{}" << true
        << QStringList {QStringLiteral("other|TRANSBANK_POS|Transbank|-|115200"),
               QStringLiteral("other|Efectivo|Tarjeta|-|115200")};
    QTest::newRow("cash machine never a card") << R"([{"gateway":"PROSEGUR_CASH"}])"
                                               << "{}" << true << QStringList();
}

void TstPaymentRouter::cashPageButtons()
{
    QFETCH(QString, pasarelas);
    QFETCH(QString, config);
    QFETCH(bool, cardOnly);
    QFETCH(QStringList, expected);
    QCOMPARE(optionsText(PaymentRouter::opcionesDePago(
                 list(pasarelas.toUtf8().constData()), j(config.toUtf8().constData()), cardOnly)),
        expected);
}

void TstPaymentRouter::routeOpensTheDecidedPage_data()
{
    QTest::addColumn<QString>("pasarelas");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("notice");
    QTest::newRow("serial") << R"([{"gateway":"bancoestado_pos","baud_rate":"9600","es_default":1}])"
                            << "PagoPage|bancoestado_pos||-|9600|"
                            << "";
    QTest::newRow("cloud") << R"([{"gateway":"getnet","nombre":"Getnet","terminal_id":"T-1"}])"
                           << "PagoCloudPage|getnet|Get Net|T-1|0|"
                           << "";
    QTest::newRow("choose") << R"([{"gateway":"getnet"},{"gateway":"transbank_pos"}])"
                            << "CashPage|||-|0|cardOnly"
                            << "";
    QTest::newRow("none") << R"([{"gateway":"efectivo"},{"gateway":"prosegur_cash"}])"
                          << "" << PaymentRouter::kNoGatewaysText;
}

void TstPaymentRouter::routeOpensTheDecidedPage()
{
    QFETCH(QString, pasarelas);
    QFETCH(QString, opened);
    QFETCH(QString, notice);
    Env env;
    env.setGateways(j(pasarelas.toUtf8().constData()));
    QWidget *caller = env.nav->top();
    QVERIFY(SetupTest::await(PaymentRouter::procesarPagoTarjeta(caller, env.cart)));
    QCOMPARE(env.openedText(), opened.isEmpty() ? QStringList() : QStringList {opened});
    QCOMPARE(Notices::currentText(), notice);
    if (!notice.isEmpty()) {
        QCOMPARE(Notices::currentKind(), Notices::Kind::Error);
        QCOMPARE(Notices::currentDuration(), 4000);
        QCOMPARE(env.nav->top(), caller);
    } else {
        QVERIFY(env.opened.first().cart == env.cart);
        QCOMPARE(env.topName(), QStringLiteral("opened_") + env.opened.first().page); // pushed over the caller
        QCOMPARE(env.nav->depth(), 2);
    }
    // Always a forced fetch, never the cache.
    QCOMPARE(env.gatewayFetches(), 1);
    QVERIFY(!PaymentRouter::isOpening());
}

void TstPaymentRouter::branchSentAsStored_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("sucursal");
    QTest::newRow("absent") << QString() << "1";
    QTest::newRow("abc") << "abc"
                         << "1";
    QTest::newRow("7") << "7"
                       << "7";
    QTest::newRow("0 sends none") << "0"
                                  << "";
}

void TstPaymentRouter::branchSentAsStored()
{
    QFETCH(QString, stored);
    QFETCH(QString, sucursal);
    Env env;
    if (stored.isNull())
        env.store.values.remove(QStringLiteral("selectedSucursal"));
    else
        env.store.values[QStringLiteral("selectedSucursal")] = stored;
    QVERIFY(SetupTest::await(PaymentRouter::procesarPagoTarjeta(env.nav->top(), env.cart)));
    const auto reqs = env.backend.requestsTo(QStringLiteral("/api/v1/pagos/disponibles"));
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(reqs.first().query.queryItemValue(QStringLiteral("sucursal_id")), sucursal);

    // A store that cannot be read: a notice, no fetch, nothing opened.
    env.store.failReads = true;
    QVERIFY(SetupTest::await(PaymentRouter::procesarPagoTarjeta(env.nav->top(), env.cart)));
    env.store.failReads = false;
    QCOMPARE(env.gatewayFetches(), 1);
    QCOMPARE(Notices::currentText(), PaymentRouter::kBranchUnreadableText);
    QCOMPARE(env.opened.size(), 1);
}

void TstPaymentRouter::callerGoneBeforeTheFetchGetsNothing()
{
    for (const bool deleted : {false, true}) {
        Env env;
        env.setGateways(j(R"([{"gateway":"transbank_pos"}])"), 300);
        auto *caller = new QLabel(QStringLiteral("ComoPagaPage"));
        env.nav->push(caller);
        bool done = false;
        [](QWidget *c, std::shared_ptr<Cart> cart, bool *d) -> QCoro::Task<> {
            co_await PaymentRouter::procesarPagoTarjeta(c, cart);
            *d = true;
        }(caller, env.cart, &done);
        QTRY_COMPARE(env.gatewayFetches(), 1);
        env.nav->pop(); // the customer went back while the gateways were fetched
        if (deleted)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QVERIFY(env.opened.isEmpty());
        QCOMPARE(Notices::currentText(), QString());
        QCOMPARE(env.topName(), QStringLiteral("CartStub"));
        QVERIFY(!PaymentRouter::isOpening());
    }
}

void TstPaymentRouter::secondCallWhileOpeningOpensNothing()
{
    Env env;
    env.setGateways(j(R"([{"gateway":"mercadopago"}])"), 200);
    QWidget *caller = env.nav->top();
    int done = 0;
    auto run = [](QWidget *c, std::shared_ptr<Cart> cart, int *d) -> QCoro::Task<> {
        co_await PaymentRouter::procesarPagoTarjeta(c, cart);
        ++*d;
    };
    run(caller, env.cart, &done);
    QVERIFY(PaymentRouter::isOpening());
    run(caller, env.cart, &done); // the double tap
    QCOMPARE(done, 1); // refused at once
    QTRY_COMPARE_WITH_TIMEOUT(done, 2, 5000);
    QCOMPARE(env.openedText(), QStringList {QStringLiteral("PagoCloudPage|mercadopago|Mercado Pago|-|0|")});
    QCOMPARE(env.gatewayFetches(), 1);
    // Once it has opened, the route is free again.
    QVERIFY(!PaymentRouter::isOpening());
    env.nav->pop();
    run(caller, env.cart, &done);
    QTRY_COMPARE_WITH_TIMEOUT(done, 3, 5000);
    QCOMPARE(env.opened.size(), 2);
}

QTEST_MAIN(TstPaymentRouter)
#include "tst_payment_router.moc"
