#include "home_catalogue.h"

#include "product_selection.h"

#include <QDebug>
#include <QSet>
#include <QStringList>
#include <QTimeZone>
#include <memory>
#include <unordered_map>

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

namespace {

// Builds an ordered JSON value from the parser's events. Each open object
// keeps an index of its keys once it has more than a few, so a new key is
// found or placed in constant time instead of by a search of the keys
// before it.
class LinearBuilder
{
public:
    using Object = Json::object_t;
    using Entries = Object::Container;

    Json root;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t &) { return put(Json(v)); }
    bool string(Json::string_t &v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t &v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t &k)
    {
        Frame &f = _stack.back();
        Entries &entries = f.node->get_ref<Object &>();
        std::size_t at = entries.size();
        if (f.index) {
            if (const auto hit = f.index->find(k); hit != f.index->end())
                at = hit->second;
        } else {
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].first == k) {
                    at = i;
                    break;
                }
        }
        if (at == entries.size()) {
            entries.emplace_back(k, Json());
            if (f.index) {
                f.index->emplace(std::move(k), at);
            } else if (entries.size() > kIndexFrom) {
                f.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                f.index->reserve(entries.size() * 2);
                for (std::size_t i = 0; i < entries.size(); ++i)
                    f.index->emplace(entries[i].first, i);
            }
        }
        f.slot = &entries[at].second;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    static constexpr std::size_t kIndexFrom = 8;
    struct Frame
    {
        Json *node = nullptr;
        Json *slot = nullptr; // an object's value for the last key
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    // Where the next value goes: the root, the array's end or the key's slot.
    Json *place(Json &&v)
    {
        if (_stack.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame &f = _stack.back();
        if (f.node->is_array()) {
            auto &items = f.node->get_ref<Json::array_t &>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *f.slot = std::move(v);
        return f.slot;
    }
    bool put(Json &&v)
    {
        place(std::move(v));
        return true;
    }
    bool open(Json &&v)
    {
        if (_stack.size() >= std::size_t(JsonUtil::kMaxNesting))
            return false;
        Json *node = place(std::move(v));
        _stack.push_back(Frame {node, nullptr, nullptr});
        return true;
    }
    bool close()
    {
        _stack.pop_back();
        return true;
    }

    std::vector<Frame> _stack;
};

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The trimmed text of a schedule value, as the cache keys it: white space
// of every kind off both ends (ASCII without a conversion).
std::string trimmedText(std::string_view text)
{
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && (uchar(text.front()) < 0x80 && uchar(text.back()) < 0x80))
        return std::string(text);
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
}

bool givesNoSchedule(std::string_view t)
{
    return t.empty() || t == "null" || t == "{}" || t == "[]";
}

// A schedule text decoded: up to three times while the value is a text,
// kept when it ends as an object with entries.
std::shared_ptr<const Rango> decodeRango(const std::string &text)
{
    Json current = text;
    for (int i = 0; i < 3 && current.is_string(); ++i) {
        std::optional<Json> decoded = parseLinear(current.get_ref<const std::string &>());
        if (!decoded)
            break;
        current = std::move(*decoded);
    }
    if (!current.is_object() || current.empty())
        return nullptr;
    auto rango = std::make_shared<Rango>();
    rango->schedule = std::move(current);
    for (int d = 0; d < 7; ++d) {
        const Json &entry = JsonUtil::member(rango->schedule, kWeekdays[d]);
        if (!entry.is_object())
            continue; // no entry for the day, null, or not a pair of times: closed
        const Json &inicio = JsonUtil::member(entry, "inicio");
        const Json &fin = JsonUtil::member(entry, "fin");
        if (inicio.is_null() || fin.is_null())
            continue;
        const QStringList open = JsonUtil::textForm(inicio).split(QLatin1Char(':'));
        const QStringList close = JsonUtil::textForm(fin).split(QLatin1Char(':'));
        rango->days[d] = {true, timePiece(open, 0), timePiece(open, 1), timePiece(close, 0), timePiece(close, 1)};
    }
    return rango;
}

} // namespace

std::optional<Json> parseLinear(std::string_view text)
{
    LinearBuilder builder;
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    if (!ok)
        return std::nullopt;
    return std::move(builder.root);
}

namespace {
// The lookup by text, decoding and caching a text not seen before.
std::shared_ptr<const Rango> findByText(const std::string &raw, RangoCache &cache)
{
    auto &byText = cache.byText;
    if (const auto hit = byText.find(std::string_view(raw)); hit != byText.end())
        return hit->second;
    std::string text = trimmedText(raw);
    if (givesNoSchedule(text))
        return nullptr;
    std::shared_ptr<const Rango> rango;
    if (const auto hit = byText.find(std::string_view(text)); hit != byText.end()) {
        rango = hit->second;
    } else {
        try {
            rango = decodeRango(text);
        } catch (const std::exception &e) {
            qDebug().noquote() << "_parseRango ERROR: " + QString::fromUtf8(e.what());
            rango.reset();
        }
        byText.emplace(text, rango);
    }
    // The untrimmed text finds it at once next time.
    if (raw.size() != text.size())
        byText.emplace(raw, rango);
    return rango;
}
} // namespace

const Rango *findRango(const Json &value, RangoCache &cache)
{
    // Only a text can hold a schedule: a decoded object's own text form is
    // not JSON in the backend's client, so it counts as no schedule.
    if (!value.is_string())
        return nullptr;
    const std::string &raw = value.get_ref<const std::string &>();
    if (const auto hit = cache.byPlace.find(&raw); hit != cache.byPlace.end()) {
        if (hit->second.data == raw.data() && hit->second.size == raw.size())
            return hit->second.rango.get();
    }
    return findByText(raw, cache).get();
}

std::optional<Json> parseRango(const Json &value, RangoCache &cache)
{
    const Rango *rango = findRango(value, cache);
    return rango ? std::optional<Json>(rango->schedule) : std::nullopt;
}

RangoCache decodeSchedules(const Json &categorias)
{
    RangoCache cache;
    if (!categorias.is_array())
        return cache;
    // Each text of the catalogue is placed here, off the UI thread, so that a
    // rebuild finds it without reading it. Moving the catalogue keeps its
    // texts where they are.
    const auto place = [&cache](const Json &value) {
        if (!value.is_string())
            return;
        const std::string &raw = value.get_ref<const std::string &>();
        cache.byPlace[&raw] = {raw.data(), raw.size(), findByText(raw, cache)};
    };
    for (const Json &c : categorias) {
        if (!c.is_object())
            continue;
        place(JsonUtil::member(c, "categoria_rango"));
        forEachProduct(c, [&place](const Json &p) {
            place(JsonUtil::member(p, "producto_rango"));
            return true;
        });
    }
    return cache;
}

void releaseInPool(RangoCache &&cache)
{
    if (cache.empty())
        return;
    auto holder = std::make_shared<RangoCache>(std::move(cache));
    QThreadPool::globalInstance()->start([holder = std::move(holder)]() mutable { holder.reset(); });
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
    const Rango *schedule = findRango(value, cache);
    if (!schedule)
        return true;
    const Rango::Day &day = schedule->days[qBound(1, now.date().dayOfWeek(), 7) - 1];
    if (!day.hasTimes)
        return false; // no entry for today, null, or without both times
    const QDateTime open = wallClockInstant(now, now.date(), day.openHour, day.openMinute);
    const QDateTime close = wallClockInstant(now, now.date(), day.closeHour, day.closeMinute);
    if (!open.isValid() || !close.isValid()) {
        qDebug().noquote() << "_isWithinTimeRange ERROR: no instant for "
                + JsonUtil::textForm(JsonUtil::member(schedule->schedule, weekdayName(now.date().dayOfWeek())));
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

namespace {

// Each product of the category's map that its schedule shows now; visit
// returns false to stop. false when visit stopped.
template <typename F> bool forEachShownProduct(const Json &category, RangoCache &cache, const QDateTime &now, F &&visit)
{
    const Json &productos = JsonUtil::member(category, "productos");
    if (!productos.is_object())
        return true;
    for (const Json &p : productos) {
        if (!p.is_object() || !isWithinTimeRange(JsonUtil::member(p, "producto_rango"), cache, now))
            continue;
        if (!visit(p))
            return false;
    }
    return true;
}

} // namespace

Json categoryProducts(const Json &categorias, const QString &name, RangoCache &cache, const QDateTime &now)
{
    // Filtered in place and copied once: the catalogue's own texts are the
    // ones the cache knows by place.
    Json out = Json::array();
    if (categorias.is_array())
        for (const Json &c : categorias) {
            if (!c.is_object() || categoryName(c) != name)
                continue;
            forEachShownProduct(c, cache, now, [&out](const Json &p) {
                // The copy leaves the schedule text out: it has been judged,
                // nothing reads it from the shown list, and a hostile one
                // is a megabyte per product to copy on every rebuild.
                Json shown = Json::object();
                for (auto it = p.begin(); it != p.end(); ++it)
                    if (it.key() != "producto_rango")
                        shown[it.key()] = it.value();
                out.push_back(std::move(shown));
                return true;
            });
        }
    return out;
}

CatalogueIndex indexCatalogue(const Json &categorias)
{
    CatalogueIndex index;
    if (!categorias.is_array())
        return index;
    for (const Json &c : categorias) {
        // One walk for both: the ids come from the map form of `productos`
        // only, the offers from either form.
        const bool mapForm = JsonUtil::member(c, "productos").is_object();
        forEachProduct(c, [&](const Json &p) {
            if (const Json &id = JsonUtil::member(p, "producto_id"); mapForm && id.is_number_integer())
                index.productIds.push_back(id.get<long long>());
            if (p.is_object() && JsonUtil::member(p, "rescate_flash").is_object())
                index.byCategory[&c].push_back(&p);
            return true;
        });
    }
    return index;
}

Json rescateProducts(const Json &categorias, const CatalogueIndex &offers, const std::optional<Json> &rescateConfig,
    RangoCache &cache, const QDateTime &now)
{
    Json out = Json::array();
    if (rescateConfig) {
        const Json &enabled = JsonUtil::member(*rescateConfig, "habilitado");
        if (enabled.is_boolean() && !enabled.get<bool>())
            return out;
    }
    QSet<long long> taken;
    for (const Json *c : visibleCategoryRefs(categorias, cache, now)) {
        const auto found = offers.byCategory.find(c);
        if (found == offers.byCategory.end())
            continue;
        for (const Json *p : found->second) {
            if (!isWithinTimeRange(JsonUtil::member(*p, "producto_rango"), cache, now))
                continue;
            const long long id = wholeFromText(JsonUtil::member(*p, "producto_id")).value_or(0);
            if (id < 1 || taken.contains(id))
                continue;
            taken.insert(id);
            out.push_back(*p);
        }
    }
    return out;
}

Json rescateProducts(
    const Json &categorias, const std::optional<Json> &rescateConfig, RangoCache &cache, const QDateTime &now)
{
    return rescateProducts(categorias, indexCatalogue(categorias), rescateConfig, cache, now);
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
    out.rangos = decodeSchedules(out.parts->categorias);
    out.index = indexCatalogue(out.parts->categorias);
    return out;
}

// The parser's callback gives the depth of a value (the top level is 0; a
// key counts as one deeper than its object) and, for an object or a list, is
// called at its start and again, with the value built, at its end.
std::optional<Json> parseFirstCategory(QString &&text, QString *error)
{
    using Event = Json::parse_event_t;
    bool list = false;
    int seen = 0;
    const Json::parser_callback_t keep = [&](int depth, Event event, Json &) {
        if (depth == 0) {
            list = event == Event::array_start;
            return true;
        }
        if (depth > 1)
            return true;
        if (!list)
            return false;
        if (event == Event::value || event == Event::object_start || event == Event::array_start)
            return ++seen == 1;
        return true; // the first element's end
    };
    return JsonUtil::parse(std::move(text), keep, error);
}

std::optional<Json> parseWithProduct(QString &&text, long long productoId, QString *error)
{
    using Event = Json::parse_event_t;
    bool list = false;
    bool categoryIsMap = false;
    const Json::parser_callback_t keep = [&](int depth, Event event, Json &parsed) {
        switch (depth) {
        case 0:
            list = event == Event::array_start;
            return true;
        case 1: // a category
            if (!list)
                return false;
            if (event == Event::object_start)
                categoryIsMap = true;
            else if (event == Event::array_start || event == Event::value)
                categoryIsMap = false;
            return true;
        case 2: // a category's key, or the value of the one kept
            if (!categoryIsMap)
                return false;
            return event != Event::key || parsed == "productos";
        case 3: // an entry of `productos`, judged once it is whole
            if (event == Event::object_end)
                return JsonUtil::readInt(JsonUtil::member(parsed, "producto_id")) == productoId;
            return true;
        default:
            return true;
        }
    };
    return JsonUtil::parse(std::move(text), keep, error);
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
    BarcodeMatch found;
    for (const Json &c : categorias) {
        if (!c.is_object() || !isWithinTimeRange(JsonUtil::member(c, "categoria_rango"), cache, now))
            continue;
        const bool notHere = forEachShownProduct(c, cache, now, [&](const Json &p) {
            const Json &codigo = JsonUtil::member(p, "producto_codigo");
            if (codigo.is_null() || JsonUtil::textForm(codigo).trimmed() != wanted)
                return true;
            found = {&p, categoryName(c)};
            return false;
        });
        if (!notHere)
            return found;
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
