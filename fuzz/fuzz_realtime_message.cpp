// The realtime socket's messages of a group order, down to the guests' lines
// they put into the kiosk's cart.
#include "cart.h"
#include "fuzz_util.h"
#include "services/backend_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzUtil::init();
    const QByteArray raw = FuzzUtil::bytes(data, size);
    // The same bytes as the group order's start reply.
    const RealtimeMessage::Start start = RealtimeMessage::readStart(raw);
    if (start.failure.isEmpty())
        FUZZ_CHECK(RealtimeMessage::readSnapshot(start.session)->token.has_value());
    const RealtimeMessage::Read m = RealtimeMessage::read(QString::fromUtf8(raw));
    if (m.kind == RealtimeMessage::Read::Kind::Malformed)
        FUZZ_CHECK(!m.error.isEmpty());
    if (m.kind != RealtimeMessage::Read::Kind::Synced)
        return 0;
    const std::optional<RealtimeMessage::Snapshot> snapshot = RealtimeMessage::readSnapshot(m.snapshot);
    FUZZ_CHECK(snapshot.has_value());
    FUZZ_CHECK(snapshot->items.is_array() && snapshot->participants.is_array() && snapshot->productBadges.is_object());
    const Json &items = snapshot->items;
    Cart cart;
    cart.syncFromHybridItems(items);
    for (const Json &item : items) {
        const auto id = JsonUtil::readInt(JsonUtil::member(item, "producto_id"));
        (void)cart.unitsInCart(id.value_or(0));
    }
    (void)cart.totalAmount();
    (void)cart.wholeTotalWithPropina();
    cart.syncFromHybridItems(Json::array()); // the guests leave: only the kiosk's own lines stay
    FUZZ_CHECK(cart.items.isEmpty());
    return 0;
}
