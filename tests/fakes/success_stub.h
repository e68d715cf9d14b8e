#pragma once
// The success screen of the payment flows, replaced by a plain label that
// records what the flow handed it: a test judges the order number, total and
// receipt without the real screen's timers and its return to the welcome
// video.
#include "services/payment_pages.h"
#include "services/payment_service.h"

#include <QLabel>
#include <QList>

namespace PayTest {

inline void recordSuccessesInStead(QList<OrderSuccessArgs> *successes)
{
    PaymentPages::Factory f;
    f.orderSuccess = [successes](OrderSuccessArgs a) {
        successes->append(a);
        auto *w = new QLabel(QStringLiteral("success %1").arg(a.orderNumber));
        w->setObjectName(QStringLiteral("OrderSuccessStub"));
        return w;
    };
    PaymentPages::setFactory(f);
}

// The cloud service's exchanges, each limited to `each`, and the window in
// which a start answered late is still taken up: short, for a test.
inline void shortChargeTiming(std::chrono::milliseconds each, std::chrono::milliseconds lateStart)
{
    PaymentService::ChargeTiming ct;
    ct.start = each;
    ct.status = each;
    ct.cancel = each;
    ct.lateStartWindow = lateStart;
    PaymentService::instance().setChargeTiming(ct);
}

} // namespace PayTest
