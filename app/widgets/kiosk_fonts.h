#pragma once
// Emoji in the kiosk's texts ("✅" in the device test console, the language
// flags) draw with the system's colour emoji font where there is one (Segoe
// UI Emoji on Windows, Noto Color Emoji on Debian), as a fallback of the
// kiosk's own families. Where there is none, controls that show a symbol draw
// their own picture instead (see KioskIcons and the language buttons).
#include <QFont>
#include <QIcon>
#include <QSize>
#include <QString>

namespace KioskFonts {
// The kiosk's two families at a size in logical pixels: the display font
// "Staatliches" for names, prices and titles, and the text font "Poppins" for
// the rest.
QFont displayFont(int pixels, int weight = QFont::Normal);
QFont textFont(int pixels, int weight = QFont::Normal);

// The system's colour emoji family, or "" when none is installed.
QString emojiFamily();
// Makes the emoji family (after the system's symbol family, so that plain
// symbols such as "✔" keep the text's colour) a fallback of the kiosk's
// families. Once is enough, more is harmless.
void installEmojiFallback();
// Whether every character of text has a glyph in font or its fallbacks.
bool canShow(const QString &text, const QFont &font);
// The emoji drawn in colour at size, or a null icon when no emoji font
// has it.
QIcon emojiIcon(const QString &emoji, const QSize &size);
} // namespace KioskFonts

// The ordering screen's names for the same two families.
namespace HomeFonts {
// The display family "Staatliches" at a size in logical pixels.
inline QFont staatliches(int px, bool bold = false) { return KioskFonts::displayFont(px, bold ? QFont::Bold : QFont::Normal); }
// "Poppins" at a size in logical pixels and a weight.
inline QFont poppins(int px, int weight = QFont::Normal) { return KioskFonts::textFont(px, weight); }
} // namespace HomeFonts
