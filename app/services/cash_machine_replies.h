#pragma once
// Reading the cash machine middleware's replies: pure functions over the
// received bytes and JSON, shared by the client and its tests and fuzzers.
#include "platform/json_utils.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace CashMachineReplies {
// The largest figure (in pesos) a reply is believed for: far beyond any sale,
// and small enough that sums and differences of a few of them cannot overflow.
constexpr long long kMaxFigure = 1'000'000'000'000'000LL; // 1e15

// The decoded body as an object, or why not ("FormatException: ...").
std::optional<Json> objectBody(const QByteArray &body, QString *why);
// A value as trimmed text; null gives "".
QString trimmedText(const Json &value);
// A number's whole part (cut towards zero), a numeric text's, else 0.
long long parseInt(const Json &value);
// parseInt held to 0..kMaxFigure: an amount of money the machine reports.
long long figure(const Json &value);
// The login reply's token when its "result" is "OK" and a token is there.
std::optional<QString> loginToken(const Json &reply);
} // namespace CashMachineReplies

// "statusSale" and "resultSale"/"result" of a StatusSale reply.
namespace MiddlewareSaleStatus {
bool isFinished(const Json &status);
// "resultSale", or "result" when that is absent or null, as trimmed text.
QString outcome(const Json &status);
// What the customer put in: "totalDeposited", or when that reads as 0 the
// sum of "amountStatusDetails" ("amount", else "totalCurrency"). Each figure
// and the sum are held to 0..kMaxFigure.
long long inserted(const Json &status);

// The totals of a finished sale, each held to 0..kMaxFigure.
struct Totals
{
    long long deposited = 0;
    long long dispensed = 0;
    long long notDispensed = 0;
};
Totals totals(const Json &status);
} // namespace MiddlewareSaleStatus
