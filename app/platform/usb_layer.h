#pragma once
// The USB device layer over libusb-1.0 (loaded at run time).
// (Interface only; the printing work fills it in.)
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

struct UsbDeviceEntry
{
    QString identifier; // the device's bus address in decimal
    int vendorId = 0;
    int productId = 0;
    std::optional<QString> manufacturer;
    std::optional<QString> product;
};

class UsbLayer
{
public:
    virtual ~UsbLayer() = default;
    // Lists the attached devices with their descriptions; empty (and logged)
    // when libusb cannot be loaded.
    virtual QCoro::Task<QList<UsbDeviceEntry>> getDevicesWithDescription() = 0;
    virtual QCoro::Task<bool> connect(const UsbDeviceEntry &device) = 0;
    // Sends bytes to the connected device; false when it could not.
    virtual QCoro::Task<bool> send(const QByteArray &bytes) = 0;

    // The process's layer; tests replace it.
    static UsbLayer &instance();
    static void setInstance(UsbLayer *layer); // not owned; nullptr restores the default
};
