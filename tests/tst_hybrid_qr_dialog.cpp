// The group order's QR dialog over a real group order of the fake backend:
// what it shows for the kiosk and its guests, removing a guest with a tap,
// following changes while it is open, the ended state, and the three ways it
// closes.
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "fake_group_orders.h"
#include "platform/http_client.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "screen_test_util.h"
#include "services/hybrid_session_service.h"
#include "tap.h"
#include "task_wait.h"
#include "widgets/hybrid_qr_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

Json j(const char *text)
{
    return *JsonUtil::parse(QByteArray(text));
}

// The member rows in the order the dialog lays them out.
QList<QWidget *> memberRows(QWidget *dialog)
{
    QList<QWidget *> rows;
    QLayout *list = dialog->findChild<QWidget *>(QStringLiteral("hybridQrMembers"))->layout();
    for (int i = 0; i < list->count(); ++i)
        if (QWidget *row = list->itemAt(i)->widget())
            rows << row;
    return rows;
}

QStringList memberTexts(QWidget *dialog)
{
    QStringList out;
    for (QWidget *row : memberRows(dialog))
        out << row->findChild<QLabel *>(QStringLiteral("hybridQrMemberAlias"))->text();
    return out;
}

// The close button on the row of the member with this alias, or nullptr.
QPushButton *kickOf(QWidget *dialog, const QString &alias)
{
    for (QWidget *row : memberRows(dialog))
        if (row->findChild<QLabel *>(QStringLiteral("hybridQrMemberAlias"))->text().startsWith(alias))
            return row->findChild<QPushButton *>(QStringLiteral("hybridQrKick"));
    return nullptr;
}

} // namespace

class TstHybridQrDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void kioskAndTwoPhones_data();
    void kioskAndTwoPhones();
    void removeAGuestWithATap();
    void followsTheGroupOrder();
    void closes();

private:
    HybridSessionService *svc() { return HybridSessionService::instance(); }
    void show(QSize size)
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        nav = new Navigator(window.get());
        nav->resize(size);
        nav->push(new QWidget); // the welcome screen below
        screen = new QWidget;
        screen->setObjectName(QStringLiteral("orderingStandIn"));
        screen->setStyleSheet(QStringLiteral("background:#F1F5F9;"));
        nav->push(screen);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    QWidget *dialog() const
    {
        return window ? window->findChild<QWidget *>(QStringLiteral("hybridQrDialog")) : nullptr;
    }

    MemoryStore store;
    std::unique_ptr<FakeBackend> backend;
    FakeGroupOrders *orders = nullptr;
    std::unique_ptr<QWidget> window;
    Navigator *nav = nullptr;
    QPointer<QWidget> screen;
    long long ana = 0;
    long long leo = 0;
};

void TstHybridQrDialog::initTestCase()
{
    ScreenTest::loadFonts();
}

void TstHybridQrDialog::init()
{
    store.values.clear();
    Storage::setStore(&store);
    store.values.insert(QStringLiteral("auth_token"), QStringLiteral("tok-123"));
    store.values.insert(QStringLiteral("selectedSucursal"), QStringLiteral("3"));
    store.values.insert(QStringLiteral("device_uuid"), QStringLiteral("uuid-1"));
    backend = std::make_unique<FakeBackend>();
    QVERIFY(backend->start());
    AppConfig::setBaseUrl(backend->baseUrl());
    orders = new FakeGroupOrders(*backend);
    HybridSessionService::Timings t;
    t.pollInterval = 100ms; // the dialog follows what guests do within a tick
    svc()->setTimings(t);
    QCOMPARE(TaskWait::result(svc()->startSession(std::make_shared<Cart>(), nullptr, QStringLiteral("servir"))),
        std::optional<bool>(true));
    ana = orders->join(QStringLiteral("Ana"), QStringLiteral("#0EA5E9"));
    leo = orders->join(QStringLiteral("Leo"), QStringLiteral("#A855F7"));
    QTRY_COMPARE(svc()->participants().size(), size_t(3));
}

void TstHybridQrDialog::cleanup()
{
    window.reset();
    svc()->endSessionLocal();
    svc()->setTimings({});
    backend.reset();
    // A poll still on its way ends now, against the closed backend: left
    // open past the last test, it would keep Qt's network thread running
    // into the process's exit.
    QTRY_COMPARE(Http::exchangesInFlight(), 0);
    orders = nullptr;
    Storage::setStore(nullptr);
}

void TstHybridQrDialog::kioskAndTwoPhones_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("landscape") << QSize(1280, 720);
    QTest::newRow("portrait") << QSize(1080, 1920);
}

void TstHybridQrDialog::kioskAndTwoPhones()
{
    QFETCH(QSize, size);
    show(size);
    showHybridQrModal(screen);
    QTRY_VERIFY(dialog() && dialog()->isVisible());
    QWidget *d = dialog();
    QCOMPARE(d->findChild<QLabel *>(QStringLiteral("hybridQrTag"))->text(),
        QStringLiteral("Tótem 1 · Grupo #") + orders->shortCode());
    QCOMPARE(d->findChild<QLabel *>(QStringLiteral("hybridQrTitle"))->text(),
        QStringLiteral("Escanea para unirte al pedido"));
    QVERIFY(d->findChild<QLabel *>(QStringLiteral("hybridQrCode"))->isVisible());
    QCOMPARE(d->findChild<QLabel *>(QStringLiteral("hybridQrCode"))->size(), QSize(190, 190));
    QCOMPARE(d->findChild<QLabel *>(QStringLiteral("hybridQrMembersTitle"))->text(),
        QStringLiteral("Miembros conectados (3)"));
    QCOMPARE(memberTexts(d),
        QStringList({QStringLiteral("Tú (Tótem) (Anfitrión)"), QStringLiteral("Ana (Celular)"),
            QStringLiteral("Leo (Celular)")}));
    // No close button on the kiosk's own row; one on each phone's.
    QVERIFY(!kickOf(d, QStringLiteral("Tú (Tótem)")));
    QVERIFY(kickOf(d, QStringLiteral("Ana")));
    QCOMPARE(kickOf(d, QStringLiteral("Leo"))->toolTip(), QStringLiteral("Quitar participante"));
    QVERIFY(d->width() <= HybridQrDialog::kMaxWidth);
    // Everything a customer needs is on the screen and reachable.
    for (const char *name : {"hybridQrContinue", "hybridQrCode", "hybridQrTag"}) {
        QWidget *w = d->findChild<QWidget *>(QLatin1String(name));
        QVERIFY2(window->rect().contains(QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size())), name);
    }
    QVERIFY(Tap::reaches(d->findChild<QWidget *>(QStringLiteral("hybridQrContinue"))));
    ScreenTest::shot(window.get(), QStringLiteral("hybrid_qr_dialog_%1x%2").arg(size.width()).arg(size.height()));
}

void TstHybridQrDialog::removeAGuestWithATap()
{
    show(QSize(1280, 720));
    showHybridQrModal(screen);
    QTRY_VERIFY(dialog() && dialog()->isVisible());
    const QString removal = QStringLiteral("/api/hybrid-sessions/%1/participants/%2").arg(orders->token()).arg(ana);
    // The finger is down on Ana's close mark while a poll redraws the list:
    // the lift still removes her.
    const std::optional<Tap::Finger> finger = Tap::press(kickOf(dialog(), QStringLiteral("Ana")));
    QVERIFY(finger);
    emit svc()->changed(); // what each poll's snapshot does
    finger->lift();
    QTRY_COMPARE(backend->countTo(removal), 1);
    QTRY_COMPARE(memberTexts(dialog()),
        QStringList({QStringLiteral("Tú (Tótem) (Anfitrión)"), QStringLiteral("Leo (Celular)")}));

    // A failed removal leaves the row and says nothing.
    orders->setRouteReply(QStringLiteral("/participants"), FakeReply::json(500, {{"message", "x"}}));
    const QString leoRemoval = QStringLiteral("/api/hybrid-sessions/%1/participants/%2").arg(orders->token()).arg(leo);
    QVERIFY(Tap::tap(kickOf(dialog(), QStringLiteral("Leo"))));
    QTRY_COMPARE(backend->countTo(leoRemoval), 1);
    QVERIFY(TaskWait::finished(svc()->_fetchSnapshot()));
    QCOMPARE(memberTexts(dialog()).size(), 2);
    QCOMPARE(ModalOverlay::openOverlays().size(), 1); // no notice, no second dialog
}

void TstHybridQrDialog::followsTheGroupOrder()
{
    show(QSize(1280, 720));
    showHybridQrModal(screen);
    QTRY_VERIFY(dialog() && dialog()->isVisible());

    // A guest joining shows at once (the next poll).
    orders->join(QStringLiteral("Mía"));
    QTRY_COMPARE(dialog()->findChild<QLabel *>(QStringLiteral("hybridQrMembersTitle"))->text(),
        QStringLiteral("Miembros conectados (4)"));
    QVERIFY(memberTexts(dialog()).contains(QStringLiteral("Mía (Celular)")));

    // Flags that are not the boolean true are phones; colours fall back to teal.
    svc()->setTimings({}); // no poll in the way of the snapshots below
    svc()->_startRealtime(Json());
    svc()->_applySnapshot(j(R"({"qr_url": "", "participants": [
        {"id": 1, "alias": "Uno", "color_hex": "#F97316", "is_host": 1},
        {"id": 2, "alias": "Dos", "color_hex": "verde", "is_host": "true"}]})"),
        false);
    QCOMPARE(memberTexts(dialog()), QStringList({QStringLiteral("Uno (Celular)"), QStringLiteral("Dos (Celular)")}));
    QVERIFY(kickOf(dialog(), QStringLiteral("Uno")));
    QVERIFY(kickOf(dialog(), QStringLiteral("Dos")));
    QList<QWidget *> dots;
    for (QWidget *row : memberRows(dialog()))
        dots << row->findChild<QWidget *>(QStringLiteral("hybridQrMemberDot"));
    QCOMPARE(dots.size(), 2);
    QCOMPARE(dots[1]->grab().toImage().pixelColor(5, 5), QColor(0x0D, 0x94, 0x88));
    // Without a QR address there is no QR code and nothing in its place.
    QVERIFY(!dialog()->findChild<QWidget *>(QStringLiteral("hybridQrField"))->isVisible());
    QVERIFY(dialog()->findChild<QWidget *>(QStringLiteral("hybridQrContinue"))->isVisible());
    ScreenTest::shot(window.get(), QStringLiteral("hybrid_qr_dialog_no_qr"));

    svc()->_applySnapshot(j(R"({"participants": []})"), false);
    QCOMPARE(dialog()->findChild<QLabel *>(QStringLiteral("hybridQrMembersTitle"))->text(),
        QStringLiteral("Miembros conectados (0)"));
    QVERIFY(memberTexts(dialog()).isEmpty());

    // Ended here while open: the ended state until it is closed.
    svc()->endSessionLocal();
    QVERIFY(dialog()->isVisible());
    QCOMPARE(dialog()->findChild<QLabel *>(QStringLiteral("hybridQrTag"))->text(), QStringLiteral("Tótem 1 · Grupo #"));
    QVERIFY(!dialog()->findChild<QWidget *>(QStringLiteral("hybridQrField"))->isVisible());
    QVERIFY(memberTexts(dialog()).isEmpty());
    ScreenTest::shot(window.get(), QStringLiteral("hybrid_qr_dialog_ended"));
}

void TstHybridQrDialog::closes()
{
    show(QSize(1280, 720));
    // "Seguir pidiendo" closes it and ends the wait; the group order goes on.
    auto wait = showHybridQrModal(screen);
    QTRY_VERIFY(dialog() && dialog()->isVisible());
    QVERIFY(Tap::tap(dialog()->findChild<QWidget *>(QStringLiteral("hybridQrContinue"))));
    QVERIFY(TaskWait::finished(std::move(wait)));
    QTRY_VERIFY(!dialog());
    QVERIFY(svc()->isActive);

    // A tap outside it closes it too.
    showHybridQrModal(screen);
    QTRY_VERIFY(dialog() && dialog()->isVisible());
    QVERIFY(Tap::tapAt(ModalOverlay::openOverlays().last(), QPoint(20, 20)));
    QTRY_VERIFY(!dialog());

    // It goes with the screen that opened it.
    showHybridQrModal(screen);
    QTRY_VERIFY(dialog() && dialog()->isVisible());
    QVERIFY(nav->pop());
    QTRY_VERIFY(!screen);
    QTRY_VERIFY(!dialog());
    QVERIFY(ModalOverlay::openOverlays().isEmpty());
    QVERIFY(svc()->isActive);
}

QTEST_MAIN(TstHybridQrDialog)
#include "tst_hybrid_qr_dialog.moc"
