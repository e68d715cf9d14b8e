#include "services/cash_machine_replies.h"

#include <algorithm>

namespace CashMachineReplies {

std::optional<Json> objectBody(const QByteArray &body, QString *why)
{
    QString error;
    const auto parsed = JsonUtil::parse(body, &error);
    if (!parsed || !parsed->is_object()) {
        if (why)
            *why = parsed ? QStringLiteral("FormatException: la respuesta no es un objeto JSON")
                          : QStringLiteral("FormatException: ") + (error.isEmpty() ? QStringLiteral("JSON inválido") : error);
        return std::nullopt;
    }
    return parsed;
}

QString trimmedText(const Json &v)
{
    if (v.is_null())
        return {};
    return JsonUtil::textForm(v).trimmed();
}

long long parseInt(const Json &v)
{
    if (v.is_number_integer() || v.is_number_unsigned())
        return JsonUtil::readInt(v).value_or(0);
    if (v.is_number_float())
        return JsonUtil::wholePart(v.get<double>()).value_or(0);
    if (v.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
        return ok ? JsonUtil::wholePart(d).value_or(0) : 0;
    }
    return 0;
}

long long figure(const Json &value)
{
    return std::clamp(parseInt(value), 0LL, kMaxFigure);
}

std::optional<QString> loginToken(const Json &reply)
{
    const Json &result = JsonUtil::member(reply, "result");
    const Json &token = JsonUtil::member(reply, "token");
    if (!(result.is_string() && result.get<std::string>() == "OK") || token.is_null())
        return std::nullopt;
    return JsonUtil::textForm(token);
}

} // namespace CashMachineReplies

namespace MiddlewareSaleStatus {

using CashMachineReplies::kMaxFigure;

bool isFinished(const Json &status)
{
    return CashMachineReplies::trimmedText(JsonUtil::member(status, "statusSale"))
               .compare(QLatin1String("FINISHED"), Qt::CaseInsensitive)
        == 0;
}

QString outcome(const Json &status)
{
    const Json &resultSale = JsonUtil::member(status, "resultSale");
    return CashMachineReplies::trimmedText(resultSale.is_null() ? JsonUtil::member(status, "result") : resultSale);
}

long long inserted(const Json &status)
{
    // Every figure is bounded before it is added: a reply with huge or
    // negative amounts must not overflow the sum or show a negative deposit.
    long long total = CashMachineReplies::figure(JsonUtil::member(status, "totalDeposited"));
    const Json &details = JsonUtil::member(status, "amountStatusDetails");
    if (total == 0 && details.is_array()) {
        for (const Json &d : details) {
            if (!d.is_object())
                continue;
            const Json &amount = JsonUtil::member(d, "amount");
            total += CashMachineReplies::figure(amount.is_null() ? JsonUtil::member(d, "totalCurrency") : amount);
            total = std::min(total, kMaxFigure);
        }
    }
    return total;
}

Totals totals(const Json &status)
{
    return {CashMachineReplies::figure(JsonUtil::member(status, "totalDeposited")),
            CashMachineReplies::figure(JsonUtil::member(status, "totalDispensed")),
            CashMachineReplies::figure(JsonUtil::member(status, "totalNotDispensed"))};
}

} // namespace MiddlewareSaleStatus
