// The libusb layer: a missing library is an empty list, never a crash, and the
// system's libusb is found and answers when present.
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
    // A device that is not attached does not connect.
    QCOMPARE(runTask(layer.connect(UsbDeviceEntry{"999", 0xffff, 0xffff, {}, {}})), false);
}

void TstUsbLayer::sendWithoutConnectedDeviceFails()
{
    LibUsbLayer layer;
    QCOMPARE(runTask(layer.send("\x1b@")), false);
}

QTEST_MAIN(TstUsbLayer)
#include "tst_usb_layer.moc"
