/*
 * Looks up interface texts in a fixed table of Spanish, English and Portuguese rows, and picks
 * translated names and descriptions out of backend JSON. Both paths fall back instead of failing:
 * a table text goes from the asked language to Spanish and then to the key itself, a JSON field
 * from its translation to the base field and then to an empty string. The current language is the
 * only changing state, and changed() tells screens to read their texts again.
 */
#include "kiosk_localization.h"

#include <QHash>

namespace {
// The index is built by the first call and kept; later calls get it whatever they pass, so it
// serves one table only. If a key stands in two rows, the later row wins.
const QHash<QString, int> &rowIndex(const KioskLocalization::Row *rows, int count)
{
    static const QHash<QString, int> index = [&] {
        QHash<QString, int> h;
        h.reserve(count);
        for (int i = 0; i < count; ++i)
            h.insert(QString::fromLatin1(rows[i].key), i);
        return h;
    }();
    return index;
}

const char *column(const KioskLocalization::Row &row, const QString &language)
{
    if (language == QLatin1String("es"))
        return row.es;
    if (language == QLatin1String("en"))
        return row.en;
    if (language == QLatin1String("pt"))
        return row.pt;
    return nullptr;
}

// Replaces each {name} by its value, one argument after another, so a value that itself contains a
// later argument's placeholder is filled in too. Placeholders without an argument stay in the
// text.
QString fill(QString text, const KioskLocalization::Args &args)
{
    for (const auto &[name, value] : args)
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    return text;
}
} // namespace

KioskLocalization &KioskLocalization::instance()
{
    static KioskLocalization s;
    return s;
}

// An unknown code or the current one is ignored, so changed() goes out only for a real switch.
void KioskLocalization::setLanguage(const QString &code)
{
    if (code == _currentLanguage || !languages().contains(code))
        return;
    _currentLanguage = code;
    emit changed();
}

// Gives an empty string for an unknown key, an unknown language or a missing column, with no
// fallback; text() adds that.
QString KioskLocalization::rawText(const QString &language, const QString &key)
{
    const auto &index = rowIndex(kRows, kRowCount);
    const auto it = index.constFind(key);
    if (it == index.constEnd())
        return {};
    const char *t = column(kRows[*it], language);
    return t ? QString::fromUtf8(t) : QString();
}

QString KioskLocalization::text(const QString &language, const QString &key, const Args &args)
{
    QString t = rawText(language, key);
    if (t.isEmpty())
        t = rawText(QStringLiteral("es"), key);
    // Showing the key keeps a missing text visible on screen.
    if (t.isEmpty())
        t = key;
    return fill(t, args);
}

QString KioskLocalization::tr(const QString &key, const Args &args) const { return text(_currentLanguage, key, args); }

QStringList KioskLocalization::keys()
{
    QStringList out;
    out.reserve(kRowCount);
    for (int i = 0; i < kRowCount; ++i)
        out << QString::fromLatin1(kRows[i].key);
    return out;
}

bool KioskLocalization::isMultiLanguageActive(const Json &config)
{
    if (!config.is_object() || config.empty())
        return false;
    return JsonUtil::isTruthy(config, "kiosk_multi_idioma_activo");
}

// In Spanish no translation is tried and the base keys are read directly. Example in English: a
// blank "producto_nombre_en" does not lead on to "Nombre_en"; the result is "producto_nombre", or
// "Nombre" if that is null.
QString KioskLocalization::_localized(const Json &map, const char *enKey1, const char *enKey2, const char *ptKey1,
                                      const char *ptKey2, std::initializer_list<const char *> baseKeys) const
{
    if (!map.is_object())
        return {};
    // The first translated key wins when present; only when it is absent or
    // null is the second one looked at. A blank translation falls to the base.
    auto translated = [&](const char *k1, const char *k2) -> QString {
        const Json &v1 = JsonUtil::member(map, k1);
        const Json &v = v1.is_null() ? JsonUtil::member(map, k2) : v1;
        if (v.is_null())
            return {};
        const QString t = JsonUtil::textForm(v);
        return t.trimmed().isEmpty() ? QString() : t;
    };
    QString out;
    if (_currentLanguage == QLatin1String("en"))
        out = translated(enKey1, enKey2);
    else if (_currentLanguage == QLatin1String("pt"))
        out = translated(ptKey1, ptKey2);
    if (!out.isEmpty())
        return out;
    // The first base key that is not null wins even when its text is blank; unlike translations,
    // base texts are not tested for that.
    for (const char *k : baseKeys)
        if (const Json &v = JsonUtil::member(map, k); !v.is_null())
            return JsonUtil::textForm(v);
    return {};
}

QString KioskLocalization::getLocalizedProductName(const Json &p) const
{
    return _localized(p, "producto_nombre_en", "Nombre_en", "producto_nombre_pt", "Nombre_pt",
                      {"producto_nombre", "Nombre", "name"});
}

QString KioskLocalization::getLocalizedProductDescription(const Json &p) const
{
    return _localized(p, "producto_descripcion_en", "Descripcion_en", "producto_descripcion_pt", "Descripcion_pt",
                      {"producto_descripcion", "Descripcion"});
}

QString KioskLocalization::getLocalizedCategoryName(const Json &c) const
{
    return _localized(c, "categoria_nombre_en", "Nombre_en", "categoria_nombre_pt", "Nombre_pt",
                      {"categoria_nombre", "Nombre"});
}

QString KioskLocalization::getLocalizedCategoryDescription(const Json &c) const
{
    return _localized(c, "categoria_descripcion_en", "Descripcion_en", "categoria_descripcion_pt", "Descripcion_pt",
                      {"categoria_descripcion", "Descripcion"});
}
