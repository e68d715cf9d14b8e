#include "json_utils.h"

#include <QDebug>

#include <cmath>
#include <limits>

namespace JsonUtil {

bool nestingWithin(const QByteArray &text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            --depth; // unbalanced text is refused by the parser itself
            break;
        default:
            break;
        }
    }
    return true;
}

std::optional<Json> parse(const QByteArray &text, QString *error)
{
    if (!nestingWithin(text, kMaxNesting)) {
        const QString why = QStringLiteral("JSON nested deeper than %1 levels refused (%2 bytes)").arg(kMaxNesting).arg(text.size());
        qWarning().noquote() << "[JsonUtil]" << why;
        if (error)
            *error = why;
        return std::nullopt;
    }
    Json j = Json::parse(text.constBegin(), text.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) {
        if (error)
            *error = QStringLiteral("not valid JSON");
        return std::nullopt;
    }
    return j;
}

std::optional<Json> parse(const QString &text, QString *error) { return parse(text.toUtf8(), error); }

std::optional<Json> parse(QString &&text, QString *error)
{
    QByteArray utf8 = text.toUtf8();
    text = QString();
    return parse(utf8, error);
}

QString dump(const Json &value) { return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }

QByteArray dumpBytes(const Json &value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

const Json &member(const Json &object, const char *key)
{
    static const Json null;
    if (!object.is_object())
        return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::optional<double> readNumber(const Json &value)
{
    if (value.is_number()) {
        const double d = value.get<double>();
        if (std::isfinite(d))
            return d;
        return std::nullopt;
    }
    if (value.is_string()) {
        const QString s = QString::fromStdString(value.get<std::string>()).trimmed();
        if (s.isEmpty())
            return std::nullopt;
        bool ok = false;
        const double d = s.toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

std::optional<double> readNumber(const Json &object, const char *key) { return readNumber(member(object, key)); }

double readDouble(const Json &value, double fallback) { return readNumber(value).value_or(fallback); }

double readDouble(const Json &object, const char *key, double fallback) { return readNumber(member(object, key)).value_or(fallback); }

std::optional<long long> wholePart(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= kMaxWhole)
        return std::nullopt;
    return static_cast<long long>(std::trunc(value));
}

std::optional<long long> readInt(const Json &value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e15)
            return static_cast<long long>(d);
        return std::nullopt;
    }
    if (value.is_string()) {
        const QString s = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        const long long n = s.toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

long long readInt(const Json &object, const char *key, long long fallback) { return readInt(member(object, key)).value_or(fallback); }

std::optional<long long> integerFromText(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    bool ok = false;
    const long long n = textForm(value).trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(n) : std::nullopt;
}

std::optional<long long> readCount(const Json &value)
{
    const auto n = readInt(value);
    if (!n || *n < 0 || *n > kMaxCount)
        return std::nullopt;
    return n;
}

bool isTruthy(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer())
        return value.get<long long>() == 1;
    if (value.is_number_float())
        return value.get<double>() == 1.0;
    if (value.is_string()) {
        const std::string &s = value.get_ref<const std::string &>();
        return s == "1" || s == "true";
    }
    return false;
}

bool isTruthy(const Json &object, const char *key) { return isTruthy(member(object, key)); }

QString textForm(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        return QString::number(value.get<long long>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<unsigned long long>());
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e15)
            return QString::number(static_cast<long long>(d)) + QStringLiteral(".0");
        return QString::fromStdString(value.dump());
    }
    default:
        return dump(value);
    }
}

std::optional<QString> textForm(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    return textForm(object.at(key));
}

QString stringOr(const Json &object, const char *key, const QString &fallback)
{
    const Json &v = member(object, key);
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return fallback;
}

} // namespace JsonUtil
