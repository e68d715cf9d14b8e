#pragma once
// The ordering screen's catalogue rules that need no widget: the checks of a
// catalogue refresh reply, schedules and what is open now, the visible
// categories and products, the flash-offer strip's products, what a quick
// add does with a product, which product a scanned code names, and the
// logo's tap count that opens the administrator entry. The screen keeps the state (catalogue, offer
// settings, schedule cache) and calls these with it, so the rules can be
// tested on their own.
#include "platform/json_utils.h"

#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <array>
#include <chrono>
#include <functional>
#include <unordered_map>
#include <vector>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HomeCatalogue {

// A decoded schedule: the object itself, and what each weekday's entry says,
// worked out once when the text is decoded so that a lookup on a rebuild
// neither copies the object nor searches its keys.
struct Rango
{
    struct Day
    {
        bool hasTimes = false; // an entry with both "inicio" and "fin" (else closed all day)
        long long openHour = 0, openMinute = 0, closeHour = 0, closeMinute = 0;
    };
    Json schedule; // the decoded object (at least one entry)
    std::array<Day, 7> days; // Monday first
};
// Decoded schedules, shared and never copied; nullptr for a text that gives
// none. A hostile schedule is a megabyte of text, and comparing it against
// the keys on every lookup of a rebuild costs seconds over a catalogue, so
// the texts of the catalogue the cache was decoded from are also known by
// where they live: a lookup of one of those (the screen's own catalogue) is
// a hash of an address. Any other text (a copy, a test's value) is found by
// its trimmed text. The cache is replaced together with its catalogue.
struct RangoCache
{
    // By trimmed text (UTF-8), looked up by a view of the value's own text.
    std::map<std::string, std::shared_ptr<const Rango>, std::less<>> byText;
    // A text's size and buffer, checked on a hit so that an address reused
    // by another text is never taken for the one decoded.
    struct Place
    {
        const char *data = nullptr;
        size_t size = 0;
        std::shared_ptr<const Rango> rango;
    };
    std::unordered_map<const std::string *, Place> byPlace;

    size_t size() const { return byText.size(); }
    bool empty() const { return byText.empty() && byPlace.empty(); }
};

// The weekday names of a schedule, Monday first ("Lunes" ... "Domingo").
const char *weekdayName(int dayOfWeek);

// A category's `categoria_nombre` when it is a text, else "".
QString categoryName(const Json &category);

// A whole number read from a value's text form ("12", 12 -> 12; "12.0", 12.5, "x" -> nullopt).
std::optional<long long> wholeFromText(const Json &value);
// A real read from a value's text form; nullopt for null, flags and unreadable text.
std::optional<double> realFromText(const Json &value);

// ---- Schedules

// The decoded schedule of a value, nullopt when it gives none (absent,
// blank, "null", "{}", "[]", not JSON, not an object with entries, or not a
// text at all). A text encoded as a JSON string up to three times is decoded.
std::optional<Json> parseRango(const Json &value, RangoCache &cache);
// The same without a copy: the cached schedule, decoded and cached first when
// the cache lacks it; nullptr when the value gives none.
const Rango *findRango(const Json &value, RangoCache &cache);
// Decodes a JSON text in time that grows in proportion to its length, also
// for an object of tens of thousands of keys (the ordered JSON type's own
// parser searches the keys read so far for each new one). The result is the
// one the ordered parser gives: keys in their order, a repeated key keeping
// its first place and its last value. nullopt for text that is not JSON or
// nests deeper than JsonUtil::kMaxNesting.
std::optional<Json> parseLinear(std::string_view text);
// Every schedule of a catalogue (its categories' and their products'),
// decoded once into a new cache, so that the screen's rebuilds only look
// them up. Pure: may run on any thread.
RangoCache decodeSchedules(const Json &categorias);

// Whether an item with this schedule is open at `now`: no schedule is always
// open; otherwise today's entry (by weekday) must hold "inicio" and "fin",
// read as hours ":" minutes on the clock of `now`'s own zone, and now must lie
// between them, both included. "24:00" is the midnight that ends the day; a
// closing time before the opening time never opens.
bool isWithinTimeRange(const Json &value, RangoCache &cache, const QDateTime &now);

// The instant of a wall-clock time on a day, in the zone of `like`. Hours
// and minutes beyond their range carry over as on a calendar ("24:00" is the
// next day's start). A wall time the zone skips (a clock change at midnight
// or during the day) gives the first instant after the gap, so a schedule
// reads the same on a change day as on any other.
QDateTime wallClockInstant(const QDateTime &like, const QDate &day, long long hour, long long minute);

// ---- Visible lists

// The categories whose own schedule is open, in catalogue order (by reference).
std::vector<const Json *> visibleCategoryRefs(const Json &categorias, RangoCache &cache, const QDateTime &now);
// The same as a JSON list (copies).
Json visibleCategories(const Json &categorias, RangoCache &cache, const QDateTime &now);
// The first category of each name among the given ones, in order.
std::vector<const Json *> distinctRefs(const std::vector<const Json *> &categories);
Json distinctCategories(const Json &visible);
// The given products whose own schedule is open, in the given order.
Json visibleProducts(const Json &products, RangoCache &cache, const QDateTime &now);
// The products of every category of that name (their own schedules not
// consulted, so two categories of a name merge), only from the map form of
// `productos`, then filtered by the products' schedules. The copies leave
// out `producto_rango`, already judged.
Json categoryProducts(const Json &categorias, const QString &name, RangoCache &cache, const QDateTime &now);
// The products of the flash-offer strip: none when the settings' "habilitado"
// is exactly false; otherwise each open product of an open category with an
// id of at least 1 and a `rescate_flash` map, the first of each id.
Json rescateProducts(
    const Json &categorias, const std::optional<Json> &rescateConfig, RangoCache &cache, const QDateTime &now);
// What the ordering screen looks up on every rebuild, found once per
// catalogue where it is decoded (off the UI thread) rather than by walking
// every product on the UI thread: the products that carry a `rescate_flash`
// map, by category, and every integer product id. Its pointers lead into that
// catalogue's tree, which a move leaves in place; it serves only the tree it
// was made from.
struct CatalogueIndex
{
    std::unordered_map<const Json *, std::vector<const Json *>> byCategory; // the offers
    std::vector<long long> productIds; // integer "producto_id"s of the map form of `productos`
};
CatalogueIndex indexCatalogue(const Json &categorias);
// rescateProducts over the index of the same catalogue.
Json rescateProducts(const Json &categorias, const CatalogueIndex &offers, const std::optional<Json> &rescateConfig,
    RangoCache &cache, const QDateTime &now);

// ---- Catalogue refresh reply

// The parts of a refresh reply, checked before anything is stored.
struct RefreshParts
{
    Json configuraciones = Json::array(); // at least one map, the kiosk configuration first
    Json impresoras = Json::array();
    Json categorias = Json::array();
    Json rescateConfig; // as sent (null when absent); stored only when a map
    Json sugeridosConfig; // the same
};
// The parts of a 200 reply's decoded body, or nullopt with *why telling what
// is wrong (not an object, no kiosk configuration, a part that is not a list).
std::optional<RefreshParts> checkRefreshReply(const std::optional<Json> &reply, QString *why);

// A refresh reply made ready for the store away from the UI thread: decoded,
// checked, and each stored part already written out as the text the store
// keeps. Decoding and writing out a catalogue of tens of megabytes takes
// seconds; the screen only moves the results into place.
struct PreparedRefresh
{
    std::optional<RefreshParts> parts; // nullopt: the reply is refused, see why
    QString why;
    QString configuracionesText, impresorasText, categoriasText;
    std::optional<QString> rescateText, sugeridosText; // nullopt: the key is deleted
    RangoCache rangos; // the new catalogue's schedules, decoded
    CatalogueIndex index; // and its index, over parts->categorias
};
// Pure: touches nothing but its argument, so it may run on any thread.
PreparedRefresh prepareRefresh(const QByteArray &body);
// A seam for tests: called on the thread that prepares a reply, before it
// starts (set it while no refresh runs; empty for none).
void setPrepareProbe(std::function<void()> probe);

// Runs fn on the application's thread pool. The result comes back through
// the future (awaited on the UI thread) behind a shared pointer, so that
// taking it out is never a copy of a large tree.
template <typename F>
QFuture<std::shared_ptr<std::invoke_result_t<F>>> inPool(F fn)
{
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<std::shared_ptr<R>>>();
    QFuture<std::shared_ptr<R>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, fn = std::move(fn)]() mutable {
        promise->addResult(std::make_shared<R>(fn()));
        promise->finish();
    });
    return future;
}

// The stored catalogue decoded for a reader that needs only part of it: the
// whole text is read and checked as JSON, but only that part is built.
// - parseFirstCategory: a list keeps only its first element (a text that is
//   not a list gives an empty object);
// - parseWithProduct: a list of categories keeps, of each category map, only
//   its `productos` (map or list), and of those only the maps whose
//   `producto_id` reads as productoId (entries that are not maps stay as they
//   are); a text that is not a list gives an empty object.
// nullopt, as JsonUtil::parse, for text that is not JSON.
std::optional<Json> parseFirstCategory(QString &&text, QString *error = nullptr);
std::optional<Json> parseWithProduct(QString &&text, long long productoId, QString *error = nullptr);

// Frees a large tree on the thread pool instead of the UI thread.
void releaseInPool(Json &&value);
void releaseInPool(RangoCache &&cache);

// The configuration's administrator PIN when it holds one: a text or a whole
// number, trimmed, not blank. A null PIN is no PIN (never the text "null").
std::optional<QString> configuredPin(const Json &config);

// ---- Quick add

// A product is simple when neither its `adicionales` nor its `cambios` is a
// non-empty list or map; a simple product goes straight into the cart.
bool isSimple(const Json &product);

// The product a quick add of `productoId` adds: the first of the visible
// products with that id, else the first in the catalogue (map values or list
// elements). Ids compare as values: 12 does not find "12". nullptr for none.
const Json *findProduct(const Json &visibleProducts, const Json &categorias, long long productoId);

// What a quick add of one unit does.
struct QuickAddDecision
{
    enum class Outcome { NotFound, AtCap, Add };
    Outcome outcome = Outcome::NotFound;
    std::optional<long long> cap; // the offer's units, when it has a cap
};
// `unitsInCart`: the units of that product the whole cart holds already, on
// any line; a flash offer's units are shared by every way of adding them.
QuickAddDecision decideQuickAdd(const Json *product, long long unitsInCart);

// ---- Barcode lookup

// The product a scanned code names, with its category's name.
struct BarcodeMatch
{
    const Json *product = nullptr; // into categorias; nullptr when none
    QString category;
};
// The first product open now, of a category open now, whose "producto_codigo"
// in its text form and trimmed equals the code trimmed. Categories and
// products that are not maps, and products without a code, are passed over.
BarcodeMatch findByBarcode(const Json &categorias, const QString &code, RangoCache &cache, const QDateTime &now);

// ---- Administrator entry

// The taps on the ordering screen's logo: the fifth in a row opens the
// administrator's PIN prompt; a pause of window or more before a tap starts
// the count again.
class LogoTapCounter
{
public:
    static constexpr int kTaps = 5;
    // Counts a tap; true when it is the fifth (and the count starts again).
    bool tap(const QDateTime &at, std::chrono::milliseconds window);
    int count() const { return _count; }

private:
    int _count = 0;
    std::optional<QDateTime> _last;
};

} // namespace HomeCatalogue
