// Payment at the counter: the registration's payload, one registration per
// order whatever fails after it, the order number, and the screen's three
// cards tapped through the window.
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "pago_cash.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "screen_test_util.h"
#include "services/payment_pages.h"
#include "success_stub.h"
#include "tap.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A free coroutine with its parameters by value: the receipt and the pointer live in the
// coroutine's own frame, independent of the lambda that started it.
QCoro::Task<> recordReceipt(QList<CashReceipt> *out, CashReceipt r)
{
    out->append(std::move(r));
    co_return;
}

// The co_return is out of reach but makes this a coroutine. The exception is therefore kept in the
// task and raised where that is awaited, as with a real printer; without it the call itself would
// throw.
QCoro::Task<> paperOut(CashReceipt)
{
    throw std::runtime_error("sin papel");
    co_return;
}

// Everything one payment needs, with the real edges replaced: storage in memory, a scripted
// backend, a printer that fills receipts and a success page that fills successes. A test adjusts
// the cart, the store and the replies first, then calls open() and waits for successes to grow.
// The services are reached through globals that point into this object, so one Rig may exist at a
// time.
struct Rig
{
    MemoryStore store;
    FakeBackend backend;
    OfflineSyncService sync;
    QList<CashReceipt> receipts;
    QList<OrderSuccessArgs> successes;
    std::shared_ptr<Cart> cart = std::make_shared<Cart>();
    QWidget window;
    Navigator *nav = nullptr;
    bool printerFails = false;
    // Read when open() is called, so a test that wants another value sets it before that.
    // printerFails differs: it is looked up at the moment of printing.
    std::chrono::milliseconds counterView = 20ms;

    explicit Rig(QSize size = QSize(1280, 720))
    {
        ScreenTest::loadFonts();
        Storage::setStore(&store);
        // The values behind the expected bodies of payload_data(): "Luis" is the comprador,
        // para_llevar becomes servir_llevar 1, and the sucursal is sent as the string "3".
        store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
        store.values[QStringLiteral("configuraciones")] = QStringLiteral(R"([{"modulo_dte":0,"cash":"1"}])");
        store.values[QStringLiteral("categoriasProductos")] = QStringLiteral(R"([{"categoria_nombre":"Postres"}])");
        store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("3");
        store.values[QStringLiteral("comprador")] = QStringLiteral("Luis");
        store.values[QStringLiteral("servir_llevar")] = QStringLiteral("para_llevar");
        // On failure QVERIFY returns from the function it stands in. Inside the lambda that ends
        // just the lambda: the failure is recorded and the rest of the set-up still runs.
        [this] { QVERIFY(backend.start()); }();
        // The answer for a test that scripts none. The queued row of payload_data() depends on it
        // to have each attempt refused.
        backend.set("POST", FakeBackend::kStoreVentaPath, FakeReply::json(500, Json {{"error", "no scripted"}}));
        AppConfig::setBaseUrl(backend.baseUrl());
        const QString url = backend.baseUrl();
        OfflineSyncService::setBaseUrlProvider([url] { return url; });
        OfflineSyncService::setUnauthorizedHandler([] {});
        OfflineSyncService::Timing t;
        // An hour keeps the periodic queue run out of the test, so a queued sale stays queued and
        // the attempts can be counted exactly. The two short delays below let the retries finish
        // within milliseconds.
        t.queueInterval = 1h;
        t.exchangeTimeout = 2s;
        t.firstRetryDelay = 5ms;
        t.secondRetryDelay = 5ms;
        sync.setTiming(t);
        applyDeps();
        PayTest::recordSuccessesInStead(&successes);
        // One line of 2 at 5000, the source of the total of 10000 in the expected bodies and
        // receipts.
        cart->addUniqueItemWithAdicionales(QStringLiteral("a"), 101, QStringLiteral("Torta"), {}, {}, 5000, {},
            Json::object(), Json::object(), 2, QStringLiteral("1"), std::nullopt, std::nullopt, std::nullopt);
        window.resize(size);
        nav = new Navigator(&window);
        nav->resize(size);
        // Three pages lie under the payment page, as in real use. "Volver al pedido" has to pass
        // CashPageStub and stop at CartStub; HomeStub at the bottom shows when it went one page
        // too far.
        nav->pushAndRemoveAll(named(new QLabel(QStringLiteral("ordering")), "HomeStub"));
        nav->push(named(new QLabel(QStringLiteral("cart")), "CartStub"));
        nav->push(named(new QLabel(QStringLiteral("cash page")), "CashPageStub"));
        window.show();
        [this] { QVERIFY(QTest::qWaitForWindowExposed(&window)); }();
    }
    ~Rig()
    {
        // The order matters. A held reply would keep its flow waiting, so it is let go first; then
        // all flows must end, since they use sync and the print function of this object. The
        // globals are cleared after that, and the store goes last, while the pages that may still
        // read it are already gone.
        backend.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(PaymentFlowService::instance().flows().isEmpty(), 30000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PaymentPages::resetFactory();
        CounterPaymentFlow::setDefaultDeps({});
        OfflineSyncService::setBaseUrlProvider({});
        OfflineSyncService::setUnauthorizedHandler({});
        // The window owns the navigator and would delete it anyway, but only after this body, when
        // the store has been taken away.
        delete nav;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Storage::setStore(nullptr);
    }
    static QWidget *named(QWidget *w, const char *name)
    {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
    // Runs in the constructor and again in open(), so that a counterView changed in between takes
    // effect.
    void applyDeps()
    {
        CounterPaymentFlow::Deps d;
        d.sync = &sync;
        // Not a coroutine itself: it passes the receipt on and returns the task. The captured
        // pointer is therefore used only during the call, though the function must still not be
        // called after this Rig has gone.
        d.print = [this](CashReceipt r) -> QCoro::Task<> {
            if (printerFails)
                return paperOut(std::move(r));
            return recordReceipt(&receipts, std::move(r));
        };
        d.counterView = counterView;
        CounterPaymentFlow::setDefaultDeps(d);
    }
    PagoCash *open()
    {
        applyDeps();
        auto *page = new PagoCash(cart);
        nav->push(page);
        return page;
    }
    // Counts requests and not sales: a registration that is refused and tried twice more counts as
    // 3.
    int registrations() const { return backend.countTo(FakeBackend::kStoreVentaPath); }
};

// Two taps in a row at the target's spot, as a hurried finger gives them:
// the second lands on whatever is there by then (and reaches the button
// itself while it still exists, as one already on its way would).
[[nodiscard]] bool doubleTap(QWidget *target)
{
    // The first tap may destroy the target, so its window and its position are taken beforehand
    // and the pointer is guarded. The last click is sent just if the button has survived.
    QPointer<QWidget> guard(target);
    QWidget *window = target->window();
    const QPoint at = target->mapTo(window, target->rect().center());
    if (!Tap::tap(target))
        return false;
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    if (guard)
        QTest::mouseClick(guard.data(), Qt::LeftButton);
    return true;
}

} // namespace

class TstPagoCash : public QObject
{
    Q_OBJECT
private slots:
    void payload_data();
    void payload();
    void failureAfterRegistrationRegistersOnce();
    void unreadableListsRegisterNothing();
    void absentListsStillRegister();
    void cards_data();
    void cards();
};

// The body is compared as text, so the order of the keys and the form of the numbers count: the
// tip is written 500.0 while the total is 10500. A key that does not apply, such as propina
// without a tip, is left out and not sent as null; id is the exception.
void TstPagoCash::payload_data()
{
    QTest::addColumn<double>("propina");
    QTest::addColumn<int>("tipoDte");
    QTest::addColumn<QString>("rut");
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("expected"); // the body without "detalle"
    QTest::addColumn<QString>("orderNumber");

    QTest::newRow("tip") << 500.0 << 39 << "" << "" << true
                         << R"({"id":null,"total":10500,"estado":8,"comprador":"Luis","servir_llevar":1,"tipo_dte":39,"propina":500.0,"IdSucursal":"3"})"
                         << "0005678";
    QTest::newRow("invoice with rut")
        << 0.0 << 33 << "76.086.428-5" << "" << true
        << R"({"id":null,"total":10000,"estado":8,"comprador":"Luis","servir_llevar":1,"tipo_dte":33,"receptor":{"rut":"76.086.428-5","razon_social":"Acme","giro":"","direccion":"","comuna":"","correo":""},"IdSucursal":"3"})"
        << "0005678";
    // An id kept from an earlier attempt is sent again, as a string, so the backend receives the
    // same id and not a null one.
    QTest::newRow("stored id of an earlier attempt")
        << 0.0 << 39 << "" << "98" << true
        << R"({"id":"98","total":10000,"estado":8,"comprador":"Luis","servir_llevar":1,"tipo_dte":39,"IdSucursal":"3"})"
        << "0005678";
    // No reply is scripted, so each attempt gets the 500 of the Rig. The customer still reaches
    // the success page, with the number 0000000 since the backend has given none.
    QTest::newRow("backend down, no id: queued")
        << 0.0 << 39 << "" << "" << false
        << R"({"id":null,"total":10000,"estado":8,"comprador":"Luis","servir_llevar":1,"tipo_dte":39,"IdSucursal":"3"})"
        << "0000000";
}

void TstPagoCash::payload()
{
    QFETCH(double, propina);
    QFETCH(int, tipoDte);
    QFETCH(QString, rut);
    QFETCH(QString, storedId);
    QFETCH(bool, accepted);
    QFETCH(QString, expected);
    QFETCH(QString, orderNumber);

    Rig rig;
    rig.cart->propina = propina;
    rig.cart->tipoDte = tipoDte;
    if (!rut.isEmpty()) {
        rig.cart->rut = rut;
        rig.cart->razonSocial = QStringLiteral("Acme");
    }
    if (!storedId.isEmpty())
        rig.store.values[QStringLiteral("venta_id")] = storedId;
    if (accepted)
        rig.backend.scriptStoreVenta({FakeBackend::storeVentaAccepted(5678, 11, QStringLiteral("https://dte/5678.pdf"))});
    rig.open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);

    // The first attempt's body. With no request there is an empty value here, and the check for
    // "detalle" fails before anything is compared.
    Json body = rig.backend.storeVentaBodies().value(0);
    QVERIFY(body.contains("detalle"));
    body.erase("detalle");
    // These identify the device and have no fixed value to write into the rows.
    for (const char *k : {"device_id", "device_uuid"})
        body.erase(k);
    QCOMPARE(JsonUtil::dump(body), expected);
    // Accepted means one request. Refused means the first attempt and two retries, 3 in all, after
    // which the sale waits in the queue as a single entry.
    QCOMPARE(rig.registrations(), accepted ? 1 : 3);
    QCOMPARE(int(rig.sync.getPendingQueue().size()), accepted ? 0 : 1);
    QCOMPARE(rig.receipts.size(), 1);
    QCOMPARE(rig.receipts[0].medioPago, MedioPagoLabel::EfectivoCaja);
    // With the tip row this is 10000 + 500 = 10500, the same total as in the registered body.
    QCOMPARE(rig.receipts[0].total, int(10000 + propina));
    QCOMPARE(rig.receipts[0].ticketNumber, orderNumber);
    QVERIFY(!rig.receipts[0].pago.voucherResponse);
    const OrderSuccessArgs &a = rig.successes[0];
    QCOMPARE(a.orderNumber, orderNumber);
    QVERIFY(!a.paid);
    QCOMPARE(a.servirLlevar, 1);
    QCOMPARE(a.comprador, std::optional<QString>(QStringLiteral("Luis")));
    // The folio is the 11 scripted above, not the order number 5678. A queued sale has none yet.
    QCOMPARE(a.folio, accepted ? std::optional<long long>(11) : std::nullopt);
    // Cleared for a queued sale too. A venta_id left behind would go out with the next customer's
    // order, as the row with the stored id shows.
    QVERIFY(rig.cart->items.isEmpty());
    QVERIFY(!rig.store.values.contains(QStringLiteral("venta_id")));
    QVERIFY(!rig.store.values.contains(QStringLiteral("comprador")));
    QVERIFY(!rig.store.values.contains(QStringLiteral("servir_llevar")));
}

void TstPagoCash::failureAfterRegistrationRegistersOnce()
{
    Rig rig;
    // Can be set after the Rig is built because the print function reads it when called. It must
    // be set before the printing starts.
    rig.printerFails = true;
    rig.backend.scriptStoreVenta({FakeBackend::storeVentaAccepted(77)});
    PagoCash *page = rig.open();
    auto *counter = page->findChild<QWidget *>(QStringLiteral("counterCardView"));
    // The printing failed: logged, and the customer still goes to the counter and on.
    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);
    Q_UNUSED(counter);
    // The number still comes from the backend's answer, 77 padded to seven digits: the failed
    // printing does not touch it.
    QCOMPARE(rig.successes[0].orderNumber, QStringLiteral("0000077"));
    QCOMPARE(rig.registrations(), 1);
    QVERIFY(rig.receipts.isEmpty());
}

void TstPagoCash::unreadableListsRegisterNothing()
{
    Rig rig;
    rig.store.values[QStringLiteral("categoriasProductos")] = QStringLiteral("{broken");
    PagoCash *page = rig.open();
    auto *back = page->findChild<QPushButton *>(QStringLiteral("volverAlCarritoButton"));
    // The button exists from the start and is merely hidden, so its becoming visible is the sign
    // that the error card is up.
    QTRY_VERIFY_WITH_TIMEOUT(back->isVisible(), 10000);
    QCOMPARE(rig.registrations(), 0);
    QVERIFY(!page->findChild<QLabel *>(QStringLiteral("pagoErrorDetail"))->isVisible()); // no detail here
    // "Volver al pedido", twice in a hurry: back to the order once, its lines kept.
    QVERIFY(doubleTap(back));
    QTRY_COMPARE_WITH_TIMEOUT(rig.nav->top()->objectName(), QStringLiteral("CartStub"), 5000);
    // Gives a late effect of the second tap the chance to show. Had it gone back once more,
    // HomeStub would now be on top.
    QCoreApplication::processEvents();
    QCOMPARE(rig.nav->top()->objectName(), QStringLiteral("CartStub"));
    QVERIFY(!rig.cart->items.isEmpty());
}

// Absent stored lists are no reason to turn the customer away: the counter's
// registration uses neither of them, so the sale is registered once and the
// customer goes to the counter as usual. Only lists that cannot be read
// (above) stop it.
void TstPagoCash::absentListsStillRegister()
{
    Rig rig;
    // Removed and not emptied or broken: a missing entry is a different case from one that fails
    // to parse.
    rig.store.values.remove(QStringLiteral("configuraciones"));
    rig.store.values.remove(QStringLiteral("categoriasProductos"));
    rig.backend.scriptStoreVenta({FakeBackend::storeVentaAccepted(78)});
    rig.open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);
    QCOMPARE(rig.registrations(), 1);
    QCOMPARE(rig.successes[0].orderNumber, QStringLiteral("0000078"));
    const Json body = rig.backend.storeVentaBodies().value(0);
    // The same estado and tipo_dte as in the ordinary rows of payload_data(), so the missing lists
    // do not alter what is registered.
    QCOMPARE(body["estado"].get<int>(), 8);
    QCOMPARE(body["tipo_dte"].get<int>(), 39);
    QCOMPARE(rig.receipts.size(), 1);
}

void TstPagoCash::cards_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1280x720") << QSize(1280, 720);
    QTest::newRow("1080x1920") << QSize(1080, 1920);
}

void TstPagoCash::cards()
{
    QFETCH(QSize, size);
    const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    Rig rig(size);
    // Long enough to look at the counter card and take its picture before the flow moves on. It
    // has to precede open(), which passes it to the flow.
    rig.counterView = 3s;
    FakeReply held = FakeBackend::storeVentaAccepted(5678);
    // Holding the reply keeps the registration under way, so the printing card stays up for as
    // long as the checks need.
    held.held = true;
    rig.backend.scriptStoreVenta({held});
    PagoCash *page = rig.open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(), 1, 10000);
    auto *printing = page->findChild<QWidget *>(QStringLiteral("counterPrintingView"));
    QVERIFY(printing->isVisible());
    ScreenTest::shot(&rig.window, QStringLiteral("pago_cash_printing_") + tag);
    // Escape must not leave the page while a sale is being registered.
    QTest::keyClick(page, Qt::Key_Escape);
    QCOMPARE(rig.nav->top(), page);
    rig.backend.releaseHeld();
    auto *counter = page->findChild<QWidget *>(QStringLiteral("counterCardView"));
    QTRY_VERIFY_WITH_TIMEOUT(counter->isVisible(), 10000);
    auto *text = page->findChild<QLabel *>(QStringLiteral("acerqueseACajaText"));
    QVERIFY(text->isVisible());
    // The lower edge of the text in window coordinates, which must not pass the bottom, for
    // instance 720 in the landscape window.
    QVERIFY(text->mapTo(&rig.window, QPoint(0, text->height())).y() <= size.height());
    ScreenTest::shot(&rig.window, QStringLiteral("pago_cash_counter_") + tag);
    QTest::keyClick(page, Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(rig.successes.size(), 1, 15000);

    // The error card.
    rig.store.values[QStringLiteral("configuraciones")] = QStringLiteral("[{broken");
    // The first payment has left the stack changed, so a page is put below the second one again.
    // The broken list above must be stored before open() so that this attempt fails.
    rig.nav->push(Rig::named(new QLabel(QStringLiteral("cash page")), "CashPageStub"));
    PagoCash *failed = rig.open();
    auto *back = failed->findChild<QPushButton *>(QStringLiteral("volverAlCarritoButton"));
    auto *anular = failed->findChild<QPushButton *>(QStringLiteral("anularCompraButton"));
    QTRY_VERIFY_WITH_TIMEOUT(back->isVisible(), 10000);
    QString why;
    // Being visible is not enough: each button must also receive a tap at its place in both
    // windows. The reason is printed on failure.
    QVERIFY2(Tap::reaches(back, &why), qPrintable(why));
    QVERIFY2(Tap::reaches(anular, &why), qPrintable(why));
    ScreenTest::shot(&rig.window, QStringLiteral("pago_cash_error_") + tag);
    // Escape does nothing on the error card either, so the customer leaves through one of its
    // buttons.
    QTest::keyClick(failed, Qt::Key_Escape);
    QCOMPARE(rig.nav->top(), failed);
}

QTEST_MAIN(TstPagoCash)
#include "tst_pago_cash.moc"
