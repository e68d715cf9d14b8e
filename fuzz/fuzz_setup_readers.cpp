// The readers of the kiosk's set-up: the server address staff type in, the
// catalogue fetched for the chosen branch, and the pictures' addresses.
#include "app_config.h"
#include "fuzz_util.h"
#include "services/backend_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzUtil::init();
    const QByteArray raw = FuzzUtil::bytes(data, size);
    const QString typed = QString::fromUtf8(raw.left(2048));
    const QString url = AppConfig::_sanitizeUrl(typed);
    // A sanitised address is stable: cleaning it again changes nothing.
    FUZZ_CHECK(AppConfig::_sanitizeUrl(url) == url);

    const SetupReply::Read read = SetupReply::read(raw);
    FUZZ_CHECK(read.error.has_value() != read.reply.has_value());
    if (read.reply) {
        FUZZ_CHECK(read.reply->is_object());
        for (const QString *list : {&read.impresoras, &read.configuraciones, &read.categorias}) {
            const auto back = JsonUtil::parse(*list);
            FUZZ_CHECK(back && back->is_array());
        }
        const Json &configs = JsonUtil::member(*read.reply, "Configuraciones");
        if (configs.is_array())
            for (const Json &c : configs)
                (void)AppConfig::getLogoUrl(JsonUtil::member(c, "logo"));
    }
    return 0;
}
