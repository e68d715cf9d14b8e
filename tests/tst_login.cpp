// The login screen against the fake backend, and the session guard's forced
// logout after a 401.
#include "app_config.h"
#include "configs_page.h"
#include "fake_backend.h"
#include "login_page.h"
#include "main_app.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "tap.h"
#include "utils/auth_guard.h"
#include "widgets/kiosk_theme.h"
#include "test_paths.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
const QString kLogin = QStringLiteral("/api/login");
QStringList g_log;
void capture(QtMsgType, const QMessageLogContext &, const QString &msg) { g_log << msg; }

Json fullReply()
{
    return {{"access_token", "tok-123"},
            {"user", {{"id", 1}, {"name", "Demo"}}},
            {"sucursales", Json::array({{{"Id", 1}, {"Nombre", "Centro"}}})},
            {"Configuraciones", Json::array({{{"Logo", "l.png"}}})},
            {"categorias", Json::array()}};
}
} // namespace

class TstLogin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyFieldsTurnRedAndSendNothing();
    void successStoresSessionAndOpensSetup();
    void missingListsStoredEmpty();
    void secondTapWhileWaitingIgnored();
    void failures_data();
    void failures();
    void storeFailureLeavesNoSession();
    void blankServerFieldKeepsAddress();
    void storedTokenSkipsLogin();
    void serverDialog();
    void passwordToggle();
    void guardOncePerWindow();
    void guardStopsWhereADeletionFails();
    void tapsReachTheScreenThroughNotices();
    void forcedLogoutWithADialogOpen();

private:
    LoginPage *page() const { return qobject_cast<LoginPage *>(_nav->top()); }
    void fill(const QString &email, const QString &password, const QString &server = QString())
    {
        page()->findChild<QLineEdit *>("emailField")->setText(email);
        page()->findChild<QLineEdit *>("passwordField")->setText(password);
        page()->findChild<QLineEdit *>("serverField")->setText(server.isNull() ? _backend->baseUrl() : server);
    }
    void clickLogin() { QVERIFY(Tap::tap(page()->findChild<QPushButton *>("loginButton"))); }
    // The button a line edit shows for one of its actions.
    static QToolButton *actionButton(QLineEdit *field, const char *actionName)
    {
        for (QToolButton *b : field->findChildren<QToolButton *>())
            if (b->defaultAction() && b->defaultAction()->objectName() == QLatin1String(actionName))
                return b;
        return nullptr;
    }
    void shoot(const QString &name)
    {
        QDir().mkpath(TestPaths::screenshots());
        QVERIFY(_root->grab().save(TestPaths::screenshots() + QStringLiteral("/") + name + ".png"));
    }

    MemoryStore _store;
    std::unique_ptr<FakeBackend> _backend;
    std::unique_ptr<QWidget> _root;
    Navigator *_nav = nullptr;
};

void TstLogin::initTestCase()
{
    MainApp::loadFonts();
    qInstallMessageHandler(capture);
}

void TstLogin::init()
{
    g_log.clear();
    _store = MemoryStore();
    Storage::setStore(&_store);
    _backend = std::make_unique<FakeBackend>();
    QVERIFY(_backend->start());
    AppConfig::setBaseUrl(_backend->baseUrl());
    _store.values.clear();
    _root = std::make_unique<QWidget>();
    _root->resize(1280, 720);
    _nav = MainApp::buildRoot(_root.get());
    _root->show();
    QVERIFY(QTest::qWaitForWindowExposed(_root.get()));
    QVERIFY(page());
    LoginPage::setLoginTimeout(LoginPage::kLoginTimeout);
}

void TstLogin::cleanup()
{
    _root.reset();
    _backend.reset();
    Storage::setStore(nullptr);
    // Nothing secret may ever reach the log.
    for (const QString &line : std::as_const(g_log)) {
        QVERIFY2(!line.contains("tok-123"), qPrintable(line));
        QVERIFY2(!line.contains("s3cret!"), qPrintable(line));
    }
}

void TstLogin::emptyFieldsTurnRedAndSendNothing()
{
    shoot("login_page_empty");
    fill(QString(""), QString(""));
    clickLogin();
    QTest::qWait(20);
    QCOMPARE(_backend->countTo(kLogin), 0);
    QVERIFY(page()->findChild<QLineEdit *>("emailField")->styleSheet().contains("#f44336"));
    QVERIFY(page()->findChild<QLineEdit *>("passwordField")->styleSheet().contains("#f44336"));
    shoot("login_page_errors");
    fill("a@b.c", "");
    clickLogin();
    QVERIFY(!page()->findChild<QLineEdit *>("emailField")->styleSheet().contains("#f44336"));
    QVERIFY(page()->findChild<QLineEdit *>("passwordField")->styleSheet().contains("#f44336"));
}

void TstLogin::successStoresSessionAndOpensSetup()
{
    _backend->set("POST", kLogin, FakeReply::json(200, fullReply()));
    fill(" ", "s3cret!"); // a blank e-mail passes and is sent as typed
    clickLogin();
    QTRY_VERIFY(qobject_cast<ConfigsPage *>(_nav->top()));
    QCOMPARE(_nav->depth(), 1);
    const RecordedRequest req = _backend->requestsTo(kLogin).first();
    QCOMPARE(req.header("content-type"), QByteArray("application/json; charset=UTF-8"));
    QVERIFY(!req.headers.contains("accept"));
    QVERIFY(!req.headers.contains("authorization"));
    QCOMPARE(req.body, QByteArray(R"({"email":" ","password":"s3cret!"})"));
    QCOMPARE(_store.values.value("auth_token"), QStringLiteral("tok-123"));
    QCOMPARE(_store.values.value("sucursales"), QStringLiteral(R"([{"Id":1,"Nombre":"Centro"}])"));
    QCOMPARE(_store.values.value("configuraciones"), QStringLiteral(R"([{"Logo":"l.png"}])"));
    QCOMPARE(_store.values.value("categoriasProductos"), QStringLiteral("[]"));
    QCOMPARE(_store.values.value("userData"), QStringLiteral(R"({"id":1,"name":"Demo"})"));
    QCOMPARE(_store.values.value("custom_base_url"), _backend->baseUrl());
}

void TstLogin::missingListsStoredEmpty()
{
    _backend->set("POST", kLogin, FakeReply::json(200, {{"access_token", "tok-123"}}));
    fill("a@b.c", "pw");
    clickLogin();
    QTRY_VERIFY(qobject_cast<ConfigsPage *>(_nav->top()));
    for (const char *k : {"sucursales", "configuraciones", "categoriasProductos"})
        QCOMPARE(_store.values.value(k), QStringLiteral("[]"));
    QVERIFY(!_store.values.contains("userData"));
}

void TstLogin::secondTapWhileWaitingIgnored()
{
    FakeReply slow = FakeReply::json(200, fullReply());
    slow.delayMs = 300;
    _backend->set("POST", kLogin, slow);
    fill("a@b.c", "pw");
    clickLogin();
    clickLogin();
    QTRY_VERIFY(qobject_cast<ConfigsPage *>(_nav->top()));
    QCOMPARE(_backend->countTo(kLogin), 1);
}

void TstLogin::failures_data()
{
    QTest::addColumn<int>("kind"); // 0 reply, 1 drop, 2 silence
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("notice");
    const QString wrong = QStringLiteral("Usuario y/o contraseña incorrecto");
    const QString conn = QStringLiteral("No se pudo conectar al servidor: ");
    QTest::newRow("401") << 0 << 401 << QByteArray(R"({"message":"bad"})") << wrong;
    QTest::newRow("500") << 0 << 500 << QByteArray("<html>") << wrong;
    QTest::newRow("201 is not a login") << 0 << 201 << JsonUtil::dumpBytes(fullReply()) << wrong;
    QTest::newRow("200 not JSON") << 0 << 200 << QByteArray("<html>ok</html>") << conn + "respuesta no válida del servidor";
    QTest::newRow("200 a list") << 0 << 200 << QByteArray("[1,2]") << conn;
    QTest::newRow("200 no token") << 0 << 200 << QByteArray(R"({"sucursales":[]})") << conn + "la respuesta no contiene un token de acceso";
    QTest::newRow("200 token not text") << 0 << 200 << QByteArray(R"({"access_token":5})") << conn;
    QTest::newRow("200 list of the wrong kind")
        << 0 << 200 << QByteArray(R"({"access_token":"tok-123","sucursales":[],"categorias":{"a":1}})") << conn;
    QTest::newRow("200 cut short") << 0 << 200 << QByteArray(R"({"access_token":"tok-123","sucursales":[)") << conn;
    QTest::newRow("connection dropped") << 1 << 0 << QByteArray() << conn;
    QTest::newRow("time limit") << 2 << 0 << QByteArray() << conn;
}

void TstLogin::failures()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, notice);
    // Only the silent server needs the limit to run out; a reply that comes
    // must not race a short limit on a slow machine.
    if (kind == 2)
        LoginPage::setLoginTimeout(300ms);
    _backend->set("POST", kLogin, kind == 1 ? FakeReply::dropped() : kind == 2 ? FakeReply::silence() : FakeReply::raw(status, body));
    fill("a@b.c", "s3cret!");
    clickLogin();
    QTRY_VERIFY(Notices::currentText().startsWith(notice));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Error);
    QVERIFY(qobject_cast<LoginPage *>(_nav->top()));
    // Nothing of the reply is kept; only the address typed in the form.
    QCOMPARE(_store.values.keys(), QStringList({"custom_base_url"}));
    const QString logLine = notice.startsWith("Usuario") ? QStringLiteral("Login failed status: %1").arg(status)
                                                          : QStringLiteral("Login exception: ");
    QVERIFY(std::any_of(g_log.begin(), g_log.end(), [&](const QString &l) { return l.startsWith(logLine); }));
    shoot("login_page_failure");
}

void TstLogin::storeFailureLeavesNoSession()
{
    _backend->set("POST", kLogin, FakeReply::json(200, fullReply()));
    // Writes fail from the third one on: the first two are taken back.
    struct FailingAfter : KeyValueStore
    {
        MemoryStore inner;
        int allowed = 2;
        std::optional<QString> read(const QString &k) override { return inner.read(k); }
        bool write(const QString &k, const QString &v) override { return allowed-- > 0 && inner.write(k, v); }
        bool remove(const QString &k) override { return inner.remove(k); }
        QMap<QString, QString> readAll() override { return inner.readAll(); }
        bool removeAll() override { return inner.removeAll(); }
    } store;
    Storage::setStore(&store);
    fill("a@b.c", "pw", QString(""));
    clickLogin();
    QTRY_VERIFY(Notices::currentText().startsWith("No se pudo conectar al servidor: "));
    QVERIFY(store.inner.values.isEmpty());
    Storage::setStore(&_store);
}

void TstLogin::blankServerFieldKeepsAddress()
{
    _backend->set("POST", kLogin, FakeReply::raw(401, "{}"));
    fill("a@b.c", "pw", QStringLiteral("   "));
    clickLogin();
    QTRY_COMPARE(_backend->countTo(kLogin), 1);
    QCOMPARE(AppConfig::baseUrl(), _backend->baseUrl());
    QVERIFY(!_store.values.contains("custom_base_url"));
}

void TstLogin::storedTokenSkipsLogin()
{
    _store.values.insert("auth_token", ""); // an empty token counts as stored
    _nav->pushAndRemoveAll(new LoginPage);
    QTRY_VERIFY(qobject_cast<ConfigsPage *>(_nav->top()));
    QCOMPARE(_nav->depth(), 1);
    QCOMPARE(_backend->requests().size(), 0);
}

void TstLogin::serverDialog()
{
    auto *form = page()->findChild<QLineEdit *>("serverField");
    form->setText("http://typed-but-unsaved");
    QVERIFY(Tap::tap(page()->findChild<QToolButton *>("serverConfigButton")));
    QTRY_COMPARE(ModalOverlay::openOverlays().size(), 1);
    ModalOverlay *overlay = ModalOverlay::openOverlays().first();
    auto *field = overlay->findChild<QLineEdit *>("serverDialogField");
    QCOMPARE(field->text(), AppConfig::baseUrl()); // unsaved edits were dropped
    shoot("login_page_server_dialog");

    // "Nube" then "Cancelar": the form keeps the cloud address for the next login.
    QVERIFY(Tap::tap(overlay->findChild<QPushButton *>("dialogChipCloud")));
    QVERIFY(Tap::tap(overlay->findChild<QPushButton *>("serverDialogCancel")));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    QCOMPARE(form->text(), AppConfig::defaultBaseUrl());
    QCOMPARE(AppConfig::baseUrl(), _backend->baseUrl());

    // "Guardar" with blanks stays open; with an address it stores it.
    QVERIFY(Tap::tap(page()->findChild<QToolButton *>("serverConfigButton")));
    QTRY_COMPARE(ModalOverlay::openOverlays().size(), 1);
    overlay = ModalOverlay::openOverlays().first();
    field = overlay->findChild<QLineEdit *>("serverDialogField");
    field->setText("   ");
    QVERIFY(Tap::tap(overlay->findChild<QPushButton *>("serverDialogSave")));
    QTest::qWait(20);
    QCOMPARE(ModalOverlay::openOverlays().size(), 1);
    field->setText(" http://10.1.1.1:8000/ ");
    QVERIFY(Tap::tap(overlay->findChild<QPushButton *>("serverDialogSave")));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    QTRY_COMPARE(AppConfig::baseUrl(), QStringLiteral("http://10.1.1.1:8000"));
    QCOMPARE(_store.values.value("custom_base_url"), QStringLiteral("http://10.1.1.1:8000"));
    QCOMPARE(Notices::currentText(), QStringLiteral("Servidor actualizado: http://10.1.1.1:8000"));
    QCOMPARE(Notices::currentKind(), Notices::Kind::Success);
}

void TstLogin::passwordToggle()
{
    auto *pw = page()->findChild<QLineEdit *>("passwordField");
    QCOMPARE(pw->echoMode(), QLineEdit::Password);
    QToolButton *eye = actionButton(pw, "togglePasswordAction");
    QVERIFY(Tap::tap(eye));
    QCOMPARE(pw->echoMode(), QLineEdit::Normal);
    QVERIFY(Tap::tap(eye));
    QCOMPARE(pw->echoMode(), QLineEdit::Password);
}

void TstLogin::guardOncePerWindow()
{
    AuthGuard::setQuietWindow(1500ms);
    for (const char *k : {"auth_token", "userData", "configuraciones", "categoriasProductos", "selectedSucursal",
                          "sucursales", "impresoras", "dataSucursal", "device_uuid", "custom_base_url"})
        _store.values.insert(k, "x");
    _nav->push(new QWidget);
    _nav->push(new QWidget);
    AuthGuard::handleUnauthorized();
    AuthGuard::handleUnauthorized(); // a second 401 right after: ignored
    const auto logouts = [] {
        return std::count_if(g_log.begin(), g_log.end(), [](const QString &l) { return l.startsWith("[AuthGuard] 401"); });
    };
    QCOMPARE(logouts(), 1);
    QCOMPARE(_nav->depth(), 1);
    QVERIFY(qobject_cast<LoginPage *>(_nav->top()));
    QCOMPARE(Notices::currentText(), QStringLiteral("Sesión del tótem expirada o credenciales cambiadas. Inicie sesión nuevamente."));
    QCOMPARE(Notices::currentColour(), Theme::color(Theme::kNoticeRedAccent));
    QCOMPARE(Notices::currentDuration(), 4000);
    QCOMPARE(_store.values.keys(),
             QStringList({"custom_base_url", "dataSucursal", "device_uuid", "impresoras", "sucursales"}));
    QCoreApplication::processEvents(); // the event loop has run, the window is still open
    QVERIFY(AuthGuard::isHandling());
    AuthGuard::handleUnauthorized(); // still inside the window
    QCOMPARE(logouts(), 1);
    QTRY_VERIFY(!AuthGuard::isHandling());
    AuthGuard::handleUnauthorized(); // after the window: a new logout
    QCOMPARE(logouts(), 2);
    QTRY_VERIFY(!AuthGuard::isHandling());
    AuthGuard::setQuietWindow(AuthGuard::kQuietWindow);
}

void TstLogin::guardStopsWhereADeletionFails()
{
    // "configuraciones" cannot be deleted: what came before it is gone, the
    // rest stays, and the kiosk neither leaves the screen nor shows the notice.
    struct StuckKey : KeyValueStore
    {
        MemoryStore inner;
        std::optional<QString> read(const QString &k) override { return inner.read(k); }
        bool write(const QString &k, const QString &v) override { return inner.write(k, v); }
        bool remove(const QString &k) override { return k != "configuraciones" && inner.remove(k); }
        QMap<QString, QString> readAll() override { return inner.readAll(); }
        bool removeAll() override { return inner.removeAll(); }
    } store;
    for (const char *k : {"auth_token", "userData", "configuraciones", "categoriasProductos", "selectedSucursal"})
        store.inner.values.insert(k, "x");
    Storage::setStore(&store);
    AuthGuard::setQuietWindow(100ms);
    auto *screen = new QWidget;
    _nav->push(screen);
    AuthGuard::handleUnauthorized();
    QCOMPARE(store.inner.values.keys(), QStringList({"categoriasProductos", "configuraciones", "selectedSucursal"}));
    QCOMPARE(_nav->top(), screen);
    QVERIFY(std::any_of(g_log.begin(), g_log.end(),
                        [](const QString &l) { return l.startsWith("[AuthGuard] Error durante logout forzado: "); }));
    QVERIFY(std::none_of(g_log.begin(), g_log.end(), [](const QString &l) { return l.contains("Sesión del tótem expirada"); }));
    QVERIFY(AuthGuard::isHandling());
    QTRY_VERIFY(!AuthGuard::isHandling()); // the quiet window still ends
    AuthGuard::setQuietWindow(AuthGuard::kQuietWindow);
    Storage::setStore(&_store);
}

void TstLogin::tapsReachTheScreenThroughNotices()
{
    _backend->set("POST", kLogin, FakeReply::raw(401, "{}"));
    fill("a@b.c", "mala");
    clickLogin(); // before any notice
    QTRY_COMPARE(Notices::currentText(), QStringLiteral("Usuario y/o contraseña incorrecto"));
    QCOMPARE(Notices::currentColour(), Theme::color(Theme::kNoticeRed));
    QCOMPARE(Notices::currentDuration(), 4000);
    shoot("login_page_wrong_password");
    // While the notice shows: the chips and the login button still answer.
    QVERIFY(Tap::tap(page()->findChild<QPushButton *>("chipLocal")));
    QCOMPARE(page()->findChild<QLineEdit *>("serverField")->text(), AppConfig::localPresetUrl());
    fill("a@b.c", "mala");
    clickLogin();
    QTRY_COMPARE(_backend->countTo(kLogin), 2);
    // Once it has timed out (made short here), too.
    QTRY_VERIFY(!Notices::currentText().isEmpty());
    Notices::show(Notices::currentText(), Notices::currentKind(), 30, Notices::currentColour());
    QTRY_VERIFY(Notices::currentText().isEmpty());
    clickLogin();
    QTRY_COMPARE(_backend->countTo(kLogin), 3);
    // And after a dialog has been closed.
    QVERIFY(Tap::tap(page()->findChild<QToolButton *>("serverConfigButton")));
    QTRY_COMPARE(ModalOverlay::openOverlays().size(), 1);
    QVERIFY(Tap::tap(ModalOverlay::openOverlays().first()->findChild<QPushButton *>("serverDialogCancel")));
    QTRY_VERIFY(ModalOverlay::openOverlays().isEmpty());
    fill("a@b.c", "mala");
    clickLogin();
    QTRY_COMPARE(_backend->countTo(kLogin), 4);
}

void TstLogin::forcedLogoutWithADialogOpen()
{
    AuthGuard::setQuietWindow(50ms);
    _store.values.insert("auth_token", "x");
    auto *screen = new QWidget;
    screen->setObjectName("AnyScreen");
    _nav->push(screen);
    // A prompt is open over the screen when the session is found expired.
    auto pending = Dialogs::confirm("¿Continuar?", "Un diálogo abierto", "Sí", "No");
    QCOMPARE(ModalOverlay::openOverlays().size(), 1);
    AuthGuard::handleUnauthorized();
    QVERIFY(page());
    QCOMPARE(_nav->depth(), 1);
    QVERIFY(ModalOverlay::openOverlays().isEmpty()); // no dialog left over the login screen
    QCOMPARE(Notices::currentText(), QStringLiteral("Sesión del tótem expirada o credenciales cambiadas. Inicie sesión nuevamente."));
    shoot("login_page_forced_logout");
    _backend->set("POST", kLogin, FakeReply::raw(401, "{}"));
    fill("a@b.c", "pw");
    clickLogin();
    QTRY_COMPARE(_backend->countTo(kLogin), 1);
    bool finished = false;
    [](QCoro::Task<bool> t, bool *done) -> QCoro::Task<> {
        co_await std::move(t);
        *done = true;
    }(std::move(pending), &finished);
    QTRY_VERIFY(finished); // the dismissed prompt's task has ended
    QTRY_VERIFY(!AuthGuard::isHandling());
    AuthGuard::setQuietWindow(AuthGuard::kQuietWindow);
}

QTEST_MAIN(TstLogin)
#include "tst_login.moc"
