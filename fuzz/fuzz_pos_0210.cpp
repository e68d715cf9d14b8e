// The terminal's sale response, from the raw received bytes to the voucher's
// printable lines.
#include "fuzz_util.h"
#include "services/pos_0210_parser.h"
#include "services/sale_reply_collector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw = FuzzUtil::bytes(data, size);
    (void)Pos0210Parser::indexOf0210Header(raw);
    (void)Pos0210Parser::hasEtxAfter0210(raw);
    const QString decoded = Pos0210Parser::decodeBytes(raw);
    const QString cleaned = Pos0210Parser::cleanPreservingNewlines(decoded);
    for (const QChar c : cleaned)
        FUZZ_CHECK(c == u'\n' || c.unicode() >= 0x20);
    const QString text = Pos0210Parser::extractCleanFrameFromBytes(raw).value_or(cleaned);
    const Pos0210Result result = Pos0210Parser::parse(text);
    FUZZ_CHECK(!Pos0210Parser::responseCode(text).isNull());
    // A voucher line holds at most 42 characters counted in code points (an
    // emoji is one character and is never cut in two).
    if (result.voucherText)
        for (const QString &line : Pos0210Parser::formatVoucherLines(*result.voucherText))
            FUZZ_CHECK(line.toUcs4().size() <= 42);
    for (const QString &line : Pos0210Parser::formatVoucherLines(cleaned))
        FUZZ_CHECK(line.toUcs4().size() <= 42);
    const QString code = TerminalResponseCode::of(text);
    FUZZ_CHECK(!TerminalResponseCode::message(code, size % 2 == 0).isEmpty());
    return 0;
}
