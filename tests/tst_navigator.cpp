// The stack of screens, bottom notices and modal overlays.
#include "platform/late_taps.h"
#include "platform/navigator.h"
#include "tap.h"
#include "task_wait.h"
#include "widgets/kiosk_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {
QWidget *screen(const QString &name)
{
    auto *w = new QLabel(name);
    w->setObjectName(name);
    return w;
}
// A screen with one button that counts its taps.
struct ButtonScreen
{
    QWidget *widget = new QWidget;
    QPushButton *button = new QPushButton(QStringLiteral("Pedir"), widget);
    int taps = 0;
    explicit ButtonScreen(const QString &name)
    {
        widget->setObjectName(name);
        button->setObjectName(name + QStringLiteral("Button"));
        // Low on the screen, where the notices show.
        button->setGeometry(300, 520, 200, 60);
        QObject::connect(button, &QPushButton::clicked, [this] { ++taps; });
    }
};
QStringList names(const Navigator &nav)
{
    QStringList out;
    for (QWidget *w : nav.screens())
        out << w->objectName();
    return out;
}
// One pointer event given to LateTaps: when it is delivered (the monotonic
// clock), its own timestamp, and whether it is to be dropped.
struct PointerStep
{
    qint64 now;
    LateTaps::Pointer pointer;
    char what; // 'p' press, 'm' move, 'r' the release that ends it
    qint64 stamp;
    bool dropped;
};
using PointerSteps = QList<PointerStep>;
// Keeps a pushed screen's result once its route completes.
QCoro::Task<> keepResult(QCoro::Task<QVariant> route, std::shared_ptr<std::optional<QVariant>> out)
{
    *out = co_await std::move(route);
}
} // namespace

Q_DECLARE_METATYPE(PointerSteps)

class TstNavigator : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        _nav = std::make_unique<Navigator>();
        _nav->resize(800, 600);
        _nav->show();
        QVERIFY(QTest::qWaitForWindowExposed(_nav.get()));
    }
    void cleanup() { _nav.reset(); }

    void instanceIsTheWindowsNavigator();
    void pushPopWithResult();
    void replaceAndReplaceAll();
    void removedScreensAreDeletedLater();
    void popUntil();
    void notices();
    void overlayResults();
    void dismissibleBackdrop_data();
    void dismissibleBackdrop();
    void confirmDialog();
    void noticeColoursAndTimes_data();
    void noticeColoursAndTimes();
    void tapsReachTheScreenThroughANoticesLife();
    void tapsReachTheScreenAfterADialog_data();
    void tapsReachTheScreenAfterADialog();
    void replacedStackClosesDialogsAndNotices();
    void replacedScreensLeaveNothingCatchingTaps();
    void tapsTakeNoFocusAndNoFocusFrameIsDrawn();
    void aTapBelongsToTheSurfaceThatSawItsPress_data();
    void aTapBelongsToTheSurfaceThatSawItsPress();
    void aPressCoveredByAPromptLeavesNothingPressed();
    void lateTaps_data();
    void lateTaps();
    void aTapThatWaitedPastTheLimitDoesNothing();
    void teardownEndsEveryWait();

private:
    std::unique_ptr<Navigator> _nav;
};

void TstNavigator::instanceIsTheWindowsNavigator()
{
    QCOMPARE(Navigator::instance(), _nav.get());
    _nav.reset();
    QCOMPARE(Navigator::instance(), nullptr);
}

void TstNavigator::pushPopWithResult()
{
    _nav->push(screen("a"));
    auto result = std::make_shared<std::optional<QVariant>>();
    QWidget *b = screen("b");
    keepResult(_nav->push(b), result);
    QCOMPARE(names(*_nav), QStringList({"a", "b"}));
    QCOMPARE(_nav->top(), b);
    QVERIFY(_nav->isTop(b));
    auto *child = new QPushButton(b);
    QCOMPARE(_nav->screenOf(child), b);
    QVERIFY(!result->has_value());
    QVERIFY(_nav->pop(42));
    QTRY_VERIFY(result->has_value());
    QCOMPARE(result->value().toInt(), 42);
    QCOMPARE(names(*_nav), QStringList({"a"}));
    QVERIFY(!_nav->pop()); // the last screen stays
    QCOMPARE(_nav->depth(), 1);
}

void TstNavigator::replaceAndReplaceAll()
{
    _nav->push(screen("a"));
    auto replaced = std::make_shared<std::optional<QVariant>>();
    keepResult(_nav->push(screen("b")), replaced);
    QSignalSpy topChanged(_nav.get(), &Navigator::topChanged);
    _nav->pushReplacement(screen("c"));
    QCOMPARE(names(*_nav), QStringList({"a", "c"}));
    QTRY_VERIFY(replaced->has_value());
    QVERIFY(!replaced->value().isValid()); // removed without a value
    QVERIFY(topChanged.count() >= 1);
    _nav->push(screen("d"));
    _nav->pushAndRemoveAll(screen("login"));
    QCOMPARE(names(*_nav), QStringList({"login"}));
    QVERIFY(_nav->top()->isVisible());
}

void TstNavigator::removedScreensAreDeletedLater()
{
    _nav->push(screen("a"));
    QPointer<QWidget> b = screen("b");
    _nav->push(b);
    _nav->pop();
    QVERIFY(b); // never deleted while its own code may still run
    QVERIFY(b->isHidden());
    QTRY_VERIFY(!b);
}

void TstNavigator::popUntil()
{
    for (const char *n : {"home", "cart", "pay", "wait"})
        _nav->push(screen(QString::fromLatin1(n)));
    _nav->popUntil([](QWidget *w) { return w->objectName() == "cart"; });
    QCOMPARE(names(*_nav), QStringList({"home", "cart"}));
    _nav->popUntil([](QWidget *) { return false; }); // never below the first screen
    QCOMPARE(names(*_nav), QStringList({"home"}));
}

void TstNavigator::notices()
{
    _nav->push(screen("a"));
    Notices::success("Guardado", 100);
    QCOMPARE(Notices::currentText(), QStringLiteral("Guardado"));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Success);
    auto *label = _nav->findChild<QLabel *>("notice");
    QVERIFY(label && label->isVisible());
    QVERIFY(label->geometry().bottom() <= _nav->height()); // at the bottom, inside the window
    QVERIFY(label->geometry().top() > _nav->height() / 2);
    Notices::error("Falló", 150); // a new notice replaces the old one
    QCOMPARE(Notices::currentText(), QStringLiteral("Falló"));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Error);
    QTRY_VERIFY(!label->isVisible());
}

void TstNavigator::overlayResults()
{
    _nav->push(screen("a"));
    auto *content = new QLabel("dialog");
    auto *overlay = new ModalOverlay(content);
    QPointer<ModalOverlay> guard(overlay);
    auto pending = overlay->exec();
    QCOMPARE(ModalOverlay::openOverlays().size(), 1);
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), _nav->overlayLayer()->rect()); // covers the whole window
    overlay->done(QStringLiteral("ok"));
    const auto value = TaskWait::result(std::move(pending));
    QVERIFY(value.has_value() && value->has_value());
    QCOMPARE(value->value().toString(), QStringLiteral("ok"));
    QVERIFY(ModalOverlay::openOverlays().isEmpty());
    QTRY_VERIFY(!guard); // deletes itself afterwards

    auto *second = new ModalOverlay(new QLabel("x"));
    auto dismissed = second->exec();
    second->dismiss();
    second->done(1); // after the end: ignored
    const auto none = TaskWait::result(std::move(dismissed));
    QVERIFY(none.has_value() && !none->has_value());
}

void TstNavigator::dismissibleBackdrop_data()
{
    QTest::addColumn<bool>("dismissible");
    QTest::newRow("dismissible") << true;
    QTest::newRow("modal") << false;
}

void TstNavigator::dismissibleBackdrop()
{
    QFETCH(bool, dismissible);
    _nav->push(screen("a"));
    auto *content = new QLabel("dialog");
    content->setFixedSize(200, 100);
    auto *overlay = new ModalOverlay(content, dismissible);
    auto pending = overlay->exec();
    QTest::qWait(10);
    QVERIFY(Tap::tap(content)); // on the content: never closes
    QVERIFY(!overlay->isDone());
    QVERIFY(Tap::tap(overlay, -overlay->rect().center() + QPoint(5, 5))); // on the backdrop
    QCOMPARE(overlay->isDone(), dismissible);
    if (!dismissible)
        overlay->dismiss();
    QVERIFY(TaskWait::result(std::move(pending)).has_value());
}

void TstNavigator::confirmDialog()
{
    _nav->push(screen("a"));
    for (const bool accept : {true, false}) {
        auto pending = Dialogs::confirm("¿Volver?", "Se perderá el pedido", "Sí", "No");
        QCOMPARE(ModalOverlay::openOverlays().size(), 1);
        ModalOverlay *overlay = ModalOverlay::openOverlays().first();
        QCOMPARE(overlay->findChild<QLabel *>("dialogTitle")->text(), QStringLiteral("¿Volver?"));
        QVERIFY(Tap::tap(overlay->findChild<QPushButton *>(accept ? "dialogConfirm" : "dialogCancel")));
        QCOMPARE(TaskWait::result(std::move(pending)), std::optional<bool>(accept));
    }
}

void TstNavigator::noticeColoursAndTimes_data()
{
    QTest::addColumn<int>("call"); // which way the notice is asked for
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("kind");
    QTest::newRow("success, default time") << 0 << Theme::kNoticeGreen << Notices::kDefaultMs << int(Notices::Kind::Success);
    QTest::newRow("error") << 1 << Theme::kNoticeRed << 2000 << int(Notices::Kind::Error);
    QTest::newRow("warning") << 2 << Theme::kNoticeOrange << 4000 << int(Notices::Kind::Warning);
    QTest::newRow("plain") << 3 << Theme::kNoticeDefault << 4000 << int(Notices::Kind::Info);
    QTest::newRow("dark red error of its own") << 4 << Theme::kNoticeDarkRed << 5000 << int(Notices::Kind::Error);
    QTest::newRow("accent red through show") << 5 << Theme::kNoticeRedAccent << 4000 << int(Notices::Kind::Error);
}

void TstNavigator::noticeColoursAndTimes()
{
    QFETCH(int, call);
    QFETCH(QRgb, colour);
    QFETCH(int, ms);
    QFETCH(int, kind);
    _nav->push(screen("a"));
    switch (call) {
    case 0: Notices::success("x"); break;
    case 1: Notices::error("x", 2000); break;
    case 2: Notices::warning("x", 4000); break;
    case 3: Notices::show("x"); break;
    case 4: Notices::error("x", 5000, Theme::color(Theme::kNoticeDarkRed)); break;
    case 5: Notices::show("x", Notices::Kind::Error, 4000, Theme::color(Theme::kNoticeRedAccent)); break;
    }
    QCOMPARE(Notices::currentColour(), Theme::color(colour));
    QCOMPARE(Notices::currentDuration(), ms);
    QCOMPARE(int(Notices::currentKind()), kind);
    auto *label = _nav->findChild<QLabel *>("notice");
    QVERIFY(label->styleSheet().contains(Theme::color(colour).name(QColor::HexArgb)));
}

void TstNavigator::tapsReachTheScreenThroughANoticesLife()
{
    ButtonScreen s("home");
    _nav->push(s.widget);
    QVERIFY(Tap::tap(s.button)); // before any notice
    Notices::error("Usuario y/o contraseña incorrecto", 150);
    auto *label = _nav->findChild<QLabel *>("notice");
    QVERIFY(label->isVisible());
    // The notice lies over the button, and the tap goes through it.
    QVERIFY(label->geometry().intersects(QRect(s.button->mapTo(_nav.get(), QPoint()), s.button->size())));
    QVERIFY(Tap::tap(s.button));
    QTRY_VERIFY(!label->isVisible()); // timed out
    QVERIFY(Tap::tap(s.button));
    Notices::success("Guardado");
    Notices::hide(); // hidden before its time
    QVERIFY(Notices::currentText().isEmpty());
    QVERIFY(Tap::tap(s.button));
    QCOMPARE(s.taps, 4);
}

void TstNavigator::tapsReachTheScreenAfterADialog_data()
{
    QTest::addColumn<int>("ending"); // 0 done, 1 dismissed, 2 backdrop tap
    QTest::newRow("confirmed") << 0;
    QTest::newRow("dismissed") << 1;
    QTest::newRow("backdrop") << 2;
}

void TstNavigator::tapsReachTheScreenAfterADialog()
{
    QFETCH(int, ending);
    ButtonScreen s("home");
    _nav->push(s.widget);
    auto *overlay = new ModalOverlay(new QLabel("¿Seguro?"), /*dismissible=*/true);
    auto pending = overlay->exec();
    QString blocker;
    QVERIFY(!Tap::reaches(s.button, &blocker)); // the open dialog takes the tap
    QCOMPARE(blocker, QStringLiteral("ModalOverlay \"modalOverlay\""));
    if (ending == 0)
        overlay->done(true);
    else if (ending == 1)
        overlay->dismiss();
    else
        QVERIFY(Tap::tap(overlay, -overlay->rect().center() + QPoint(5, 5)));
    QVERIFY(TaskWait::result(std::move(pending)).has_value());
    QVERIFY(Tap::tap(s.button));
    QCOMPARE(s.taps, 1);
}

void TstNavigator::replacedStackClosesDialogsAndNotices()
{
    _nav->push(screen("admin"));
    auto first = Dialogs::confirm("¿Cerrar Sesión?", "Se cerrará la sesión", "Sí", "No");
    auto second = Dialogs::message("Aviso", "Un mensaje encima");
    Notices::warning("Guardando...", 10000);
    QCOMPARE(ModalOverlay::openOverlays().size(), 2);
    ButtonScreen login("login");
    _nav->pushAndRemoveAll(login.widget); // a forced logout
    QVERIFY(ModalOverlay::openOverlays().isEmpty());
    QVERIFY(Notices::currentText().isEmpty());
    // The prompts end as dismissed: their tasks finish and nothing waits forever.
    QCOMPARE(TaskWait::result(std::move(first)), std::optional<bool>(false));
    QVERIFY(TaskWait::finished(std::move(second)));
    QVERIFY(Tap::tap(login.button));
    QCOMPARE(login.taps, 1);
    // A notice shown after the replacement stays.
    Notices::error("Sesión del tótem expirada o credenciales cambiadas. Inicie sesión nuevamente.");
    QVERIFY(!Notices::currentText().isEmpty());
    QVERIFY(Tap::tap(login.button));
    QCOMPARE(login.taps, 2);
}

void TstNavigator::replacedScreensLeaveNothingCatchingTaps()
{
    ButtonScreen a("a"), b("b"), c("c"), d("d");
    _nav->push(a.widget);
    _nav->push(b.widget);
    QVERIFY(Tap::tap(b.button));
    _nav->pop();
    QVERIFY(Tap::tap(a.button));
    _nav->pushReplacement(c.widget);
    QVERIFY(Tap::tap(c.button));
    _nav->pushAndRemoveAll(d.widget);
    QVERIFY(Tap::tap(d.button));
    QTest::qWait(10); // the removed screens are deleted by now
    QVERIFY(Tap::tap(d.button));
    QCOMPARE(a.taps + b.taps + c.taps + d.taps, 5);
}

void TstNavigator::tapsTakeNoFocusAndNoFocusFrameIsDrawn()
{
    ButtonScreen s("form");
    auto *field = new QLineEdit(s.widget);
    field->setGeometry(300, 100, 300, 40);
    _nav->push(s.widget);
    field->setFocus(Qt::TabFocusReason); // as after a keyboard's Tab: focus frames would show now
    QVERIFY(Tap::tap(s.button));
    QCOMPARE(s.taps, 1);
    QVERIFY(field->hasFocus()); // the text being typed keeps the focus
    QVERIFY(!s.button->hasFocus());
    QCOMPARE(s.button->focusPolicy(), Qt::NoFocus);
    // Whatever asks the style for a focus frame gets nothing drawn.
    QImage img(60, 30, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    QStyleOptionFocusRect frame;
    frame.rect = img.rect().adjusted(2, 2, -2, -2);
    frame.state = QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange | QStyle::State_Enabled;
    s.button->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &p, s.button);
    p.end();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            QCOMPARE(qAlpha(img.pixel(x, y)), 0);
}

void TstNavigator::aTapBelongsToTheSurfaceThatSawItsPress_data()
{
    // What the first tap on screen "a" opens at the spot of the second tap,
    // and how the customer taps: a double tap, or a press that acts at once
    // followed by a quick second tap.
    QTest::addColumn<QString>("opens");
    QTest::addColumn<bool>("doubleTap");
    QTest::newRow("replaces the stack on press, then a quick tap") << "stack on press" << false;
    QTest::newRow("double tap: a dialog opens on the first") << "dialog" << true;
    QTest::newRow("double tap: the first pops to the screen beneath") << "pop" << true;
}

void TstNavigator::aTapBelongsToTheSurfaceThatSawItsPress()
{
    QFETCH(QString, opens);
    QFETCH(bool, doubleTap);
    ButtonScreen beneath("beneath"), a("a"), next("next");
    _nav->push(beneath.widget);
    _nav->push(a.widget);
    auto *dialogButton = new QPushButton(QStringLiteral("No, gracias"));
    dialogButton->setFixedSize(200, 60);
    QPointer<QPushButton> dialogGuard(dialogButton);
    QPointer<QWidget> nextGuard(next.widget);
    int dialogTaps = 0;
    QObject::connect(dialogButton, &QPushButton::clicked, [&] { ++dialogTaps; });
    QPointer<ModalOverlay> overlay;
    std::optional<QCoro::Task<std::optional<QVariant>>> pending;
    if (opens == "stack on press")
        QObject::connect(a.button, &QPushButton::pressed, [&] { _nav->pushAndRemoveAll(next.widget); });
    else if (opens == "dialog")
        QObject::connect(a.button, &QPushButton::clicked, [&] {
            overlay = new ModalOverlay(dialogButton, /*dismissible=*/true);
            pending.emplace(overlay->exec());
        });
    else
        QObject::connect(a.button, &QPushButton::clicked, [&] { _nav->pop(); });

    QWindow *window = _nav->windowHandle();
    const QPoint spot = a.button->mapTo(_nav.get(), a.button->rect().center());
    if (doubleTap) {
        QTest::mouseDClick(window, Qt::LeftButton, {}, spot);
    } else {
        QTest::mouseClick(window, Qt::LeftButton, {}, spot);
        // A second tap as quick as a double tap's, on what the first left there.
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        QTest::mouseClick(window, Qt::LeftButton, {}, spot);
    }
    QCOMPARE(a.taps, opens == "stack on press" ? 0 : 1);
    // What appeared under the finger took neither the release nor the second tap.
    QCOMPARE(next.taps + beneath.taps + dialogTaps, 0);
    if (opens == "dialog") {
        QVERIFY(overlay && !overlay->isDone());
        QVERIFY(Tap::tap(dialogButton)); // a tap of its own, later, is the dialog's
        QCOMPARE(dialogTaps, 1);
        overlay->dismiss();
        QVERIFY(TaskWait::result(std::move(*pending)).has_value());
    } else {
        // The next tap of its own reaches what is on top now.
        ButtonScreen &top = opens == "pop" ? beneath : next;
        QCOMPARE(_nav->top(), top.widget);
        QVERIFY(Tap::tap(top.button));
        QCOMPARE(top.taps, 1);
    }
    // What this row never showed (a dismissed dialog takes its content
    // with it, so only what still exists is looked at).
    if (nextGuard && !nextGuard->parentWidget())
        delete nextGuard.data();
    if (dialogGuard && !dialogGuard->parentWidget())
        delete dialogGuard.data();
}

void TstNavigator::aPressCoveredByAPromptLeavesNothingPressed()
{
    ButtonScreen s("home");
    _nav->push(s.widget);
    QWindow *window = _nav->windowHandle();
    const QPoint spot = s.button->mapTo(_nav.get(), s.button->rect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, spot);
    QVERIFY(s.button->isDown());
    // A prompt opens while the finger is down (the idle question, say).
    auto *overlay = new ModalOverlay(new QLabel(QStringLiteral("¿Aún sigues ahí?")));
    auto pending = overlay->exec();
    QTest::mouseRelease(window, Qt::LeftButton, {}, spot);
    QCOMPARE(s.taps, 0); // the release was not the screen's to take
    QVERIFY(!s.button->isDown());
    QVERIFY(!overlay->isDone());
    overlay->dismiss();
    QVERIFY(TaskWait::result(std::move(pending)).has_value());
    QVERIFY(Tap::tap(s.button));
    QCOMPARE(s.taps, 1);
}

void TstNavigator::lateTaps_data()
{
    using P = LateTaps::Pointer;
    // The X server's time runs this far ahead of the monotonic clock here;
    // touches come stamped on Qt's own clock, which started 1700 ms after it.
    constexpr qint64 X = 7'000'000;
    constexpr qint64 Q = -1700;
    // A press delivered at now and its release 80 ms later, made 80 ms apart.
    const auto tap = [](qint64 now, P pointer, qint64 stamp, bool dropped) {
        return PointerSteps{{now, pointer, 'p', stamp, dropped}, {now + 80, pointer, 'r', stamp + 80, dropped}};
    };
    QTest::addColumn<PointerSteps>("steps");
    QTest::addColumn<int>("droppedTaps");
    QTest::addColumn<qint64>("longestWait");

    QTest::newRow("taps in time, a little late or not at all")
        << tap(1000, P::Mouse, X + 990, false) + tap(5000, P::Mouse, X + 4700, false) + tap(9000, P::Mouse, X + 8001, false) << 0
        << qint64(0);
    // Held 10 s: the taps of the first nine seconds go, moves and a release
    // made in time with them; the one made in the last second acts.
    QTest::newRow("a stalled burst")
        << tap(1000, P::Mouse, X + 1000, false)
               + PointerSteps{{12000, P::Mouse, 'p', X + 2000, true},
                              {12000, P::Mouse, 'r', X + 2080, true},
                              {12001, P::Mouse, 'p', X + 6000, true},
                              {12001, P::Mouse, 'm', X + 11500, true},
                              {12001, P::Mouse, 'r', X + 11600, true}}
               + tap(12002, P::Mouse, X + 11300, false) + tap(13000, P::Mouse, X + 13000, false)
        << 2 << qint64(10000);
    QTest::newRow("a press acted on keeps its late release")
        << tap(1000, P::Mouse, X + 1000, false) + PointerSteps{{4000, P::Mouse, 'p', X + 4000, false},
                                                                        {9000, P::Mouse, 'm', X + 4100, false},
                                                                        {9000, P::Mouse, 'r', X + 4200, false}}
        << 0 << qint64(0);
    QTest::newRow("a stall of minutes is still a stall")
        << tap(1000, P::Mouse, X + 1000, false) + tap(92000, P::Mouse, X + 2000, true) << 1 << qint64(90000);
    // The first tap was already 800 ms late: the one after it, delivered at
    // once, teaches the true offset, so 1100 ms later is late.
    QTest::newRow("the first events seed the offset")
        << tap(1800, P::Mouse, X + 1000, false) + tap(3000, P::Mouse, X + 3000, false) + tap(5100, P::Mouse, X + 4000, true)
        << 1 << qint64(1100);
    QTest::newRow("a clock base that moves on is learnt again")
        << tap(1000, P::Mouse, X + 1000, false) + tap(3000, P::Mouse, X + 1'000'000 + 3000, false)
               + tap(6000, P::Mouse, X + 1'000'000 + 4500, true)
        << 1 << qint64(1500);
    QTest::newRow("a clock base that wraps is learnt again")
        << tap(1000, P::Mouse, X + 1000, false) + tap(5000, P::Mouse, 200, false) + tap(9000, P::Mouse, 2200, true) << 1
        << qint64(2000);
    // A touch and the mouse events made from it are one tap; a mouse keeps
    // its own base beside the touch screen's.
    QTest::newRow("touch and mouse")
        << tap(1000, P::Mouse, X + 1000, false) + tap(2000, P::Touch, 2000 + Q, false) + tap(2000, P::TouchAsMouse, 2000 + Q, false)
               + tap(9000, P::Touch, 3000 + Q, true) + tap(9000, P::TouchAsMouse, 3000 + Q, true)
               + tap(9100, P::Mouse, X + 7600, true) + tap(9200, P::TouchAsMouse, 9200 + Q, false)
        << 2 << qint64(6000);
}

void TstNavigator::lateTaps()
{
    QFETCH(PointerSteps, steps);
    QFETCH(int, droppedTaps);
    QFETCH(qint64, longestWait);
    qint64 now = 0;
    LateTaps late([&now] { return now; });
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const PointerStep &step = steps[i];
        now = step.now;
        const bool dropped = step.what == 'p' ? late.press(step.pointer, ulong(step.stamp))
                                              : late.follow(step.pointer, ulong(step.stamp), step.what == 'r');
        QVERIFY2(dropped == step.dropped, qPrintable(QStringLiteral("step %1 (%2 made at %3, delivered at %4) %5")
                                                         .arg(i)
                                                         .arg(QChar::fromLatin1(step.what))
                                                         .arg(step.stamp)
                                                         .arg(step.now)
                                                         .arg(dropped ? QStringLiteral("dropped") : QStringLiteral("kept"))));
    }
    const auto stall = late.takeStall();
    QCOMPARE(stall ? stall->taps : 0, droppedTaps);
    QCOMPARE(stall ? stall->waitedMs : 0, longestWait);
    QVERIFY(!late.takeStall()); // reported once
}

void TstNavigator::aTapThatWaitedPastTheLimitDoesNothing()
{
    ButtonScreen s("home");
    _nav->push(s.widget);
    QVERIFY(Tap::tap(s.button));
    QCOMPARE(s.taps, 1);
    // Two taps made while the UI thread was held, delivered once it let go.
    QVERIFY(Tap::tapAfterStall(s.button, 10000));
    QVERIFY(Tap::tapAfterStall(s.button, int(LateTaps::kLimitMs) + 200));
    QCOMPARE(s.taps, 1);
    QVERIFY(!s.button->isDown());
    // The stall is told once, before the next tap acts; that tap acts.
    QTest::ignoreMessage(QtDebugMsg, "[Navigator] 2 toques descartados: esperaron 10000 ms");
    QVERIFY(Tap::tap(s.button));
    QCOMPARE(s.taps, 2);
    // A tap that waited a little less than the limit acts too.
    QVERIFY(Tap::tapAfterStall(s.button, int(LateTaps::kLimitMs) - 200));
    QCOMPARE(s.taps, 3);
}

void TstNavigator::teardownEndsEveryWait()
{
    // A window torn down while a pushed screen and a dialog are awaited: both
    // waits end (no value, dismissed) instead of staying allocated forever.
    _nav->push(screen("a"));
    auto route = std::make_shared<std::optional<QVariant>>();
    keepResult(_nav->push(screen("b")), route);
    auto dialog = std::make_shared<std::optional<bool>>();
    TaskWait::detail::storeInto<bool>(Dialogs::confirm("t", "m", "Sí", "No"), dialog);
    auto *own = new ModalOverlay(new QLabel("x"));
    auto ownResult = std::make_shared<std::optional<std::optional<QVariant>>>();
    TaskWait::detail::storeInto<std::optional<QVariant>>(own->exec(), ownResult);
    _nav.reset();
    QVERIFY(route->has_value() && !route->value().isValid());
    QCOMPARE(*dialog, std::optional<bool>(false));
    QVERIFY(ownResult->has_value() && !ownResult->value().has_value());

    // A screen deleted by itself while on the stack ends its route too.
    init();
    _nav->push(screen("a"));
    QWidget *b = screen("b");
    auto deleted = std::make_shared<std::optional<QVariant>>();
    keepResult(_nav->push(b), deleted);
    delete b;
    QVERIFY(deleted->has_value() && !deleted->value().isValid());
}

QTEST_MAIN(TstNavigator)
#include "tst_navigator.moc"
