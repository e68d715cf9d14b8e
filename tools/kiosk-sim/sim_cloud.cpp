#include "sim_cloud.h"

#include "fake_backend.h"
#include "fake_cloud_payments.h"

#include <QPointer>
#include <cstdio>

namespace SimCloud {

namespace {
QPointer<FakeCloudPayments> g_cloud;
constexpr int kAfterMs = 4000;
} // namespace

bool attach(FakeBackend &backend)
{
    g_cloud = backend.findChild<FakeCloudPayments *>(QStringLiteral("demoCloudPayments"));
    return g_cloud;
}

bool key(char key)
{
    using O = FakeCloudPayments::Outcome;
    O outcome = O::Approve;
    const char *what = nullptr;
    switch (key) {
    case 'A':
        outcome = O::Approve, what = "approved";
        break;
    case 'D':
        outcome = O::Decline, what = "declined";
        break;
    case 'P':
        outcome = O::Pending, what = "left pending (the kiosk's 120 s limit ends it)";
        break;
    case 'C':
        outcome = O::CancelAtTerminal, what = "cancelled at the terminal";
        break;
    case 'R':
        outcome = O::Reject, what = "rejected";
        break;
    default:
        return false;
    }
    if (!g_cloud)
        return true;
    g_cloud->setNextOutcome(outcome, kAfterMs);
    std::printf("kiosk-sim: the next cloud card charge will be %s\n", what);
    std::fflush(stdout);
    return true;
}

void printHelp()
{
    if (!g_cloud)
        return;
    std::printf("kiosk-sim: cloud card keys: A = next charge approved (after %d s), D = declined, P = pending, "
                "C = cancelled at the terminal, R = rejected\n",
        kAfterMs / 1000);
    std::fflush(stdout);
}

} // namespace SimCloud
