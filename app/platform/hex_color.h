#pragma once
// Colours as the backend's configuration writes them: "#RRGGBB" or
// "#AARRGGBB" (the "#" optional, any case).
#include <QColor>
#include <QString>
#include <optional>

namespace HexColor {

// The colour a text names: six digits are opaque, eight carry their alpha
// first; an empty text is transparent; anything unreadable is nullopt, so
// that each caller keeps its own fallback.
std::optional<QColor> read(const QString &text);

} // namespace HexColor
