#pragma once
// Small line icons drawn in code (no icon font to load at start): envelope,
// key, server, eye, crossed eye, gear, globe.
#include <QColor>
#include <QIcon>

namespace KioskIcons {
enum class Kind { Envelope, Key, Server, Eye, EyeOff, Gear, Globe };
QIcon icon(Kind kind, const QColor &color, int size = 24);
} // namespace KioskIcons
