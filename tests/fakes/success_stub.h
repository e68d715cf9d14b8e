#pragma once
// The success screen of the payment flows, replaced by a plain label that
// records what the flow handed it: a test judges the order number, total and
// receipt without the real screen's timers and its return to the welcome
// video.
#include "services/payment_pages.h"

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

} // namespace PayTest
