// Pictures from a server that misbehaves, shown in a window of picture views
// on the offscreen platform, against a real server on loopback:
// - the longest stretch of UI-thread work while 27 hostile pictures load
//   (gigabyte bodies announced and not, endless bodies, small PNGs declaring
//   20000 x 20000, banners 1600 x 12000, bodies that stall, break their
//   chunks or claim gzip), until every one has settled;
// - the process's peak memory while four gigabyte pictures (chunked, so
//   their length is not known beforehand) are loaded.
// The pictures' size ceiling is the kiosk's default; the stall limit is cut
// to 3 s so that the run is short.
//
// Prints its figures as table rows: | what | figure | aim |
#include "bench_util.h"
#include "hostile_images.h"
#include "hostile_http_server.h"
#include "platform/network_image.h"
#include "stall_monitor.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
using namespace std::chrono_literals;
constexpr qint64 kGiB = qint64(1) << 30;
using namespace BenchUtil;
using namespace HostileImages;

QByteArray tallBanner()
{
    QImage img(1600, 12000, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, img.height());
    g.setColorAt(0, QColor(30, 120, 200));
    g.setColorAt(1, QColor(200, 60, 30));
    p.fillRect(img.rect(), g);
    p.end();
    return encoded(img, "JPG");
}

struct Shown
{
    QWidget window;
    std::vector<NetworkImage *> views;
};

void show(Shown &s, const std::vector<ImageRequest> &requests)
{
    auto *grid = new QGridLayout(&s.window);
    for (size_t i = 0; i < requests.size(); ++i) {
        auto *v = new NetworkImage(&s.window);
        v->setMinimumSize(140, 110);
        v->setSource(requests[i]);
        grid->addWidget(v, int(i / 6), int(i % 6));
        s.views.push_back(v);
    }
    s.window.resize(1080, 720);
    s.window.show();
}

// Every view shows its picture or has given up on it, and nothing is left
// to download or decode. (A picture shown may have left the memory cache
// since: its view keeps it.)
bool settled(const Shown &s)
{
    NetworkImageCache &cache = NetworkImageCache::instance();
    if (cache.pendingWork() > 0)
        return false;
    return std::all_of(s.views.begin(), s.views.end(), [&](const NetworkImage *v) {
        return v->hasPicture() || cache.state(v->source()) != NetworkImageCache::State::Loading;
    });
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir work;
    HostileHttpServer server;
    if (!work.isValid() || !server.start()) {
        std::fprintf(stderr, "no folder or server\n");
        return 1;
    }
    NetworkImageCache &cache = NetworkImageCache::instance();
    DownloadLimits limits = cache.downloadLimits();
    limits.stall = 3s;
    limits.total = 30s;
    cache.setDownloadLimits(limits);

    // Four gigabyte pictures whose length is not announced.
    {
        cache.setFolder(work.filePath(QStringLiteral("memory")));
        std::vector<ImageRequest> requests;
        for (int i = 0; i < 4; ++i) {
            HostileReply r;
            r.size = kGiB;
            r.chunked = true;
            const QString path = QStringLiteral("/img/gig-%1.jpg").arg(i);
            server.set(path, r);
            requests.push_back({server.url(path), {0, 220}, 600});
        }
        const long baseKb = procStatusKb("VmRSS:");
        const bool reset = resetPeak();
        Shown shown;
        show(shown, requests);
        QElapsedTimer clock;
        clock.start();
        const bool done = QTest::qWaitFor([&] { return settled(shown); }, 120000);
        const long peakKb = procStatusKb("VmHWM:");
        row(QStringLiteral("pictures: peak memory with four 1 GiB pictures (%1 MB sent by the server)")
                .arg(double(server.bytesSent()) / 1048576.0, 0, 'f', 0),
            done && reset ? QStringLiteral("%1 MB peak, %2 MB over the start (%3 s)")
                                .arg(peakKb / 1024.0, 0, 'f', 0)
                                .arg((peakKb - baseKb) / 1024.0, 0, 'f', 1)
                                .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                          : QStringLiteral("not measured"),
            QStringLiteral("within the 90 MiB budget plus the shown pictures"));
    }

    // 27 hostile pictures at once.
    cache.setFolder(work.filePath(QStringLiteral("hostile")));
    cache.clearMemory();
    const QByteArray bomb = pngBomb();
    const QByteArray banner = tallBanner();
    const QByteArray png = encoded(QImage(QSize(300, 200), QImage::Format_RGB32), "PNG");
    std::vector<ImageRequest> requests;
    for (int copy = 0; copy < 3; ++copy) {
        auto add = [&](const char *kind, const HostileReply &r, ImageRequest shape) {
            const QString path = QStringLiteral("/img/%1-%2").arg(QLatin1String(kind)).arg(copy);
            server.set(path, r);
            shape.url = server.url(path);
            requests.push_back(shape);
        };
        const ImageRequest card {{}, {0, 220}, 600};
        HostileReply gig;
        gig.size = kGiB;
        add("gig-announced", gig, card);
        HostileReply gigChunked = gig;
        gigChunked.chunked = true;
        add("gig-chunked", gigChunked, card);
        HostileReply endless;
        endless.endless = true;
        add("endless", endless, card);
        add("bomb", HostileReply::bytes(bomb), card);
        add("banner", HostileReply::bytes(banner), ImageRequest {{}, {1080, 0}, 1600});
        HostileReply stalled = HostileReply::bytes(png);
        stalled.stallAt = 100;
        add("stalled", stalled, card);
        HostileReply broken = HostileReply::bytes(png);
        broken.chunked = true;
        broken.brokenChunkAt = png.size() / 2;
        add("broken-chunk", broken, card);
        HostileReply falseGzip = HostileReply::bytes(png);
        falseGzip.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
        add("false-gzip", falseGzip, card);
        HostileReply cut = HostileReply::bytes(banner);
        cut.cutAt = banner.size() / 3;
        add("cut", cut, card);
    }
    StallMonitor stalls;
    QElapsedTimer clock;
    clock.start();
    Shown shown;
    show(shown, requests);
    const bool done = QTest::qWaitFor([&] { return settled(shown); }, 120000);
    const qint64 ms = clock.elapsed();
    int failed = 0;
    for (const NetworkImage *v : shown.views)
        failed += !v->hasPicture();
    row(QStringLiteral("pictures: longest UI-thread stretch while 27 hostile pictures load"),
        done ? QStringLiteral("%1 ms (%2 refused, %3 shown, all settled in %4 s)")
                   .arg(stalls.longest, 0, 'f', 1)
                   .arg(failed)
                   .arg(int(requests.size()) - failed)
                   .arg(ms / 1000.0, 0, 'f', 1)
             : QStringLiteral("not settled in 120 s"),
        QStringLiteral("one frame (16 ms)"));
    return done ? 0 : 1;
}
