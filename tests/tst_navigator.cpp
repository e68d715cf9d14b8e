// The stack of screens, bottom notices and modal overlays.
#include "platform/navigator.h"
#include "task_wait.h"

#include <QLabel>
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
QStringList names(const Navigator &nav)
{
    QStringList out;
    for (QWidget *w : nav.screens())
        out << w->objectName();
    return out;
}
// Keeps a pushed screen's result once its route completes.
QCoro::Task<> keepResult(QCoro::Task<QVariant> route, std::shared_ptr<std::optional<QVariant>> out)
{
    *out = co_await std::move(route);
}
} // namespace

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
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5)); // on the backdrop
    QTest::mouseClick(content, Qt::LeftButton);                    // on the content: never closes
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
        QTest::mouseClick(overlay->findChild<QPushButton *>(accept ? "dialogConfirm" : "dialogCancel"), Qt::LeftButton);
        QCOMPARE(TaskWait::result(std::move(pending)), std::optional<bool>(accept));
    }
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
