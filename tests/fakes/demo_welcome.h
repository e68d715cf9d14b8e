#pragma once
// The demo branch's welcome video (see demo_welcome.cpp).
#include <QString>

namespace DemoWelcome {
inline constexpr const char *kPath = "/videos/welcome.mp4";
// Where the clip served at kPath is read from.
QString clipPath();
} // namespace DemoWelcome
