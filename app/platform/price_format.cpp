#include "price_format.h"

#include <cmath>

namespace PriceFormat {

QString format(double amount)
{
    if (std::isnan(amount))
        return QStringLiteral("NaN");
    const QString prefix = std::signbit(amount) ? QStringLiteral("-$ ") : QStringLiteral("$ ");
    if (std::isinf(amount))
        return prefix + QChar(0x221E);
    const double magnitude = std::round(std::fabs(amount)); // halves away from zero
    // Digits of the whole number; a double holds whole numbers exactly up to
    // 2^53, far above any amount the kiosk handles.
    QString digits = QString::number(magnitude, 'f', 0);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char('.'));
    return prefix + digits;
}

QString formatValue(const Json &amount)
{
    if (amount.is_null())
        return QStringLiteral("$0");
    if (amount.is_number())
        return format(amount.get<double>());
    return format(JsonUtil::readNumber(amount).value_or(0.0));
}

// The one writer of the tickets' form; the real-number overload only cuts
// its amount to whole pesos first.
QString plain(long long amount) { return QStringLiteral("$") + QString::number(amount); }

QString plain(double amount)
{
    // Not a number, or beyond any amount the kiosk handles: nothing sensible
    // to print. -0.4 cuts to 0, never "-0".
    return plain(JsonUtil::wholeOr(amount, 0));
}

} // namespace PriceFormat
