// The sale reply as the serial link delivers it, in chunks of any size: a
// reply is taken at most once per request, and always acknowledged first.
#include "fuzz_util.h"
#include "services/sale_reply_collector.h"

#include <QEventLoop>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzUtil::init();
    int writes = 0;
    SaleReplyCollector collector([&](const QByteArray &) { return ++writes, true; }, std::chrono::milliseconds(0));
    int taken = 0;
    QObject::connect(&collector, &SaleReplyCollector::taken, [&](const QString &) {
        ++taken;
        FUZZ_CHECK(collector.acksWritten() >= 1);
    });
    collector.begin();
    for (const QByteArray &chunk : FuzzUtil::chunks(data, size)) {
        collector.feed(chunk);
        // The quiet time is zero: let it run between chunks as it might.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    FUZZ_CHECK(taken <= 1);
    FUZZ_CHECK(taken == 0 || collector.finalized());
    (void)collector.hasResponseHeader();
    collector.abandon();
    return 0;
}
