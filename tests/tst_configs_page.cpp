// The setup screen: first use, the save and each of its failures, the restore
// and the automatic pass to the welcome screen, the terminal choice, the
// gateways box, the logout and the server dialog.
#include "app_config.h"
#include "configs_page.h"
#include "demo_backend.h"
#include "demo_setup.h"
#include "login_page.h"
#include "platform/http_client.h"
#include "fake_backend.h"
#include "fake_usb_layer.h"
#include "platform/serial_link.h"
#include "services/device_service.h"
#include "services/payment_service.h"
#include "services/pos_service.h"
#include "setup_test_util.h"
#include "widgets/kiosk_input_dialog.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_scroll.h"

#include "tap.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

using namespace SetupTest;
using namespace std::chrono_literals;

namespace {
// The parts are identifier, vendor id, product id, manufacturer and product name. The tests rely
// on how they are used: the list shows "Ingenico Move/5000", while the store gets the product name
// alone, "Move/5000", and the two ids as decimal text.
UsbDeviceEntry terminal() { return {QStringLiteral("ttyACM0"), 0x079b, 0x0028, QStringLiteral("Ingenico"), QStringLiteral("Move/5000")}; }

// A USB layer whose device scan takes 400 ms, far longer than the 30 ms restore delay set in
// init(). It lets a test check that the restore still finds its terminal when the device list
// comes late.
class SlowUsbLayer final : public UsbLayer
{
public:
    // The object is the active layer for exactly as long as it lives. The destructor clears the
    // pointer so that the code under test is not left with the address of a destroyed stack
    // object.
    SlowUsbLayer() { UsbLayer::setInstance(this); }
    ~SlowUsbLayer() override { UsbLayer::setInstance(nullptr); }
    QCoro::Task<QList<UsbDeviceEntry>> getDevicesWithDescription() override
    {
        // The coroutine is suspended here, not the thread, so the event loop keeps running and the
        // page's timers can fire while the scan is still open.
        co_await QCoro::sleepFor(400ms);
        co_return devices;
    }
    // Connecting and sending succeed at once, so the scan is the only slow part.
    QCoro::Task<bool> connect(const UsbDeviceEntry &) override { co_return true; }
    QCoro::Task<bool> send(const QByteArray &) override { co_return true; }
    QList<UsbDeviceEntry> devices;
};

// Opens the list with a tap and taps its row, as a person chooses.
void choose(QComboBox *combo, int index)
{
    QVERIFY(Tap::tap(combo));
    // The popup's rows belong to the combo box's view, a widget of its own. The tap therefore goes
    // to that view's viewport, in viewport coordinates.
    QAbstractItemView *view = combo->view();
    QTRY_VERIFY(view->isVisible());
    const QModelIndex item = combo->model()->index(index, combo->modelColumn());
    // A row scrolled out of sight has a rectangle outside the viewport, and a tap at its centre
    // would miss it.
    view->scrollTo(item);
    QVERIFY(Tap::tapAt(view->viewport(), view->visualRect(item).center()));
    // The next tap must not come while the popup is still open, as the popup would take it instead
    // of the widget behind it.
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(combo->currentIndex(), index);
}
} // namespace

// Each test runs against fakes that init() builds and cleanup() removes. A test first puts what
// the kiosk should remember into store->inner.values, then opens the page, since the page takes up
// stored values while it restores. After that it works the screen by taps and reads the outcome
// from the top page, the notice, the recorded requests and the store.
class TstConfigsPage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init() and cleanup() around every test function and around every row of a
    // data-driven one, so no row sees the store or the requests of the row before.
    void init();
    void cleanup();
    void firstUse();
    void saveStoresEverything();
    // Qt Test pairs a slot ending in _data with the slot of the same name without the ending, so
    // the two must be renamed together.
    void saveFailureKeepsOldConfiguration_data();
    void saveFailureKeepsOldConfiguration();
    void restorePassesOnlyWithPrinter_data();
    void restorePassesOnlyWithPrinter();
    void terminalRestoredAfterSlowScan();
    void terminalChoiceOnSave_data();
    void terminalChoiceOnSave();
    void gatewaysBox_data();
    void gatewaysBox();
    void branchWithLettersSkipsEnrolment();
    void logoutAndServerDialog();
    void restartGoesFromLoginToWelcome();
    void newcomerFromLoginThroughSetup();
    void tapsReachTheScreenThroughNotices();

private:
    // The page replaces the whole navigation stack. The returned pointer is good only while the
    // page stays there: the automatic pass or a save moves on to the welcome screen, and a test
    // that goes on using the page after that needs a guard.
    ConfigsPage *open(bool autoAdvance = true)
    {
        auto *page = new ConfigsPage(autoAdvance);
        win->nav->pushAndRemoveAll(page);
        return page;
    }
    // Fills in a complete earlier setup whose values differ from what the save in the test would
    // write, so that a single overwritten key shows up. It writes to the inner map directly, so
    // failKey plays no part.
    void storeOldConfiguration()
    {
        auto &v = store->inner.values;
        // The failure test picks the row at index 0, while branch 2 is the row at index 1, so a
        // leaked save would change this key.
        v[QStringLiteral("selectedSucursal")] = QStringLiteral("2");
        v[QStringLiteral("configuraciones")] = QStringLiteral("[{\"old\":true}]");
        v[QStringLiteral("categoriasProductos")] = QStringLiteral("[{\"categoria_nombre\":\"Vieja\"}]");
        v[QStringLiteral("impresoras")] = QStringLiteral("[]");
        v[QStringLiteral("dataSucursal")] = QStringLiteral("{\"Nombre\":\"Vieja\"}");
        v[QStringLiteral("rescateConfig")] = QStringLiteral("{\"habilitado\":false}");
        v[QStringLiteral("connectedPOS")] = QStringLiteral("Viejo POS");
        v[QStringLiteral("connectedPOS_vid")] = QStringLiteral("1");
        v[QStringLiteral("connectedPrinter")] = QStringLiteral("9"); // not attached: no automatic pass
        v[QStringLiteral("device_id")] = QStringLiteral("4");
        v[QStringLiteral("device_nombre")] = QStringLiteral("Caja Vieja");
        v[QStringLiteral("device_tipo")] = QStringLiteral("totem");
    }
    // Returns a copy, so a map taken before a save stays as it was and can be compared with one
    // taken after it.
    QMap<QString, QString> values() const { return store->inner.values; }

    // These four are created in init() and deleted in cleanup(). The store must outlive the
    // others, because the pages and services reach it through Storage.
    FailingStore *store = nullptr;
    FakeBackend *backend = nullptr;
    // May be null at the end of a test: terminalRestoredAfterSlowScan deletes it early to put
    // another layer in its place.
    FakeUsbLayer *usb = nullptr;
    Window *win = nullptr;
};

void TstConfigsPage::init()
{
    // The store goes in first, so that whatever the later steps write through Storage lands in
    // this test's own map.
    store = new FailingStore;
    Storage::setStore(store);
    backend = DemoSetup::start(true);
    QVERIFY(backend);
    // A stored token and a stored branch list are the state just after a login. The download
    // request is later expected to carry this token as "Bearer tok".
    store->inner.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
    store->inner.values[QStringLiteral("sucursales")] = JsonUtil::dump(DemoSetup::sucursales());
    usb = new FakeUsbLayer;
    // One printer with the identifier "3", and one device without manufacturer or product name
    // that the printer list has to leave out. The printer must stay first, as one test removes it
    // with removeFirst().
    usb->devices = {FakeUsbLayer::printer(QStringLiteral("3"), QStringLiteral("TM-T20")),
                    UsbDeviceEntry{QStringLiteral("5"), 0x1d6b, 0x0002, std::nullopt, std::nullopt}};
    // This list feeds the terminal choice on the page. It is separate from the lister of the
    // serial link set below, which decides what a real connection attempt would find.
    ConfigsPage::setSerialPortLister([] { return QList<UsbDeviceEntry>{terminal()}; });
    ConfigsPage::setRestoreDelay(30ms);
    // The terminal connection the screen starts finds no port here.
    PosService::instance().link()->setLister([] { return QList<SerialDeviceInfo>(); });
    // The payment service is shared by the whole process. A gateway list kept from an earlier test
    // could answer in place of the backend, and the expected request would never be recorded.
    PaymentService::instance().clearCache();
    // The window comes last, when the store, the backend and the fake devices that its pages use
    // are all in place.
    win = new Window;
}

void TstConfigsPage::cleanup()
{
    // The pages go before the fakes they work with, so that none of them is left running on a
    // deleted backend, USB layer or store.
    delete win;
    // A step the deleted screens had already asked for (the welcome screen's
    // next turn of the event loop) runs out now rather than after the last
    // test, where it would be reported as a leak.
    QTest::qWait(20);
    // Harmless when the pointer is null, as it is after the slow scan test.
    delete usb;
    delete backend;
    ConfigsPage::setSerialPortLister({});
    // The pointer is taken out of Storage before the store is deleted, so nothing can reach the
    // freed object in between.
    Storage::setStore(nullptr);
    delete store;
}

// With only a token and the branches stored, the page has to supply its own defaults: the first
// branch, the name "Tótem 1", auto-detection for the terminal and no printer.
void TstConfigsPage::firstUse()
{
    ConfigsPage *page = open();
    QTRY_VERIFY(page->restoreFinished());
    // The restore and the gateway request end independently of each other, so both are waited for
    // before the screen is read.
    QTRY_VERIFY(!page->loadingPasarelas());
    QCOMPARE(page->selectedSucursalId(), std::optional<QString>(QStringLiteral("1")));
    QCOMPARE(backend->requestsTo(QStringLiteral("/api/v1/pagos/disponibles")).last().query.queryItemValue(QStringLiteral("sucursal_id")),
             QStringLiteral("1"));
    QCOMPARE(page->findChild<QLineEdit *>(QStringLiteral("nameField"))->text(), QStringLiteral("Tótem 1"));
    QVERIFY(!page->selectedPrinter());
    auto *printers = page->findChild<QComboBox *>(QStringLiteral("printerCombo"));
    QCOMPARE(printers->count(), 1); // the device without a product name is not offered
    // Even a single printer is not chosen on the user's behalf. The user has to pick it, and
    // saving without one is refused.
    QCOMPARE(printers->currentIndex(), -1);
    auto *pos = page->findChild<QComboBox *>(QStringLiteral("posCombo"));
    QCOMPARE(pos->currentText(), QStringLiteral("Auto-detectar terminal (Recomendado)"));
    // Row 0 is auto-detection, so real terminals start at row 1. That is why other tests choose
    // index 1 for this terminal.
    QCOMPARE(pos->itemText(1), QStringLiteral("Ingenico Move/5000"));
    QCOMPARE(win->topName(), QStringLiteral("ConfigsPage"));
    // Opening the page without a stored printer must not try to connect to one.
    QCOMPARE(usb->connectCalls.size(), 0);
    shot(&win->window, QStringLiteral("configs_first_use"));

    // A touch on the name field opens the on-screen keyboard with the name in it.
    auto *name = page->findChild<QLineEdit *>(QStringLiteral("nameField"));
    QVERIFY(Tap::tap(name));
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    QCOMPARE(d->controller()->text(), QStringLiteral("Tótem 1"));
    // "Tótem 1" loses its last character and becomes "Tótem " with the space kept. The "2" typed
    // next then gives "Tótem 2".
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("key_backspace"))));
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("key_mode")))); // digits are on the symbols page
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("key_2"))));
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))));
    // The text reaches the field only after the dialog has closed and control is back in the event
    // loop, hence the waiting comparison.
    QTRY_COMPARE(name->text(), QStringLiteral("Tótem 2"));
}

// Follows one complete save from the choices on screen to the two requests and then to each stored
// key.
void TstConfigsPage::saveStoresEverything()
{
    ConfigsPage *page = open();
    QTRY_VERIFY(page->restoreFinished());
    // Index 1 is the branch with id 2. Taking a branch other than the default one proves that the
    // choice, and not the default, is sent and stored.
    choose(page->findChild<QComboBox *>(QStringLiteral("branchCombo")), 1);
    QTRY_VERIFY(!page->loadingPasarelas());
    choose(page->findChild<QComboBox *>(QStringLiteral("printerCombo")), 0);
    choose(page->findChild<QComboBox *>(QStringLiteral("posCombo")), 1);
    // The blanks around the name are deliberate. Both requests and the stored device_nombre are
    // expected to hold "Caja Norte" without them.
    page->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(QStringLiteral("  Caja Norte "));
    shot(&win->window, QStringLiteral("configs_filled"));
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("saveButton"))));
    // The welcome screen appears once the save is through, so the requests and the store can be
    // read without further waiting.
    QTRY_COMPARE(win->topName(), QStringLiteral("WelcomePage"));

    const RecordedRequest enrol = backend->requestsTo(QStringLiteral("/api/dispositivos/registrar")).last();
    QCOMPARE(enrol.json()["nombre"], Json("Caja Norte"));
    // The enrolment sends the branch id as a number, 2, while the download below sends the same id
    // as the text "2".
    QCOMPARE(enrol.json()["sucursal_id"], Json(2));
    const RecordedRequest download = backend->requestsTo(QStringLiteral("/api/listaProductosPorSucursal2")).last();
    QCOMPARE(download.header("authorization"), QByteArray("Bearer tok"));
    QCOMPARE(download.json()["IdSucursal"], Json("2")); // as text
    QCOMPARE(download.json()["deviceName"], Json("Caja Norte"));
    // The 14 characters are the opening brace, the quoted key of 12 and the colon. The check
    // therefore requires IdSucursal to be the first key of the body.
    QCOMPARE(JsonUtil::dump(download.json()).left(14), QStringLiteral("{\"IdSucursal\":"));
    QVERIFY(!download.header("x-device-uuid").isEmpty());

    const auto v = values();
    // The reply is split over several keys, and some change their names on the way: categorias is
    // stored as categoriasProductos, user as dataSucursal and rescate_config as rescateConfig.
    const Json demo = DemoSetup::listaProductos();
    QCOMPARE(v.value(QStringLiteral("selectedSucursal")), QStringLiteral("2"));
    QCOMPARE(v.value(QStringLiteral("configuraciones")), JsonUtil::dump(demo["Configuraciones"]));
    QCOMPARE(v.value(QStringLiteral("categoriasProductos")), JsonUtil::dump(demo["categorias"]));
    QCOMPARE(v.value(QStringLiteral("impresoras")), JsonUtil::dump(demo["impresoras"]));
    QCOMPARE(v.value(QStringLiteral("dataSucursal")), JsonUtil::dump(demo["user"]));
    QCOMPARE(v.value(QStringLiteral("rescateConfig")), JsonUtil::dump(demo["rescate_config"]));
    QCOMPARE(v.value(QStringLiteral("connectedPrinter")), QStringLiteral("3"));
    QCOMPARE(v.value(QStringLiteral("device_nombre")), QStringLiteral("Caja Norte"));
    QCOMPARE(v.value(QStringLiteral("device_tipo")), QStringLiteral("totem"));
    QVERIFY(!v.value(QStringLiteral("device_id")).isEmpty());
    QCOMPARE(v.value(QStringLiteral("connectedPOS")), QStringLiteral("Move/5000"));
    QCOMPARE(v.value(QStringLiteral("selectedPOS")), QStringLiteral("Move/5000"));
    QCOMPARE(v.value(QStringLiteral("connectedPOS_identifier")), QStringLiteral("ttyACM0"));
    // The ids are stored as decimal text: 0x079b becomes "1947" and 0x0028 becomes "40".
    QCOMPARE(v.value(QStringLiteral("connectedPOS_vid")), QString::number(0x079b));
    QCOMPARE(v.value(QStringLiteral("connectedPOS_pid")), QString::number(0x0028));
    // The whole list is compared, so a second connection to the same printer would fail the test
    // too.
    QCOMPARE(usb->connectCalls, QStringList{QStringLiteral("3")});
    QCOMPARE(Notices::currentText(), QStringLiteral("Todo guardado exitosamente"));
    shot(&win->window, QStringLiteral("configs_saved_welcome"));
}

// Each row breaks the save at one point. Rows with a path replace the backend's reply to that
// request; the last row leaves the backend alone and makes the store refuse one key.
void TstConfigsPage::saveFailureKeepsOldConfiguration_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failKey");
    QTest::addColumn<QString>("notice");
    QTest::newRow("enrolment down") << "/api/dispositivos/registrar" << 500 << QByteArray("<html>") << ""
                                    << "Error al registrar tótem (500)";
    // When the error reply carries a message, that text is shown to the user. The row above has no
    // readable body, so there a general text with the status code is expected.
    QTest::newRow("enrolment refused") << "/api/dispositivos/registrar" << 422 << QByteArray(R"({"message":"Nombre duplicado"})") << ""
                                       << "Nombre duplicado";
    // The notice stays empty because the test leaves through its 401 branch before it compares
    // notices.
    QTest::newRow("download 401") << "/api/listaProductosPorSucursal2" << 401 << QByteArray("{}") << "" << "";
    QTest::newRow("download 500") << "/api/listaProductosPorSucursal2" << 500 << QByteArray("{}") << ""
                                  << "Error del servidor (500). Intente nuevamente.";
    // Status 200 alone is not enough: the categories must be a list, and a string in their place
    // has to stop the save with the old setup intact.
    QTest::newRow("list of wrong kind") << "/api/listaProductosPorSucursal2" << 200
                                        << QByteArray(R"({"Configuraciones":[],"impresoras":[],"categorias":"x","user":{}})") << ""
                                        << "Error al guardar los datos";
    QTest::newRow("user not a map") << "/api/listaProductosPorSucursal2" << 200
                                    << QByteArray(R"({"Configuraciones":[],"impresoras":[],"categorias":[],"user":[]})") << ""
                                    << "Error al guardar los datos";
    QTest::newRow("not JSON") << "/api/listaProductosPorSucursal2" << 200 << QByteArray("<html>") << ""
                              << "Error al guardar los datos";
    // Here both requests succeed and the failure comes while writing. Keys written before
    // dataSucursal must end up with their old values again.
    QTest::newRow("store fails midway") << "" << 0 << QByteArray() << "dataSucursal" << "Error al guardar los datos";
}

void TstConfigsPage::saveFailureKeepsOldConfiguration()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, failKey);
    QFETCH(QString, notice);
    storeOldConfiguration();
    if (!path.isEmpty())
        backend->set("POST", path, FakeReply::raw(status, body));
    // Taken before the page opens, so a key changed by merely opening or restoring the screen
    // would count as a difference as well.
    const auto before = values();
    ConfigsPage *page = open();
    QTRY_VERIFY(page->restoreFinished());
    QTRY_VERIFY(!page->loadingPasarelas());
    // These choices differ from the stored setup in branch, printer, terminal and name, so
    // anything that slips through changes a key.
    choose(page->findChild<QComboBox *>(QStringLiteral("branchCombo")), 0);
    choose(page->findChild<QComboBox *>(QStringLiteral("printerCombo")), 0);
    choose(page->findChild<QComboBox *>(QStringLiteral("posCombo")), 1);
    page->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(QStringLiteral("Caja Nueva"));
    // Set only now, so that the refusal hits the save and not the opening of the page.
    store->failKey = failKey;
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("saveButton"))));

    // An expired session ends on the login screen. The token is removed there, so the store no
    // longer equals the earlier copy and the setup keys are checked one by one instead.
    if (status == 401) {
        QTRY_COMPARE(win->topName(), QStringLiteral("LoginPage"));
        QVERIFY(!values().contains(QStringLiteral("auth_token")));
        // What the session guard keeps is still the old setup, never the new branch.
        QCOMPARE(values().value(QStringLiteral("connectedPOS")), QStringLiteral("Viejo POS"));
        QCOMPARE(values().value(QStringLiteral("dataSucursal")), before.value(QStringLiteral("dataSucursal")));
        QCOMPARE(values().value(QStringLiteral("device_nombre")), QStringLiteral("Caja Vieja"));
        QCOMPARE(values().value(QStringLiteral("device_id")), QStringLiteral("4"));
        return;
    }
    QTRY_COMPARE(Notices::currentText(), notice);
    // A failed enrolment is the dark red notice for 5 s; the others red for 4.
    const bool enrolment = path.endsWith(QLatin1String("registrar"));
    QCOMPARE(Notices::currentColour(), Theme::color(enrolment ? Theme::kNoticeDarkRed : Theme::kNoticeRed));
    QCOMPARE(Notices::currentDuration(), enrolment ? 5000 : 4000);
    // After a failure the user must be able to try again, so the button has to come back and the
    // page has to stay.
    QTRY_VERIFY(page->findChild<QPushButton *>(QStringLiteral("saveButton"))->isEnabled());
    QCOMPARE(win->topName(), QStringLiteral("ConfigsPage"));
    // A download that fails after a successful enrolment: the enrolment's
    // keys are not stored either, so the kiosk never reports the old branch
    // under the new name.
    if (path != QLatin1String("/api/dispositivos/registrar"))
        QCOMPARE(backend->countTo(QStringLiteral("/api/dispositivos/registrar")), 1);
    auto after = values();
    // The identity and the gateway fetch's cash-machine flag are not the setup.
    for (const char *k : {"device_uuid", "cashMachineEnabled"})
        after.remove(QString::fromLatin1(k));
    auto expected = before;
    // Removed from both maps, so the result does not depend on whether the identity was created
    // before or after the first copy.
    expected.remove(QStringLiteral("device_uuid"));
    QCOMPARE(after, expected);
    // Looks beyond the store at what the kiosk would report about itself: the next heartbeat still
    // has to carry the old name.
    QCOMPARE(DeviceService::instance()._buildHeartbeatRequest(QStringLiteral("u"))["device_nombre"], Json("Caja Vieja"));
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("download 500"))
        shot(&win->window, QStringLiteral("configs_save_error"));
}

// The rows separate two questions. The automatic pass needs the stored printer among the attached
// devices and a stored catalogue; whether the printer then answers decides only the notice.
void TstConfigsPage::restorePassesOnlyWithPrinter_data()
{
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("catalogue");
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("notice");
    QTest::newRow("printer attached") << true << true << true << "WelcomePage" << "";
    QTest::newRow("printer unplugged") << false << true << true << "ConfigsPage" << "";
    QTest::newRow("printer does not answer") << true << false << true << "WelcomePage"
                                             << "No se pudo reconectar con la impresora automáticamente. Por favor seleccione de nuevo.";
    QTest::newRow("no catalogue stored") << true << true << false << "ConfigsPage" << "";
}

void TstConfigsPage::restorePassesOnlyWithPrinter()
{
    QFETCH(bool, attached);
    QFETCH(bool, connects);
    QFETCH(bool, catalogue);
    QFETCH(QString, top);
    QFETCH(QString, notice);
    auto &v = store->inner.values;
    v[QStringLiteral("selectedSucursal")] = QStringLiteral("2");
    v[QStringLiteral("connectedPrinter")] = QStringLiteral("3");
    v[QStringLiteral("device_nombre")] = QStringLiteral("Caja Norte");
    v[QStringLiteral("configuraciones")] = QStringLiteral("[]"); // "[]" counts as stored
    if (catalogue)
        v[QStringLiteral("categoriasProductos")] = QStringLiteral("[]");
    v[QStringLiteral("dataSucursal")] = QStringLiteral("{}");
    // Takes away printer "3", which init() put first, and leaves the device without a name.
    if (!attached)
        usb->devices.removeFirst();
    usb->connectSucceeds = connects;
    // Notices outlive a single test. Showing an empty one replaces any text left over, so a match
    // further down comes from this run.
    Notices::show(QString(), Notices::Kind::Info, 1);
    ConfigsPage *page = open();
    // The automatic pass may delete the page at any moment of the waiting below. The guard turns
    // null then, where the plain pointer would dangle.
    QPointer<ConfigsPage> guard(page);
    // A page that is already gone counts as finished, because it can only have been replaced by
    // the pass.
    QTRY_VERIFY(!guard || guard->restoreFinished());
    QTRY_COMPARE(win->topName(), top);
    // The stored branch's gateways were fetched.
    bool fetched = false;
    // Looks through all the requests and not only the last one, as the order in which branches
    // were asked for is not what this test is about.
    for (const RecordedRequest &r : backend->requestsTo(QStringLiteral("/api/v1/pagos/disponibles")))
        fetched = fetched || r.query.queryItemValue(QStringLiteral("sucursal_id")) == QLatin1String("2");
    QVERIFY(fetched);
    if (guard)
        QCOMPARE(guard->selectedSucursalId(), std::optional<QString>(QStringLiteral("2")));
    // A printer in the list gets exactly one attempt, even when that fails; one that is not
    // attached gets none.
    QCOMPARE(usb->connectCalls.size(), attached ? 1 : 0);
    if (!notice.isEmpty())
        QCOMPARE(Notices::currentText(), notice);
    if (guard) {
        QCOMPARE(guard->findChild<QLineEdit *>(QStringLiteral("nameField"))->text(), QStringLiteral("Caja Norte"));
        if (!attached)
            QVERIFY(!guard->selectedPrinter());
    }
    // Holds for every row: neither an unplugged printer nor a silent one makes the kiosk forget
    // which one it had.
    QCOMPARE(values().value(QStringLiteral("connectedPrinter")), QStringLiteral("3"));
}

void TstConfigsPage::terminalRestoredAfterSlowScan()
{
    // The usual fake has to go before the slow layer registers itself, and the null keeps
    // cleanup() from deleting it a second time.
    delete usb;
    usb = nullptr;
    SlowUsbLayer slow;
    slow.devices = {FakeUsbLayer::printer()};
    store->inner.values[QStringLiteral("connectedPOS")] = QStringLiteral("Move/5000"); // a product name, as the terminal service writes it
    ConfigsPage *page = open();
    QTRY_VERIFY_WITH_TIMEOUT(page->restoreFinished(), 5000);
    // Also protects the next line: a failed QVERIFY leaves the test before the selected device is
    // dereferenced.
    QVERIFY(page->selectedPosDevice());
    QCOMPARE(page->selectedPosDevice()->identifier, QStringLiteral("ttyACM0"));
    QCOMPARE(page->findChild<QComboBox *>(QStringLiteral("posCombo"))->currentText(), QStringLiteral("Ingenico Move/5000"));
}

// Covers the three meanings of the terminal list on saving. Leaving it alone keeps what is stored,
// choosing auto-detection removes it, and choosing a terminal replaces it.
void TstConfigsPage::terminalChoiceOnSave_data()
{
    QTest::addColumn<bool>("terminalListed");
    QTest::addColumn<int>("choice"); // -1 untouched, 0 auto-detect, 1 the terminal
    QTest::addColumn<QString>("connectedPOS");
    // The stored terminal is not in the list here. Not touching the list must not be taken for a
    // choice of auto-detection, or unplugging a cable would erase the setting.
    QTest::newRow("untouched, stored terminal unplugged: kept") << false << -1 << "Viejo POS";
    QTest::newRow("auto-detect chosen: deleted") << true << 0 << "";
    QTest::newRow("terminal chosen: written") << true << 1 << "Move/5000";
}

void TstConfigsPage::terminalChoiceOnSave()
{
    QFETCH(bool, terminalListed);
    QFETCH(int, choice);
    QFETCH(QString, connectedPOS);
    auto &v = store->inner.values;
    v[QStringLiteral("connectedPOS")] = QStringLiteral("Viejo POS");
    v[QStringLiteral("selectedPOS")] = QStringLiteral("Viejo POS");
    v[QStringLiteral("connectedPOS_identifier")] = QStringLiteral("COM7");
    v[QStringLiteral("connectedPOS_vid")] = QStringLiteral("1");
    v[QStringLiteral("connectedPOS_pid")] = QStringLiteral("2");
    // Replaced before the page opens, so the list is built without the terminal.
    if (!terminalListed)
        ConfigsPage::setSerialPortLister([] { return QList<UsbDeviceEntry>(); });
    ConfigsPage *page = open();
    QTRY_VERIFY(page->restoreFinished());
    // Every row needs a printer, since the save is refused without one.
    choose(page->findChild<QComboBox *>(QStringLiteral("printerCombo")), 0);
    if (choice >= 0)
        choose(page->findChild<QComboBox *>(QStringLiteral("posCombo")), choice);
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("saveButton"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("WelcomePage"));
    const auto after = values();
    // An empty expectation means that all five keys are gone, not that they hold empty text. The
    // failing key's name is printed as the message.
    if (connectedPOS.isEmpty()) {
        for (const char *k : {"connectedPOS", "selectedPOS", "connectedPOS_identifier", "connectedPOS_vid", "connectedPOS_pid"})
            QVERIFY2(!after.contains(QString::fromLatin1(k)), k);
    } else {
        QCOMPARE(after.value(QStringLiteral("connectedPOS")), connectedPOS);
        QCOMPARE(after.value(QStringLiteral("selectedPOS")), connectedPOS);
    }
}

void TstConfigsPage::gatewaysBox_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("devices");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("posSection");
    // The second gateway has no nombre, so its code "getnet" appears in its place. The terminal
    // section shows although no device is attached.
    QTest::newRow("names and codes") << QByteArray(R"({"pasarelas":[{"gateway":"transbank_pos","nombre":"Transbank"},{"gateway":"getnet"}]})")
                                     << false << "Asignadas en la web: Transbank, getnet." << true;
    // With neither gateways nor devices there is nothing to set up, so the terminal section is
    // hidden and the text points to the web.
    QTest::newRow("none, no devices") << QByteArray(R"({"pasarelas":[]})") << false
                                      << "Las pasarelas y medios de pago se gestionan centralizadamente desde la web (Sucursales > Terminales > Tótems)."
                                      << false;
    QTest::newRow("cloud only, devices") << QByteArray(R"({"pasarelas":[{"gateway":"mercadopago","nombre":"Mercado Pago"}]})") << true
                                         << "Asignadas en la web: Mercado Pago." << true;
}

void TstConfigsPage::gatewaysBox()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, devices);
    QFETCH(QString, text);
    QFETCH(bool, posSection);
    // Both sources have to be emptied, the USB devices and the serial ports, as a device from
    // either would remain on offer.
    if (!devices) {
        usb->devices.clear();
        ConfigsPage::setSerialPortLister([] { return QList<UsbDeviceEntry>(); });
    }
    backend->set("GET", QStringLiteral("/api/v1/pagos/disponibles"), {200, reply, "application/json", 300});
    ConfigsPage *page = open();
    // The loading state is caught first, because its text is replaced as soon as the reply is in.
    QTRY_VERIFY(page->loadingPasarelas());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("gatewaysText"))->text(), QStringLiteral("Consultando configuración remota..."));
    if (devices)
        shot(&win->window, QStringLiteral("configs_gateways_loading"));
    QTRY_VERIFY(!page->loadingPasarelas());
    // The terminal section depends on the devices as well as on the gateways, so it is judged only
    // when both have been read.
    QTRY_VERIFY(page->restoreFinished());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("gatewaysText"))->text(), text);
    // isVisibleTo() asks whether the section itself is hidden within the page, whatever the state
    // of the window around it.
    QCOMPARE(page->findChild<QWidget *>(QStringLiteral("posSection"))->isVisibleTo(page), posSection);
}

// A branch id such as "SUC-A" cannot be sent as a number. The gateway request then goes out
// without sucursal_id and the enrolment is skipped, but the download still takes the id as text
// and the save goes through.
void TstConfigsPage::branchWithLettersSkipsEnrolment()
{
    store->inner.values[QStringLiteral("sucursales")] = QStringLiteral(R"([{"Id":"SUC-A","Nombre":"Sucursal A"}])");
    ConfigsPage *page = open();
    QTRY_VERIFY(page->restoreFinished());
    QTRY_VERIFY(!page->loadingPasarelas());
    QVERIFY(!backend->requestsTo(QStringLiteral("/api/v1/pagos/disponibles")).last().query.hasQueryItem(QStringLiteral("sucursal_id")));
    choose(page->findChild<QComboBox *>(QStringLiteral("printerCombo")), 0);
    // A name made only of blanks counts as none, and "Tótem 1" is sent in its place.
    page->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(QStringLiteral("   "));
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("saveButton"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("WelcomePage"));
    QCOMPARE(backend->countTo(QStringLiteral("/api/dispositivos/registrar")), 0);
    const Json body = backend->requestsTo(QStringLiteral("/api/listaProductosPorSucursal2")).last().json();
    QCOMPARE(body["IdSucursal"], Json("SUC-A"));
    QCOMPARE(body["deviceName"], Json("Tótem 1"));
}

// Checks that saving a server address ends the session but keeps the downloaded setup.
void TstConfigsPage::logoutAndServerDialog()
{
    ConfigsPage *page = open();
    QTRY_VERIFY(page->restoreFinished());
    // Without branch and printer nothing is written.
    store->inner.values.remove(QStringLiteral("sucursales"));
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("editServerButton"))));
    auto *field = win->window.findChild<QLineEdit *>(QStringLiteral("configsServerField"));
    QVERIFY(field);
    QCOMPARE(field->text(), backend->baseUrl());
    shot(&win->window, QStringLiteral("configs_server_dialog"));
    field->setText(QStringLiteral("   "));
    QVERIFY(Tap::tap(win->window.findChild<QPushButton *>(QStringLiteral("serverSave"))));
    QVERIFY(win->window.findChild<QLineEdit *>(QStringLiteral("configsServerField"))); // blank: the dialog stays
    QVERIFY(Tap::tap(win->window.findChild<QPushButton *>(QStringLiteral("chipLocal"))));
    QCOMPARE(field->text(), AppConfig::localPresetUrl());
    // The address is the one already in use with a slash added. It is expected in the store
    // without the slash, and the session ends even though the server is the same.
    field->setText(backend->baseUrl() + QStringLiteral("/"));
    // Written just before the save so that there is something to tell apart: selectedSucursal must
    // go with the session, configuraciones must stay.
    store->inner.values[QStringLiteral("configuraciones")] = QStringLiteral("[]");
    store->inner.values[QStringLiteral("selectedSucursal")] = QStringLiteral("1");
    QVERIFY(Tap::tap(win->window.findChild<QPushButton *>(QStringLiteral("serverSave"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("LoginPage"));
    QCOMPARE(values().value(QStringLiteral("custom_base_url")), backend->baseUrl());
    QVERIFY(!values().contains(QStringLiteral("auth_token")));
    QVERIFY(!values().contains(QStringLiteral("selectedSucursal")));
    QVERIFY(values().contains(QStringLiteral("configuraciones"))); // the setup itself stays
}

// A kiosk that is already set up starts at the login screen, and the stored token, catalogue and
// printer carry it to the welcome screen without any touch.
void TstConfigsPage::restartGoesFromLoginToWelcome()
{
    auto &v = store->inner.values;
    v[QStringLiteral("selectedSucursal")] = QStringLiteral("1");
    v[QStringLiteral("connectedPrinter")] = QStringLiteral("3");
    v[QStringLiteral("configuraciones")] = JsonUtil::dump(DemoSetup::listaProductos()["Configuraciones"]);
    v[QStringLiteral("categoriasProductos")] = JsonUtil::dump(DemoSetup::listaProductos()["categorias"]);
    v[QStringLiteral("dataSucursal")] = QStringLiteral("{}");
    win->nav->pushAndRemoveAll(new LoginPage);
    QTRY_COMPARE_WITH_TIMEOUT(win->topName(), QStringLiteral("WelcomePage"), 5000);
    // Neither the login nor the setup screen may remain beneath the welcome screen, where going
    // back would reveal them.
    QCOMPARE(win->nav->depth(), 1);
    QCOMPARE(usb->connectCalls, QStringList{QStringLiteral("3")});
    // The stored token is enough; no login request is sent.
    QCOMPARE(backend->countTo(QStringLiteral("/api/login")), 0);
}

// Takes the full path of a new kiosk: login with an address typed in, setup with the default
// branch and name, then the welcome screen.
void TstConfigsPage::newcomerFromLoginThroughSetup()
{
    // The simulator's routes: the shell's login and enrolment with this area's catalogue.
    auto *sim = new FakeBackend(this);
    QVERIFY(sim->start());
    DemoBackend::installAll(*sim);
    // init() prepared a logged-in kiosk. Without the token and the branches, the login has to
    // supply both.
    store->inner.values.remove(QStringLiteral("auth_token"));
    store->inner.values.remove(QStringLiteral("sucursales"));
    win->nav->pushAndRemoveAll(new LoginPage);
    win->window.findChild<QLineEdit *>(QStringLiteral("emailField"))->setText(QString::fromLatin1(DemoBackend::kEmail));
    win->window.findChild<QLineEdit *>(QStringLiteral("passwordField"))->setText(QString::fromLatin1(DemoBackend::kPassword));
    // This is what leads the app to the second backend; the one from init() is still running at
    // its own address.
    win->window.findChild<QLineEdit *>(QStringLiteral("serverField"))->setText(sim->baseUrl());
    QVERIFY(Tap::tap(win->window.findChild<QPushButton *>(QStringLiteral("loginButton"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("ConfigsPage"));
    // The cast relies on the name check just above, which has confirmed the type of the top page.
    auto *page = static_cast<ConfigsPage *>(win->nav->top());
    QTRY_VERIFY(page->restoreFinished());
    QTRY_VERIFY(!page->loadingPasarelas());
    QVERIFY(page->findChild<QLabel *>(QStringLiteral("gatewaysText"))->text().startsWith(QStringLiteral("Asignadas en la web: ")));
    choose(page->findChild<QComboBox *>(QStringLiteral("printerCombo")), 0);
    QVERIFY(Tap::tap(page->findChild<QPushButton *>(QStringLiteral("saveButton"))));
    QTRY_COMPARE(win->topName(), QStringLiteral("WelcomePage"));
    QCOMPARE(sim->countTo(QStringLiteral("/api/dispositivos/registrar")), 1);
    // The catalogue stored is the pictured one, and its pictures are served.
    const auto cats = JsonUtil::parse(values().value(QStringLiteral("categoriasProductos")));
    // Also makes sure that there is a first category before the next line reads it.
    QVERIFY(cats && cats->is_array() && !cats->empty());
    const QString picture = JsonUtil::stringOr(cats->at(0)["productos"].begin().value(), "producto_imagen");
    const auto got = await(Http::get(QUrl(sim->baseUrl() + QStringLiteral("/img/productos/") + picture)));
    QVERIFY(got && got->status == 200);
    // A PNG file begins with the byte 0x89 followed by the letters PNG. The escape ends before the
    // P, as that is not a hexadecimal digit.
    QVERIFY(got->body.startsWith("\x89PNG"));
    QVERIFY(values().contains(QStringLiteral("device_id")));
}

// Works through the screen while notices are showing and after they have gone, to prove that a
// notice does not swallow the taps meant for the widgets beneath it.
void TstConfigsPage::tapsReachTheScreenThroughNotices()
{
    ConfigsPage *page = open();
    QTRY_VERIFY(page->restoreFinished());
    QTRY_VERIFY(!page->loadingPasarelas());
    QVERIFY(TouchScroll::isEnabledOn(win->window.findChild<QScrollArea *>(QStringLiteral("configsScroll"))->viewport()));
    auto *save = page->findChild<QPushButton *>(QStringLiteral("saveButton"));
    // "Guardar" with no printer chosen: the red notice.
    QVERIFY(Tap::tap(save));
    QCOMPARE(Notices::currentText(), QStringLiteral("Seleccione una sucursal y una impresora antes de guardar"));
    QCOMPARE(Notices::currentColour(), Theme::color(Theme::kNoticeRed));
    QCOMPARE(Notices::currentDuration(), 4000);
    // While it shows: the lists and the name field answer, and so does the
    // screen after the keyboard's dialog has closed.
    choose(page->findChild<QComboBox *>(QStringLiteral("printerCombo")), 0);
    QVERIFY(Tap::tap(page->findChild<QLineEdit *>(QStringLiteral("nameField"))));
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("inputCancel"))));
    // The closing overlay must be gone before the next tap, or it could catch it.
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    // Once it has timed out (made short here), too.
    Notices::show(Notices::currentText(), Notices::currentKind(), 30, Notices::currentColour());
    QTRY_VERIFY(Notices::currentText().isEmpty());
    // The same button that was refused above now succeeds, since a printer has been chosen in the
    // meantime.
    QVERIFY(Tap::tap(save));
    QTRY_COMPARE(win->topName(), QStringLiteral("WelcomePage"));
    QCOMPARE(Notices::currentText(), QStringLiteral("Todo guardado exitosamente"));
    QCOMPARE(Notices::currentColour(), Theme::color(Theme::kNoticeGreen));
    // The welcome screen takes the customer's tap while the setup's notice
    // shows: the dine-in or take-away question opens.
    QWidget *welcome = win->nav->top();
    QVERIFY(Tap::tapAt(welcome, QPoint(640, 200)));
    QTRY_COMPARE(ModalOverlay::openOverlays().size(), 1);
    // The question is closed again, and waited for, so that no overlay stays open when cleanup()
    // deletes the window.
    ModalOverlay::openOverlays().first()->dismiss();
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
}

// Provides main() with the application object that widgets need. The test class is declared in a
// source file and not in a header, so its generated moc code has to be included after it.
QTEST_MAIN(TstConfigsPage)
#include "tst_configs_page.moc"
