#pragma once
// Small line icons drawn in code (no icon font to load at start, and no
// symbol that a machine without the right font would show as an empty box):
// envelope, key, server, eye, crossed eye, gear, globe, and the symbols the
// kiosk's buttons show (back arrow, refresh, close, pencil, exit, check,
// backspace, caps lock, shift arrow, space bar).
#include <QColor>
#include <QIcon>

namespace KioskIcons {
enum class Kind {
    Envelope,
    Key,
    Server,
    Eye,
    EyeOff,
    Gear,
    Globe,
    ArrowBack,
    Refresh,
    Close,
    Pencil,
    Exit,
    Check,
    Backspace,
    CapsLock,
    Shift,
    SpaceBar,
};
QIcon icon(Kind kind, const QColor &color, int size = 24);
} // namespace KioskIcons
