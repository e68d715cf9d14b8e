// The start-up sequence: its order, the first start on an empty store, the
// identity kept across starts, and the stored orientation.
#include "app_config.h"
#include "login_page.h"
#include "main_app.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/system_chrome.h"
#include "services/device_service.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {
// Each message is stored with the root's state at that moment, because the tests read the list
// only after start() has returned, when a navigator exists whatever the order was.
struct Line
{
    QString text;
    bool rootShown; // whether the root's navigator existed when it was logged
};
QList<Line> g_lines;
// The message is kept but not passed on, so it does not reach the test output.
void capture(QtMsgType, const QMessageLogContext &, const QString &msg) { g_lines.append({msg, Navigator::instance() != nullptr}); }

// Finds the first line with this prefix. A missing line gives -1, which storedIdentityReused()
// expects and the order check in firstStartOnEmptyStore() relies on.
int indexOf(const QString &prefix)
{
    for (int i = 0; i < g_lines.size(); ++i)
        if (g_lines[i].text.startsWith(prefix))
            return i;
    return -1;
}
} // namespace

class TstStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qInstallMessageHandler(capture);
        // The heartbeat is armed by start-up; keep it from beating at the
        // default address while the tests run.
        DeviceService::instance().setHeartbeatInterval(1h);
    }
    void init()
    {
        _store = MemoryStore();
        Storage::setStore(&_store);
        SystemChrome::clearRequests();
        g_lines.clear();
        // Planted so that firstStartOnEmptyStore() passes only if the start itself puts the
        // default address back.
        AppConfig::setBaseUrl(QStringLiteral("http://left-over"));
        // Cleared once more after setBaseUrl(), so that the start finds nothing which that call
        // may have stored.
        _store.values.clear();
    }
    void cleanup()
    {
        // The area goes while the store is still set, and the navigator must go with it, as
        // start() checks. Only then is the pointer to _store withdrawn, since that member dies
        // with this object.
        _area.reset();
        Storage::setStore(nullptr);
    }

    void firstStartOnEmptyStore();
    void storedIdentityReused();
    void orientation_data();
    void orientation();
    void orientationFailureIsLogged();

private:
    void start()
    {
        // A navigator left by an earlier test would satisfy the check after the start and mark the
        // logged lines as rootShown.
        QVERIFY(!Navigator::instance());
        _area = std::make_unique<QWidget>();
        _area->resize(1280, 720);
        MainApp::start(_area.get());
        QVERIFY(Navigator::instance());
    }

    MemoryStore _store;
    std::unique_ptr<QWidget> _area;
};

void TstStartup::firstStartOnEmptyStore()
{
    start();
    QCOMPARE(AppConfig::baseUrl(), AppConfig::defaultBaseUrl());
    const QString uuid = _store.values.value("device_uuid");
    QCOMPARE(uuid.size(), 36);
    // The services come up in their order, all before the root exists.
    const int queue = indexOf("[OfflineSyncService] Inicializado");
    const int identity = indexOf("[Totem DeviceService] Nuevo Device UUID generado: " + uuid);
    const int terminal = indexOf("[PosService] Inicializado correctamente.");
    // The chain also rules out missing lines: an absent terminal line gives -1, which cannot
    // exceed identity, so the list is not indexed with -1 below.
    QVERIFY(queue >= 0 && identity > queue && terminal > identity);
    QVERIFY(!g_lines[queue].rootShown && !g_lines[identity].rootShown && !g_lines[terminal].rootShown);
    QVERIFY(DeviceService::instance().heartbeatRunning());
    QCOMPARE(SystemChrome::requests(), QStringList({"transparentBars"})); // no orientation asked
    QCOMPARE(Navigator::instance()->depth(), 1);
    QVERIFY(qobject_cast<LoginPage *>(Navigator::instance()->top()));
    QTest::qWait(10); // no session stored: the login stays
    QVERIFY(qobject_cast<LoginPage *>(Navigator::instance()->top()));
}

void TstStartup::storedIdentityReused()
{
    _store.values.insert("device_uuid", "6f1c2a9e-1111-4222-8333-444455556666");
    start();
    QCOMPARE(_store.values.value("device_uuid"), QStringLiteral("6f1c2a9e-1111-4222-8333-444455556666"));
    // The unchanged value alone would not show whether a new identity had been generated and then
    // dropped; the absent log line does.
    QCOMPARE(indexOf("[Totem DeviceService] Nuevo Device UUID"), -1);
}

void TstStartup::orientation_data()
{
    QTest::addColumn<QVariant>("mode");
    QTest::addColumn<QStringList>("requests");
    const QStringList none{"transparentBars"};
    QTest::newRow("portrait") << QVariant("portrait") << QStringList({"transparentBars", "orientations:portraitUp,portraitDown"});
    QTest::newRow("landscape") << QVariant("landscape")
                               << QStringList({"transparentBars", "orientations:landscapeLeft,landscapeRight"});
    QTest::newRow("auto") << QVariant("auto") << none;
    // An invalid variant stands for an absent key: orientation() then inserts nothing, which is
    // not the same as storing an empty text.
    QTest::newRow("nothing stored") << QVariant() << none;
    QTest::newRow("capitals") << QVariant("Portrait") << none;
    QTest::newRow("blanks") << QVariant(" landscape ") << none;
}

void TstStartup::orientation()
{
    QFETCH(QVariant, mode);
    QFETCH(QStringList, requests);
    if (mode.isValid())
        _store.values.insert("kiosk_orientation_mode", mode.toString());
    start();
    QCOMPARE(SystemChrome::requests(), requests);
    QVERIFY(qobject_cast<LoginPage *>(Navigator::instance()->top()));
}

void TstStartup::orientationFailureIsLogged()
{
    _store.values.insert("kiosk_orientation_mode", "portrait");
    SystemChrome::failNextOrientationRequest(QStringLiteral("no display"));
    start();
    const int at = indexOf("Error applying initial orientation: ");
    QVERIFY(at >= 0);
    QCOMPARE(g_lines[at].text, QStringLiteral("Error applying initial orientation: no display"));
    // The failure is logged before the root exists, and the login page checked next shows that the
    // start went on after it.
    QVERIFY(!g_lines[at].rootShown);
    QVERIFY(qobject_cast<LoginPage *>(Navigator::instance()->top()));
}

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
