// The idle supervisor: the prompt, its count-down, "continue", the return to
// the welcome screen, re-arming by touches, and no action when the screen
// that armed it is covered or gone.
#include "inactivity_timer_provider.h"
#include "setup_test_util.h"
#include "tap.h"
#include "widgets/kiosk_input_dialog.h"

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

private:
    QLabel *screen(const QString &name)
    {
        auto *w = new QLabel(name);
        w->setObjectName(name);
        return w;
    }
    QWidget *dialog() const { return win->window.findChild<QWidget *>(QStringLiteral("idleDialog")); }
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
    QTRY_VERIFY(prompting());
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

QTEST_MAIN(TstIdle)
#include "tst_idle.moc"
