// The backend's replies: the first byte chooses the reader, the rest is the
// body. A reply is either taken whole or refused with a reason.
#include "fuzz_util.h"
#include "services/backend_replies.h"
#include "services/payment_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzUtil::init();
    if (size == 0)
        return 0;
    HttpResult reply;
    reply.status = data[0] & 0x80 ? 200 : 400 + (data[0] & 0x7F);
    reply.body = FuzzUtil::bytes(data + 1, size - 1);
    switch (data[0] % 5) {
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
    }
    return 0;
}
