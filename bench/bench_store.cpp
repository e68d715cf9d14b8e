// Figures of the secure store on this machine's disk (a folder beside the
// benchmark): writes of 100 bytes, 1 MB and a 5 MB catalogue into a store
// that already holds a 5 MB catalogue, each synced to the disk as the kiosk
// does it, and the same without the sync to show what the sync costs. Prints
// a table; each figure is the median of several writes.
#include "platform/secure_storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void row(const QString &what, const QString &figure, const char *aim = "")
{
    std::printf("| %s | %s | %s |\n", qPrintable(what), qPrintable(figure), aim);
}

QString ms(double v) { return QStringLiteral("%1 ms").arg(v, 0, 'f', v < 10 ? 2 : 1); }

// Median milliseconds of writes of value (changed a little each time) with
// the sync and without it, taken in turns so that a change in the machine's
// load falls on both alike.
struct Timing
{
    double synced, unsynced;
};
Timing writeMs(SecureStorage &store, const QString &key, const QString &value, int times, bool *allOk)
{
    std::vector<double> on, off;
    for (int i = 0; i < 2 * times; ++i) {
        const bool sync = i % 2 == 0;
        SecureStorage::setSyncWrites(sync);
        const QString changed = value.left(value.size() - 4) + QStringLiteral("%1").arg(i % 10000, 4, 10, QLatin1Char('0'));
        QElapsedTimer t;
        t.start();
        *allOk = store.write(key, changed) && *allOk;
        (sync ? on : off).push_back(double(t.nsecsElapsed()) / 1e6);
    }
    SecureStorage::setSyncWrites(true);
    return {median(on), median(off)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    // On the disk the build lives on, not on a memory file system.
    QTemporaryDir dir(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("store-bench-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a store folder beside the benchmark\n");
        return 1;
    }
    SecureStorage store(dir.path());
    const QString catalogue(5 * 1024 * 1024, QLatin1Char('c'));
    const QString printers = QStringLiteral(R"([{"id":1,"nombre":"Cocina","ip":"192.168.1.50","puerto":9100}])");
    const QString small = printers + QString(100 - printers.size(), QLatin1Char(' '));
    const QString mega(1024 * 1024, QLatin1Char('m'));
    bool ok = store.write(QStringLiteral("categoriasProductos"), catalogue);

    const Timing small100 = writeMs(store, QStringLiteral("impresoras"), small, 200, &ok);
    const Timing mega1 = writeMs(store, QStringLiteral("configuraciones"), mega, 25, &ok);
    const Timing big5 = writeMs(store, QStringLiteral("categoriasProductos"), catalogue, 9, &ok);
    if (!ok) {
        std::fprintf(stderr, "a store write failed\n");
        return 1;
    }

    row(QStringLiteral("store: 100 B write beside a 5 MB catalogue, synced"), ms(small100.synced), "< 2 ms");
    row(QStringLiteral("store: 1 MB write beside a 5 MB catalogue, synced"), ms(mega1.synced));
    row(QStringLiteral("store: 5 MB catalogue write, synced"), ms(big5.synced));
    row(QStringLiteral("  the same without the sync: 100 B / 1 MB / 5 MB"),
        QStringLiteral("%1 / %2 / %3").arg(ms(small100.unsynced), ms(mega1.unsynced), ms(big5.unsynced)));
    row(QStringLiteral("  cost of the sync: 100 B / 1 MB / 5 MB"),
        QStringLiteral("%1 / %2 / %3")
            .arg(ms(small100.synced - small100.unsynced), ms(mega1.synced - mega1.unsynced), ms(big5.synced - big5.unsynced)));
    return 0;
}
