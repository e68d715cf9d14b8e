#pragma once
// A recording fake of the USB device layer: a scripted device list, and every
// connect and send captured.
#include "platform/usb_layer.h"

#include <functional>

class FakeUsbLayer final : public UsbLayer
{
public:
    FakeUsbLayer() { UsbLayer::setInstance(this); }
    ~FakeUsbLayer() override { UsbLayer::setInstance(nullptr); }

    QCoro::Task<QList<UsbDeviceEntry>> getDevicesWithDescription() override
    {
        ++listCalls;
        QList<UsbDeviceEntry> copy = devices; // QCoro moves what co_return names
        co_return copy;
    }
    QCoro::Task<bool> connect(const UsbDeviceEntry &device) override
    {
        connectCalls << device.identifier;
        connected = connectSucceeds ? std::optional<QString>(device.identifier) : std::nullopt;
        co_return connectSucceeds;
    }
    QCoro::Task<bool> send(const QByteArray &bytes) override
    {
        if (!sendSucceeds || !connected)
            co_return false;
        if (onSend)
            onSend(bytes);
        sent << bytes;
        co_return true;
    }

    static UsbDeviceEntry printer(const QString &id = QStringLiteral("3"), const QString &product = QStringLiteral("TM-T20"))
    {
        return {id, 0x04b8, 0x0e15, QStringLiteral("EPSON"), product};
    }

    QList<UsbDeviceEntry> devices;
    bool connectSucceeds = true;
    bool sendSucceeds = true;
    std::optional<QString> connected;
    QStringList connectCalls;
    QList<QByteArray> sent;
    // Told of each job as it is taken, before it is recorded.
    std::function<void(const QByteArray &)> onSend;
    int listCalls = 0;
};
