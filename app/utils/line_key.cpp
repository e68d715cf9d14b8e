#include "line_key.h"

#include <algorithm>
#include <vector>

namespace LineKey {

std::uint32_t hashString(const QString &text)
{
    std::uint32_t h = 0;
    for (const QChar c : text) {
        h += c.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    h &= 0x3FFFFFFFu;
    return h == 0 ? 1u : h;
}

QString compactJson(const Json &value)
{
    // nlohmann writes exactly the escapes a JSON writer must (\" \\ \b \f \n
    // \r \t, other control characters as \u00xx in lower case) and leaves
    // every other character as it is when ensure_ascii is off.
    return JsonUtil::dump(value);
}

QString optionsText(const Json &cambios)
{
    Json sorted = Json::object();
    if (cambios.is_object()) {
        std::vector<std::pair<QString, const Json *>> entries;
        entries.reserve(cambios.size());
        for (auto it = cambios.begin(); it != cambios.end(); ++it)
            entries.emplace_back(QString::fromStdString(it.key()), &it.value());
        // QString compares UTF-16 code units, the order the keys are defined by.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[name, value] : entries)
            sorted[name.toStdString()] = *value;
    }
    return compactJson(sorted);
}

QString variantsText(QStringList names)
{
    std::sort(names.begin(), names.end());
    Json list = Json::array();
    for (const QString &n : names)
        list.push_back(n.toStdString());
    return compactJson(list);
}

QString generate(long long productoId, const Json &cambios, const QStringList &variantesSeleccionadas,
                 const QString &indicaciones)
{
    return QStringLiteral("%1-%2-%3-%4")
        .arg(productoId)
        .arg(hashString(optionsText(cambios)))
        .arg(hashString(variantsText(variantesSeleccionadas)))
        .arg(hashString(indicaciones));
}

QString quickAdd(long long productoId)
{
    return QStringLiteral("%1-%2-%3").arg(productoId).arg(hashString(QString())).arg(hashString(QStringLiteral("{}")));
}

QString crossSell(long long productoId) { return QString::number(productoId) + QStringLiteral("-crosssell"); }

} // namespace LineKey
