// The JSON helpers every reader is built on: decoding with its nesting limit
// and the number and text readers over whatever a reply holds.
#include "fuzz_util.h"
#include "platform/json_utils.h"

#include <cmath>

namespace {
void readAll(const Json &v, int depth)
{
    if (depth > 8)
        return;
    if (const auto d = JsonUtil::readNumber(v))
        FUZZ_CHECK(std::isfinite(*d));
    (void)JsonUtil::readInt(v);
    (void)JsonUtil::readCount(v);
    (void)JsonUtil::integerFromText(v);
    (void)JsonUtil::isTruthy(v);
    (void)JsonUtil::textForm(v);
    (void)JsonUtil::readDouble(v, 0.0);
    if (v.is_number_float())
        (void)JsonUtil::wholePart(v.get<double>());
    if (v.is_object())
        for (auto it = v.begin(); it != v.end(); ++it) {
            (void)JsonUtil::member(v, it.key().c_str());
            readAll(it.value(), depth + 1);
        }
    else if (v.is_array())
        for (const Json &e : v)
            readAll(e, depth + 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzUtil::init();
    const QByteArray raw = FuzzUtil::bytes(data, size);
    const std::optional<Json> parsed = JsonUtil::parse(raw);
    if (!parsed)
        return 0;
    FUZZ_CHECK(JsonUtil::nestingWithin(raw));
    readAll(*parsed, 0);
    // What is written out reads back as the same value.
    FUZZ_CHECK(JsonUtil::parse(JsonUtil::dumpBytes(*parsed)) == parsed);
    return 0;
}
