#include "usb_layer.h"

namespace {
class NullUsbLayer final : public UsbLayer
{
public:
    QCoro::Task<QList<UsbDeviceEntry>> getDevicesWithDescription() override { co_return {}; }
    QCoro::Task<bool> connect(const UsbDeviceEntry &) override { co_return false; }
    QCoro::Task<bool> send(const QByteArray &) override { co_return false; }
};
UsbLayer *g_layer = nullptr;
} // namespace

UsbLayer &UsbLayer::instance()
{
    static NullUsbLayer fallback;
    return g_layer ? *g_layer : fallback;
}

void UsbLayer::setInstance(UsbLayer *layer) { g_layer = layer; }
