// The order success screen: the number shown, the receipt address, the
// block by folio and by paid with the text each QR code encodes, the chips,
// the countdown (ticks injected) and "Nuevo Pedido", the group order marked
// paid once, the notice for a sale that was not recorded, and everything on
// screen at 1280 x 720 and 1080 x 1920.
#include "order_success_screen.h"
#include "services/hybrid_session_service.h"
#include "tst_payment_screens_fixture.h"
#include "welcome_page.h"

#include <QSignalSpy>

using namespace PayTest;
using namespace std::chrono_literals;

namespace {

// A raw string, so the escaped slashes reach the JSON parser as they are written. The token has to
// match the path that groupOrderMarkedPaidOnce scripts: with any other one the request would miss
// the scripted reply and go uncounted.
const char *kSession = R"json({"token":"T0k3n","short_code":"AB12","qr_url":"https:\/\/pedir.example\/g\/AB12",
  "status":"active","version":3,"participants":[],"items":[]})json";

// Covers just the fields most tests vary. The buyer, the serving mode and saleNotRecorded keep the
// defaults of OrderSuccessArgs until a test sets them on the result, which has to happen before
// open() builds the screen.
OrderSuccessArgs args(
    const QString &number, std::optional<long long> folio, bool paid = true, std::optional<QString> link = std::nullopt)
{
    OrderSuccessArgs a;
    a.orderNumber = number;
    a.folio = folio;
    a.paid = paid;
    a.linkPdf = link;
    return a;
}

} // namespace

class TstOrderSuccess : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void displayNumber_data();
    void displayNumber();
    void blockAndQrText_data();
    void blockAndQrText();
    void portalIsHttps();
    void chips();
    void twelveTicksThenHome();
    void buttonAtNineGoesHomeOnce();
    void doubleTapOnNuevoPedidoAsksNothing();
    void realTimerGoesHome();
    void groupOrderMarkedPaidOnce_data();
    void groupOrderMarkedPaidOnce();
    void notRecordedNotice();
    void fitsBothWindows_data();
    void fitsBothWindows();

private:
    // Puts the screen on the navigator as its sole page, then lets queued events run so that the
    // caller sees it settled. The caller must not delete the result, and a test that goes on after
    // the screen has gone home should hold it in a QPointer, as buttonAtNineGoesHomeOnce does.
    OrderSuccessScreen *open(Env &env, const OrderSuccessArgs &a)
    {
        auto *screen = new OrderSuccessScreen(a);
        env.nav->pushAndRemoveAll(screen);
        QCoreApplication::processEvents();
        return screen;
    }
};

// The interval is static and therefore shared by every screen. At 24 hours no timer can fire
// during a test, so secondsLeft() changes just by the calls to tick(). It is set ahead of each
// test, before any screen exists.
void TstOrderSuccess::init()
{
    OrderSuccessScreen::setTickInterval(24h);
} // ticks come from the test

// Both things undone here outlive a test: the static interval and the session held by the
// HybridSessionService singleton. A session left active by one row would make the next screen send
// a request of its own.
void TstOrderSuccess::cleanup()
{
    OrderSuccessScreen::setTickInterval(OrderSuccessScreen::kTick);
    HybridSessionService::instance()->endSessionLocal();
}

void TstOrderSuccess::displayNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("shown");
    QTest::newRow("padded") << "0000123"
                            << "123";
    // Stripping every zero would leave nothing to read out, so a number made of zeros is shown
    // whole. notRecordedNotice relies on this when it expects "#0000000".
    QTest::newRow("all zeros") << "0000000"
                               << "0000000";
    QTest::newRow("none to strip") << "1234567"
                                   << "1234567";
    QTest::newRow("inner zeros stay") << "0010200"
                                      << "10200";
    QTest::newRow("empty") << ""
                           << "";
}

void TstOrderSuccess::displayNumber()
{
    QFETCH(QString, number);
    QFETCH(QString, shown);
    QCOMPARE(OrderSuccessScreen::displayNumber(number), shown);
}

// The rows fix the order of the choice. An unpaid sale gives PayAtCounter whatever its folio; a
// paid one gives Receipt if the folio is above 0, and Pickup if it is absent or 0. A receipt
// encodes its link, or the portal address where there is none; the other two blocks encode the
// order number.
void TstOrderSuccess::blockAndQrText_data()
{
    QTest::addColumn<std::optional<long long>>("folio");
    QTest::addColumn<bool>("paid");
    QTest::addColumn<std::optional<QString>>("link");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("qr");
    QTest::addColumn<bool>("asksToPay");
    // The address carries the padded number, 0000123, although the screen shows #123. The counter
    // and pickup codes keep the zeros too: stripping them is for the display alone.
    const QString portal = OrderSuccessScreen::receiptPortalBaseUrl() + QStringLiteral("/boleta/0000123");
    const QString link = QStringLiteral("https://dte.example/pdf/4821");
    using B = OrderSuccessScreen::Block;
    QTest::newRow("folio, link") << std::optional<long long>(4821) << true << std::optional<QString>(link)
                                 << int(B::Receipt) << link << false;
    QTest::newRow("folio, no link") << std::optional<long long>(4821) << true << std::optional<QString>()
                                    << int(B::Receipt) << portal << false;
    // The optional holds a value here, but an empty one. Testing just for its presence would give
    // a QR code with no text, so an empty link has to fall back to the portal like a missing one.
    QTest::newRow("folio, empty link") << std::optional<long long>(1) << true << std::optional<QString>(QString())
                                       << int(B::Receipt) << portal << false;
    // A link is supplied on purpose: an unpaid sale must ignore it and encode the order number for
    // the cashier.
    QTest::newRow("no folio, counter") << std::optional<long long>() << false << std::optional<QString>(link)
                                       << int(B::PayAtCounter) << "0000123" << true;
    QTest::newRow("folio 0, counter") << std::optional<long long>(0) << false << std::optional<QString>()
                                      << int(B::PayAtCounter) << "0000123" << true;
    QTest::newRow("negative folio, counter") << std::optional<long long>(-3) << false << std::optional<QString>()
                                             << int(B::PayAtCounter) << "0000123" << true;
    QTest::newRow("paid, no folio") << std::optional<long long>() << true << std::optional<QString>() << int(B::Pickup)
                                    << "0000123" << false;
    QTest::newRow("paid, folio 0") << std::optional<long long>(0) << true << std::optional<QString>() << int(B::Pickup)
                                   << "0000123" << false;
    // A counter sale with a document is still to be paid: the request to pay, alone.
    QTest::newRow("counter with a folio") << std::optional<long long>(77) << false << std::optional<QString>(link)
                                          << int(B::PayAtCounter) << "0000123" << true;
}

void TstOrderSuccess::blockAndQrText()
{
    QFETCH(std::optional<long long>, folio);
    QFETCH(bool, paid);
    QFETCH(std::optional<QString>, link);
    QFETCH(int, block);
    QFETCH(QString, qr);
    QFETCH(bool, asksToPay);
    Env env;
    auto *screen = open(env, args(QStringLiteral("0000123"), folio, paid, link));
    QCOMPARE(int(screen->block()), block);
    QCOMPARE(screen->qrText(), qr);
    // The same for every row: the label strips the zeros of 0000123 and puts a # in front,
    // whichever block is shown.
    QCOMPARE(find<QLabel>(screen, QStringLiteral("successNumber"))->text(), QStringLiteral("#123"));
    // The request to pay, only for a sale still to be paid at the counter.
    QCOMPARE(bool(find(screen, QStringLiteral("successPendiente"))), asksToPay);
    // The label exists just for unpaid sales, so its text can be read only under this condition;
    // elsewhere find() has nothing to return.
    if (asksToPay)
        QCOMPARE(
            find<QLabel>(screen, QStringLiteral("successPendiente"))->text(), QStringLiteral("PAGO PENDIENTE EN CAJA"));
    const bool receipt = block == int(OrderSuccessScreen::Block::Receipt);
    QCOMPARE(bool(find(screen, QStringLiteral("successScanText"))), receipt);
    // Two sizes serve three blocks: the receipt has its own, while the pickup block shares the
    // counter's. A change to kCounterQrSize therefore affects both.
    QCOMPARE(find(screen, QStringLiteral("successQr"))->width(),
        (receipt ? OrderSuccessScreen::kReceiptQrSize : OrderSuccessScreen::kCounterQrSize) + 24);
    if (block == int(OrderSuccessScreen::Block::PayAtCounter))
        QCOMPARE(find<QLabel>(screen, QStringLiteral("successCodigoTexto"))->text(),
            QStringLiteral("Presenta este código o tu ticket impreso al cajero"));
    // The chip needs a paid sale as well as a positive folio. The row with folio 77 and paid false
    // must not show it, nor may folio 0 on a paid sale.
    QCOMPARE(bool(find(screen, QStringLiteral("successFolioChip"))), paid && folio && *folio > 0);
    // The kitchen waits for the cashier: no word that it is preparing the order.
    QCOMPARE(find(screen, QStringLiteral("successSubtitle"))->isVisibleTo(screen), !asksToPay);
}

// The path is joined to this address with a leading slash, as in "/boleta/0000123", so a base that
// ended in one would put a double slash into the code.
void TstOrderSuccess::portalIsHttps()
{
    const QString portal = OrderSuccessScreen::receiptPortalBaseUrl();
    QVERIFY2(portal.startsWith(QLatin1String("https://")), qPrintable(portal));
    QVERIFY(!portal.endsWith(u'/'));
}

void TstOrderSuccess::chips()
{
    struct Case
    {
        std::optional<QString> comprador;
        int servir;
        bool buyerChip;
        const char *mode;
    };
    // Of the values tried, servirLlevar 1 means taking away, while 0 and 2 both give "Comer aquí".
    // A buyer made of spaces counts as no buyer, so no blank chip appears.
    const Case cases[] = {{QStringLiteral("Ana"), 1, true, "Para llevar"},
        {QStringLiteral("   "), 0, false, "Comer aquí"}, {std::nullopt, 2, false, "Comer aquí"}};
    for (const Case &c : cases) {
        // A new Env for each case, destroyed at the end of the pass, so no chip of the previous
        // screen can be found by mistake.
        Env env;
        OrderSuccessArgs a = args(QStringLiteral("0000042"), 4821);
        a.comprador = c.comprador;
        a.servirLlevar = c.servir;
        auto *screen = open(env, a);
        QCOMPARE(bool(find(screen, QStringLiteral("successBuyerChip"))), c.buyerChip);
        // The mode labels are plain char strings with an accented letter, hence fromUtf8;
        // fromLatin1 would garble "aquí" and the comparison would fail.
        QCOMPARE(screen->findChild<QWidget *>(QStringLiteral("successModeChip"))->accessibleName(),
            QString::fromUtf8(c.mode));
        if (c.buyerChip)
            QCOMPARE(find(screen, QStringLiteral("successBuyerChip"))->accessibleName(), QStringLiteral("Ana"));
        QCOMPARE(find(screen, QStringLiteral("successFolioChip"))->accessibleName(), QStringLiteral("Folio SII: 4821"));
    }
}

void TstOrderSuccess::twelveTicksThenHome()
{
    Env env;
    auto *screen = open(env, args(QStringLiteral("0000123"), 4821));
    auto *countdown = find<QLabel>(screen, QStringLiteral("successCountdown"));
    QCOMPARE(countdown->text(), QStringLiteral("Volviendo al inicio en 12s"));
    QStringList shown {countdown->text()};
    // Eleven ticks take the count from 12 down to 1. With the opening text that makes the twelve
    // entries checked below, and the screen must still be on top after each of them.
    for (int i = 1; i < 12; ++i) {
        screen->tick();
        shown << countdown->text();
        QCOMPARE(env.nav->top(), screen);
    }
    QCOMPARE(shown.last(), QStringLiteral("Volviendo al inicio en 1s"));
    QCOMPARE(shown.size(), 12);
    QCOMPARE(screen->secondsLeft(), 1);
    // The spy is attached before the last tick because wentHome is emitted within it. That tick
    // goes home at once: no "0s" is ever expected.
    QSignalSpy home(screen, &OrderSuccessScreen::wentHome);
    screen->tick(); // the twelfth
    QCOMPARE(home.count(), 1);
    QCOMPARE(env.topName(), QStringLiteral("WelcomePage"));
    QCOMPARE(env.nav->depth(), 1);
}

void TstOrderSuccess::buttonAtNineGoesHomeOnce()
{
    Env env;
    // A QPointer, since going home removes the screen and may delete it while the test still wants
    // to tick it. It turns null then, and the loop and the click further down are skipped.
    QPointer<OrderSuccessScreen> screen = open(env, args(QStringLiteral("0000123"), std::nullopt, false));
    for (int i = 0; i < 3; ++i)
        screen->tick();
    // Three ticks from 12 leave 9, well short of the end, so the trip home below can come from the
    // button alone.
    QCOMPARE(screen->secondsLeft(), 9);
    QSignalSpy home(screen.data(), &OrderSuccessScreen::wentHome);
    QVERIFY(Tap::tap(find(screen, QStringLiteral("nuevoPedido"))));
    QCOMPARE(home.count(), 1);
    QCOMPARE(env.topName(), QStringLiteral("WelcomePage"));
    // Kept to compare by identity. A second trip home would also leave a WelcomePage at depth 1,
    // so the name and the depth alone would not reveal it.
    QWidget *welcome = env.nav->top();
    // Later ticks (and a second press) do nothing.
    for (int i = 0; i < 12 && screen; ++i)
        screen->tick();
    // Clicked through the meta-object because the button is no longer on top for a real tap to
    // reach. This stands for a press that was already on its way.
    if (screen)
        QMetaObject::invokeMethod(find<QAbstractButton>(screen, QStringLiteral("nuevoPedido")), "click");
    QCOMPARE(home.count(), 1);
    QCOMPARE(env.nav->top(), welcome);
    QCOMPARE(env.nav->depth(), 1);
}

void TstOrderSuccess::doubleTapOnNuevoPedidoAsksNothing()
{
    // The welcome screen that "Nuevo Pedido" brings takes none of the taps
    // that were the button's: no "¿Dónde vas a comer?" over the paused video.
    Env env;
    Json config = CartTest::config();
    // With this setting a tap on the welcome screen asks where the customer will eat. Without it
    // no overlay could open, and the check for none would prove nothing; the tap at the end
    // confirms that the question does come.
    config["servir_llevar"] = "1";
    env.setConfig(config);
    auto *screen = open(env, args(QStringLiteral("0000123"), std::nullopt, false));
    QWidget *button = find(screen, QStringLiteral("nuevoPedido"));
    // Worked out before the click, while the button still has a place in the window. The events
    // then go to the window and not to the button, so the second press lands on whatever is there
    // by then.
    const QPoint at = button->mapTo(&env.window, button->rect().center());
    QTest::mouseDClick(env.window.windowHandle(), Qt::LeftButton, {}, at);
    QCOMPARE(env.topName(), QStringLiteral("WelcomePage"));
    auto *welcome = static_cast<WelcomePage *>(env.nav->top());
    // The page must have loaded before the overlays are counted: an early look could find none
    // simply because the page was not ready to ask.
    QTRY_VERIFY(welcome->isDataLoaded());
    QCoreApplication::processEvents();
    QVERIFY(ModalOverlay::openOverlays().isEmpty());
    // A tap of its own asks, as it should.
    QVERIFY(Tap::tap(welcome));
    QTRY_COMPARE(ModalOverlay::openOverlays().size(), 1);
}

void TstOrderSuccess::realTimerGoesHome()
{
    // Replaces the 24 hours of init() and has to come before the screen is built. The twelve real
    // ticks then take some 60 ms, far inside the timeout.
    OrderSuccessScreen::setTickInterval(5ms);
    Env env;
    // Built by hand and not through open(), so that the signal is connected before the screen is
    // pushed and no second is missed. The list starts at 11, as the opening 12 is no change, and
    // ends at 1, as the twelfth tick goes home.
    auto *screen = new OrderSuccessScreen(args(QStringLiteral("0000001"), 1));
    QList<int> seen;
    connect(screen, &OrderSuccessScreen::secondsLeftChanged, this, [&](int s) { seen << s; });
    env.nav->pushAndRemoveAll(screen);
    QTRY_COMPARE_WITH_TIMEOUT(env.topName(), QStringLiteral("WelcomePage"), 10000);
    QCOMPARE(seen, (QList<int> {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

void TstOrderSuccess::groupOrderMarkedPaidOnce_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("status");
    QTest::newRow("none running") << false << 200;
    QTest::newRow("running") << true << 200;
    // A failed request must still end the session on this device. Otherwise the next customer
    // would find the paid group order still active.
    QTest::newRow("running, status fails") << true << 500;
}

void TstOrderSuccess::groupOrderMarkedPaidOnce()
{
    QFETCH(bool, running);
    QFETCH(int, status);
    Env env;
    HybridSessionService *hybrid = HybridSessionService::instance();
    const QString path = QStringLiteral("/api/hybrid-sessions/T0k3n/status");
    FakeReply reply = FakeReply::json(status, Json {{"ok", status == 200}});
    // The delay keeps the request unanswered while the screen opens, so the wait below sees the
    // session end upon the answer.
    reply.delayMs = 150;
    env.backend.set("POST", path, reply);
    // Activated before the screen opens, because it is the opening that sends the request. Without
    // an active session none may go out.
    if (running)
        hybrid->activate(j(kSession));
    auto *screen = open(env, args(QStringLiteral("0000123"), 4821));
    if (running) {
        // Ended here once the request has answered (or failed).
        QTRY_VERIFY_WITH_TIMEOUT(!hybrid->isActive, 8000);
        QCOMPARE(hybrid->status, QStringLiteral("idle"));
    }
    // The screen carries on regardless, and more ticks send nothing more.
    for (int i = 0; i < 5; ++i)
        screen->tick();
    QCoreApplication::processEvents();
    const auto reqs = env.backend.requestsTo(path);
    QCOMPARE(reqs.size(), running ? 1 : 0);
    // Compared byte for byte, so an added key or a space in the body fails the test as well.
    if (running)
        QCOMPARE(reqs.first().body, QByteArray(R"({"status":"paid"})"));
    QCOMPARE(env.nav->top(), screen);
}

void TstOrderSuccess::notRecordedNotice()
{
    Env env;
    // Paid but without a folio, and with the all-zero number: the notice must appear without
    // bringing the request to pay with it.
    OrderSuccessArgs a = args(QStringLiteral("0000000"), std::nullopt, true);
    a.saleNotRecorded = true;
    auto *screen = open(env, a);
    QVERIFY(find(screen, QStringLiteral("successNotRecorded"))->isVisible());
    QCOMPARE(find<QLabel>(screen, QStringLiteral("successNotRecordedText"))->text(), OrderSuccessScreen::kNoRegistrada);
    QCOMPARE(find<QLabel>(screen, QStringLiteral("successNumber"))->text(), QStringLiteral("#0000000"));
    QVERIFY(!find(screen, QStringLiteral("successPendiente"))); // paid: no request to pay
    // open() removes the first screen from the navigator, so that pointer is not to be used from
    // here on.
    auto *plain = open(env, args(QStringLiteral("0000001"), 5));
    QVERIFY(!find(plain, QStringLiteral("successNotRecorded")));
}

void TstOrderSuccess::fitsBothWindows_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<std::optional<long long>>("folio");
    QTest::addColumn<bool>("paid");
    QTest::addColumn<bool>("notRecorded");
    QTest::addColumn<QString>("shot");
    using F = std::optional<long long>;
    // Two windows by four states give eight rows. The empty suffix marks landscape and also picks
    // the tag: 1280 x 720 gives none, 1080 x 1920 gives "_portrait".
    for (const QSize size : {QSize(1280, 720), QSize(1080, 1920)}) {
        const QString suffix = size.width() > size.height() ? QString() : QStringLiteral("_portrait");
        const QByteArray tag = suffix.isEmpty() ? "landscape" : "portrait";
        QTest::newRow(tag + " receipt") << size << F(4821) << true << false
                                        << QStringLiteral("order_success_receipt") + suffix;
        QTest::newRow(tag + " counter") << size << F() << false << false
                                        << QStringLiteral("order_success_counter") + suffix;
        QTest::newRow(tag + " counter with a folio")
            << size << F(4821) << false << false << QStringLiteral("order_success_counter_folio") + suffix;
        // The one state with the notice, which takes up room that the other blocks do not have to
        // share.
        QTest::newRow(tag + " paid no folio")
            << size << F() << true << true << QStringLiteral("order_success_paid_no_folio") + suffix;
    }
}

void TstOrderSuccess::fitsBothWindows()
{
    QFETCH(QSize, size);
    QFETCH(std::optional<long long>, folio);
    QFETCH(bool, paid);
    QFETCH(bool, notRecorded);
    QFETCH(QString, shot);
    Env env(size);
    OrderSuccessArgs a = args(QStringLiteral("0004821"), folio, paid);
    // A buyer that is not blank is needed here: without it there is no successBuyerChip, and the
    // loop below would look for a widget that does not exist.
    a.comprador = QStringLiteral("Ana María");
    a.servirLlevar = 1;
    a.saleNotRecorded = notRecorded;
    auto *screen = open(env, a);
    QCoreApplication::processEvents();
    for (const char *n : {"nuevoPedido", "successNumber", "successQr", "successCountdown", "successBar",
             "successModeChip", "successBuyerChip"}) {
        QString why;
        QVERIFY2(onScreen(find(screen, QString::fromLatin1(n)), &why), qPrintable(QString::fromLatin1(n) + ": " + why));
    }
    QVERIFY(wholeText(find<QLabel>(screen, QStringLiteral("successNumber"))));
    if (notRecorded)
        QVERIFY(onScreen(find(screen, QStringLiteral("successNotRecorded"))));
    // Taken last. A failed check returns before this line, so a picture is made only of a layout
    // that passed.
    ScreenTest::shot(&env.window, shot);
}

QTEST_MAIN(TstOrderSuccess)
#include "tst_order_success.moc"
