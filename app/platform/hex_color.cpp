/*
 * Turns a hex colour text into a QColor by giving six digits an FF alpha and parsing the result as
 * one ARGB number.
 */
#include "platform/hex_color.h"

namespace HexColor {

std::optional<QColor> read(const QString &text)
{
    if (text.isEmpty())
        return QColor(Qt::transparent);
    QString hex = text.toUpper();
    hex.remove(QLatin1Char('#'));
    if (hex.size() == 6)
        hex.prepend(QStringLiteral("FF"));
    bool ok = false;
    const uint argb = hex.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return QColor::fromRgba(argb);
}

} // namespace HexColor
