// The card terminal's byte stream: cut into chunks of any size, it must give
// the same events as in one piece, and no frame may pass the size limit.
#include "fuzz_util.h"
#include "services/terminal_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr int kLimit = 64;
    const QList<QByteArray> parts = FuzzUtil::chunks(data, size);
    TerminalFrameAssembler chunked(kLimit), whole(kLimit);
    QList<TerminalFrameAssembler::Event> byChunks;
    QByteArray all;
    for (const QByteArray &p : parts) {
        byChunks += chunked.feed(p);
        all += p;
    }
    QList<TerminalFrameAssembler::Event> inOne;
    whole.feed(all, [&](TerminalFrameAssembler::Event e) { inOne.append(std::move(e)); });
    FUZZ_CHECK(byChunks == inOne);
    FUZZ_CHECK(chunked.noiseBytes() == whole.noiseBytes());
    FUZZ_CHECK(chunked.droppedFrames() == whole.droppedFrames());
    for (const auto &e : inOne) {
        FUZZ_CHECK(e.payload.size() <= kLimit);
        if (e.kind == TerminalFrameAssembler::Event::Kind::Frame) {
            // A frame built from a received payload reads back as that payload.
            QByteArray framed = QByteArray(1, TerminalBytes::STX) + e.payload + TerminalBytes::ETX;
            framed += char(calculateLRC(framed.mid(1)) & 0xFF);
            TerminalFrameAssembler again(kLimit);
            const auto back = again.feed(framed);
            FUZZ_CHECK(back.size() == 1 && back[0].payload == e.payload && back[0].checkOk);
            (void)e.text();
        }
    }
    (void)TerminalFrame::toHex(all.left(256));
    return 0;
}
