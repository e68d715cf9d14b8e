#pragma once
// The USB device layer over libusb-1.0, which is loaded at run time
// ("libusb-1.0.23.dll" on Windows, the system's libusb-1.0 elsewhere) so that
// a kiosk without it still starts: a missing library is a logged, empty list.
//
// Every libusb call blocks, and the kiosk has one thread, so every call here is
// bounded: descriptor reads and bulk writes use short time limits, and a job is
// written in chunks with the event loop running between them.
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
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
    // Loads and initialises libusb once; false (logged) when it cannot.
    // The other calls initialise on first use, so calling this is optional.
    virtual QCoro::Task<bool> init() { co_return true; }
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

// Time limits of the real layer: each blocking libusb call is short, so the
// screen never stalls for longer than one of them.
struct UsbLimits
{
    std::chrono::milliseconds descriptorTimeout{300}; // one control transfer
    std::chrono::milliseconds chunkTimeout{250};      // one bulk transfer
    std::chrono::milliseconds jobTimeout{20000};      // a whole job
    int chunkSize = 4096;
};

// The real layer. It keeps the device connected last (opened, its printer
// interface claimed) until another connect or its destruction.
class LibUsbLayer final : public UsbLayer
{
public:
    using Limits = UsbLimits;

    // Library names to try, in order; the platform's default when empty.
    explicit LibUsbLayer(QStringList libraryNames = {}, Limits limits = Limits());
    ~LibUsbLayer() override;

    static QStringList defaultLibraryNames();

    QCoro::Task<bool> init() override;
    QCoro::Task<QList<UsbDeviceEntry>> getDevicesWithDescription() override;
    QCoro::Task<bool> connect(const UsbDeviceEntry &device) override;
    QCoro::Task<bool> send(const QByteArray &bytes) override;

    bool isLoaded() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A receipt printer reached over TCP, used in place of the USB layer when the
// environment variable ORVANTA_SIM_USB_PRINTER names "host:port" (the
// simulator's printer), so that a kiosk runs end to end without hardware.
class SimulatedUsbPrinter final : public UsbLayer
{
public:
    SimulatedUsbPrinter(QString host, quint16 port);
    static UsbDeviceEntry device();
    QCoro::Task<QList<UsbDeviceEntry>> getDevicesWithDescription() override;
    QCoro::Task<bool> connect(const UsbDeviceEntry &device) override;
    QCoro::Task<bool> send(const QByteArray &bytes) override;

private:
    QString _host;
    quint16 _port;
    bool _connected = false;
};
