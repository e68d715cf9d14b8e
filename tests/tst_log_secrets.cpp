// No secret in the clear: the main flows run with a known session token,
// password, administrator PIN, RUT, buyer name and cash-machine credentials
// on the real encrypted store in a folder of its own, and afterwards no log
// line and no file under that folder holds any of them. Each secret is first
// shown to have gone where it belongs (to its peer, into the store), so the
// scan cannot pass merely because a flow never touched it.
#include "admin_settings_page.h"
#include "app_config.h"
#include "services/admin_pin.h"
#include "cart.h"
#include "fake_backend.h"
#include "fake_cash_middleware.h"
#include "fake_terminal.h"
#include "main_app.h"
#include "offline_sync_service.h"
#include "pago_cash_machine.h"
#include "pago_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/serial_link.h"
#include "services/device_service.h"
#include "services/payment_flow.h"
#include "services/payment_pages.h"
#include "services/pos_service.h"
#include "setup_test_util.h"
#include "tap.h"
#include "task_wait.h"
#include "widgets/kiosk_input_dialog.h"

#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("SesTok-5Vq9xLw2Jd");
const QString kPassword = QStringLiteral("Clave-Hq7zPm4");
const QString kPin = QStringLiteral("730184");
const QString kRut = QStringLiteral("16829543-7");
const QString kRutDigits = QStringLiteral("16829543"); // as it may be written with dots or without the check digit
const QString kBuyer = QStringLiteral("Maximiliana Etcheverry");
const QString kRazonSocial = QStringLiteral("Comercial Etcheverry SpA");
const QString kCashUser = QStringLiteral("cajero-Zt81");
const QString kCashPassword = QStringLiteral("Efectivo-Rw93");

QStringList secrets()
{
    return {kToken, kPassword, kPin, kRut, kRutDigits, kBuyer, kRazonSocial, kCashUser, kCashPassword,
            QString::fromLatin1(FakeCashMiddleware::kToken)};
}

QStringList g_log;
void capture(QtMsgType, const QMessageLogContext &, const QString &msg) { g_log << msg; }

// A value as bytes every way a file might hold it.
QList<QByteArray> encodings(const QString &s)
{
    const QByteArray utf16(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    return {s.toUtf8(), utf16};
}

FakeReply saleAccepted()
{
    return FakeBackend::storeVentaAccepted(105, 4242, QStringLiteral("https://dte.example/105.pdf"));
}

// An order of 10500 for an invoice to the known RUT and company.
std::shared_ptr<Cart> invoiceCart()
{
    auto cart = std::make_shared<Cart>();
    cart->addUniqueItemWithAdicionales(QStringLiteral("a"), 101, QStringLiteral("Hamburguesa"), {}, {}, 4000, {},
        Json::object(), Json::object(), 2, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
    cart->addUniqueItemWithAdicionales(QStringLiteral("b"), 201, QStringLiteral("Papas"), {}, {}, 2000, {},
        Json::object(), Json::object(), 1, QStringLiteral("2"), std::nullopt, std::nullopt, std::nullopt);
    cart->propina = 500;
    cart->tipoDte = TipoDteFactura;
    cart->rut = kRut;
    cart->razonSocial = kRazonSocial;
    return cart;
}

// The last registration sent carries the invoice's data and the buyer.
bool registrationCarriesInvoice(const FakeBackend &backend, QByteArray *sent)
{
    const QList<Json> sales = backend.storeVentaBodies();
    if (sales.isEmpty())
        return false;
    *sent = JsonUtil::dumpBytes(sales.last());
    return sent->contains(kRut.toUtf8()) && sent->contains(kRazonSocial.toUtf8()) && sent->contains(kBuyer.toUtf8());
}

} // namespace

class TstLogSecrets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void mainFlowsKeepSecretsOutOfLogsAndFiles();

private:
    void login();
    void enrol();
    void adminPin();
    void cardInvoiceSale();
    void cashMachineInvoiceSale();
    void scan();

    QTemporaryDir _dir;
    std::unique_ptr<SecureStorage> _store;
    FakeBackend _backend;
    FakeCashMiddleware _machine;
    OfflineSyncService _sync;
    std::unique_ptr<QWidget> _root;
    Navigator *_nav = nullptr;
    int _successes = 0;
};

void TstLogSecrets::initTestCase()
{
    QVERIFY(_dir.isValid());
    _store = std::make_unique<SecureStorage>(_dir.filePath(QStringLiteral("store")));
    Storage::setStore(_store.get());
    MainApp::loadFonts();
    QVERIFY(_backend.start());
    QVERIFY(_machine.start());
    qInstallMessageHandler(capture);

    const Json config {{"modulo_dte", 1}, {"cash", "0"}, {"kiosk_admin_pin", kPin.toStdString()}};
    _backend.on("POST", QStringLiteral("/api/login"), [config](const RecordedRequest &req) {
        if (JsonUtil::stringOr(req.json(), "password") != kPassword)
            return FakeReply::json(401, {{"message", "Credenciales inválidas"}});
        return FakeReply::json(200, {{"access_token", kToken.toStdString()},
                                     {"user", {{"id", 1}, {"name", "Operador"}}},
                                     {"sucursales", Json::array({{{"Id", 7}, {"Nombre", "Centro"}}})},
                                     {"Configuraciones", Json::array({config})},
                                     {"categorias", Json::array({{{"categoria_nombre", "Hamburguesas"}}})}});
    });
    _backend.set("POST", QStringLiteral("/api/dispositivos/registrar"), FakeReply::json(200, {{"device", {{"id", 31}}}}));
    _backend.set("POST", QStringLiteral("/api/v1/pagos/prosegur/confirmar"), FakeReply::json(200, {{"success", true}}));
    AppConfig::setBaseUrl(_backend.baseUrl());

    const QString url = _backend.baseUrl();
    OfflineSyncService::setBaseUrlProvider([url] { return url; });
    OfflineSyncService::setUnauthorizedHandler([] {});
    OfflineSyncService::Timing t;
    t.queueInterval = 1h;
    t.exchangeTimeout = 5s;
    t.firstRetryDelay = 5ms;
    t.secondRetryDelay = 5ms;
    _sync.setTiming(t);
    PaymentPages::Factory f;
    f.orderSuccess = [this](OrderSuccessArgs) {
        ++_successes;
        auto *w = new QLabel(QStringLiteral("success"));
        w->setObjectName(QStringLiteral("OrderSuccessStub"));
        return w;
    };
    PaymentPages::setFactory(f);
}

void TstLogSecrets::cleanupTestCase()
{
    _machine.releaseHeld();
    _backend.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(PaymentFlowService::instance().flows().isEmpty(), 60000);
    PaymentPages::resetFactory();
    CardPaymentFlow::setDefaultDeps({});
    CashMachineFlow::setDefaultDeps({});
    OfflineSyncService::setBaseUrlProvider({});
    OfflineSyncService::setUnauthorizedHandler({});
    _root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qInstallMessageHandler(nullptr);
    Storage::setStore(nullptr);
}

void TstLogSecrets::mainFlowsKeepSecretsOutOfLogsAndFiles()
{
    login();
    enrol();
    adminPin();
    cardInvoiceSale();
    cashMachineInvoiceSale();
    scan();
}

// The login screen, typed into and tapped: the password goes to the
// backend, the session token comes back and is stored.
void TstLogSecrets::login()
{
    _root = std::make_unique<QWidget>();
    _root->resize(1280, 720);
    _nav = MainApp::buildRoot(_root.get());
    _root->show();
    QVERIFY(QTest::qWaitForWindowExposed(_root.get()));
    _root->findChild<QLineEdit *>(QStringLiteral("emailField"))->setText(QStringLiteral("operador@example.cl"));
    _root->findChild<QLineEdit *>(QStringLiteral("passwordField"))->setText(kPassword);
    _root->findChild<QLineEdit *>(QStringLiteral("serverField"))->setText(_backend.baseUrl());
    QVERIFY(Tap::tap(_root->findChild<QPushButton *>(QStringLiteral("loginButton"))));
    QTRY_COMPARE_WITH_TIMEOUT(_nav->top()->objectName(), QStringLiteral("ConfigsPage"), 30000);
    QCOMPARE(Storage::read(QStringLiteral("auth_token")), std::optional<QString>(kToken));
    QVERIFY(_backend.requestsTo(QStringLiteral("/api/login")).first().body.contains(kPassword.toUtf8()));
    // Off the set-up screen: its own device scans are not part of this test.
    auto *stub = new QLabel(QStringLiteral("ordering"));
    stub->setObjectName(QStringLiteral("OrderingStub"));
    _nav->pushAndRemoveAll(stub);
}

// The device's enrolment carries the session token to the backend.
void TstLogSecrets::enrol()
{
    const auto ok = TaskWait::result(DeviceService::instance().registrarDispositivo(QStringLiteral("Caja Norte"), 7), 60000);
    QVERIFY(ok && *ok);
    const RecordedRequest req = _backend.requestsTo(QStringLiteral("/api/dispositivos/registrar")).first();
    QVERIFY(req.header("authorization").contains(kToken.toUtf8()));
}

// The configured administrator PIN is stored and typed on the PIN pad.
void TstLogSecrets::adminPin()
{
    const auto configs = JsonUtil::parse(Storage::readOr(QStringLiteral("configuraciones")));
    QVERIFY(configs && configs->is_array() && !configs->empty());
    QVERIFY(AdminPin::applyConfiguredPin(configs->at(0)));
    auto opened = std::make_shared<std::optional<bool>>();
    [](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
        *out = co_await std::move(t);
    }(AdminPin::promptAdminPin(_nav->top()), opened);
    KioskInputDialogView *d = KioskInputDialog::current();
    QVERIFY(d);
    for (const QChar c : kPin)
        QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("key_") + c)));
    QVERIFY(Tap::tap(d->findChild<QPushButton *>(QStringLiteral("inputConfirm"))));
    QTRY_VERIFY_WITH_TIMEOUT(opened->has_value(), 30000);
    QVERIFY(**opened);
}

// An invoice paid by card on the terminal (a pseudo-terminal pair): the
// registration carries the RUT, the company and the buyer's name.
void TstLogSecrets::cardInvoiceSale()
{
    Storage::write(QStringLiteral("selectedSucursal"), QStringLiteral("7"));
    Storage::write(QStringLiteral("comprador"), kBuyer);
    _backend.set("POST", FakeBackend::kStoreVentaPath, saleAccepted());
    FakeTerminal terminal;
    SerialLink link;
    PosService::Durations pd;
    pd.watchdog = 1h; // connected below, by the test
    pd.keepAlive = 1h;
    pd.handshake = 20ms;
    pd.settleAfterConnected = 10ms;
    pd.settleAfterIdle = 10ms;
    PosService pos(&link, pd);
    link.setLister([&terminal] { return QList<SerialDeviceInfo> {terminal.deviceInfo()}; });
    pos.init();
    QVERIFY(QCoro::waitFor(pos.connect(terminal.deviceInfo(), 115200)));

    CardPaymentFlow::Deps deps;
    deps.pos = &pos;
    deps.sync = &_sync;
    deps.print = [](CardReceipt) -> QCoro::Task<> { co_return; };
    deps.durations.responseLimit = 30s;
    deps.durations.debounce = 60ms;
    deps.durations.successView = 20ms;
    CardPaymentFlow::setDefaultDeps(deps);
    const int before = _successes;
    auto *screen = new QLabel(QStringLiteral("pago"));
    screen->setObjectName(QStringLiteral("PagoStub"));
    _nav->push(screen);
    auto *flow = new CardPaymentFlow(invoiceCart(), 115200, QStringLiteral("transbank_pos"), deps);
    flow->attachScreen(screen);
    PaymentFlowService::instance().start(flow);
    QTRY_VERIFY_WITH_TIMEOUT(_successes > before, 60000);
    QByteArray sent;
    QVERIFY2(registrationCarriesInvoice(_backend, &sent), sent.constData());
    // No flow outlives the terminal it talks to.
    const auto released = [] {
        PaymentFlowService::instance().claimTerminal(nullptr);
        return PaymentFlowService::instance().flows().isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(released(), 60000);
    CardPaymentFlow::setDefaultDeps({});
}

// An invoice paid into the cash machine: the middleware's credentials log
// in, the RUT, company and buyer name go to the backend with the sale, and
// the final registration fails so the paid sale waits in the stored queue.
void TstLogSecrets::cashMachineInvoiceSale()
{
    Storage::write(QStringLiteral("selectedSucursal"), QStringLiteral("7"));
    Storage::write(QStringLiteral("comprador"), kBuyer);
    Storage::write(QStringLiteral("middlewareIp"), QStringLiteral("127.0.0.1"));
    Storage::write(QStringLiteral("middlewarePort"), QString::number(_machine.port()));
    Storage::write(QStringLiteral("middlewareUser"), kCashUser);
    Storage::write(QStringLiteral("middlewarePassword"), kCashPassword);
    Storage::write(CashMachineSettings::kCaFileKey, FakeCashMiddleware::caFile());
    _backend.scriptStoreVenta({saleAccepted(), FakeReply::json(500, {{"error", "down"}}),
                               FakeReply::json(500, {{"error", "down"}}), FakeReply::json(500, {{"error", "down"}})});
    _machine.scriptDeposits({5000, 6000}, 10500);

    CashMachineFlow::Deps deps;
    deps.sync = &_sync;
    deps.print = [](CashReceipt) -> QCoro::Task<> { co_return; };
    deps.timing.pollInterval = 20ms;
    deps.successView = 20ms;
    CashMachineFlow::setDefaultDeps(deps);
    const int before = _successes;
    auto cart = invoiceCart();
    auto *screen = new QLabel(QStringLiteral("pago"));
    screen->setObjectName(QStringLiteral("PagoStub"));
    _nav->push(screen);
    auto *flow = new CashMachineFlow(cart, deps);
    flow->attach(screen);
    PaymentFlowService::instance().start(flow);
    QTRY_VERIFY_WITH_TIMEOUT(_successes > before, 60000);

    QVERIFY(_machine.requests().first().body.contains(kCashPassword.toUtf8()));
    QByteArray sent;
    QVERIFY2(registrationCarriesInvoice(_backend, &sent), sent.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!_sync.getPendingQueue().empty(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(PaymentFlowService::instance().flows().isEmpty(), 60000);
}

void TstLogSecrets::scan()
{
    for (const QString &line : std::as_const(g_log))
        for (const QString &secret : secrets())
            QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("\"%1\" in the log: %2").arg(secret, line)));

    int files = 0;
    QDirIterator it(_dir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = file.readAll();
        ++files;
        for (const QString &secret : secrets())
            for (const QByteArray &form : encodings(secret))
                QVERIFY2(!bytes.contains(form), qPrintable(QStringLiteral("\"%1\" in %2").arg(secret, path)));
    }
    QVERIFY(files > 5); // the store did write its files here
}

QTEST_MAIN(TstLogSecrets)
#include "tst_log_secrets.moc"
