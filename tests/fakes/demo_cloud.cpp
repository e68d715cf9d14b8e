// The demo branch's cloud card payments: every charge is approved a few
// seconds after it starts, unless the simulator's console says otherwise for
// the next one (tools/kiosk-sim/sim_cloud.h). The branch's gateway list
// carries the cloud gateway ("mercadopago") beside the card terminal.
#include "demo_backend.h"
#include "fake_cloud_payments.h"

namespace {

// Long enough to see the waiting view and its countdown, short enough not to bore.
constexpr int kApproveAfterMs = 4000;

const DemoBackend::Registrar reg("cloud", [](FakeBackend &backend) {
    auto *cloud = new FakeCloudPayments(backend, &backend);
    cloud->setObjectName(QStringLiteral("demoCloudPayments"));
    cloud->setOutcome(FakeCloudPayments::Outcome::Approve, kApproveAfterMs);
});

} // namespace
