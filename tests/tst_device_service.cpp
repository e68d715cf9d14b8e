// The kiosk's identity, enrolment and heartbeat against the fake backend.
#include "app_config.h"
#include "fake_backend.h"
#include "platform/secure_storage.h"
#include "services/device_service.h"
#include "services/ticket_printer_service.h"
#include "escpos_decoder.h"
#include "fake_kitchen_printer.h"
#include "task_wait.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

using namespace std::chrono_literals;

namespace {
// Drives the DeviceService singleton against a local fake server, with an in-memory store instead
// of the disk and fake sockets as kitchen printers. Because the singleton outlives each test, init
// gives it an empty store, a new server, default timing and no remembered jobs. A typical test
// stores an identity, sets the reply for a path, runs one beat, then reads the recorded requests,
// the store and the printed tickets. Changes made to TicketPrinterService are not undone by
// cleanup, so each test that makes them puts them back itself.
const QString kBeat = QStringLiteral("/api/dispositivos/heartbeat");
const QString kRegister = QStringLiteral("/api/dispositivos/registrar");
const QString kTestResult = QStringLiteral("/api/dispositivos/printer-test-result");

// Lists the keys in the order the object holds them. The expected lists are not alphabetical, so
// comparing with them checks the order of the fields as well as their names.
QStringList keysOf(const Json &o)
{
    QStringList out;
    for (auto it = o.begin(); it != o.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}
} // namespace

class TstDeviceService : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void uuidFormatAndReuse();
    void identityKeptAcrossRestarts();
    void heartbeatBodyAndHeaders_data();
    void heartbeatBodyAndHeaders();
    void heartbeatStoresPrintersAndRunsEachTestOnce();
    void printerTestPortOutOfRange_data();
    void printerTestPortOutOfRange();
    void kitchenPrintsAndPrinterTestsReachThePrinterOnce();
    void failedKitchenPrintRunsWhenSentAgain();
    void heartbeatBackendDown();
    void heartbeatTimesOut();
    void heartbeatWithoutIdentitySendsNothing();
    void beatsDoNotWaitForEachOther();
    void enrolment_data();
    void enrolment();
    void enrolmentBodyAndHeaders();

private:
    // Starts a beat and drops the task without waiting, so a test can look at the service while
    // the beat is under way.
    void beatOnce() { DeviceService::instance()._ejecutarCicloHeartbeat(); }
    // Waits until the beat has ended, so what it sent and stored can be checked straight after.
    void runBeat() { QVERIFY(TaskWait::finished(DeviceService::instance()._ejecutarCicloHeartbeat())); }

    // Storage holds a pointer to this member, so it has to outlive each use of the store.
    MemoryStore _store;
    std::unique_ptr<FakeBackend> _backend;
};

void TstDeviceService::init()
{
    // Emptied by assignment, which keeps the object and its address the same from test to test.
    _store = MemoryStore();
    Storage::setStore(&_store);
    // A new server per test starts with no replies set and no requests recorded, so the counts
    // begin at 0.
    _backend = std::make_unique<FakeBackend>();
    QVERIFY(_backend->start());
    AppConfig::setBaseUrl(_backend->baseUrl());
    auto &d = DeviceService::instance();
    d.setHeartbeatInterval(1h); // beats are driven by hand unless a test says otherwise
    // Undoes the 200 ms limit that heartbeatTimesOut sets.
    d.setHeartbeatTimeout(DeviceService::kHeartbeatTimeout);
    // The tests reuse job ids and contents; a job remembered from an earlier test would be skipped
    // here as already done.
    d.resetSeenJobs();
}

void TstDeviceService::cleanup()
{
    // Some tests leave the beat timer running. An hour's interval keeps it from firing into a
    // later test.
    DeviceService::instance().setHeartbeatInterval(1h);
    _backend.reset();
    Storage::setStore(nullptr);
}

void TstDeviceService::uuidFormatAndReuse()
{
    // Lower-case hex with the version digit fixed at 4 and the first digit of the fourth group
    // limited to 8, 9, a or b.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // Repeated because one draw proves little: if the variant digit were left random, 4 of its 16
    // values would still match.
    for (int i = 0; i < 200; ++i) {
        const QString u = DeviceService::_generateUuidV4();
        QVERIFY2(form.match(u).hasMatch(), qPrintable(u));
    }
    auto &d = DeviceService::instance();
    const QString first = d.getOrCreateUuid();
    QCOMPARE(_store.values.value("device_uuid"), first);
    QCOMPARE(d.getOrCreateUuid(), first); // kept, not regenerated
    // A stored identity is returned as it stands, with no check of its form, so a device keeps the
    // id it is known by.
    _store.values.insert("device_uuid", "legacy-id-any-form");
    QCOMPARE(d.getOrCreateUuid(), QStringLiteral("legacy-id-any-form"));
    _store.values.clear(); // after a full logout a new identity is made
    const QString second = d.getOrCreateUuid();
    QVERIFY(second != first);
    QVERIFY(form.match(second).hasMatch());
}

void TstDeviceService::identityKeptAcrossRestarts()
{
    QTemporaryDir dir;
    QString first;
    {
        // The inner scope destroys this store before the next one opens the folder, so the
        // identity can only come from what was written to disk.
        SecureStorage disk(dir.path());
        Storage::setStore(&disk);
        first = DeviceService::instance().getOrCreateUuid();
    }
    SecureStorage again(dir.path()); // the next start opens the same store
    Storage::setStore(&again);
    QCOMPARE(DeviceService::instance().getOrCreateUuid(), first);
    // Both disk stores are locals, so the pointer goes back to the member before they are gone.
    Storage::setStore(&_store);
}

void TstDeviceService::heartbeatBodyAndHeaders_data()
{
    // An invalid QVariant means "not stored" in the input columns and "key absent from the body"
    // in expectSucursal.
    QTest::addColumn<QVariant>("sucursal");
    QTest::addColumn<QVariant>("nombre");
    QTest::addColumn<QVariant>("expectSucursal");
    QTest::newRow("fresh install") << QVariant() << QVariant() << QVariant();
    QTest::newRow("branch 12 and a name") << QVariant("12") << QVariant("Tótem 3") << QVariant(12);
    // The branch must be a whole integer: "12a" is not read as 12, and the field is left out.
    QTest::newRow("branch not an integer") << QVariant("12a") << QVariant() << QVariant();
}

void TstDeviceService::heartbeatBodyAndHeaders()
{
    QFETCH(QVariant, sucursal);
    QFETCH(QVariant, nombre);
    QFETCH(QVariant, expectSucursal);
    _store.values.insert("device_uuid", "0f0e0d0c-0b0a-4908-8706-050403020100");
    // Stored so the test can prove that the beat does not send it: neither as a header nor, in the
    // last check, inside the body.
    _store.values.insert("auth_token", "secret-token");
    if (sucursal.isValid())
        _store.values.insert("selectedSucursal", sucursal.toString());
    if (nombre.isValid())
        _store.values.insert("device_nombre", nombre.toString());
    _backend->set("POST", kBeat, FakeReply::json(200, Json::object()));
    runBeat();

    QCOMPARE(_backend->countTo(kBeat), 1);
    const RecordedRequest req = _backend->requestsTo(kBeat).first();
    QCOMPARE(req.header("content-type"), QByteArray("application/json"));
    QCOMPARE(req.header("accept"), QByteArray("application/json"));
    QVERIFY(!req.headers.contains("authorization"));
    QVERIFY(!req.headers.contains("x-device-uuid"));
    const Json body = req.json();
    QStringList expectedKeys{"uuid", "sucursal_id", "device_nombre", "app_version", "platform", "uptime_seconds",
                             "pos_connected", "timestamp"};
    // Without a usable branch the key is missing altogether, not sent as null.
    if (!expectSucursal.isValid())
        expectedKeys.removeOne("sucursal_id");
    QCOMPARE(keysOf(body), expectedKeys);
    QCOMPARE(body["uuid"].get<std::string>(), "0f0e0d0c-0b0a-4908-8706-050403020100");
    if (expectSucursal.isValid())
        QCOMPARE(body["sucursal_id"].get<int>(), expectSucursal.toInt());
    // With no name stored, the beat reports a built-in default name.
    QCOMPARE(QString::fromStdString(body["device_nombre"].get<std::string>()),
             nombre.isValid() ? nombre.toString() : QStringLiteral("Tótem Autoservicio"));
    QCOMPARE(body["app_version"].get<std::string>(), "1.0.15+16");
    QCOMPARE(body["platform"].get<std::string>(), "windows");
    QVERIFY(body["uptime_seconds"].is_number_integer());
    QVERIFY(body["pos_connected"].is_boolean());
    // Date and time with exactly three decimals and no zone suffix; a trailing "Z" or offset would
    // fail.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}$"));
    QVERIFY(stamp.match(QString::fromStdString(body["timestamp"].get<std::string>())).hasMatch());
    QVERIFY(!QString::fromUtf8(req.body).contains("secret-token"));
}

void TstDeviceService::heartbeatStoresPrintersAndRunsEachTestOnce()
{
    _store.values.insert("device_uuid", "u-1");
    _store.values.insert("device_nombre", "Tótem 1");
    // Good and bad entries are mixed on purpose: bad jobs, and a "kitchen_prints" that is not a
    // list, must not stop the printer list from being stored or job 41 from running.
    const Json reply = {
        {"impresoras", Json::array({{{"direccion_ip", "10.0.0.5"}, {"id_cocina", 2}}})},
        {"printer_tests", Json::array({"not a job",
                                       {{"job_id", 41}, {"direccion_ip", "10.0.0.5"}, {"puerto", "abc"}},
                                       {{"job_id", ""}, {"direccion_ip", "10.0.0.6"}},
                                       {{"job_id", 42}}})},
        {"kitchen_prints", "not a list"},
    };
    _backend->set("POST", kBeat, FakeReply::json(200, reply));
    _backend->set("POST", kTestResult, FakeReply::json(200, Json::object()));
    runBeat();

    QCOMPARE(_store.values.value("impresoras"), JsonUtil::dump(reply["impresoras"]));
    // Only the complete job ran; the text, the empty id and the missing address were skipped.
    QCOMPARE(_backend->countTo(kTestResult), 1);
    const RecordedRequest result = _backend->requestsTo(kTestResult).first();
    QVERIFY(!result.headers.contains("authorization"));
    const Json body = result.json();
    QCOMPARE(keysOf(body), QStringList({"job_id", "success", "device_uuid", "device_nombre", "message"}));
    // The job id arrives as the number 41 and is reported back as text.
    QCOMPARE(body["job_id"].get<std::string>(), "41");
    QCOMPARE(body["device_uuid"].get<std::string>(), "u-1");
    const bool success = body["success"].get<bool>();
    const QString message = QString::fromStdString(body["message"].get<std::string>());
    // The job names no station, so the message falls back to "Cocina".
    QVERIFY2(message.contains("Cocina (10.0.0.5:9100)"), qPrintable(message)); // port not a number -> 9100
    QVERIFY(message.startsWith(success ? "¡Ticket de prueba impreso con éxito en " : "No se pudo conectar con la impresora "));

    // The backend sends the same job again (it is still pending there): it does not run twice.
    runBeat();
    // Still one result after two beats: the repeat was recognised by its job id.
    QCOMPARE(_backend->countTo(kTestResult), 1);
    QCOMPARE(_backend->countTo(kBeat), 2);
}

void TstDeviceService::printerTestPortOutOfRange_data()
{
    // The "puerto" of a printer test as the heartbeat reply carries it.
    QTest::addColumn<QByteArray>("port");
    // The address and port the result message must name, which shows how the port was read.
    QTest::addColumn<QString>("target");
    QTest::newRow("9101") << QByteArray("9101") << "10.0.0.5:9101";
    // A port written as text is accepted when it is a valid number.
    QTest::newRow("text 9101") << QByteArray("\"9101\"") << "10.0.0.5:9101";
    // Out of range means the default port, not a cut-down value: the low 16 bits of 70000 would
    // give 4464.
    QTest::newRow("70000") << QByteArray("70000") << "10.0.0.5:9100";
    // One above the highest port, 65535; cut to 16 bits it would become 0.
    QTest::newRow("65536") << QByteArray("65536") << "10.0.0.5:9100";
    QTest::newRow("0") << QByteArray("0") << "10.0.0.5:9100";
    QTest::newRow("-1") << QByteArray("-1") << "10.0.0.5:9100";
    QTest::newRow("2^32 + 80") << QByteArray("4294967376") << "10.0.0.5:9100"; // never cut down to 80
    // Too large for a 64-bit integer, so it can only be held as a floating-point number; the range
    // has to be checked before any conversion.
    QTest::newRow("1e20") << QByteArray("1e20") << "10.0.0.5:9100";
    QTest::newRow("-1e300") << QByteArray("-1e300") << "10.0.0.5:9100";
    // This is 2^64 - 1, which would turn into -1 if it were forced into a signed 64-bit number.
    QTest::newRow("largest unsigned") << QByteArray("18446744073709551615") << "10.0.0.5:9100";
    QTest::newRow("9100.5") << QByteArray("9100.5") << "10.0.0.5:9100";
    QTest::newRow("null") << QByteArray("null") << "10.0.0.5:9100";
}

void TstDeviceService::printerTestPortOutOfRange()
{
    QFETCH(QByteArray, port);
    QFETCH(QString, target);
    _store.values.insert("device_uuid", "u-1");
    _store.values.insert("device_nombre", "Tótem 1");
    // The test ticket goes to a closed local port: the result names the port read.
    const quint16 closed = closedLocalPort();
    // The resolver changes only where the connection goes. The message keeps the address and port
    // from the job, and these are what the test compares.
    TicketPrinterService::instance().setKitchenEndpointResolver(
        [closed](const QString &, quint16) { return std::make_pair(QStringLiteral("127.0.0.1"), closed); });
    // Built as raw text so that the port reaches the parser exactly as the row spells it, 1e20
    // included.
    const QByteArray reply = R"({"printer_tests":[{"job_id":7,"direccion_ip":"10.0.0.5","puerto":)" + port + "}]}";
    _backend->set("POST", kBeat, FakeReply::raw(200, reply));
    _backend->set("POST", kTestResult, FakeReply::json(200, Json::object()));
    runBeat();
    // Put back before the checks, because a failing QCOMPARE leaves the function at once and the
    // resolver would stay set for later tests.
    TicketPrinterService::instance().setKitchenEndpointResolver({});
    QCOMPARE(_backend->countTo(kTestResult), 1);
    const QString message = QString::fromStdString(_backend->requestsTo(kTestResult).first().json()["message"].get<std::string>());
    QCOMPARE(message, QStringLiteral("No se pudo conectar con la impresora Cocina (%1) desde Tótem 1 en la red local.").arg(target));
}

void TstDeviceService::kitchenPrintsAndPrinterTestsReachThePrinterOnce()
{
    FakeKitchenPrinter printer;
    auto &tickets = TicketPrinterService::instance();
    const quint16 port = printer.port();
    // Sends each kitchen connection to the fake printer, whatever address the job names.
    tickets.setKitchenEndpointResolver([port](const QString &, quint16) { return std::make_pair(QStringLiteral("127.0.0.1"), port); });
    _store.values.insert("device_uuid", "u-1");
    _store.values.insert("device_nombre", "Tótem 1");
    const Json item = {{"cocina_id", 1}, {"cantidad", 2}, {"nombre", "Hamburguesa"}, {"indicaciones", ""}};
    // Three jobs in one reply: a printer test with its own id, a kitchen print with an id, and one
    // without.
    const Json reply = {
        {"impresoras", Json::array({{{"direccion_ip", "10.9.9.9"}, {"id_cocina", 1}, {"id_sucursal", 1},
                                     {"cocina", {{"nombre", "Caliente"}, {"sucursal_id", 1}}}}})},
        {"printer_tests", Json::array({{{"job_id", "t-1"}, {"direccion_ip", "10.9.9.9"}, {"estacion", "Caliente"}}})},
        {"kitchen_prints", Json::array({{{"id", 900}, {"venta_id", 55}, {"items", Json::array({item})}},
                                        // no id of its own: recognised by its content
                                        {{"venta_id", 56}, {"items", Json::array({item})}}})},
    };
    _backend->set("POST", kBeat, FakeReply::json(200, reply));
    _backend->set("POST", kTestResult, FakeReply::json(200, Json::object()));
    runBeat();
    // Waits rather than compares once, because the tickets reach the fake printer through a
    // socket.
    QTRY_COMPARE(printer.tickets.size(), 3); // the test ticket and two kitchen tickets
    const Json result = _backend->requestsTo(kTestResult).first().json();
    QCOMPARE(result["success"].get<bool>(), true);
    // The station named in the job replaces "Cocina", and the missing port becomes 9100.
    QCOMPARE(QString::fromStdString(result["message"].get<std::string>()),
             QStringLiteral("¡Ticket de prueba impreso con éxito en Caliente (10.9.9.9:9100) a través de Tótem 1!"));

    runBeat(); // the backend repeats the same jobs: none runs again
    // Gives a wrongly repeated ticket time to arrive; without the pause the count could be checked
    // too early to notice it.
    QTest::qWait(100);
    QCOMPARE(printer.tickets.size(), 3);
    QCOMPARE(_backend->countTo(kTestResult), 1);
    tickets.setKitchenEndpointResolver({});
}

void TstDeviceService::failedKitchenPrintRunsWhenSentAgain()
{
    FakeKitchenPrinter printer;
    // Held in an optional so that the test can destroy this printer partway through and free the
    // waiting connection.
    std::optional<UnresponsivePrinter> dead(std::in_place);
    QVERIFY(dead->isValid());
    auto &tickets = TicketPrinterService::instance();
    quint16 target = closedLocalPort(); // the kitchen printer is off
    // The port is captured by reference: assigning to target later redirects the next try without
    // setting a new resolver.
    tickets.setKitchenEndpointResolver([&target](const QString &, quint16) { return std::make_pair(QStringLiteral("127.0.0.1"), target); });
    // A try ends when the printer refuses it, never by the limit: a busy
    // machine's pause could outlast any short one.
    tickets.setKitchenConnectTimeout(std::chrono::milliseconds(TestWaits::kFloorMs));
    // A short gap between tries keeps the failing rounds quick.
    tickets.setKitchenRetryGap(50ms);
    _store.values.insert("device_uuid", "u-1");
    const Json item = {{"cocina_id", 1}, {"cantidad", 1}, {"nombre", "Paila marina"}};
    // The job has no id, so its content identifies it: the same venta is the same job, while a new
    // number, 70 and then 71, makes a new one.
    const auto replyWith = [&](int venta) {
        const Json reply = {{"impresoras", Json::array({{{"direccion_ip", "10.9.9.9"}, {"id_cocina", 1}}})},
                            {"kitchen_prints", Json::array({{{"venta_id", venta}, {"items", Json::array({item})}}})}};
        _backend->set("POST", kBeat, FakeReply::json(200, reply));
    };
    replyWith(70);
    runBeat(); // the first try and both retries fail
    QCOMPARE(printer.connections, 0);

    // The backend sends the job again, the printer is on now: it prints.
    target = printer.port();
    // The same content runs this time because a failed job is not remembered as done.
    runBeat();
    QTRY_COMPARE(printer.tickets.size(), 1);
    QVERIFY(EscPosDecoder::decode(printer.tickets[0]).texts().contains("TICKET Nro: 70"));
    // Printed: sent once more, it does not print twice.
    runBeat();
    QTest::qWait(50);
    // One ticket after three beats with the same job: the first failed, the second printed, the
    // third was recognised as done.
    QCOMPARE(printer.tickets.size(), 1);

    // A job still printing (its printer slow to answer) is not started again
    // by the next beat that brings it.
    replyWith(71);
    target = dead->port();
    // Started without waiting, since the test has to look while the job is still held up at the
    // unresponsive printer.
    beatOnce();
    QTRY_COMPARE(DeviceService::instance().kitchenJobsRunning(), 1);
    runBeat();
    // Still 1: the second beat brought the same job and did not start it beside the running one.
    QCOMPARE(DeviceService::instance().kitchenJobsRunning(), 1);
    // The printer answers in time for a retry: the address that never
    // answered refuses the waiting try once it is gone, and the next try
    // reaches the printer.
    target = printer.port();
    dead.reset();
    QTRY_COMPARE(DeviceService::instance().kitchenJobsRunning(), 0);
    // One ticket for 70 and one for 71; the job that was held up also printed only once.
    QCOMPARE(printer.tickets.size(), 2);
    QVERIFY(EscPosDecoder::decode(printer.tickets[1]).texts().contains("TICKET Nro: 71"));

    // The printer service is shared by all tests and cleanup does not touch it, so its resolver
    // and timing are put back here.
    tickets.setKitchenEndpointResolver({});
    tickets.setKitchenConnectTimeout(3000ms);
    tickets.setKitchenRetryGap(TicketPrinterService::kKitchenRetryGap);
}

void TstDeviceService::heartbeatBackendDown()
{
    _store.values.insert("device_uuid", "u-1");
    _store.values.insert("impresoras", "[1]");
    QTcpServer probe; // a port that nobody listens on any more
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    // Closing the probe leaves a port number that was free a moment ago, so the connection is
    // refused at once and the test need not wait for the time limit.
    probe.close();
    AppConfig::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    QSignalSpy done(&DeviceService::instance(), &DeviceService::heartbeatFinished);
    runBeat();
    // The signal's first argument is the HTTP status; 0 stands for no answer at all.
    QCOMPARE(done.first().first().toInt(), 0);
    QCOMPARE(_store.values.value("impresoras"), QStringLiteral("[1]")); // nothing changed
}

void TstDeviceService::heartbeatTimesOut()
{
    _store.values.insert("device_uuid", "u-1");
    DeviceService::instance().setHeartbeatTimeout(200ms);
    _backend->set("POST", kBeat, FakeReply::silence());
    QSignalSpy done(&DeviceService::instance(), &DeviceService::heartbeatFinished);
    runBeat();
    // A time-out is reported with the same 0 as a refused connection.
    QCOMPARE(done.first().first().toInt(), 0);
}

void TstDeviceService::heartbeatWithoutIdentitySendsNothing()
{
    // The store is empty here. The beat does not create an identity by itself; it ends without
    // sending.
    beatOnce();
    // Leaves time for a stray request to arrive before the count is read.
    QTest::qWait(50);
    QCOMPARE(_backend->countTo(kBeat), 0);
}

void TstDeviceService::beatsDoNotWaitForEachOther()
{
    _store.values.insert("device_uuid", "u-1");
    FakeReply slow = FakeReply::json(200, Json::object());
    slow.held = true; // the first answer comes only after the second beat
    _backend->set("POST", kBeat, slow);
    QSignalSpy done(&DeviceService::instance(), &DeviceService::heartbeatFinished);
    auto &d = DeviceService::instance();
    d.setHeartbeatInterval(100ms);
    d.startHeartbeat();
    QVERIFY(d.heartbeatRunning());
    // A second request while every answer is held back shows that the timer does not wait for the
    // beat before it.
    QTRY_VERIFY_WITH_TIMEOUT(_backend->countTo(kBeat) >= 2, 15000);
    QCOMPARE(done.count(), 0); // the first is still waiting for its answer
    // Slows the running timer so that it sends no further beats while the test ends.
    d.setHeartbeatInterval(1h);
}

void TstDeviceService::enrolment_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error"); // prefix of lastError
    QTest::newRow("201 with id 7") << 201 << QByteArray(R"({"device":{"id":7}})") << true << "";
    // The id must be a JSON integer: the text "7" is refused even though its digits are valid.
    QTest::newRow("200 with id as text") << 200 << QByteArray(R"({"device":{"id":"7"}})") << false
                                         << "Excepción al conectar con el servidor: ";
    // An id beyond the signed range is no id (never wrapped round to -1).
    QTest::newRow("200 with id past the signed range")
        << 200 << QByteArray(R"({"device":{"id":18446744073709551615}})") << false << "Excepción al conectar con el servidor: ";
    // One above the largest signed 64-bit value, 9223372036854775807, so this is the exact edge of
    // the range.
    QTest::newRow("200 with id 2^63") << 200 << QByteArray(R"({"device":{"id":9223372036854775808}})") << false
                                      << "Excepción al conectar con el servidor: ";
    QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << false << "Excepción al conectar con el servidor: ";
    // The reply is valid JSON but has no device, so the general error is used and names the
    // status, even a 200.
    QTest::newRow("200 without device") << 200 << QByteArray(R"({"ok":true})") << false << "Error al registrar tótem (200)";
    // A message sent by the server is passed on as it is, in place of the general error.
    QTest::newRow("422 with message") << 422 << QByteArray(R"({"message":"Nombre duplicado"})") << false << "Nombre duplicado";
    // On an error status an unreadable body falls back to the general error, whereas a 200 with
    // the same kind of body reports an exception.
    QTest::newRow("500 html") << 500 << QByteArray("<html>boom</html>") << false << "Error al registrar tótem (500)";
}

void TstDeviceService::enrolment()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    _backend->set("POST", kRegister, FakeReply::raw(status, body));
    auto &d = DeviceService::instance();
    const std::optional<bool> result = TaskWait::result(d.registrarDispositivo(QStringLiteral("Tótem 2"), 4));
    // Tells a task that gave no result from one that finished and answered false.
    QVERIFY(result.has_value());
    QCOMPARE(*result, ok);
    QVERIFY(d.heartbeatRunning()); // every outcome re-arms the beat
    if (ok) {
        QVERIFY(!d.lastError());
        // The numeric id from the reply is kept as text, like the other values in the store.
        QCOMPARE(_store.values.value("device_id"), QStringLiteral("7"));
        QCOMPARE(_store.values.value("device_nombre"), QStringLiteral("Tótem 2"));
        QCOMPARE(_store.values.value("device_tipo"), QStringLiteral("totem"));
    } else {
        // Only the start is compared, because the exception cases add a detail after the colon.
        QVERIFY2(d.lastError() && d.lastError()->startsWith(error), qPrintable(d.lastError().value_or("none")));
        // A refused enrolment leaves no id behind, even when the server answered 200.
        QVERIFY(!_store.values.contains("device_id"));
    }
}

void TstDeviceService::enrolmentBodyAndHeaders()
{
    _store.values.insert("auth_token", "tok");
    _store.values.insert("pos_terminal_id", "T-9");
    _backend->set("POST", kRegister, FakeReply::json(200, {{"device", {{"id", 3}}}}));
    QVERIFY(TaskWait::result(DeviceService::instance().registrarDispositivo("K", 5)).has_value());
    const RecordedRequest req = _backend->requestsTo(kRegister).first();
    // Enrolment sends the token and the device uuid as headers, while the heartbeat sends neither.
    QCOMPARE(req.header("authorization"), QByteArray("Bearer tok"));
    // The test stores no uuid, so enrolment has to create one, save it and send that same value.
    QCOMPARE(req.header("x-device-uuid"), _store.values.value("device_uuid").toUtf8());
    QCOMPARE(req.header("accept"), QByteArray("application/json"));
    const Json body = req.json();
    QCOMPARE(keysOf(body), QStringList({"uuid", "nombre", "tipo", "sucursal_id", "pos_terminal_id"}));
    QCOMPARE(body["sucursal_id"].get<int>(), 5);
    QCOMPARE(body["tipo"].get<std::string>(), "totem");
}

// Runs with a QCoreApplication only, so no widgets can be used in these tests.
QTEST_GUILESS_MAIN(TstDeviceService)
#include "tst_device_service.moc"
