// The backend's replies: the first byte chooses the reader, the rest is the
// body. A reply is either taken whole or refused with a reason.
#include "fuzz_util.h"
#include "services/backend_replies.h"
#include "offline_sync_service.h"
#include "services/payment_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzUtil::init();
    if (size == 0)
        return 0;
    HttpResult reply;
    reply.status = data[0] & 0x80 ? 200 : 400 + (data[0] & 0x7F);
    reply.body = FuzzUtil::bytes(data + 1, size - 1);
    switch (data[0] % 10) {
    case 0: {
        const LoginReply::Read read = LoginReply::read(reply.body);
        FUZZ_CHECK(read.error.has_value() == read.writes.isEmpty());
        if (!read.error)
            FUZZ_CHECK(read.writes.last().first == QLatin1String("auth_token") && !read.writes.last().second.isEmpty());
        break;
    }
    case 1: {
        const PaymentInitResult r = PaymentService::readIniciarReply(reply);
        FUZZ_CHECK(r.success || r.message);
        break;
    }
    case 2: {
        const PaymentStatusResult r = PaymentService::readEstadoReply(reply);
        FUZZ_CHECK(r.success || r.message);
        break;
    }
    case 3:
        (void)PaymentService::maskedForLog(reply.body);
        break;
    case 4: {
        const SetupReply::Read read = SetupReply::read(reply.body);
        FUZZ_CHECK(read.error.has_value() != read.reply.has_value());
        break;
    }
    case 5: {
        // The sale registration's answer, and the order number shown from it.
        if (const auto r = OfflineSyncService::readStoreVentaResponse(reply.body))
            (void)OfflineSyncService::orderNumber(*r);
        break;
    }
    case 6: {
        // A queued sale as the store keeps it: when it is tried next.
        if (const auto entry = JsonUtil::parse(reply.body); entry && entry->is_object())
            (void)OfflineSyncService::nextAttemptAt(*entry, std::chrono::milliseconds(45000),
                                                    OfflineSyncService::kRetryCeiling);
        break;
    }
    case 7:
        if (const auto r = HeartbeatReply::read(reply.body)) {
            for (const Json &job : r->printerTests + r->kitchenPrints)
                FUZZ_CHECK(job.is_object());
            FUZZ_CHECK(!r->impresoras || r->impresoras->is_array());
        }
        break;
    case 8:
        if (const auto json = JsonUtil::parse(reply.body)) {
            (void)EnrolmentReply::deviceId(*json);
            (void)EnrolmentReply::message(*json);
        }
        break;
    case 9:
        if (const auto list = GatewaysReply::read(reply.status, reply.body))
            for (const Json &g : *list)
                FUZZ_CHECK(g.is_object());
        break;
    }
    return 0;
}
