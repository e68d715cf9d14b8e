#include "widgets/kiosk_theme.h"

#include "platform/hex_color.h"

namespace Theme {

std::optional<QColor> hexToColor(const QString &text)
{
    // More than eight digits is no colour, even when its value would fit.
    if (QString(text).remove(QLatin1Char('#')).size() > 8)
        return std::nullopt;
    return HexColor::read(text);
}

std::optional<QColor> configColor(const Json &config, const char *key)
{
    const Json &v = JsonUtil::member(config, key);
    if (v.is_null())
        return std::nullopt;
    return hexToColor(v.is_string() ? JsonUtil::toQ(v.get<std::string>()) : JsonUtil::textForm(v));
}

QColor configColor(const Json &config, const char *key, QColor fallback)
{
    return configColor(config, key).value_or(fallback);
}

} // namespace Theme
