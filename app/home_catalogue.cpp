#include "home_catalogue.h"

#include "product_selection.h"

#include <QDebug>
#include <QSet>
#include <QStringList>
#include <QTimeZone>

namespace HomeCatalogue {

namespace {

const char *const kWeekdays[] = {"Lunes", "Martes", "Miércoles", "Jueves", "Viernes", "Sábado", "Domingo"};

bool nonEmptyListOrMap(const Json &v)
{
    return (v.is_array() || v.is_object()) && !v.empty();
}

// The products of a category: its map's values or its list's elements.
template <typename F> void forEachProduct(const Json &category, F &&f)
{
    const Json &productos = JsonUtil::member(category, "productos");
    if (productos.is_object() || productos.is_array())
        for (const Json &p : productos)
            if (!f(p))
                return;
}

// A date and time in the zone of `like` (local time, UTC, an offset or a named zone).
QDateTime inZoneOf(const QDateTime &like, const QDate &day, const QTime &time)
{
    switch (like.timeSpec()) {
    case Qt::TimeZone:
        return QDateTime(day, time, like.timeZone());
    case Qt::OffsetFromUTC:
        return QDateTime(day, time, Qt::OffsetFromUTC, like.offsetFromUtc());
    case Qt::UTC:
        return QDateTime(day, time, Qt::UTC);
    case Qt::LocalTime:
        break;
    }
    return QDateTime(day, time, Qt::LocalTime);
}

QDateTime startOfDayInZoneOf(const QDateTime &like, const QDate &day)
{
    switch (like.timeSpec()) {
    case Qt::TimeZone:
        return day.startOfDay(like.timeZone());
    case Qt::OffsetFromUTC:
        return day.startOfDay(Qt::OffsetFromUTC, like.offsetFromUtc());
    case Qt::UTC:
        return day.startOfDay(Qt::UTC);
    case Qt::LocalTime:
        break;
    }
    return day.startOfDay(Qt::LocalTime);
}

// Hours or minutes of a schedule time: the piece read as a whole number, 0 when it does not read.
long long timePiece(const QStringList &pieces, qsizetype index)
{
    if (index >= pieces.size())
        return 0;
    bool ok = false;
    const int v = pieces[index].trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

const char *weekdayName(int dayOfWeek)
{
    return kWeekdays[qBound(1, dayOfWeek, 7) - 1];
}

QString categoryName(const Json &category)
{
    const Json &n = JsonUtil::member(category, "categoria_nombre");
    return n.is_string() ? JsonUtil::toQ(n.get<std::string>()) : QString();
}

std::optional<long long> wholeFromText(const Json &value)
{
    return JsonUtil::integerFromText(value);
}

std::optional<double> realFromText(const Json &value)
{
    if (value.is_null() || value.is_boolean())
        return std::nullopt;
    return JsonUtil::readNumber(value);
}

// ---------------------------------------------------------------- schedules

std::optional<Json> parseRango(const Json &value, RangoCache &cache)
{
    // Only a text can hold a schedule: a decoded object's own text form is
    // not JSON in the backend's client, so it counts as no schedule.
    if (!value.is_string())
        return std::nullopt;
    const QString text = JsonUtil::toQ(value.get<std::string>()).trimmed();
    if (text.isEmpty() || text == QLatin1String("null") || text == QLatin1String("{}") || text == QLatin1String("[]"))
        return std::nullopt;
    if (const auto hit = cache.find(text); hit != cache.end())
        return hit->second;
    std::optional<Json> result;
    try {
        Json current = text.toStdString();
        for (int i = 0; i < 3 && current.is_string(); ++i) {
            const auto decoded = JsonUtil::parse(JsonUtil::toQ(current.get<std::string>()));
            if (!decoded)
                break;
            current = *decoded;
        }
        if (current.is_object() && !current.empty())
            result = current;
    } catch (const std::exception &e) {
        qDebug().noquote() << "_parseRango ERROR: " + QString::fromUtf8(e.what());
        result.reset();
    }
    cache[text] = result;
    return result;
}

QDateTime wallClockInstant(const QDateTime &like, const QDate &day, long long hour, long long minute)
{
    // Carry over as on a calendar: whole days first, then the time of day.
    const long long total = hour * 60 + minute;
    long long days = total / 1440;
    long long rest = total % 1440;
    if (rest < 0) {
        rest += 1440;
        --days;
    }
    const QDate date = day.addDays(days);
    const QTime time(int(rest / 60), int(rest % 60));
    const QDateTime instant = inZoneOf(like, date, time);
    if (instant.isValid())
        return instant;
    // The zone skips this wall time. A change at midnight (America/Santiago
    // in September) skips the day's first hour: the day starts at its first
    // instant, and every skipped time before it counts as that instant.
    const QDateTime start = startOfDayInZoneOf(like, date);
    if (start.isValid() && start.date() == date && time < start.time())
        return start;
    // A change during the day: the first wall time after the gap.
    for (int step = 1; step <= 24 * 60; ++step) {
        const QDateTime later = inZoneOf(like, date, time.addSecs(step * 60));
        if (later.isValid() && later.date() == date)
            return later;
        if (time.addSecs(step * 60) < time)
            break; // past midnight without finding one
    }
    return start;
}

bool isWithinTimeRange(const Json &value, RangoCache &cache, const QDateTime &now)
{
    const std::optional<Json> schedule = parseRango(value, cache);
    if (!schedule)
        return true;
    const Json &entry = JsonUtil::member(*schedule, weekdayName(now.date().dayOfWeek()));
    if (!entry.is_object())
        return false; // no entry for today, null, or not a pair of times
    const Json &inicio = JsonUtil::member(entry, "inicio");
    const Json &fin = JsonUtil::member(entry, "fin");
    if (inicio.is_null() || fin.is_null())
        return false;
    auto instant = [&](const Json &time) {
        const QStringList pieces = JsonUtil::textForm(time).split(QLatin1Char(':'));
        return wallClockInstant(now, now.date(), timePiece(pieces, 0), timePiece(pieces, 1));
    };
    const QDateTime open = instant(inicio);
    const QDateTime close = instant(fin);
    if (!open.isValid() || !close.isValid()) {
        qDebug().noquote() << "_isWithinTimeRange ERROR: no instant for " + JsonUtil::textForm(entry);
        return true;
    }
    return open <= now && now <= close;
}

// ---------------------------------------------------------------- visible lists

std::vector<const Json *> visibleCategoryRefs(const Json &categorias, RangoCache &cache, const QDateTime &now)
{
    std::vector<const Json *> out;
    if (!categorias.is_array())
        return out;
    for (const Json &c : categorias)
        if (c.is_object() && isWithinTimeRange(JsonUtil::member(c, "categoria_rango"), cache, now))
            out.push_back(&c);
    return out;
}

Json visibleCategories(const Json &categorias, RangoCache &cache, const QDateTime &now)
{
    Json out = Json::array();
    for (const Json *c : visibleCategoryRefs(categorias, cache, now))
        out.push_back(*c);
    return out;
}

std::vector<const Json *> distinctRefs(const std::vector<const Json *> &categories)
{
    std::vector<const Json *> out;
    QSet<QString> seen;
    for (const Json *c : categories)
        if (const QString name = categoryName(*c); !seen.contains(name)) {
            seen.insert(name);
            out.push_back(c);
        }
    return out;
}

Json distinctCategories(const Json &visible)
{
    std::vector<const Json *> refs;
    for (const Json &c : visible)
        refs.push_back(&c);
    Json out = Json::array();
    for (const Json *c : distinctRefs(refs))
        out.push_back(*c);
    return out;
}

Json visibleProducts(const Json &products, RangoCache &cache, const QDateTime &now)
{
    Json out = Json::array();
    for (const Json &p : products)
        if (p.is_object() && isWithinTimeRange(JsonUtil::member(p, "producto_rango"), cache, now))
            out.push_back(p);
    return out;
}

Json categoryProducts(const Json &categorias, const QString &name, RangoCache &cache, const QDateTime &now)
{
    Json products = Json::array();
    if (categorias.is_array())
        for (const Json &c : categorias) {
            if (!c.is_object() || categoryName(c) != name)
                continue;
            const Json &productos = JsonUtil::member(c, "productos");
            if (!productos.is_object())
                continue;
            for (const Json &p : productos)
                products.push_back(p);
        }
    return visibleProducts(products, cache, now);
}

Json rescateProducts(
    const Json &categorias, const std::optional<Json> &rescateConfig, RangoCache &cache, const QDateTime &now)
{
    Json out = Json::array();
    if (rescateConfig) {
        const Json &enabled = JsonUtil::member(*rescateConfig, "habilitado");
        if (enabled.is_boolean() && !enabled.get<bool>())
            return out;
    }
    QSet<long long> taken;
    for (const Json *c : visibleCategoryRefs(categorias, cache, now)) {
        forEachProduct(*c, [&](const Json &p) {
            if (!p.is_object() || !isWithinTimeRange(JsonUtil::member(p, "producto_rango"), cache, now))
                return true;
            const long long id = wholeFromText(JsonUtil::member(p, "producto_id")).value_or(0);
            if (id < 1 || !JsonUtil::member(p, "rescate_flash").is_object() || taken.contains(id))
                return true;
            taken.insert(id);
            out.push_back(p);
            return true;
        });
    }
    return out;
}

// ---------------------------------------------------------------- refresh reply

namespace {
std::function<void()> &prepareProbe()
{
    static std::function<void()> probe;
    return probe;
}
} // namespace

void setPrepareProbe(std::function<void()> probe) { prepareProbe() = std::move(probe); }

PreparedRefresh prepareRefresh(const QByteArray &body)
{
    if (const auto &probe = prepareProbe())
        probe();
    PreparedRefresh out;
    out.parts = checkRefreshReply(JsonUtil::parse(body), &out.why);
    if (!out.parts)
        return out;
    out.configuracionesText = JsonUtil::dump(out.parts->configuraciones);
    out.impresorasText = JsonUtil::dump(out.parts->impresoras);
    out.categoriasText = JsonUtil::dump(out.parts->categorias);
    if (out.parts->rescateConfig.is_object())
        out.rescateText = JsonUtil::dump(out.parts->rescateConfig);
    if (out.parts->sugeridosConfig.is_object())
        out.sugeridosText = JsonUtil::dump(out.parts->sugeridosConfig);
    return out;
}

void releaseInPool(Json &&value)
{
    if (!value.is_structured() || value.empty())
        return;
    auto holder = std::make_shared<Json>(std::move(value));
    QThreadPool::globalInstance()->start([holder = std::move(holder)]() mutable { holder.reset(); });
}

std::optional<RefreshParts> checkRefreshReply(const std::optional<Json> &reply, QString *why)
{
    // The whole reply is checked before anything is written, so that a reply
    // missing its configuration or holding a part of the wrong kind leaves
    // the stored configuration and catalogue as they were.
    auto fail = [why](const QString &text) -> std::optional<RefreshParts> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (!reply || !reply->is_object())
        return fail(QStringLiteral("the reply is not a JSON object"));
    RefreshParts parts;
    const Json &c = JsonUtil::member(*reply, "Configuraciones");
    if (!c.is_array() || c.empty() || !c[0].is_object())
        return fail(QStringLiteral("the reply has no kiosk configuration (Configuraciones)"));
    parts.configuraciones = c;
    for (const auto &[key, target] :
        {std::pair {"impresoras", &parts.impresoras}, std::pair {"categorias", &parts.categorias}}) {
        const Json &v = JsonUtil::member(*reply, key);
        if (v.is_null())
            continue; // an absent part is an empty list
        if (!v.is_array())
            return fail(QStringLiteral("%1 is not a list").arg(QLatin1String(key)));
        *target = v;
    }
    parts.rescateConfig = JsonUtil::member(*reply, "rescate_config");
    parts.sugeridosConfig = JsonUtil::member(*reply, "sugeridos_config");
    return parts;
}

std::optional<QString> configuredPin(const Json &config)
{
    const Json &v = JsonUtil::member(config, "kiosk_admin_pin");
    if (!v.is_string() && !v.is_number_integer())
        return std::nullopt;
    const QString pin = JsonUtil::textForm(v).trimmed();
    return pin.isEmpty() ? std::nullopt : std::optional<QString>(pin);
}

// ---------------------------------------------------------------- quick add

bool isSimple(const Json &product)
{
    return !nonEmptyListOrMap(JsonUtil::member(product, "adicionales"))
        && !nonEmptyListOrMap(JsonUtil::member(product, "cambios"));
}

const Json *findProduct(const Json &visibleProducts, const Json &categorias, long long productoId)
{
    const Json id = productoId;
    if (visibleProducts.is_array())
        for (const Json &p : visibleProducts)
            if (JsonUtil::member(p, "producto_id") == id)
                return &p;
    const Json *found = nullptr;
    if (categorias.is_array())
        for (const Json &c : categorias) {
            if (!c.is_object())
                continue;
            forEachProduct(c, [&](const Json &p) {
                if (p.is_object() && JsonUtil::member(p, "producto_id") == id) {
                    found = &p;
                    return false;
                }
                return true;
            });
            if (found)
                break;
        }
    return found;
}

QuickAddDecision decideQuickAdd(const Json *product, long long unitsInCart)
{
    QuickAddDecision d;
    if (!product)
        return d;
    d.cap = ProductSelection::flashOfferCap(JsonUtil::member(*product, "rescate_flash"));
    d.outcome = d.cap && unitsInCart >= *d.cap ? QuickAddDecision::Outcome::AtCap : QuickAddDecision::Outcome::Add;
    return d;
}

BarcodeMatch findByBarcode(const Json &categorias, const QString &code, RangoCache &cache, const QDateTime &now)
{
    const QString wanted = code.trimmed();
    for (const Json &c : categorias) {
        if (!c.is_object() || !isWithinTimeRange(JsonUtil::member(c, "categoria_rango"), cache, now))
            continue;
        const Json &productos = JsonUtil::member(c, "productos");
        if (!productos.is_object())
            continue;
        for (const Json &p : productos) {
            if (!p.is_object() || !isWithinTimeRange(JsonUtil::member(p, "producto_rango"), cache, now))
                continue;
            const Json &codigo = JsonUtil::member(p, "producto_codigo");
            if (codigo.is_null())
                continue;
            if (JsonUtil::textForm(codigo).trimmed() == wanted)
                return {&p, categoryName(c)};
        }
    }
    return {};
}

bool LogoTapCounter::tap(const QDateTime &at, std::chrono::milliseconds window)
{
    if (_last && _last->msecsTo(at) >= window.count())
        _count = 0;
    _last = at;
    if (++_count < kTaps)
        return false;
    _count = 0;
    _last.reset();
    return true;
}

} // namespace HomeCatalogue
