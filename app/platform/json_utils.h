#pragma once
// Readers for backend records. The backend sends numbers as numbers or as
// numeric text and flags as true, 1, "1" or "true"; every reader of those goes
// through these helpers so that the rules live in one place.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

namespace JsonUtil {

// The deepest nesting of arrays and objects that parse() takes. Nothing the
// backend, the peers or the store send comes near it; a deeper text is
// refused before anything walks it, since copying, printing and comparing a
// value recurse once per level and a reply a few hundred kilobytes long
// could otherwise overflow the stack.
constexpr int kMaxNesting = 256;

// Parses text without throwing; nullopt for anything that is not JSON or is
// nested deeper than kMaxNesting (logged, and told in *error when given).
std::optional<Json> parse(const QByteArray &text, QString *error = nullptr);
std::optional<Json> parse(const QString &text, QString *error = nullptr);
// The same for a text that is no longer needed: it is freed once turned into
// UTF-8, before the tree is built, and the UTF-8 is kept in blocks of a
// megabyte, each freed as soon as the parser has read it, so that a catalogue
// of megabytes is never held as text beside its whole tree.
std::optional<Json> parse(QString &&text, QString *error = nullptr);
// The same, building only what `keep` lets through: the parser's callback
// (depth, event, value), false to leave that value out of the tree. The
// whole text is still read and checked; a reader that needs a part of a
// large text never holds the whole tree.
std::optional<Json> parse(QString &&text, const Json::parser_callback_t &keep, QString *error = nullptr);
// Whether text nests no deeper than limit, counting brackets outside strings.
bool nestingWithin(const QByteArray &text, int limit = kMaxNesting);

// Compact text of a value (what is stored and sent on the wire).
QString dump(const Json &value);
QByteArray dumpBytes(const Json &value);

// A number given as a number or as numeric text ("12", " 12.5 "); nullopt otherwise.
std::optional<double> readNumber(const Json &value);
// Same, looked up by key in an object; nullopt when absent or not an object.
std::optional<double> readNumber(const Json &object, const char *key);
double readDouble(const Json &value, double fallback = 0.0);
double readDouble(const Json &object, const char *key, double fallback);
// A whole number: integers, integral reals (7.0) and integer text ("7");
// nullopt otherwise, and for a number outside the range of long long (an
// unsigned number beyond it is absent, never wrapped round to a negative).
std::optional<long long> readInt(const Json &value);
long long readInt(const Json &object, const char *key, long long fallback);
// The whole part of a real number (its fraction cut off, -0.4 gives 0), or
// nullopt when it is not finite or its size is kMaxWhole or more: beyond that
// a double no longer holds every whole number, and far beyond it converting
// to an integer is undefined. Every cut of a received or stored real number
// to an integer goes through here.
constexpr double kMaxWhole = 9.0e15;
std::optional<long long> wholePart(double value);
inline long long wholeOr(double value, long long fallback) { return wholePart(value).value_or(fallback); }
// An integer read from a value's text form, where a rule compares the text
// form: "7", 7 and " 7 " give 7; 7.0 (text "7.0"), 7.5, "x", true and null
// give nullopt.
std::optional<long long> integerFromText(const Json &value);
// A count kept in a record (attempts, copies): a whole number from 0 to
// kMaxCount, so that adding one to it never overflows; nullopt otherwise.
constexpr long long kMaxCount = 2147483647;
std::optional<long long> readCount(const Json &value);

// true, 1 (any non-zero number? no: exactly 1), "1" or "true".
bool isTruthy(const Json &value);
bool isTruthy(const Json &object, const char *key);

// The text form of a value, as compared by the kiosk's rules: a string is
// itself, an integer 12 is "12", a real 12.0 is "12.0", null is "null", true
// is "true"; objects and arrays are their compact JSON.
QString textForm(const Json &value);
// The text form of object[key]; nullopt when the key is absent.
std::optional<QString> textForm(const Json &object, const char *key);

// Value of object[key] as text when it is a string, else fallback.
QString stringOr(const Json &object, const char *key, const QString &fallback = {});

// The member or a shared null when absent or when object is not an object.
const Json &member(const Json &object, const char *key);

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString toQ(const std::string &s) { return QString::fromStdString(s); }

} // namespace JsonUtil
