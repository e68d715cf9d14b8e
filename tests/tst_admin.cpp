// The administrator screen: layout settings and their defaults, the PIN, the
// catalogue reload and its reply checks, the logout that keeps unsent sales.
#include "admin_settings_page.h"
#include "cart.h"
#include "demo_setup.h"
#include "fake_backend.h"
#include "platform/system_chrome.h"
#include "services/admin_pin.h"
#include "services/open_payments.h"
#include "services/prints_owed.h"
#include "services/payment_service.h"
#include "setup_test_util.h"
#include "tap.h"
#include "widgets/touch_scroll.h"
#include "widgets/kiosk_input_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QStyleOptionButton>

using namespace SetupTest;

class TstAdmin : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void freshStoreShowsAndSavesDefaults();
    void storedValues_data();
    void storedValues();
    void saveFailureStays();
    void changePin_data();
    void changePin();
    void pinEntry_data();
    void pinEntry();
    void configuredPin_data();
    void configuredPin();
    void catalogueReload_data();
    void catalogueReload();
    void catalogueReload401GoesToLogin();
    void logoutKeepsUnsentSales();
    void staffSettlesAnOpenRecord();
    void actionsOpenScreens();
    void dragStartingOnAButtonScrolls();
    void labelsAreWhole();
    void tapsReachTheScreenThroughNotices();

private:
    AdminSettingsPage *open()
    {
        auto *page = new AdminSettingsPage(cart);
        win->nav->push(page);
        [&] { QTRY_VERIFY(!page->isLoading()); }();
        return page;
    }
    QPushButton *button(const QString &name) { return win->window.findChild<QPushButton *>(name); }
    // A button of the dialog open now (a closed one may linger until deleted).
    QPushButton *dialogButton(const QString &name)
    {
        const auto open = ModalOverlay::openOverlays();
        return open.isEmpty() ? nullptr : open.last()->findChild<QPushButton *>(name);
    }
    bool checked(const QString &name)
    {
        QPushButton *b = button(name);
        return b && b->isChecked();
    }

    MemoryStore store;
    FakeBackend *backend = nullptr;
    Window *win = nullptr;
    std::shared_ptr<Cart> cart;
    std::shared_ptr<Cart> homeCart;
    int homeRefresh = -1;
};

void TstAdmin::init()
{
    store.values.clear();
    store.failWrites = false;
    Storage::setStore(&store);
    backend = DemoSetup::start();
    QVERIFY(backend);
    store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
    win = new Window;
    auto *home = new QLabel(QStringLiteral("ordering"));
    home->setObjectName(QStringLiteral("OldHome"));
    win->nav->pushAndRemoveAll(home);
    cart = std::make_shared<Cart>();
    homeCart.reset();
    homeRefresh = -1;
    AdminSettingsPage::setHomePageFactory([this](std::shared_ptr<Cart> c, bool refresh) {
        homeCart = c;
        homeRefresh = refresh;
        auto *w = new QLabel(QStringLiteral("home"));
        w->setObjectName(QStringLiteral("HomePage"));
        return w;
    });
    SystemChrome::clearRequests();
}

void TstAdmin::cleanup()
{
    delete win;
    delete backend;
    AdminSettingsPage::setHomePageFactory({});
    Storage::setStore(nullptr);
}

void TstAdmin::freshStoreShowsAndSavesDefaults()
{
    AdminSettingsPage *page = open();
    QCOMPARE(page->orientationMode(), QStringLiteral("auto"));
    QVERIFY(checked(QStringLiteral("orientation_auto")));
    QVERIFY(checked(QStringLiteral("chip_colsLandscape_5")));
    QVERIFY(checked(QStringLiteral("chip_colsPortrait_3")));
    QVERIFY(checked(QStringLiteral("chip_banner_140")));
    QVERIFY(checked(QStringLiteral("chip_categoryWidth_200")));
    QVERIFY(checked(QStringLiteral("chip_aspectLandscape_0.78")));
    QVERIFY(checked(QStringLiteral("chip_aspectPortrait_0.68"))); // 0.70 has no chip; 0.68 is within 0.02
    QCOMPARE(page->adminPin(), QStringLiteral("5087"));
    QCOMPARE(page->branchLabel(), QStringLiteral("No configurada"));
    QVERIFY(!page->deviceId().isEmpty());
    shot(&win->window, QStringLiteral("admin_defaults"));

    QVERIFY(Tap::tap(button(QStringLiteral("adminSaveBottom"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("HomePage"));
    QCOMPARE(win->nav->depth(), 1);
    QCOMPARE(homeCart, cart);
    QCOMPARE(homeRefresh, 1);
    QCOMPARE(store.values.value(QStringLiteral("kiosk_orientation_mode")), QStringLiteral("auto"));
    QCOMPARE(store.values.value(QStringLiteral("kiosk_columns_portrait")), QStringLiteral("3"));
    QCOMPARE(store.values.value(QStringLiteral("kiosk_columns_landscape")), QStringLiteral("5"));
    QCOMPARE(store.values.value(QStringLiteral("kiosk_aspect_portrait")), QStringLiteral("0.70"));
    QCOMPARE(store.values.value(QStringLiteral("kiosk_aspect_landscape")), QStringLiteral("0.78"));
    QCOMPARE(store.values.value(QStringLiteral("kiosk_banner_height_landscape")), QStringLiteral("140"));
    QCOMPARE(store.values.value(QStringLiteral("kiosk_category_width_landscape")), QStringLiteral("200"));
    QCOMPARE(store.values.value(QStringLiteral("kiosk_admin_pin")), QStringLiteral("5087"));
    QCOMPARE(SystemChrome::requests().last(), QStringLiteral("orientations:portraitUp,portraitDown,landscapeLeft,landscapeRight"));
    QCOMPARE(Notices::currentText(), QStringLiteral("Configuraciones guardadas y aplicadas con éxito"));
}

void TstAdmin::storedValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("chipOn");  // "" when no chip of the group is on
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("savedBack");
    QTest::newRow("banner 150") << "kiosk_banner_height_landscape" << "150" << "" << "chip_banner_" << "150";
    QTest::newRow("banner 144") << "kiosk_banner_height_landscape" << "144" << "chip_banner_140" << "chip_banner_" << "144";
    QTest::newRow("columns 8") << "kiosk_columns_landscape" << "8" << "" << "chip_colsLandscape_" << "8";
    QTest::newRow("columns letters") << "kiosk_columns_portrait" << "tres" << "chip_colsPortrait_3" << "chip_colsPortrait_" << "3";
    QTest::newRow("ratio letters") << "kiosk_aspect_landscape" << "abc" << "chip_aspectLandscape_0.78" << "chip_aspectLandscape_" << "0.78";
    QTest::newRow("orientation other") << "kiosk_orientation_mode" << "sideways" << "" << "orientation_" << "sideways";
}

void TstAdmin::storedValues()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, chipOn);
    QFETCH(QString, group);
    QFETCH(QString, savedBack);
    store.values[key] = value;
    open();
    for (QPushButton *b : win->window.findChildren<QPushButton *>())
        if (b->objectName().startsWith(group))
            QCOMPARE(b->isChecked(), b->objectName() == chipOn);
    QVERIFY(Tap::tap(button(QStringLiteral("adminSaveTop"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("HomePage"));
    QCOMPARE(store.values.value(key), savedBack);
    if (key == QLatin1String("kiosk_orientation_mode"))
        QCOMPARE(SystemChrome::requests().last(), QStringLiteral("orientations:portraitUp,portraitDown,landscapeLeft,landscapeRight"));
}

void TstAdmin::saveFailureStays()
{
    open();
    QVERIFY(Tap::tap(button(QStringLiteral("orientation_portrait"))));
    QCOMPARE(SystemChrome::requests().last(), QStringLiteral("orientations:portraitUp,portraitDown"));
    QVERIFY(Tap::tap(button(QStringLiteral("chip_colsPortrait_4"))));
    QVERIFY(checked(QStringLiteral("chip_colsPortrait_4")));
    QVERIFY(!checked(QStringLiteral("chip_colsPortrait_3")));
    store.failWrites = true;
    QVERIFY(Tap::tap(button(QStringLiteral("adminSaveBottom"))));
    QTRY_VERIFY(Notices::currentText().startsWith(QStringLiteral("Error al guardar configuraciones: ")));
    QCOMPARE(win->topName(), QStringLiteral("AdminSettingsPage"));
    QVERIFY(button(QStringLiteral("adminSaveBottom"))->isEnabled());
}

void TstAdmin::changePin_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed"); // after clearing the initial value; "=" keeps it
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("notice");
    QTest::newRow("default, new PIN") << "" << "98765" << "98765" << "PIN de Administrador actualizado";
    QTest::newRow("configured, kept") << "2468" << "=" << "2468" << "PIN de Administrador actualizado";
    QTest::newRow("three digits refused") << "2468" << "123" << "2468" << "El PIN debe tener al menos 4 dígitos";
}

void TstAdmin::changePin()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(QString, pin);
    QFETCH(QString, notice);
    if (!stored.isEmpty())
        store.values[QStringLiteral("kiosk_admin_pin")] = stored;
    AdminSettingsPage *page = open();
    QCOMPARE(AdminPin::adminPinInForce(), stored.isEmpty() ? QStringLiteral("5087") : stored);
    QVERIFY(Tap::tap(button(QStringLiteral("actionPin"))));
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    QVERIFY(d->keyboardType() == KioskKeyboardType::numeric);
    QCOMPARE(d->controller()->text(), page->adminPin()); // opens with the PIN in force
    QCOMPARE(d->displayText(), QString(page->adminPin().size(), QChar(0x2022)));
    QVERIFY(d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))->isEnabled());
    shot(&win->window, QStringLiteral("admin_pin_dialog"));
    if (typed != QLatin1String("=")) {
        QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("key_clear"))));
        for (const QChar c : typed)
            QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("key_") + c)));
    }
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))));
    QTRY_COMPARE(Notices::currentText(), notice);
    QCOMPARE(page->adminPin(), pin);
    if (pin != stored)
        QCOMPARE(store.values.value(QStringLiteral("kiosk_admin_pin")), pin); // stored at once, before any save
    else
        QCOMPARE(store.values.value(QStringLiteral("kiosk_admin_pin")), stored);
}

void TstAdmin::pinEntry_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("opens");
    QTest::newRow("default PIN") << "" << "5087" << true;
    QTest::newRow("default refused once configured") << "2468" << "5087" << false;
    QTest::newRow("configured PIN") << "2468" << "2468" << true;
    QTest::newRow("wrong") << "" << "1234" << false;
}

void TstAdmin::pinEntry()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, opens);
    if (!stored.isEmpty())
        store.values[QStringLiteral("kiosk_admin_pin")] = stored;
    Notices::show(QString(), Notices::Kind::Info, 1);
    auto result = [](QWidget *ctx) -> QCoro::Task<bool> { co_return co_await AdminPin::promptAdminPin(ctx); };
    std::optional<bool> answer;
    [](QCoro::Task<bool> t, std::optional<bool> *out) -> QCoro::Task<> { *out = co_await std::move(t); }(result(win->nav->top()), &answer);
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    QCOMPARE(d->findChild<QLabel *>(QStringLiteral("inputTitle"))->text(), QStringLiteral("Menú de Administrador"));
    QCOMPARE(d->displayText(), QString()); // a password prompt shows no hint
    for (const QChar c : typed)
        QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("key_") + c)));
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))));
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, opens);
    QCOMPARE(Notices::currentText(), opens ? QString() : QStringLiteral("PIN incorrecto"));
}

void TstAdmin::configuredPin_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("pin");
    QTest::newRow("text") << R"({"kiosk_admin_pin":"1357"})" << true << "1357";
    QTest::newRow("number") << R"({"kiosk_admin_pin":1357})" << true << "1357";
    QTest::newRow("null") << R"({"kiosk_admin_pin":null})" << false << "2468";
    QTest::newRow("blank") << R"({"kiosk_admin_pin":"  "})" << false << "2468";
    QTest::newRow("absent") << R"({})" << false << "2468";
    QTest::newRow("not a map") << R"([1])" << false << "2468";
}

void TstAdmin::configuredPin()
{
    QFETCH(QString, config);
    QFETCH(bool, written);
    QFETCH(QString, pin);
    store.values[QStringLiteral("kiosk_admin_pin")] = QStringLiteral("2468");
    QCOMPARE(AdminPin::applyConfiguredPin(*JsonUtil::parse(config)), written);
    QCOMPARE(store.values.value(QStringLiteral("kiosk_admin_pin")), pin);
    QCOMPARE(AdminPin::adminPinInForce(), pin);
}

void TstAdmin::catalogueReload_data()
{
    QTest::addColumn<bool>("branch");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("configuraciones"); // what is stored afterwards
    QTest::addColumn<QString>("categorias");
    QTest::addColumn<QString>("notice");
    const QString oldConfig = QStringLiteral(R"([{"Empresa":"Vieja"}])");
    const QString oldCats = QStringLiteral("[]");
    QTest::newRow("full reply") << true << 200 << QByteArray(R"({"Configuraciones":[{"Empresa":"Nueva"}],"impresoras":[],"categorias":[{"c":1}]})")
                                << R"([{"Empresa":"Nueva"}])" << R"([{"c":1}])" << "Catálogo y configuraciones sincronizadas correctamente";
    QTest::newRow("no Configuraciones keeps the stored one")
        << true << 200 << QByteArray(R"({"impresoras":[],"categorias":[{"c":1}]})") << oldConfig << R"([{"c":1}])"
        << "Catálogo y configuraciones sincronizadas correctamente";
    QTest::newRow("list of wrong kind stores nothing")
        << true << 200 << QByteArray(R"({"Configuraciones":[{"Empresa":"Nueva"}],"categorias":"x"})") << oldConfig << oldCats
        << "Error al sincronizar: 'categorias' no es una lista";
    QTest::newRow("500") << true << 500 << QByteArray("<html>") << oldConfig << oldCats << "Error al sincronizar: el servidor respondió 500";
    QTest::newRow("not JSON") << true << 200 << QByteArray("<html>") << oldConfig << oldCats
                              << "Error al sincronizar: la respuesta no es un objeto JSON";
    QTest::newRow("no branch") << false << 200 << QByteArray("{}") << oldConfig << oldCats << "";
}

void TstAdmin::catalogueReload()
{
    QFETCH(bool, branch);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, configuraciones);
    QFETCH(QString, categorias);
    QFETCH(QString, notice);
    store.values[QStringLiteral("configuraciones")] = QStringLiteral(R"([{"Empresa":"Vieja"}])");
    store.values[QStringLiteral("categoriasProductos")] = QStringLiteral("[]");
    if (branch)
        store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("2");
    backend->set("POST", QStringLiteral("/api/refreshProductosPorSucursal"), FakeReply::raw(status, body));
    Notices::show(QString(), Notices::Kind::Info, 1);
    AdminSettingsPage *page = open();
    QCOMPARE(page->branchLabel(), QStringLiteral("Vieja"));
    QVERIFY(Tap::tap(button(QStringLiteral("chip_colsLandscape_7")))); // an unsaved choice, replaced by the reload
    QVERIFY(Tap::tap(button(QStringLiteral("actionSync"))));
    QTRY_VERIFY(!page->isLoading());
    QTRY_COMPARE(page->columnsLandscape(), 5);
    if (!notice.isEmpty())
        QTRY_COMPARE(Notices::currentText(), notice);
    QCOMPARE(store.values.value(QStringLiteral("configuraciones")), configuraciones);
    QCOMPARE(store.values.value(QStringLiteral("categoriasProductos")), categorias);
    QCOMPARE(backend->countTo(QStringLiteral("/api/refreshProductosPorSucursal")), branch ? 1 : 0);
    if (branch) {
        const RecordedRequest r = backend->requestsTo(QStringLiteral("/api/refreshProductosPorSucursal")).last();
        QCOMPARE(r.json(), (Json{{"IdSucursal", "2"}}));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer tok"));
    }
    // The screen shows what is stored now.
    QCOMPARE(page->branchLabel(), configuraciones.contains(QStringLiteral("Nueva")) ? QStringLiteral("Nueva") : QStringLiteral("Vieja"));
}

void TstAdmin::catalogueReload401GoesToLogin()
{
    store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("2");
    store.values[QStringLiteral("impresoras")] = QStringLiteral("[1]");
    backend->set("POST", QStringLiteral("/api/refreshProductosPorSucursal"), FakeReply::json(401, Json{{"message", "Unauthenticated."}}));
    open();
    QVERIFY(Tap::tap(button(QStringLiteral("actionSync"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("LoginPage"));
    QVERIFY(!store.values.contains(QStringLiteral("auth_token")));
    QCOMPARE(store.values.value(QStringLiteral("impresoras")), QStringLiteral("[1]")); // nothing of the reply was stored
}

void TstAdmin::logoutKeepsUnsentSales()
{
    const QString queue = QStringLiteral(R"([{"payload":{"total":1990},"attempts":2}])");
    for (const char *k : {"auth_token", "selectedSucursal", "configuraciones", "device_uuid", "custom_base_url", "connectedPrinter",
                          "connectedPOS", "kiosk_columns_portrait", "kiosk_admin_pin", "middlewarePassword", "venta_id"})
        store.values[QString::fromLatin1(k)] = QStringLiteral("x");
    store.values[QStringLiteral("pending_offline_sales")] = queue;
    // What is open with a payment peer, and what paid sales still owe the
    // printers, stay too, to be settled after the next login.
    for (const QString &k : {OpenPayments::kCloudKey, OpenPayments::kCashKey, OpenPayments::kCardKey, PrintsOwed::kStoreKey})
        store.values[k] = QStringLiteral("[]");
    open();
    QVERIFY(Tap::tap(button(QStringLiteral("actionLogout"))));
    QVERIFY(dialogButton(QStringLiteral("logoutCancel")));
    shot(&win->window, QStringLiteral("admin_logout_dialog"));
    QVERIFY(Tap::tap(dialogButton(QStringLiteral("logoutCancel"))));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    QVERIFY(store.values.contains(QStringLiteral("auth_token")));
    QVERIFY(Tap::tap(button(QStringLiteral("chip_colsLandscape_6")))); // nothing left over the screen
    QVERIFY(checked(QStringLiteral("chip_colsLandscape_6")));

    QVERIFY(Tap::tap(button(QStringLiteral("actionLogout"))));
    QVERIFY(dialogButton(QStringLiteral("logoutConfirm")));
    QVERIFY(Tap::tap(dialogButton(QStringLiteral("logoutConfirm"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("LoginPage"));
    QCOMPARE(win->nav->depth(), 1);
    QCOMPARE(store.values.keys(),
        (QStringList {OpenPayments::kCloudKey, OpenPayments::kCashKey, QStringLiteral("pending_offline_sales"),
            PrintsOwed::kStoreKey, OpenPayments::kCardKey}));
    QCOMPARE(store.values.value(QStringLiteral("pending_offline_sales")), queue);
}

// The open records are listed after the PIN; staff mark one settled once
// they checked its peer: only that record goes, and nothing else is touched.
void TstAdmin::staffSettlesAnOpenRecord()
{
    store.values[OpenPayments::kCloudKey] = QStringLiteral(
        R"([{"trace_id":"","intent_id":"inicio-640-1","venta_id":"640","gateway":"mercadopago","gateway_name":"Mercado Pago",)"
        R"("order":{},"monto":14480,"inicio":"2026-01-05T12:30:00","estado":"conexión cortada","held":true}])");
    OpenCashSale cash;
    cash.operationId = QStringLiteral("261216101500");
    cash.amount = 10500;
    cash.ventaId = QStringLiteral("77");
    cash.started = QStringLiteral("2026-01-05T12:00:00");
    QVERIFY(CashSaleJournal::write(cash));
    store.values[QStringLiteral("pending_offline_sales")] = QStringLiteral("[]");
    OpenPayments::instance().reload();

    open();
    const auto others = store.values;
    QWidget *card = win->window.findChild<QWidget *>(QStringLiteral("openPaymentsCard"));
    QVERIFY(card && card->isVisible());
    auto *first = win->window.findChild<QLabel *>(QStringLiteral("openPaymentText_0"));
    auto *second = win->window.findChild<QLabel *>(QStringLiteral("openPaymentText_1"));
    QVERIFY(first && second);
    QVERIFY2(first->text().contains(QStringLiteral("$14480")) && first->text().contains(QStringLiteral("640")),
        qPrintable(first->text()));
    QVERIFY2(second->text().contains(QStringLiteral("Máquina de efectivo")) && second->text().contains(QStringLiteral("$10500")),
        qPrintable(second->text()));
    Tap::scrollIntoView(card);
    shot(&win->window, QStringLiteral("admin_open_payments"));

    QVERIFY(Tap::tap(button(QStringLiteral("openPaymentSettle_1"))));
    QVERIFY(dialogButton(QStringLiteral("openPaymentCancel")));
    QVERIFY(Tap::tap(dialogButton(QStringLiteral("openPaymentCancel"))));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    QVERIFY(store.values.contains(OpenPayments::kCashKey)); // a cancel settles nothing

    QVERIFY(Tap::tap(button(QStringLiteral("openPaymentSettle_1"))));
    QVERIFY(Tap::tap(dialogButton(QStringLiteral("openPaymentConfirm"))));
    QTRY_VERIFY(!store.values.contains(OpenPayments::kCashKey));
    auto expected = others;
    expected.remove(OpenPayments::kCashKey);
    QCOMPARE(store.values, expected); // only that record went
    QTRY_VERIFY(!win->window.findChild<QLabel *>(QStringLiteral("openPaymentText_1")));

    QVERIFY(Tap::tap(button(QStringLiteral("openPaymentSettle_0"))));
    QVERIFY(Tap::tap(dialogButton(QStringLiteral("openPaymentConfirm"))));
    QTRY_VERIFY(!store.values.contains(OpenPayments::kCloudKey));
    QTRY_VERIFY(!card->isVisible());
}

void TstAdmin::actionsOpenScreens()
{
    open();
    QVERIFY(Tap::tap(button(QStringLiteral("actionConfigs"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("ConfigsPage"));
    QVERIFY(win->nav->pop());
    QTRY_COMPARE(win->topName(), QStringLiteral("AdminSettingsPage"));
    QVERIFY(Tap::tap(button(QStringLiteral("actionTestTrk"))));
    QTRY_VERIFY(win->topName() != QLatin1String("AdminSettingsPage"));
    QCOMPARE(win->nav->depth(), 3);
    QVERIFY(win->nav->pop());
    QVERIFY(Tap::tap(button(QStringLiteral("adminBack"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("OldHome"));
}

void TstAdmin::dragStartingOnAButtonScrolls()
{
    open();
    auto *scroll = win->window.findChild<QScrollArea *>(QStringLiteral("adminScroll"));
    QVERIFY(TouchScroll::isEnabledOn(scroll->viewport()));
    QScrollBar *bar = scroll->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    QPushButton *chip = button(QStringLiteral("chip_colsLandscape_3"));
    QVERIFY(!chip->isChecked());
    QSignalSpy clicked(chip, &QPushButton::clicked);
    // A finger put down on the chip and moved up, as a person scrolls.
    QVERIFY(Tap::drag(chip, QPoint(0, -260)));
    const int atRelease = bar->value();
    QVERIFY2(atRelease > 150, qPrintable(QString::number(atRelease)));
    QScroller *scroller = QScroller::scroller(scroll->viewport());
    QTRY_COMPARE(scroller->state(), QScroller::Inactive);
    QCOMPARE(clicked.count(), 0); // the chip under the finger was never pressed
    QVERIFY(!chip->isChecked());
    QVERIFY(!chip->isDown());
    // The list glides on after a quick finger lifts. The finger's times are
    // handed to the scroller here: it measures a real drag's speed against the
    // clock, and a busy machine's pauses between the moves make any drag slow.
    bar->setValue(0);
    const QPointF from(scroll->viewport()->width() / 2.0, scroll->viewport()->height() * 0.8);
    scroller->handleInput(QScroller::InputPress, from, 0); // a press is never taken from the widget
    for (int i = 1; i <= 10; ++i)
        scroller->handleInput(QScroller::InputMove, from - QPointF(0, 20.0 * i), 16 * i);
    scroller->handleInput(QScroller::InputRelease, from - QPointF(0, 200), 16 * 11);
    QTRY_COMPARE(scroller->state(), QScroller::Inactive);
    // Past the 200 pixels the finger moved (or at the end of the list).
    QVERIFY2(bar->value() > 200 || bar->value() == bar->maximum(),
        qPrintable(QStringLiteral("the list glides on after the finger lifts: %1 of %2")
                       .arg(bar->value())
                       .arg(bar->maximum())));
    bar->setValue(atRelease);
    shot(&win->window, QStringLiteral("admin_scrolled"));
    // A tap still presses what is under the finger.
    QVERIFY(Tap::tap(chip));
    QCOMPARE(clicked.count(), 1);
    QVERIFY(chip->isChecked());
}

void TstAdmin::labelsAreWhole()
{
    store.values[QStringLiteral("kiosk_aspect_portrait")] = QStringLiteral("0.68");
    open();
    QPushButton *selected = button(QStringLiteral("chip_aspectPortrait_0.68"));
    QVERIFY(selected->isChecked());
    QCOMPARE(selected->text(), QStringLiteral("0.68 (Estándar)"));
    QVERIFY(Tap::tap(button(QStringLiteral("chip_aspectLandscape_0.95")))); // scrolls the card into view
    shot(&win->window, QStringLiteral("admin_aspect_chips"));
    // Every chip and choice card has the room its label needs in the bold
    // face a selected one uses (its padding included), so selecting one never
    // cuts its label; and no button is squeezed below what it asks for.
    int chips = 0;
    for (QPushButton *b : win->window.findChildren<QPushButton *>()) {
        if (!b->isVisible() || b->text().isEmpty())
            continue;
        QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->objectName()));
        if (!b->isCheckable())
            continue;
        ++chips;
        QFont bold = b->font();
        bold.setBold(true);
        int plain = 0, boldWidth = 0;
        for (const QString &line : b->text().split(u'\n')) {
            plain = qMax(plain, b->fontMetrics().horizontalAdvance(line));
            boldWidth = qMax(boldWidth, QFontMetrics(bold).horizontalAdvance(line));
        }
        QStyleOptionButton opt;
        opt.initFrom(b);
        const int padding = b->style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(plain, 10), b).width() - plain;
        QVERIFY2(b->width() >= boldWidth + padding, qPrintable(b->objectName() + ": " + b->text()));
    }
    QCOMPARE(chips, 3 + 5 + 3 + 5 + 4 + 4 + 3);
}

void TstAdmin::tapsReachTheScreenThroughNotices()
{
    open();
    QVERIFY(Tap::tap(button(QStringLiteral("chip_colsPortrait_2")))); // before any notice
    QVERIFY(checked(QStringLiteral("chip_colsPortrait_2")));
    QVERIFY(Tap::tap(button(QStringLiteral("actionPin"))));
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    for (const char *k : {"key_clear", "key_1", "key_2"})
        QVERIFY(Tap::tap(d->findChild<QPushButton *>(QString::fromLatin1(k))));
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))));
    // A PIN too short: a plain notice, for 4 s, after the dialog has closed.
    QTRY_COMPARE(Notices::currentText(), QStringLiteral("El PIN debe tener al menos 4 dígitos"));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Info);
    QCOMPARE(Notices::currentDuration(), 4000);
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    // The chips under and beside the notice still answer while it shows.
    QVERIFY(Tap::tap(button(QStringLiteral("chip_colsPortrait_4"))));
    QVERIFY(checked(QStringLiteral("chip_colsPortrait_4")));
    QVERIFY(Tap::tap(button(QStringLiteral("adminSaveBottom")))); // under the notice when scrolled to it
    QTRY_COMPARE(win->topName(), QStringLiteral("HomePage"));
    QCOMPARE(store.values.value(QStringLiteral("kiosk_columns_portrait")), QStringLiteral("4"));
    // The save's own notice shows over the new screen for its 2 s.
    QCOMPARE(Notices::currentText(), QStringLiteral("Configuraciones guardadas y aplicadas con éxito"));
    QCOMPARE(Notices::currentDuration(), 2000);
}

QTEST_MAIN(TstAdmin)
#include "tst_admin.moc"
