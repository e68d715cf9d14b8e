#include "json_utils.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace JsonUtil {

namespace {

// Counts the nesting of brackets outside strings, over one text given in
// parts.
struct NestingScan
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    bool within(const char *begin, const char *end, int limit)
    {
        for (const char *p = begin; p != end; ++p) {
            const char c = *p;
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
};

void refuseNesting(qsizetype bytes, QString *error)
{
    const QString why = QStringLiteral("JSON nested deeper than %1 levels refused (%2 bytes)").arg(kMaxNesting).arg(bytes);
    qWarning().noquote() << "[JsonUtil]" << why;
    if (error)
        *error = why;
}

// A text's UTF-8 in blocks, read by the parser through BlockReader, which
// frees each block once it has moved past it.
struct Blocks
{
    std::vector<QByteArray> parts;
};

class BlockReader
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    BlockReader() = default; // the end
    explicit BlockReader(Blocks *blocks)
        : _blocks(blocks)
    {
        _enter(0);
    }
    reference operator*() const { return *_at; }
    BlockReader &operator++()
    {
        if (++_at == _end) {
            _blocks->parts[_part] = QByteArray();
            _enter(_part + 1);
        }
        return *this;
    }
    BlockReader operator++(int)
    {
        BlockReader before = *this;
        ++*this;
        return before;
    }
    bool operator==(const BlockReader &other) const { return _at == other._at; }
    bool operator!=(const BlockReader &other) const { return _at != other._at; }

private:
    void _enter(size_t part)
    {
        while (part < _blocks->parts.size() && _blocks->parts[part].isEmpty())
            ++part;
        _part = part;
        if (part < _blocks->parts.size()) {
            _at = _blocks->parts[part].constData();
            _end = _at + _blocks->parts[part].size();
        } else {
            _at = _end = nullptr;
        }
    }

    Blocks *_blocks = nullptr;
    size_t _part = 0;
    const char *_at = nullptr;
    const char *_end = nullptr;
};

// Characters turned into UTF-8 at a time.
constexpr qsizetype kBlockChars = qsizetype(1) << 20;

std::optional<Json> parseInBlocks(QString &&text, const Json::parser_callback_t &keep, QString *error)
{
    Blocks blocks;
    NestingScan scan;
    bool within = true;
    qsizetype bytes = 0;
    {
        const QString whole = std::move(text);
        text = QString();
        const QChar *data = whole.constData();
        const qsizetype size = whole.size();
        blocks.parts.reserve(size_t(size / kBlockChars + 1));
        for (qsizetype at = 0; at < size;) {
            qsizetype n = std::min(kBlockChars, size - at);
            // A surrogate pair is never cut in two.
            if (at + n < size && n > 1 && data[at + n - 1].isHighSurrogate())
                --n;
            QByteArray part = QStringView(data + at, n).toUtf8();
            at += n;
            bytes += part.size();
            within = within && scan.within(part.constBegin(), part.constEnd(), kMaxNesting);
            blocks.parts.push_back(std::move(part));
        }
    } // the text is freed here, before the tree is built
    if (!within) {
        refuseNesting(bytes, error);
        return std::nullopt;
    }
    Json j = Json::parse(BlockReader(&blocks), BlockReader(), keep, /*allow_exceptions=*/false);
    if (j.is_discarded()) {
        if (error)
            *error = QStringLiteral("not valid JSON");
        return std::nullopt;
    }
    return j;
}

} // namespace

bool nestingWithin(const QByteArray &text, int limit)
{
    NestingScan scan;
    return scan.within(text.constBegin(), text.constEnd(), limit);
}

std::optional<Json> parse(const QByteArray &text, QString *error)
{
    if (!nestingWithin(text, kMaxNesting)) {
        refuseNesting(text.size(), error);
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

std::optional<Json> parse(QString &&text, QString *error) { return parseInBlocks(std::move(text), nullptr, error); }

std::optional<Json> parse(QString &&text, const Json::parser_callback_t &keep, QString *error)
{
    return parseInBlocks(std::move(text), keep, error);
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
