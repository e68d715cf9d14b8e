// The idle supervisor: the prompt, its count-down, "continue", the return to
// the welcome screen, re-arming by touches, and no action when the screen
// that armed it is covered or gone.
#include "cart_screen.h"
#include "cart_test_util.h"
#include "edit_cart_item_screen.h"
#include "home_page.h"
#include "inactivity_timer_provider.h"
#include "product_detail_screen.h"
#include "servirollevar_page.h"
#include "services/hybrid_session_service.h"
#include "services/payment_flow.h"
#include "setup_test_util.h"
#include "tap.h"
#include "widgets/kiosk_input_dialog.h"
#include "widgets/payment_views.h"

#include <functional>

#include <QCoroTimer>
#include <QLabel>
#include <QPushButton>

using namespace SetupTest;
using namespace std::chrono_literals;

class TstIdle : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void promptCountsDownToWelcome();
    void continueRearms();
    void touchesPostponeAndStopDisarms();
    void noActionWhenCoveredOrGone_data();
    void noActionWhenCoveredOrGone();
    void groupOrderCancelledBeforeReturning();
    void homeButtonWinsOnce();
    void openPromptsCloseWithTheOrder();
    void customerScreensArm_data();
    void customerScreensArm();
    void typingKeepsTheOrderAlive();
    void remoteActivityArmsTheScreenOnTop();
    void groupActivityUnderTheCartStillPrompts();
    void paymentErrorViewArmsOnceSettled_data();
    void paymentErrorViewArmsOnceSettled();

private:
    QLabel *screen(const QString &name)
    {
        auto *w = new QLabel(name);
        w->setObjectName(name);
        return w;
    }
    QWidget *dialog() const { return win->window.findChild<QWidget *>(QStringLiteral("idleDialog")); }
    // Whether a screen of an order has what it reads or asks for after its
    // first frame (the product screen is whole from the start).
    static bool startedUp(QWidget *s)
    {
        if (auto *home = qobject_cast<HomePage *>(s))
            return home->startupDone();
        if (auto *editor = qobject_cast<EditCartItemScreen *>(s))
            return editor->isLoaded();
        if (auto *cart = qobject_cast<CartScreen *>(s))
            return cart->isLoaded();
        if (auto *dineIn = qobject_cast<ServirLlevarPage *>(s))
            return dineIn->isLoaded();
        return true;
    }
    QString message() const
    {
        auto *l = win->window.findChild<QLabel *>(QStringLiteral("idleMessage"));
        return l ? l->text() : QString();
    }
    QPushButton *dialogButton(const QString &name)
    {
        const auto open = ModalOverlay::openOverlays();
        return open.isEmpty() ? nullptr : open.last()->findChild<QPushButton *>(name);
    }
    bool prompting() const { return idle->isDialogShowing(); }

    Window *win = nullptr;
    InactivityTimerProvider *idle = nullptr;
    QLabel *home = nullptr;
};

void TstIdle::init()
{
    win = new Window;
    idle = new InactivityTimerProvider;
    idle->setDurations(80ms, 15ms);
    home = screen(QStringLiteral("HomePage"));
    win->nav->pushAndRemoveAll(home);
}

void TstIdle::cleanup()
{
    delete idle;
    delete win;
}

void TstIdle::promptCountsDownToWelcome()
{
    idle->setDurations(50ms, 400ms);
    win->nav->push(screen(QStringLiteral("CartScreen")));
    QWidget *cartScreen = win->nav->top();
    idle->startInactivityTimer(cartScreen);
    QTRY_VERIFY(prompting());
    QCOMPARE(message(), QStringLiteral("Tu pedido se cancelará en 15 segundos por inactividad."));
    QCOMPARE(win->window.findChild<QLabel *>(QStringLiteral("idleTitle"))->text(), QStringLiteral("¿Aún sigues ahí?"));
    shot(&win->window, QStringLiteral("idle_prompt"));
    QTRY_COMPARE(message(), QStringLiteral("Tu pedido se cancelará en 14 segundos por inactividad."));
    // A tap on the backdrop does not close it.
    QVERIFY(Tap::tapAt(ModalOverlay::openOverlays().last(), QPoint(4, 4)));
    QVERIFY(prompting());
    idle->setDurations(50ms, 10ms); // the rest of the count-down goes faster
    QTRY_VERIFY_WITH_TIMEOUT(!prompting(), 10000);
    QTRY_COMPARE(win->topName(), QStringLiteral("WelcomePage"));
    QCOMPARE(win->nav->depth(), 1);
    QVERIFY(!idle->isArmed());
    QVERIFY(ModalOverlay::openOverlays().isEmpty());
}

void TstIdle::continueRearms()
{
    idle->setDurations(80ms, 300ms);
    idle->startInactivityTimer(home);
    QTRY_VERIFY(prompting());
    QTRY_VERIFY(message().contains(QStringLiteral(" 14 "))); // a second has gone
    QVERIFY(Tap::tap(dialogButton(QStringLiteral("idleContinue"))));
    QTRY_VERIFY(!prompting());
    QVERIFY(idle->isArmed());
    QCOMPARE(idle->armedScreen(), home);
    QCOMPARE(win->topName(), QStringLiteral("HomePage"));
    // The next prompt comes a full idle period later and starts again at 15.
    QTRY_VERIFY(prompting());
    QVERIFY(message().contains(QStringLiteral(" 15 ")) || message().contains(QStringLiteral(" 14 ")));
}

void TstIdle::touchesPostponeAndStopDisarms()
{
    // A touch gives back the whole idle period (what the clock of a busy
    // machine lets pass between two touches decides nothing here).
    idle->setDurations(10s, 15ms);
    idle->startInactivityTimer(home);
    QTRY_VERIFY(idle->remainingIdleTime() < 9000ms); // more than a coarse timer's rounding
    const auto left = idle->remainingIdleTime();
    idle->startInactivityTimer(home);
    QVERIFY2(idle->remainingIdleTime() > left, qPrintable(QString::number(idle->remainingIdleTime().count())));
    QVERIFY(!prompting());
    idle->setDurations(150ms, 15ms);
    idle->startInactivityTimer(home);
    idle->stopInactivityTimer(); // a payment screen opened
    QVERIFY(!idle->isArmed());
    QTest::qWait(300);
    QVERIFY(!prompting());
    QCOMPARE(win->topName(), QStringLiteral("HomePage"));
}

void TstIdle::noActionWhenCoveredOrGone_data()
{
    QTest::addColumn<bool>("removed");
    QTest::newRow("covered by a payment screen") << false;
    QTest::newRow("screen gone") << true;
}

void TstIdle::noActionWhenCoveredOrGone()
{
    QFETCH(bool, removed);
    win->nav->push(screen(QStringLiteral("CartScreen")));
    QWidget *cartScreen = win->nav->top();
    idle->startInactivityTimer(cartScreen);
    if (removed)
        win->nav->pushAndRemoveAll(screen(QStringLiteral("WelcomePage")));
    else
        win->nav->push(screen(QStringLiteral("PagoPage")));
    QTest::qWait(250);
    QVERIFY(!prompting());
    QCOMPARE(win->topName(), removed ? QStringLiteral("WelcomePage") : QStringLiteral("PagoPage"));
    QCOMPARE(win->nav->depth(), removed ? 1 : 3);
}

void TstIdle::groupOrderCancelledBeforeReturning()
{
    bool active = true;
    QStringList calls;
    idle->setDurations(80ms, 150ms); // ticks slow enough to see the warning change before the end
    idle->setGroupOrderHooks([&] { return active; },
                             [&]() -> QCoro::Task<> {
                                 calls << QStringLiteral("cancelled");
                                 co_await QCoro::sleepFor(30ms);
                                 calls << QStringLiteral("ended");
                                 active = false;
                             });
    idle->startInactivityTimer(home);
    QTRY_VERIFY(prompting());
    QCOMPARE(message(), QStringLiteral("Tu pedido y la sesión grupal se cerrarán en 15 segundos si no respondes."));
    shot(&win->window, QStringLiteral("idle_prompt_group"));
    // The group order ending during the count-down changes the warning at the next tick.
    active = false;
    QTRY_VERIFY(message().startsWith(QStringLiteral("Tu pedido se cancelará en ")));
    active = true;
    QVERIFY(Tap::tap(dialogButton(QStringLiteral("idleHome"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("WelcomePage"));
    QCOMPARE(calls, (QStringList{QStringLiteral("cancelled"), QStringLiteral("ended")}));
}

void TstIdle::homeButtonWinsOnce()
{
    QSet<QWidget *> welcomes;
    const auto watch = connect(win->nav, &Navigator::topChanged, this, [&](QWidget *top) {
        if (top && top->objectName() == QLatin1String("WelcomePage"))
            welcomes.insert(top);
    });
    idle->setDurations(50ms, 1ms); // the count-down ends about when the button is pressed
    idle->startInactivityTimer(home);
    // The prompt shows for a millisecond: a busy machine may have ended it
    // on its own before this thread looks, which is one of the two orders
    // this test is about.
    QTRY_VERIFY(prompting() || win->topName() == QLatin1String("WelcomePage"));
    // A finger on the button just as the count-down may end on its own: the
    // tap goes to whatever the window shows there at that moment.
    if (QPushButton *b = dialogButton(QStringLiteral("idleHome")); b && b->isVisible())
        QTest::mouseClick(b->window()->windowHandle(), Qt::LeftButton, {}, b->mapTo(b->window(), b->rect().center()));
    QTRY_COMPARE(win->topName(), QStringLiteral("WelcomePage"));
    QTest::qWait(100);
    disconnect(watch);
    QCOMPARE(welcomes.size(), 1);
    QCOMPARE(win->nav->depth(), 1);
}

void TstIdle::openPromptsCloseWithTheOrder()
{
    std::optional<std::optional<QString>> name;
    auto ask = [&]() -> QCoro::Task<> {
        name = co_await KioskInputDialog::show(home, QStringLiteral("Ej: Juan"), Qt::blue, QStringLiteral("s"), QStringLiteral("t"));
    };
    ask();
    idle->startInactivityTimer(home);
    QTRY_VERIFY(prompting());
    QVERIFY(Tap::tap(dialogButton(QStringLiteral("idleHome"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("WelcomePage"));
    QTRY_VERIFY(name.has_value());
    QVERIFY(!name->has_value());
    QVERIFY(ModalOverlay::openOverlays().isEmpty());
}

using ScreenFactory = std::function<QWidget *(std::shared_ptr<Cart>)>;
Q_DECLARE_METATYPE(ScreenFactory)

void TstIdle::customerScreensArm_data()
{
    // Each screen of an order, and a spot on it whose tap changes nothing.
    QTest::addColumn<ScreenFactory>("make");
    QTest::addColumn<QString>("spot");
    const Json product = CartTest::product(101, "Hamburguesa Clásica", 5990);
    QTest::newRow("ordering") << ScreenFactory([](auto cart) { return new HomePage(std::nullopt, cart, false); })
                              << "categoriesHeading";
    QTest::newRow("product") << ScreenFactory([product](auto cart) {
        return new ProductDetailScreen(product, cart, CartTest::config(), QStringLiteral("Hamburguesas"));
    }) << "productName";
    QTest::newRow("line editor") << ScreenFactory([](auto cart) {
        CartTest::addLine(*cart, QStringLiteral("101"), 101, QStringLiteral("Hamburguesa Clásica"), 5990, 1);
        return new EditCartItemScreen(Json{{"producto_id", 101}}, cart, CartTest::config(), *cart->items.find(QStringLiteral("101")),
                                      QStringLiteral("101"));
    }) << "editName";
    QTest::newRow("cart") << ScreenFactory([](auto cart) { return new CartScreen(cart); }) << "summaryTotal";
    QTest::newRow("dine-in") << ScreenFactory([](auto cart) { return new ServirLlevarPage(cart); }) << "servirTitle";
}

void TstIdle::customerScreensArm()
{
    QFETCH(ScreenFactory, make);
    QFETCH(QString, spot);
    CartTest::Env env;
    InactivityTimerProvider *supervisor = InactivityTimerProvider::instance();
    supervisor->stopInactivityTimer();
    QWidget *screen = make(std::make_shared<Cart>());
    env.nav->push(screen);
    QTRY_VERIFY(supervisor->isArmed());
    QCOMPARE(supervisor->armedScreen(), screen);

    // A touch arms it again after something stopped it, once the screen has
    // what it loads after its first frame.
    QTRY_VERIFY(startedUp(screen));
    supervisor->stopInactivityTimer();
    QVERIFY(!supervisor->isArmed());
    QWidget *target = screen->findChild<QWidget *>(spot);
    QVERIFY2(target, qPrintable(spot));
    QVERIFY(Tap::tap(target));
    QVERIFY(supervisor->isArmed());
    QCOMPARE(supervisor->armedScreen(), screen);
    QCOMPARE(env.nav->top(), screen);
    supervisor->stopInactivityTimer();
}

void TstIdle::typingKeepsTheOrderAlive()
{
    // A customer typing a name is not idle, however long the typing takes:
    // every key on the dialog over the cart screen re-arms the supervisor.
    CartTest::Env env;
    InactivityTimerProvider *supervisor = InactivityTimerProvider::instance();
    auto cart = std::make_shared<Cart>();
    CartTest::addLine(*cart, QStringLiteral("menu"), 101, QStringLiteral("Menú"), 5000, 1);
    auto *screen = new CartScreen(cart);
    env.nav->push(screen);
    QTRY_VERIFY(screen->isLoaded());
    CartTest::Env::settle();
    QVERIFY(Tap::tap(screen->findChild<QWidget *>(QStringLiteral("nameField"))));
    KioskInputDialogView *dialog = KioskInputDialog::current();
    QVERIFY(dialog);
    CartTest::Env::settle();
    supervisor->setDurations(10s, 15ms);
    supervisor->startInactivityTimer(screen);

    // Each key gives the whole idle period back, told from what is left of
    // it, so that a busy machine's pause between two keys decides nothing:
    // before the key less than 8.9 s of the 10 s is left; after it, what is
    // left plus the time the key took is more than 9 s (a coarse timer is
    // off by 5 % at most), where without a restart it would be no more than
    // was left before.
    const QString letters = QStringLiteral("QWE");
    for (const QChar letter : letters) {
        QTRY_VERIFY(supervisor->remainingIdleTime() < 8900ms);
        QElapsedTimer keyTook;
        keyTook.start();
        QVERIFY(Tap::tap(dialog->findChild<QWidget *>(QStringLiteral("key_") + letter)));
        const qint64 left = supervisor->remainingIdleTime().count();
        QVERIFY2(left + keyTook.elapsed() > 9000,
                 qPrintable(QStringLiteral("%1 ms left after key %2").arg(left).arg(letter)));
        QVERIFY(!supervisor->isDialogShowing());
    }
    const int typed = int(letters.size());
    QCOMPARE(dialog->controller()->text().size(), typed);

    // Each key, and a drag on the dialog, arms it: checked without the clock.
    supervisor->stopInactivityTimer();
    QVERIFY(Tap::tap(dialog->findChild<QWidget *>(QStringLiteral("key_Q"))));
    QVERIFY(supervisor->isArmed());
    QCOMPARE(supervisor->armedScreen(), screen);
    supervisor->stopInactivityTimer();
    QVERIFY(Tap::drag(dialog->findChild<QWidget *>(QStringLiteral("inputTitle")), QPoint(0, 60)));
    QVERIFY(supervisor->isArmed());

    QVERIFY(Tap::tap(dialog->findChild<QWidget *>(QStringLiteral("inputConfirm"))));
    QTRY_COMPARE(screen->nombreCliente().size(), typed + 1);
    QVERIFY(!supervisor->isDialogShowing());
    supervisor->stopInactivityTimer();
    supervisor->setDurations(InactivityTimerProvider::kIdleTimeout, InactivityTimerProvider::kCountdownTick);
}

void TstIdle::remoteActivityArmsTheScreenOnTop()
{
    InactivityTimerProvider *supervisor = InactivityTimerProvider::instance();
    supervisor->startInactivityTimer(home);
    QLabel *cartScreen = screen(QStringLiteral("CartScreen"));
    win->nav->push(cartScreen);
    supervisor->startInactivityTimer(cartScreen); // as it does on opening
    // A guest's activity keeps the cart screen's supervisor, not the covered one's.
    supervisor->restartForRemoteActivity();
    QCOMPARE(supervisor->armedScreen(), cartScreen);

    // A payment holds it off: a guest's activity changes nothing there.
    QLabel *payment = screen(QStringLiteral("PagoPage"));
    win->nav->push(payment);
    supervisor->stopInactivityTimer(payment);
    supervisor->restartForRemoteActivity();
    QVERIFY(!supervisor->isArmed());

    // Back from the payment, the cart screen takes the supervisor again, and
    // back from the cart screen the ordering screen does.
    win->nav->pop();
    QVERIFY(supervisor->isArmed());
    QCOMPARE(supervisor->armedScreen(), cartScreen);
    win->nav->pop();
    QCOMPARE(supervisor->armedScreen(), home);

    // A screen that never took the supervisor (the administrator's) is left alone.
    win->nav->push(screen(QStringLiteral("AdminSettingsPage")));
    supervisor->restartForRemoteActivity();
    QCOMPARE(supervisor->armedScreen(), home);
    supervisor->stopInactivityTimer();
}

void TstIdle::groupActivityUnderTheCartStillPrompts()
{
    // With a group order running, a kiosk left on the cart screen while
    // guests go on adding from their phones still asks, and still goes home.
    CartTest::Env env;
    InactivityTimerProvider *supervisor = InactivityTimerProvider::instance();
    auto cart = std::make_shared<Cart>();
    CartTest::addLine(*cart, QStringLiteral("menu"), 101, QStringLiteral("Menú"), 5000, 1);
    env.nav->push(new HomePage(std::nullopt, cart, false));
    auto *cartScreen = new CartScreen(cart);
    env.nav->push(cartScreen);
    QTRY_VERIFY(cartScreen->isLoaded());
    CartTest::Env::settle();
    HybridSessionService *hybrid = HybridSessionService::instance();
    QVERIFY(hybrid->onRemoteActivity); // the ordering screen's callback
    supervisor->setDurations(400ms, 15ms);
    hybrid->onRemoteActivity(); // a guest joins
    QCOMPARE(supervisor->armedScreen(), cartScreen);
    hybrid->onRemoteActivity(); // and adds a line
    QVERIFY(supervisor->isArmed());
    QCOMPARE(supervisor->armedScreen(), cartScreen);
    QTRY_VERIFY(supervisor->isDialogShowing());
    QCOMPARE(env.nav->top(), cartScreen);
    QVERIFY(Tap::tap(dialogButton(QStringLiteral("idleContinue"))));
    QTRY_VERIFY(!supervisor->isDialogShowing());
    QCOMPARE(supervisor->armedScreen(), cartScreen);
    supervisor->stopInactivityTimer();
    supervisor->setDurations(InactivityTimerProvider::kIdleTimeout, InactivityTimerProvider::kCountdownTick);
    hybrid->onRemoteActivity = nullptr;
}

namespace {
// A payment whose course the test sets by hand.
class ScriptedFlow : public PaymentFlow
{
public:
    using PaymentFlow::PaymentFlow;
    void fail() { _showError(QStringLiteral("Pago no aprobado")); }
    void settle() { _markSettled(); }
    void retry() { _setView(View::Processing); }

protected:
    QCoro::Task<> run() override { co_return; }
};
} // namespace

void TstIdle::paymentErrorViewArmsOnceSettled_data()
{
    QTest::addColumn<bool>("settledFirst"); // the charge known over before the error view shows
    QTest::addColumn<bool>("needsStaff");
    QTest::newRow("error view, then settled") << false << false;
    QTest::newRow("settled, then the error view") << true << false;
    QTest::newRow("a view that needs staff") << false << true;
}

void TstIdle::paymentErrorViewArmsOnceSettled()
{
    QFETCH(bool, settledFirst);
    QFETCH(bool, needsStaff);
    InactivityTimerProvider *supervisor = InactivityTimerProvider::instance();
    supervisor->setDurations(150ms, 10ms);
    QLabel *payment = screen(QStringLiteral("PagoPage"));
    auto *flow = new ScriptedFlow(std::make_shared<Cart>(), payment);
    supervisor->startInactivityTimer(home);
    PaymentViews::guardIdle(payment, flow, [needsStaff] { return needsStaff; });
    win->nav->push(payment);
    QVERIFY(!supervisor->isArmed()); // a charge may be under way
    QVERIFY(Tap::tap(payment));
    QVERIFY(!supervisor->isArmed());
    if (settledFirst) {
        flow->settle();
        QVERIFY(!supervisor->isArmed()); // still processing
        flow->fail();
    } else {
        flow->fail();
        QVERIFY(!supervisor->isArmed()); // the charge may still be approved
        flow->settle();
    }
    if (needsStaff) {
        QVERIFY(!supervisor->isArmed());
        QVERIFY(Tap::tap(payment));
        QVERIFY(!supervisor->isArmed());
    } else {
        // Armed at once, with no touch: an abandoned error view goes home.
        QVERIFY(supervisor->isArmed());
        QCOMPARE(supervisor->armedScreen(), payment);
        QTRY_VERIFY(supervisor->isDialogShowing());
        QVERIFY(Tap::tap(dialogButton(QStringLiteral("idleContinue"))));
        QTRY_VERIFY(!supervisor->isDialogShowing());
        // Its touches arm it as any customer screen's do; a retry holds it again.
        supervisor->stopInactivityTimer();
        QVERIFY(Tap::tap(payment));
        QVERIFY(supervisor->isArmed());
        flow->retry();
        QVERIFY(!supervisor->isArmed());
    }
    supervisor->stopInactivityTimer();
    supervisor->setDurations(InactivityTimerProvider::kIdleTimeout, InactivityTimerProvider::kCountdownTick);
}

QTEST_MAIN(TstIdle)
#include "tst_idle.moc"
