// The payment-method screen (CashPage) and the cash-or-card screen
// (ComoPagaPage), tapped through the window: the first view from the cache
// of the stored branch only, the fresh list replacing it, what each button
// opens, one payment for a double tap, the back controls, the idle timer, the
// configuration check, and every button and amount on screen at 1280 x 720
// and 1080 x 1920.
#include "cash.h"
#include "como_paga.h"
#include "gated_store.h"
#include "inactivity_timer_provider.h"
#include "main_app.h"
#include "tst_payment_screens_fixture.h"

using namespace PayTest;
using namespace std::chrono_literals;

namespace {

const char *kFull = R"([{"gateway":"transbank_pos","nombre":"Transbank POS","baud_rate":"9600"},
    {"gateway":"mercadopago","nombre":"Mercado Pago","terminal_id":"MP-1"},
    {"gateway":"transbank_c2c","terminal_id":"C2C-7"},
    {"gateway":"getnet","nombre":"Getnet Nube","terminal_id":42},
    {"gateway":"efectivo"},{"gateway":"prosegur_cash","nombre":"Máquina"}])";

QStringList buttonNames(QWidget *page)
{
    QStringList out;
    for (auto *b : page->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->objectName().startsWith(QLatin1String("cash"))
            && b->objectName() != QLatin1String("cashBack"))
            out << b->objectName();
    out.sort();
    return out;
}

} // namespace

class TstCashPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void firstViewUsesOnlyTheStoredBranchsCache();
    void counterCashHiddenOnceTheConfigurationSaysSo();
    void eachButtonOpensItsPageOnceForADoubleTap_data();
    void eachButtonOpensItsPageOnceForADoubleTap();
    void backControlsClose();
    void fitsBothWindows_data();
    void fitsBothWindows();
    void idleTimerArmedByTouchesOnly();

    void comoPagaButtonsOpenOnceForADoubleTap();
    void comoPagaBackDuringTheFetchOpensNothing();
    void comoPagaConfigurationCheck();
    void comoPagaReadsItsKeyOffTheUiThread();
    void comoPagaFitsBothWindows();
};

void TstCashPage::initTestCase()
{
    // Fresh screens never wait for the idle supervisor in these tests.
    MainApp::inactivityTimerProvider()->stopInactivityTimer();
}

void TstCashPage::firstViewUsesOnlyTheStoredBranchsCache()
{
    Env env;
    // A cache filled for branch 2 in this session.
    env.setGateways(j(R"([{"gateway":"mercadopago"}])"));
    SetupTest::await(PaymentService::instance().obtenerPasarelasDisponibles(2));
    env.setGateways(j(R"([{"gateway":"transbank_pos"}])"), 400);
    env.store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("1");
    auto *page = new CashPage(env.cart, /*cardOnly=*/true);
    env.nav->push(page);
    QCoreApplication::processEvents();
    QCOMPARE(buttonNames(page), QStringList {QStringLiteral("cashVolver")}); // not branch 2's Mercado Pago
    QVERIFY(find(page, QStringLiteral("cashSinMedios"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
    QCOMPARE(buttonNames(page), (QStringList {QStringLiteral("cashSerial"), QStringLiteral("cashVolver")}));
    QVERIFY(!find(page, QStringLiteral("cashSinMedios"))->isVisible());
    env.nav->pop();

    // Now the cache is branch 1's: the next screen shows it at once.
    env.setGateways(j(R"([{"gateway":"getnet"}])"), 400);
    auto *again = new CashPage(env.cart, true);
    env.nav->push(again);
    QCoreApplication::processEvents();
    QCOMPARE(buttonNames(again), (QStringList {QStringLiteral("cashSerial"), QStringLiteral("cashVolver")}));
    QTRY_VERIFY_WITH_TIMEOUT(again->isLoaded(), 5000);
    QCOMPARE(buttonNames(again), (QStringList {QStringLiteral("cashGateway0"), QStringLiteral("cashVolver")}));
    const auto reqs = env.backend.requestsTo(QStringLiteral("/api/v1/pagos/disponibles"));
    QCOMPARE(reqs.last().query.queryItemValue(QStringLiteral("sucursal_id")), QStringLiteral("1"));
}

void TstCashPage::counterCashHiddenOnceTheConfigurationSaysSo()
{
    Env env;
    env.setConfig(CartTest::config(Json {{"cash", "0"}}));
    env.setGateways(Json::array(), 300);
    auto *page = new CashPage(env.cart, false);
    env.nav->push(page);
    QCoreApplication::processEvents();
    QVERIFY(find(page, QStringLiteral("cashEfectivo"))); // offered while loading
    QVERIFY(!find(page, QStringLiteral("cashSinMedios"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!find(page, QStringLiteral("cashEfectivo")));
    QVERIFY(find(page, QStringLiteral("cashSinMedios"))->isVisible());
    QCOMPARE(find<QLabel>(page, QStringLiteral("cashSinMedios"))->text(),
        QStringLiteral("No hay medios de pago disponibles en este momento.\nPor favor solicite asistencia."));
    ScreenTest::shot(&env.window, QStringLiteral("cash_page_nothing_offered"));

    // "[ ]" is no "[]" but leaves the configuration empty: cash offered.
    env.store.values[QStringLiteral("configuraciones")] = QStringLiteral("[ ]");
    auto *second = new CashPage(env.cart, false);
    env.nav->push(second);
    QTRY_VERIFY_WITH_TIMEOUT(second->isLoaded(), 5000);
    QVERIFY(find(second, QStringLiteral("cashEfectivo")));
    QCOMPARE(second->configuracion(), Json::object());
}

void TstCashPage::eachButtonOpensItsPageOnceForADoubleTap_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("opened");
    QTest::newRow("serial") << "cashSerial"
                            << "PagoPage|transbank_pos||-|9600|";
    QTest::newRow("mercado pago") << "cashMercadoPago"
                                  << "PagoCloudPage|mercadopago|Mercado Pago|MP-1|0|";
    QTest::newRow("transbank cloud") << "cashTransbankCloud"
                                     << "PagoCloudPage|transbank_c2c|Transbank|C2C-7|0|";
    QTest::newRow("other") << "cashGateway0"
                           << "PagoCloudPage|getnet|Get Net|42|0|";
    QTest::newRow("counter cash") << "cashEfectivo"
                                  << "PagoCash|||-|0|";
}

void TstCashPage::eachButtonOpensItsPageOnceForADoubleTap()
{
    QFETCH(QString, button);
    QFETCH(QString, opened);
    Env env;
    env.setGateways(j(kFull));
    auto *page = new CashPage(env.cart, false);
    env.nav->push(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
    // The cash machine is never offered as a card.
    QCOMPARE(buttonNames(page),
        (QStringList {QStringLiteral("cashEfectivo"), QStringLiteral("cashGateway0"), QStringLiteral("cashMercadoPago"),
            QStringLiteral("cashSerial"), QStringLiteral("cashTransbankCloud"), QStringLiteral("cashVolver")}));
    QVERIFY(doubleTap(find(page, button)));
    QCoreApplication::processEvents();
    QCOMPARE(env.openedText(), QStringList {opened});
    QVERIFY(env.opened.first().cart == env.cart);
    QCOMPARE(env.nav->depth(), 3); // the page over CashPage over the cart

    // Back from the page: the same button opens again.
    env.nav->pop();
    QVERIFY(Tap::tap(find(page, button)));
    QCOMPARE(env.opened.size(), 2);
}

void TstCashPage::backControlsClose()
{
    for (const char *control : {"cashBack", "cashVolver"}) {
        Env env;
        auto *page = new CashPage(env.cart, false);
        env.nav->push(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
        QVERIFY(Tap::tap(find(page, QString::fromLatin1(control))));
        QCOMPARE(env.topName(), QStringLiteral("CartStub"));
        QVERIFY(env.opened.isEmpty());
    }
}

void TstCashPage::fitsBothWindows_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("cardOnly");
    QTest::addColumn<QString>("shot");
    QTest::newRow("landscape full") << QSize(1280, 720) << false << "cash_page_full";
    QTest::newRow("portrait full") << QSize(1080, 1920) << false << "cash_page_full_portrait";
    QTest::newRow("landscape card only") << QSize(1280, 720) << true << "cash_page_card_only";
    QTest::newRow("portrait card only") << QSize(1080, 1920) << true << "cash_page_card_only_portrait";
}

void TstCashPage::fitsBothWindows()
{
    QFETCH(QSize, size);
    QFETCH(bool, cardOnly);
    QFETCH(QString, shot);
    Env env(size);
    env.setGateways(j(kFull));
    auto *page = new CashPage(env.cart, cardOnly);
    env.nav->push(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCOMPARE(find<QLabel>(page, QStringLiteral("cashTitle"))->text(),
        cardOnly ? QStringLiteral("Selecciona tu tarjeta") : QStringLiteral("¿Cómo quieres pagar?"));
    QCOMPARE(bool(find(page, QStringLiteral("cashEfectivo"))), !cardOnly);
    QStringList names = buttonNames(page);
    names << QStringLiteral("cashBack");
    for (const QString &n : names) {
        QString why;
        QVERIFY2(onScreen(find(page, n), &why), qPrintable(n + ": " + why));
    }
    auto *amount = find<QLabel>(page, QStringLiteral("paymentTotalAmount"));
    QCOMPARE(amount->text(), QStringLiteral("$ 19.448"));
    QVERIFY(wholeText(amount));
    QVERIFY(onScreen(amount));
    ScreenTest::shot(&env.window, shot);
}

void TstCashPage::idleTimerArmedByTouchesOnly()
{
    Env env;
    InactivityTimerProvider *idle = MainApp::inactivityTimerProvider();
    idle->stopInactivityTimer();
    idle->setDurations(150ms, 5000ms);
    auto *page = new CashPage(env.cart, false);
    env.nav->push(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->isLoaded(), 5000);
    QVERIFY(!idle->isArmed()); // opening arms nothing
    QVERIFY(Tap::tap(find(page, QStringLiteral("cashTitle"))));
    QVERIFY(idle->isArmed());
    QCOMPARE(idle->armedScreen(), page);
    QTRY_VERIFY_WITH_TIMEOUT(idle->isDialogShowing(), 5000);
    for (ModalOverlay *o : ModalOverlay::openOverlays())
        o->dismiss();
    QTRY_VERIFY(!idle->isDialogShowing());
    idle->stopInactivityTimer();
    idle->setDurations(InactivityTimerProvider::kIdleTimeout, InactivityTimerProvider::kCountdownTick);
}

void TstCashPage::comoPagaButtonsOpenOnceForADoubleTap()
{
    Env env;
    env.setGateways(j(R"([{"gateway":"transbank_pos","es_default":true}])"), 250);
    auto *page = new ComoPagaPage(env.cart);
    env.nav->push(page);
    QTRY_VERIFY(page->isChecked());

    QVERIFY(doubleTap(find(page, QStringLiteral("comoPagaEfectivo"))));
    QCOMPARE(env.openedText(), QStringList {QStringLiteral("PagoCashMachine|||-|0|")});
    env.nav->pop();
    env.opened.clear();

    // The card: the route fetches for a while; the second tap meanwhile is ignored.
    auto *card = find<PaymentUi::OptionButton>(page, QStringLiteral("comoPagaTarjeta"));
    QVERIFY(doubleTap(card));
    QVERIFY(page->isOpening());
    QVERIFY(card->isBusy());
    QVERIFY(Tap::tap(card));
    QVERIFY(Tap::tap(find(page, QStringLiteral("comoPagaEfectivo")))); // nor does cash open meanwhile
    QTRY_VERIFY_WITH_TIMEOUT(!page->isOpening(), 5000);
    QCOMPARE(env.openedText(), QStringList {QStringLiteral("PagoPage|transbank_pos||-|115200|")});
    QCOMPARE(env.gatewayFetches(), 1);
    QVERIFY(!card->isBusy());
}

void TstCashPage::comoPagaBackDuringTheFetchOpensNothing()
{
    Env env;
    env.setGateways(j(R"([{"gateway":"transbank_pos","es_default":true}])"), 300);
    auto *page = new ComoPagaPage(env.cart);
    env.nav->push(page);
    QTRY_VERIFY(page->isChecked());
    QVERIFY(Tap::tap(find(page, QStringLiteral("comoPagaTarjeta"))));
    QVERIFY(Tap::tap(find(page, QStringLiteral("comoPagaBack"))));
    QCOMPARE(env.topName(), QStringLiteral("CartStub"));
    QTRY_COMPARE(env.gatewayFetches(), 1);
    QVERIFY(!PaymentRouter::isOpening()); // its screen has gone: the way is free
    QTRY_COMPARE_WITH_TIMEOUT(PaymentRouter::callsRunning(), 0, 5000); // the answer came and was dropped
    QVERIFY(env.opened.isEmpty());
    QCOMPARE(env.topName(), QStringLiteral("CartStub"));
}

void TstCashPage::comoPagaConfigurationCheck()
{
    {
        // A blank between the brackets is not "[]": the screen stays, with the notice.
        Env env;
        env.store.values[QStringLiteral("configuraciones")] = QStringLiteral("[ ]");
        auto *page = new ComoPagaPage(env.cart);
        env.nav->push(page);
        QTRY_VERIFY(page->isChecked());
        QCOMPARE(Notices::currentText(), QStringLiteral("Failed to retrieve configurations"));
        QCOMPARE(Notices::currentKind(), Notices::Kind::Error);
        QCOMPARE(Notices::currentDuration(), 4000);
        QCOMPARE(env.nav->top(), page);
        QVERIFY(Tap::tap(find(page, QStringLiteral("comoPagaEfectivo")))); // still usable
        QCOMPARE(env.opened.size(), 1);
    }
    {
        // A good configuration: no notice.
        Env env;
        auto *page = new ComoPagaPage(env.cart);
        env.nav->push(page);
        QTRY_VERIFY(page->isChecked());
        QCOMPARE(Notices::currentText(), QString());
    }
    {
        // "[]": the setup screen takes its place.
        Env env;
        env.store.values[QStringLiteral("configuraciones")] = QStringLiteral("[]");
        auto *page = new ComoPagaPage(env.cart);
        env.nav->push(page);
        QTRY_COMPARE(env.topName(), QStringLiteral("ConfigsPage"));
        QCOMPARE(env.nav->depth(), 2);
    }
}

void TstCashPage::comoPagaReadsItsKeyOffTheUiThread()
{
    // Only the configuration is read, asynchronously: the screen is up and
    // unchecked while the read is under way, a screen closed meanwhile is
    // left alone by the late answer, and "[]" still opens the setup screen.
    for (const QString &stored : {QString(), QStringLiteral("[]"), QStringLiteral("closed")}) {
        Env env;
        if (stored == QLatin1String("[]"))
            env.store.values[QStringLiteral("configuraciones")] = stored;
        GatedStore gated(env.store);
        Storage::setStore(&gated);
        gated.gate.setOpen(false);
        QPointer<ComoPagaPage> page = new ComoPagaPage(env.cart);
        PaintCount painted(page);
        env.nav->push(page);
        QTRY_VERIFY(gated.gate.held > 0);
        QTRY_VERIFY(painted.frames > 0);
        QVERIFY(!page->isChecked());
        if (stored == QLatin1String("closed")) {
            QVERIFY(Tap::tap(find(page, QStringLiteral("comoPagaBack"))));
            QTRY_VERIFY(!page);
        }
        gated.gate.setOpen(true);
        QTRY_COMPARE(gated.gate.held, 0);
        if (stored.isEmpty()) {
            QTRY_VERIFY(page->isChecked());
            QCOMPARE(Notices::currentText(), QString());
            QCOMPARE(env.nav->top(), page);
        } else {
            QTRY_COMPARE(env.topName(), stored == QLatin1String("[]") ? QStringLiteral("ConfigsPage") : QStringLiteral("CartStub"));
            QCOMPARE(env.nav->depth(), stored == QLatin1String("[]") ? 2 : 1);
        }
        QCOMPARE(gated.syncReads.value(QStringLiteral("categoriasProductos")), 0);
        QCOMPARE(gated.syncReads.value(QStringLiteral("configuraciones")), 0);
        Storage::setStore(&env.store);
    }
}

void TstCashPage::comoPagaFitsBothWindows()
{
    for (const QSize size : {QSize(1280, 720), QSize(1080, 1920)}) {
        Env env(size);
        auto *page = new ComoPagaPage(env.cart);
        env.nav->push(page);
        QTRY_VERIFY(page->isChecked());
        QCoreApplication::processEvents();
        for (const char *n : {"comoPagaEfectivo", "comoPagaTarjeta", "comoPagaBack", "paymentTotalAmount"}) {
            QString why;
            QVERIFY2(
                onScreen(find(page, QString::fromLatin1(n)), &why), qPrintable(QString::fromLatin1(n) + ": " + why));
        }
        auto *amount = find<QLabel>(page, QStringLiteral("paymentTotalAmount"));
        QCOMPARE(amount->text(), QStringLiteral("$ 19.448"));
        QVERIFY(wholeText(amount));
        QCOMPARE(find<QLabel>(page, QStringLiteral("comoPagaTitle"))->text(), QStringLiteral("¿Cómo quieres pagar?"));
        ScreenTest::shot(&env.window,
            size.width() > size.height() ? QStringLiteral("como_paga") : QStringLiteral("como_paga_portrait"));
    }
}

QTEST_MAIN(TstCashPage)
#include "tst_cash_page.moc"
