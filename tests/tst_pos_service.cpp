// The terminal link service: device choice, and the link over a real serial
// port (a pty) against the fake terminal.
#include "fake_terminal.h"
#include "platform/secure_storage.h"
#include "platform/serial_link.h"
#include "serial_devices.h"
#include "services/pos_0210_parser.h"
#include "services/pos_service.h"

#include <QCoroTask>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using SerialTest::dev;

PosService::Durations fast()
{
    PosService::Durations d;
    d.watchdog = 40ms;
    d.keepAlive = 60ms;
    d.handshake = 30ms;
    d.settleAfterConnected = 20ms;
    d.settleAfterIdle = 10ms;
    return d;
}

// One service over its own link and an isolated store.
struct Rig
{
    MemoryStore store;
    SerialLink link;
    PosService service;
    QList<SerialDeviceInfo> devices;
    QSignalSpy states;

    explicit Rig(PosService::Durations d = fast())
        : service(&link, d), states(&service, &PosService::connectionChanged)
    {
        Storage::setStore(&store);
        link.setLister([this] { return devices; });
    }
    ~Rig() { Storage::setStore(nullptr); }

    bool connect(std::optional<SerialDeviceInfo> device = {}, int baud = 115200)
    {
        return QCoro::waitFor(service.connect(std::move(device), baud));
    }
    QList<bool> stateValues() const
    {
        QList<bool> v;
        for (const auto &args : states)
            v << args.at(0).toBool();
        return v;
    }
};

SerialDeviceInfo terminalOn(const FakeTerminal &t, QString product = QStringLiteral("PAX iM30"),
                            std::optional<int> vid = 0x2FB8)
{
    return dev(t.path(), std::move(product), QStringLiteral("PAX"), vid, 0x0001);
}

} // namespace


class TstPosService : public QObject
{
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void nonPos_data();
    void nonPos();
    void bancoEstadoByGateway();

    void connectsAndStoresChoice_data();
    void connectsAndStoresChoice();
    void peripheralsOnlyGivesFalseQuietly();
    void givenScannerIsIgnored();
    void openFailureReportsDown();
    void secondConnectDuringFirstReturnsAtOnce();
    void reconnectWhileConnectedReportsDown();
    void chunksPassThroughRaw();
    void unplugIsReportedAndWatchdogReconnects();
    void watchdogNeverConnectsWithoutStoredName();
    void keepAliveSilentDuringSale();
    void handshakeSuppressedBySale();
    void saleHoldOutlastsTheFlag();
    void writeWhileDisconnectedFails();
    void noTerminalOnlyBuiltInPorts();
    void listenersHearAfterTheStep();
    void baudRateDefault();
    void badCheckByteIsRefused();
    void saleExchange_data();
    void saleExchange();
};

void TstPosService::choice_data()
{
    QTest::addColumn<QList<SerialDeviceInfo>>("candidates");
    QTest::addColumn<QStringList>("stored"); // name, vid, pid, identifier
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("forget");
    using R = PosService::ChoiceReason;
    const auto a = dev("ttyUSB0", "Generic Serial", "Acme", 0x1234, 0x0001);
    const auto b = dev("ttyUSB1", "USB-Serial Controller", "Prolific", 0x067B, 0x2303, "/dev/ttyUSB1");
    const auto com10 = dev("COM10", "Serie", "X", 0x1111, 0x1);
    const auto com1 = dev("COM1", "Serie", "X", 0x2222, 0x2);
    const QList<SerialDeviceInfo> ab{a, b};

    QTest::newRow("none") << QList<SerialDeviceInfo>{} << QStringList{"", "", "", ""} << -1 << int(R::None) << false;
    QTest::newRow("vid/pid") << ab << QStringList{"Generic Serial", "1659", "8963", "ttyUSB0"} << 1 << int(R::VidPid)
                             << false;
    QTest::newRow("vid/pid gone, by port")
        << ab << QStringList{"", "9999", "1", "ttyUSB1"} << 1 << int(R::Identifier) << true;
    QTest::newRow("only vid stored: not used") << ab << QStringList{"", "1659", "", ""} << 1 << int(R::Kind) << false;
    QTest::newRow("port by system location") << ab << QStringList{"", "", "", "/dev/ttyUSB1"} << 1
                                             << int(R::Identifier) << false;
    QTest::newRow("COM1 is not COM10") << QList<SerialDeviceInfo>{com10, com1} << QStringList{"", "", "", "COM1"} << 1
                                       << int(R::Identifier) << false;
    QTest::newRow("COM1 stored, only COM10") << QList<SerialDeviceInfo>{com10} << QStringList{"", "", "", "COM1"} << 0
                                             << int(R::First) << false;
    QTest::newRow("port not a prefix") << ab << QStringList{"", "", "", "ttyUSB"} << 1 << int(R::Kind) << false;
    QTest::newRow("name equal") << ab << QStringList{"Generic Serial", "", "", ""} << 0 << int(R::Name) << false;
    QTest::newRow("name is a port") << ab << QStringList{"ttyUSB0", "", "", ""} << 0 << int(R::Name) << false;
    QTest::newRow("name contained, any case") << ab << QStringList{"serial CONTROLLER", "", "", ""} << 1
                                              << int(R::Name) << false;
    QTest::newRow("kind by vendor") << ab << QStringList{"Gone", "", "", ""} << 1 << int(R::Kind) << false;
    QTest::newRow("kind by keyword")
        << QList<SerialDeviceInfo>{a, dev("ttyACM0", "FT232R", "FTDI", 0x9999, 1)} << QStringList{"", "", "", ""} << 1
        << int(R::Kind) << false;
    QTest::newRow("first") << QList<SerialDeviceInfo>{a, com1} << QStringList{"", "", "", ""} << 0 << int(R::First)
                           << false;
    // Ports without USB ids (a motherboard's COM port, Bluetooth) are never guessed.
    const auto ttyS0 = dev("ttyS0", "ttyS0", "", std::nullopt, std::nullopt, "/dev/ttyS0");
    const auto rfcomm = dev("rfcomm0", "Bluetooth PAX iM30", "", std::nullopt, std::nullopt);
    QTest::newRow("only ttyS0") << QList<SerialDeviceInfo>{ttyS0} << QStringList{"", "", "", ""} << -1 << int(R::None)
                                << false;
    QTest::newRow("bluetooth named like a terminal") << QList<SerialDeviceInfo>{rfcomm, ttyS0} << QStringList{"", "", "", ""}
                                                     << -1 << int(R::None) << false;
    QTest::newRow("usb after built-in ports") << QList<SerialDeviceInfo>{ttyS0, rfcomm, a} << QStringList{"", "", "", ""} << 2
                                              << int(R::First) << false;
    QTest::newRow("ttyS0 is the stored port") << QList<SerialDeviceInfo>{ttyS0, a} << QStringList{"", "", "", "/dev/ttyS0"}
                                              << 0 << int(R::Identifier) << false;
    QTest::newRow("bluetooth by stored name") << QList<SerialDeviceInfo>{a, rfcomm} << QStringList{"pax im30", "", "", ""}
                                              << 1 << int(R::Name) << false;
}

void TstPosService::choice()
{
    QFETCH(QList<SerialDeviceInfo>, candidates);
    QFETCH(QStringList, stored);
    QFETCH(int, index);
    QFETCH(int, reason);
    QFETCH(bool, forget);
    const PosService::StoredSelection s{stored[0], stored[1], stored[2], stored[3]};
    const auto c = PosService::chooseDevice(candidates, s);
    QCOMPARE(c.index, index);
    QCOMPARE(int(c.reason), reason);
    QCOMPARE(c.forgetVidPid, forget);
}

void TstPosService::nonPos_data()
{
    QTest::addColumn<SerialDeviceInfo>("device");
    QTest::addColumn<bool>("nonPos");
    QTest::newRow("scanner mixed case") << dev("a", "Honeywell BarCode ScAnNeR") << true;
    QTest::newRow("vendor AF99") << dev("a", "Anything", "", 0xAF99) << true;
    QTest::newRow("vendor 1FC9") << dev("a", "Anything", "", 0x1FC9) << true;
    QTest::newRow("printer maker") << dev("a", "TM", "Thermal Printer Co") << true;
    QTest::newRow("impresora") << dev("a", "Impresora 80mm") << true;
    QTest::newRow("tot2d") << dev("a", "TOT2D reader") << true;
    QTest::newRow("pax terminal") << dev("a", "PAX iM30", "PAX", 0x2FB8) << false;
    QTest::newRow("bare bridge") << dev("a", "USB Serial", "", 0x1A86) << false;
}

void TstPosService::nonPos()
{
    QFETCH(SerialDeviceInfo, device);
    QFETCH(bool, nonPos);
    QCOMPARE(PosService::isNonPosDevice(device), nonPos);
}

void TstPosService::bancoEstadoByGateway()
{
    Rig rig;
    QVERIFY(!rig.service.isBancoEstado());
    rig.service.setActiveGateway(QStringLiteral("BancoEstado_POS"));
    QVERIFY(rig.service.isBancoEstado());
    rig.service.setActiveGateway(QStringLiteral("transbank_pos"));
    QVERIFY(!rig.service.isBancoEstado());
}

void TstPosService::connectsAndStoresChoice_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<int>("vid"); // -1: the port has no USB ids
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("storedVid"); // empty: no key stored
    QTest::addColumn<QString>("storedPid");
    // A Prolific bridge (BancoEstado's terminal) listed after a scanner.
    QTest::newRow("usb bridge") << "USB-Serial Controller" << 0x067B << 0x2303 << "1659" << "8963";
    // A BancoEstado terminal on a port without USB ids that the kiosk was
    // told about: no ids are stored.
    QTest::newRow("no usb ids") << "NEXGO UN20" << -1 << -1 << "" << "";
}

void TstPosService::connectsAndStoresChoice()
{
    QFETCH(QString, product);
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(QString, storedVid);
    QFETCH(QString, storedPid);
    auto id = [](int v) { return v < 0 ? std::nullopt : std::optional<int>(v); };
    FakeTerminal term;
    QVERIFY(term.isOpen());
    Rig rig;
    rig.devices = {dev("/nonexistent/scanner", "Barcode Scanner", "Zebra", 0x05E0, 1),
                   dev(term.path(), product, "Prolific", id(vid), id(pid))};
    const auto unannounce = qScopeGuard([] { qunsetenv("ORVANTA_EXTRA_SERIAL_PORTS"); });
    if (vid < 0)
        qputenv("ORVANTA_EXTRA_SERIAL_PORTS", (term.path() + "|" + product).toUtf8());
    rig.service.init();
    // The pty refuses DTR/RTS: a warning, not a failure.
    QVERIFY(rig.connect());
    QVERIFY(rig.service.isConnected());
    QCOMPARE(rig.service.currentDevice()->deviceName, term.path());
    QTRY_COMPARE(rig.stateValues(), QList<bool>{true});
    QVERIFY(rig.service.isBancoEstado()); // by vendor or name, gateway still transbank_pos
    QCOMPARE(rig.store.values.value("connectedPOS"), product);
    QCOMPARE(rig.store.values.value("selectedPOS"), product);
    auto storedOrAbsent = [&](const char *key) {
        return rig.store.values.contains(key) ? rig.store.values.value(key) : QString();
    };
    QCOMPARE(storedOrAbsent("connectedPOS_vid"), storedVid);
    QCOMPARE(storedOrAbsent("connectedPOS_pid"), storedPid);
    QCOMPARE(rig.store.values.value("connectedPOS_identifier"), term.path());
    // The BancoEstado handshake, then a working line both ways.
    QTRY_COMPARE(term.frames().value(0), QStringLiteral("0100"));
    QSignalSpy chunks(&rig.service, &PosService::onMessage);
    QVERIFY(rig.service.sendCommand(QStringLiteral("0250|1")));
    QTRY_VERIFY(term.framesWith("0250|1") == 1);
    QTRY_VERIFY(!chunks.isEmpty());
}

void TstPosService::peripheralsOnlyGivesFalseQuietly()
{
    Rig rig;
    rig.store.values = {{"connectedPOS", "Old"}, {"connectedPOS_vid", "1"}, {"connectedPOS_pid", "2"}};
    rig.devices = {dev("ttyACM0", "Barcode Scanner"), dev("ttyUSB9", "Receipt Printer")};
    QVERIFY(!rig.connect());
    QVERIFY(rig.states.isEmpty());
    QCOMPARE(rig.store.values.value("connectedPOS_vid"), QStringLiteral("1"));
    QCOMPARE(rig.store.values.value("connectedPOS_pid"), QStringLiteral("2"));
    QVERIFY(!rig.service.isConnecting());
}

void TstPosService::givenScannerIsIgnored()
{
    FakeTerminal term;
    Rig rig;
    rig.devices = {terminalOn(term)};
    QVERIFY(rig.connect(dev("/nonexistent", "Datalogic SCANNER")));
    QCOMPARE(rig.service.currentDevice()->deviceName, term.path());
}

void TstPosService::openFailureReportsDown()
{
    Rig rig;
    rig.devices = {dev("/nonexistent/ttyPOS", "PAX iM30", "PAX", 0x2FB8, 1)};
    QTest::ignoreMessage(QtDebugMsg, "[PosService] Resultado connect(): false");
    QVERIFY(!rig.connect());
    QTRY_COMPARE(rig.stateValues(), QList<bool>{false});
    QVERIFY(!rig.service.isConnected());
    QVERIFY(!rig.service.currentDevice());
    QVERIFY(!rig.service.isConnecting());
    QVERIFY(rig.store.values.isEmpty()); // nothing opened, nothing remembered
}

void TstPosService::secondConnectDuringFirstReturnsAtOnce()
{
    FakeTerminal term;
    Rig rig;
    rig.devices = {terminalOn(term)};
    auto first = rig.service.connect();
    QVERIFY(rig.service.isConnecting());
    auto second = rig.service.connect();
    QVERIFY(second.isReady());
    QCOMPARE(QCoro::waitFor(std::move(second)), false);
    QCOMPARE(QCoro::waitFor(std::move(first)), true);
    QTRY_COMPARE(rig.stateValues(), QList<bool>{true});
}

void TstPosService::reconnectWhileConnectedReportsDown()
{
    FakeTerminal term;
    auto d = fast();
    d.settleAfterConnected = 300ms; // a closed port gets longer to settle than an idle one
    Rig rig(d);
    rig.devices = {terminalOn(term)};
    QVERIFY(rig.connect());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig.connect());
    // Qt's coarse timers may fire up to 5 % early; the idle wait here is 10 ms,
    // so anything near 300 ms shows the longer wait was taken.
    QVERIFY2(clock.elapsed() >= 270, qPrintable(QString::number(clock.elapsed())));
    // The attempt closed the open port: listeners heard it go down, then up.
    QTRY_COMPARE(rig.stateValues(), (QList<bool>{true, false, true}));
}

void TstPosService::chunksPassThroughRaw()
{
    FakeTerminal term;
    term.setChunkSize(7);
    term.setAckRequests(false); // only the bytes sent below come back
    Rig rig;
    rig.devices = {terminalOn(term)};
    rig.service.init();
    QVERIFY(rig.connect());
    QSignalSpy chunks(&rig.service, &PosService::onMessage);
    const QByteArray reply = QByteArray(1, TerminalBytes::ACK) + TerminalFrame::build(FakeTerminal::approvalText());
    term.send(reply);
    QByteArray got;
    QTRY_VERIFY2((got = [&] {
                     QByteArray all;
                     for (const auto &c : chunks)
                         all += c.at(0).toByteArray();
                     return all;
                 }()) == reply,
                 got.toHex(' ').constData());
    QVERIFY(chunks.size() > 1); // delivered as the port gave them, not reassembled
}

void TstPosService::unplugIsReportedAndWatchdogReconnects()
{
    auto term = std::make_unique<FakeTerminal>();
    Rig rig;
    rig.devices = {terminalOn(*term)};
    rig.service.init();
    QVERIFY(rig.connect());
    QTRY_COMPARE(rig.stateValues(), QList<bool>{true});
    rig.states.clear();

    term->unplug();
    // Reported down; the watchdog's attempts on the vanished port (every
    // 40 ms here) may add more "down" events, never an "up".
    QTRY_VERIFY(!rig.stateValues().isEmpty());
    QCOMPARE(rig.stateValues().first(), false);
    QVERIFY(!rig.stateValues().contains(true));
    QVERIFY(!rig.service.isConnected());
    QVERIFY(!rig.service.currentDevice());
    QVERIFY(!rig.service.write("x"));

    // Plugged back in on another port: the watchdog finds it by its stored name.
    term = std::make_unique<FakeTerminal>();
    rig.devices = {dev("ttyS0", "Some Modem", "", 0x9999, 9), terminalOn(*term)};
    QTRY_VERIFY(rig.service.isConnected());
    QTRY_COMPARE(rig.stateValues().last(), true); // listeners hear of it after the step
    QCOMPARE(rig.service.currentDevice()->deviceName, term->path());
    QTRY_VERIFY(term->framesWith("0070") >= 1);
}

void TstPosService::noTerminalOnlyBuiltInPorts()
{
    // A kiosk without its terminal: the motherboard's serial port (a real,
    // openable port here) and a Bluetooth port are listed.
    FakeTerminal builtIn;
    Rig rig;
    rig.devices = {dev(builtIn.path(), "ttyS0", "", std::nullopt, std::nullopt),
                   dev("/nonexistent/rfcomm0", "Bluetooth Serial", "", std::nullopt, std::nullopt)};
    rig.store.values = {{"connectedPOS", "PAX iM30"}};
    rig.service.init();
    QVERIFY(!rig.connect());
    QVERIFY(!rig.service.isConnected());
    QVERIFY(!rig.link.isOpen());
    QTest::qWait(60);
    QVERIFY(rig.stateValues().isEmpty() || !rig.stateValues().contains(true));
    QCOMPARE(rig.store.values, (QMap<QString, QString>{{"connectedPOS", "PAX iM30"}})); // nothing remembered
    // Not connected, so the watchdog keeps looking; the terminal plugged in
    // on USB is found by it.
    FakeTerminal term;
    rig.devices << terminalOn(term);
    QTRY_VERIFY(rig.service.isConnected());
    QCOMPARE(rig.service.currentDevice()->deviceName, term.path());
    QCOMPARE(builtIn.framesWith("0070"), 0);

    // A built-in port is opened when it is the stored port.
    rig.service.disconnect();
    rig.devices = {dev(builtIn.path(), "ttyS0", "", std::nullopt, std::nullopt)};
    rig.store.values = {{"connectedPOS_identifier", builtIn.path()}};
    QVERIFY(rig.connect());
    QCOMPARE(rig.service.currentDevice()->deviceName, builtIn.path());
}

void TstPosService::listenersHearAfterTheStep()
{
    FakeTerminal term;
    term.setAckRequests(false);
    auto d = fast();
    d.watchdog = std::chrono::hours(1); // nobody reconnects behind the test's back
    Rig rig(d);
    rig.devices = {terminalOn(term)};
    rig.service.init();
    // Told of the connection after the step that made it: the slot sees the
    // whole new state and may call back into the service.
    bool sawDevice = false;
    QObject::connect(&rig.service, &PosService::connectionChanged, &rig.service, [&](bool up) {
        if (up)
            sawDevice = rig.service.currentDevice().has_value() && !rig.service.isConnecting();
    });
    auto task = rig.service.connect();
    QVERIFY(QCoro::waitFor(std::move(task)));
    QTRY_VERIFY(sawDevice);

    // A chunk reaches the listeners after the link's own signal has
    // returned; a listener that closes the link from its slot is safe.
    int duringLinkSignal = -1;
    QSignalSpy chunks(&rig.service, &PosService::onMessage);
    QObject::connect(&rig.link, &SerialLink::bytesReceived, &rig.service, [&] {
        if (duringLinkSignal < 0)
            duringLinkSignal = int(chunks.size());
    });
    QObject::connect(&rig.service, &PosService::onMessage, &rig.service, [&] { rig.service.disconnect(); });
    term.send(QByteArray(1, TerminalBytes::ACK));
    QTRY_VERIFY(!chunks.isEmpty());
    QCOMPARE(duringLinkSignal, 0);
    QTRY_VERIFY(!rig.service.isConnected());
    QTRY_COMPARE(rig.stateValues(), (QList<bool>{true, false}));
}

void TstPosService::watchdogNeverConnectsWithoutStoredName()
{
    FakeTerminal term;
    Rig rig;
    rig.devices = {terminalOn(term)};
    rig.service.init();
    QTest::qWait(5 * int(fast().watchdog.count()));
    QVERIFY(!rig.service.isConnected());
    QVERIFY(rig.states.isEmpty());
}

void TstPosService::keepAliveSilentDuringSale()
{
    FakeTerminal term;
    Rig rig;
    rig.devices = {terminalOn(term)};
    rig.service.init();
    QVERIFY(rig.connect());
    QTRY_VERIFY(term.framesWith("0070") >= 3); // handshake and keep-alives

    rig.service.setProcessingSale(true);
    // A frame already on its way is in once one written after it arrives.
    QVERIFY(rig.service.sendCommand(QStringLiteral("MARK")));
    QTRY_VERIFY(term.frames().contains(QStringLiteral("MARK")));
    term.clearReceived();
    const int before = rig.service.withheld().keepAlives;
    QTRY_VERIFY(rig.service.withheld().keepAlives >= before + 5);
    // Whatever the keep-alive wrote meanwhile arrives ahead of this one.
    QVERIFY(rig.service.sendCommand(QStringLiteral("MARK")));
    QTRY_VERIFY(!term.frames().isEmpty());
    QCOMPARE(term.frames(), QStringList{QStringLiteral("MARK")});

    rig.service.setProcessingSale(false);
    QTRY_VERIFY(term.framesWith("0070") >= 1);
}

void TstPosService::handshakeSuppressedBySale()
{
    FakeTerminal term;
    auto d = fast();
    d.handshake = 80ms;
    d.keepAlive = 10s;
    Rig rig(d);
    rig.devices = {terminalOn(term)};
    QVERIFY(rig.connect());
    rig.service.setProcessingSale(true);
    QTRY_COMPARE(rig.service.withheld().greetings, 1);
    QVERIFY(rig.service.sendCommand(QStringLiteral("MARK")));
    QTRY_VERIFY(!term.frames().isEmpty());
    QCOMPARE(term.frames(), QStringList{QStringLiteral("MARK")});
    term.clearReceived();
    // Without the sale the handshake goes out.
    rig.service.setProcessingSale(false);
    QVERIFY(rig.connect());
    QTRY_COMPARE(term.frames(), QStringList{"0070"});
}

// A card sale whose reply may still come holds the busy mark itself: the
// device test screen closing (the flag set off) does not release it, and
// neither the keep-alive nor a reconnection's greeting reaches the terminal
// until the hold ends; a holder deleted without releasing lets it go.
void TstPosService::saleHoldOutlastsTheFlag()
{
    FakeTerminal term;
    Rig rig;
    rig.devices = {terminalOn(term)};
    rig.service.init();
    QVERIFY(rig.connect());
    QTRY_VERIFY(term.framesWith("0070") >= 2); // handshake and keep-alive

    auto sale = std::make_unique<QObject>();
    rig.service.holdSale(sale.get());
    rig.service.holdSale(sale.get()); // twice is once
    rig.service.setProcessingSale(true);
    rig.service.setProcessingSale(false);
    QVERIFY(rig.service.isProcessingSale());
    // A frame already on its way is in once one written after it arrives.
    QVERIFY(rig.service.sendCommand(QStringLiteral("MARK")));
    QTRY_VERIFY(term.frames().contains(QStringLiteral("MARK")));
    term.clearReceived();
    QVERIFY(rig.connect()); // the watchdog's reconnection during the sale
    QTest::qWait(5 * int(fast().keepAlive.count()));
    QCOMPARE(term.frames(), QStringList {});

    rig.service.releaseSale(sale.get());
    QVERIFY(!rig.service.isProcessingSale());
    QTRY_VERIFY(term.framesWith("0070") >= 1);

    rig.service.holdSale(sale.get());
    QVERIFY(rig.service.isProcessingSale());
    sale.reset();
    QVERIFY(!rig.service.isProcessingSale());
}

void TstPosService::writeWhileDisconnectedFails()
{
    Rig rig;
    QVERIFY(!rig.service.write(QByteArray(1, TerminalBytes::ACK)));
    QVERIFY(!rig.service.sendCommand(QStringLiteral("0070")));
}

void TstPosService::baudRateDefault()
{
    FakeTerminal term;
    Rig rig;
    rig.devices = {terminalOn(term)};
    QVERIFY(rig.connect(std::nullopt, 9600));
    QCOMPARE(rig.link.baudRate(), 9600);
    QVERIFY(rig.connect(std::nullopt, 0));
    QCOMPARE(rig.link.baudRate(), 115200);
    QVERIFY(rig.connect(std::nullopt, -5));
    QCOMPARE(rig.link.baudRate(), 115200);
}

void TstPosService::badCheckByteIsRefused()
{
    FakeTerminal term;
    Rig rig;
    rig.devices = {terminalOn(term)};
    rig.service.init();
    QVERIFY(rig.connect());
    QTRY_VERIFY(term.framesWith("0070") >= 1);
    QSignalSpy chunks(&rig.service, &PosService::onMessage);
    QByteArray bad = TerminalFrame::build(QStringLiteral("0250|1"));
    bad[bad.size() - 1] = char(bad.back() ^ 0x01);
    QVERIFY(rig.service.write(bad));
    QTRY_COMPARE(term.badFrames(), 1);
    auto gotNak = [&] {
        for (const auto &c : chunks)
            if (c.at(0).toByteArray().contains(TerminalBytes::NAK))
                return true;
        return false;
    };
    QTRY_VERIFY(gotNak());
    QCOMPARE(term.framesWith("0250"), 0);
}

void TstPosService::saleExchange_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<Pos0210Result>("want");
    const QString voucher = FakeTerminal::voucher();
    QTest::newRow("standard, 5-byte chunks")
        << int(FakeTerminal::SaleReply::Approve) << 5
        << Pos0210Result{true, "AUT123", "4242", "000123", "CR", voucher};
    QTest::newRow("shifted, 1-byte chunks")
        << int(FakeTerminal::SaleReply::ApproveShifted) << 1
        << Pos0210Result{true, "AUT777", "5555", "000999", "DB", voucher};
    QTest::newRow("decline, whole") << int(FakeTerminal::SaleReply::Decline) << 0
                                    << Pos0210Result{false, {}, {}, {}, {}, {}};
    // The kiosk reads the text up to the ETX and never checks the byte after it.
    QTest::newRow("wrong check byte") << int(FakeTerminal::SaleReply::WrongCheckByte) << 3
                                      << Pos0210Result{true, "AUT123", "4242", "000123", "CR", voucher};
}

// The terminal side of a sale over the pty, read the way the sale page reads
// it: one buffer, the header and ETX looked for after each chunk.
void TstPosService::saleExchange()
{
    QFETCH(int, reply);
    QFETCH(int, chunk);
    QFETCH(Pos0210Result, want);
    FakeTerminal term;
    term.setAckRequests(false);
    term.setSaleReply(FakeTerminal::SaleReply(reply));
    term.setChunkSize(chunk);
    Rig rig;
    rig.devices = {terminalOn(term)};
    rig.service.init();
    QVERIFY(rig.connect());
    rig.service.setProcessingSale(true);
    QByteArray buffer;
    int pieces = 0;
    QObject::connect(&rig.service, &PosService::onMessage, &rig.service, [&](const QByteArray &c) {
        buffer += c;
        ++pieces;
    });
    QVERIFY(rig.service.sendCommand(*TerminalMessages::saleRequest(100)));
    QTRY_VERIFY(Pos0210Parser::hasEtxAfter0210(buffer));
    const auto text = Pos0210Parser::extractCleanFrameFromBytes(buffer);
    QVERIFY(text && text->startsWith(u"0210|"));
    QCOMPARE(Pos0210Parser::parse(*text), want);
    if (chunk > 0)
        QVERIFY(pieces > 3);
    QVERIFY(rig.service.write(QByteArray(1, TerminalBytes::ACK)));
    QTRY_COMPARE(term.acksReceived(), 1);
}

QTEST_GUILESS_MAIN(TstPosService)
#include "tst_pos_service.moc"
