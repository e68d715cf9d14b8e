#pragma once
// Serial device list entries for the terminal link and device test screen tests.
#include "platform/serial_link.h"

#include <optional>

namespace SerialTest {

inline SerialDeviceInfo dev(QString port, QString product, QString maker = {}, std::optional<int> vid = {},
                            std::optional<int> pid = {}, QString location = {})
{
    SerialDeviceInfo d;
    d.deviceName = std::move(port);
    d.productName = std::move(product);
    d.manufacturerName = std::move(maker);
    d.vendorId = vid;
    d.productId = pid;
    d.systemLocation = std::move(location);
    return d;
}

} // namespace SerialTest
