// The cash machine middleware's replies: login, sale and status. Every
// amount read stays within 0..kMaxFigure.
#include "fuzz_util.h"
#include "services/cash_machine_replies.h"

// Parses the whole input as one reply body and, if it gives an object, runs the login and
// sale-status readers over that same body, so each reader also meets replies shaped for another.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzUtil::init();
    QString why;
    const std::optional<Json> body = CashMachineReplies::objectBody(FuzzUtil::bytes(data, size), &why);
    if (!body) {
        FUZZ_CHECK(why.startsWith(QLatin1String("FormatException: ")));
        return 0;
    }
    (void)CashMachineReplies::loginToken(*body);
    (void)MiddlewareSaleStatus::isFinished(*body);
    (void)MiddlewareSaleStatus::outcome(*body);
    const long long in = MiddlewareSaleStatus::inserted(*body);
    FUZZ_CHECK(in >= 0 && in <= CashMachineReplies::kMaxFigure);
    const auto totals = MiddlewareSaleStatus::totals(*body);
    // Checked one by one, because a sum could hide a negative figure behind a large one.
    for (const long long v : {totals.deposited, totals.dispensed, totals.notDispensed})
        FUZZ_CHECK(v >= 0 && v <= CashMachineReplies::kMaxFigure);
    return 0;
}
