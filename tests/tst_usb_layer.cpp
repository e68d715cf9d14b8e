// The libusb layer: a missing library is an empty list, never a crash, and the
// system's libusb is found and answers when present.
#include "fake_kitchen_printer.h"
#include "platform/usb_layer.h"

#include <QCoroTask>
#include <QtTest>

class TstUsbLayer : public QObject
{
    Q_OBJECT
private slots:
    void missingLibraryIsAnEmptyList();
    void systemLibraryLoadsAndLists();
    void sendWithoutConnectedDeviceFails();
    void simulatedPrinterSendsEachJobOverTcp();
};

template<typename T>
static T runTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void TstUsbLayer::missingLibraryIsAnEmptyList()
{
    LibUsbLayer layer({QStringLiteral("libusb-does-not-exist-1.0.so")});
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[UsbLayer\\] libusb no disponible"));
    QCOMPARE(runTask(layer.init()), false);
    QVERIFY(runTask(layer.getDevicesWithDescription()).isEmpty());
    QCOMPARE(runTask(layer.connect(UsbDeviceEntry{"3", 0x04b8, 0x0e15, {}, QStringLiteral("TM")})), false);
    QTest::ignoreMessage(QtDebugMsg, "[UsbLayer] Sin dispositivo conectado para enviar.");
    QCOMPARE(runTask(layer.send("x")), false);
    QVERIFY(!layer.isLoaded());
}

void TstUsbLayer::systemLibraryLoadsAndLists()
{
    LibUsbLayer layer;
    if (!runTask(layer.init()))
        QSKIP("libusb could not be initialised here (no USB bus in this environment)");
    QVERIFY(layer.isLoaded());
    const auto devices = runTask(layer.getDevicesWithDescription());
    for (const auto &d : devices) {
        bool ok = false;
        QVERIFY(d.identifier.toInt(&ok) >= 0 && ok);
    }
    if (qEnvironmentVariableIsSet("UMOCKDEV_DIR")) {
        // The printer of tests/data/usb_printer.umockdev: listed by its bus
        // address; string descriptors and transfers are not emulated, so it
        // must not connect, and asking must not crash.
        const auto it = std::find_if(devices.begin(), devices.end(), [](const UsbDeviceEntry &d) { return d.vendorId == 0x04b8; });
        QVERIFY(it != devices.end());
        QCOMPARE(it->identifier, QStringLiteral("5"));
        QCOMPARE(it->productId, 0x0e15);
        QCOMPARE(runTask(layer.connect(*it)), false);
    }
    // A device that is not attached does not connect.
    QCOMPARE(runTask(layer.connect(UsbDeviceEntry{"999", 0xffff, 0xffff, {}, {}})), false);
}

void TstUsbLayer::sendWithoutConnectedDeviceFails()
{
    LibUsbLayer layer;
    QCOMPARE(runTask(layer.send("\x1b@")), false);
}

void TstUsbLayer::simulatedPrinterSendsEachJobOverTcp()
{
    FakeKitchenPrinter sink;
    SimulatedUsbPrinter layer(QStringLiteral("127.0.0.1"), sink.port());
    QCOMPARE(runTask(layer.send("early")), false); // nothing connected yet
    const auto devices = runTask(layer.getDevicesWithDescription());
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].product, std::optional<QString>(QStringLiteral("Impresora simulada")));
    QVERIFY(runTask(layer.connect(devices[0])));
    QVERIFY(runTask(layer.send("\x1b@uno")));
    QVERIFY(runTask(layer.send("\x1b@dos")));
    QTRY_COMPARE(sink.tickets.size(), 2);
    QCOMPARE(sink.tickets[1], QByteArray("\x1b@dos"));
}

QTEST_MAIN(TstUsbLayer)
#include "tst_usb_layer.moc"
