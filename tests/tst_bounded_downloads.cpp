// Downloads against servers that misbehave, on real sockets and a real small
// disk: bodies that never end, stop sending, are cut short mid-chunk, claim a
// compression they do not have or announce more than a picture or a video may
// weigh. Each is refused within its bounds, leaves no file behind and never
// replaces a good copy; a video that would eat into the disk's reserve leaves
// the store able to take a sale. Pictures: a gigabyte body is never stored,
// a small file declaring 20000 x 20000 is never decoded, and a banner many
// screens tall is decoded once, off the UI thread.
#include "hostile_images.h"
#include "cart.h"
#include "edit_cart_item_screen.h"
#include "hostile_http_server.h"
#include "mp4_body.h"
#include "platform/navigator.h"
#include "platform/video_player.h"
#include "product_detail_screen.h"
#include "product_provider.h"
#include "screen_test_util.h"
#include "services/ticket_printer_service.h"
#include "welcome_page.h"
#include "widgets/product_parts.h"
#include "offline_sync_service.h"
#include "platform/bounded_download.h"
#include "platform/network_image.h"
#include "platform/secure_storage.h"
#include "small_disk.h"
#include "task_wait.h"
#include "video_cache_service.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using SmallDiskTest::SmallDisk;
using Outcome = DownloadResult::Outcome;
Q_DECLARE_METATYPE(HostileReply)
Q_DECLARE_METATYPE(DownloadResult::Outcome)

namespace {
using namespace std::chrono_literals;
using namespace HostileImages;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGiB = 1024 * kMiB;

// A real gzip member of data: deflate (from zlib's stream), CRC and length.
QByteArray gzip(const QByteArray &data)
{
    const QByteArray zlib = qCompress(data).mid(4); // drop Qt's length prefix
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += zlib.mid(2, zlib.size() - 6); // the raw deflate between header and checksum
    QByteArray tail(8, 0);
    qToLittleEndian(crc32(data), tail.data());
    qToLittleEndian(quint32(data.size()), tail.data() + 4);
    return out + tail;
}

// The start of an MP4 of `size` bytes, up to its media box, which runs to
// the end (its payload is the server's filler).
QByteArray mp4Head(qint64 size)
{
    return Mp4Body::head(size);
}
QByteArray mp4(qint64 size)
{
    return Mp4Body::make(size, 'm');
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

HostileReply endless()
{
    HostileReply r;
    r.endless = true;
    return r;
}
} // namespace

class TstBoundedDownloads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bounds_data();
    void bounds();
    void reserveOnASmallDisk();
    void hostileVideosKeepTheGoodCopy_data();
    void hostileVideosKeepTheGoodCopy();
    void videoThatWouldBreakTheReserve();
    void hostilePictures_data();
    void hostilePictures();
    void tallBannerIsDecodedOnce();
    void everyPicturePath_data();
    void everyPicturePath();

private:
    // Limits short enough for a test, long enough that a busy machine does
    // not pass for a server that stopped.
    static DownloadLimits quick(qint64 maxBytes) { return {maxBytes, 120s, 10s, 0}; }
    std::optional<QString> video(const QString &url)
    {
        const auto r = TaskWait::result(VideoCacheService::instance().downloadAndCacheVideo(url), 120000);
        if (!r)
            qWarning("download did not finish");
        return r ? *r : std::nullopt;
    }
    NetworkImageCache::State settle(const ImageRequest &r)
    {
        NetworkImageCache &cache = NetworkImageCache::instance();
        cache.get(r);
        (void)QTest::qWaitFor([&] { return cache.state(r) != NetworkImageCache::State::Loading; }, 120000);
        return cache.state(r);
    }

    std::unique_ptr<HostileHttpServer> server;
    std::unique_ptr<QTemporaryDir> dir;
    MemoryStore pathStore;
};

void TstBoundedDownloads::initTestCase()
{
    // Before any thread starts, so that the decoders see the test's mounts.
    const QString why = SmallDisk::privateMounts();
    if (!why.isEmpty())
        qInfo("no small disks in this run: %s", qPrintable(why));
}

void TstBoundedDownloads::init()
{
    server = std::make_unique<HostileHttpServer>();
    QVERIFY(server->start());
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TstBoundedDownloads::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(VideoCacheService::instance().downloadsInProgress(), 0, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(NetworkImageCache::instance().pendingWork(), 0, 120000);
    VideoCacheService::instance().setDownloadLimits(std::nullopt);
    VideoCacheService::instance().setCacheDirectory({});
    NetworkImageCache::instance().setDownloadLimits(std::nullopt);
    Storage::setStore(nullptr);
    server.reset();
    dir.reset();
}

void TstBoundedDownloads::bounds_data()
{
    QTest::addColumn<HostileReply>("reply");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("stored"); // the file's bytes when complete

    const QByteArray body(300 * 1024, 'b');
    QTest::newRow("whole") << HostileReply::bytes(body) << Outcome::Complete << body;
    // The plain body was asked for: an encoded one is not taken, even one
    // that would decode.
    HostileReply zipped = HostileReply::bytes(gzip(body));
    zipped.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
    QTest::newRow("gzip that decodes") << zipped << Outcome::BadEncoding << QByteArray();

    QTest::newRow("endless") << endless() << Outcome::TooLarge << QByteArray();
    HostileReply huge;
    huge.size = kGiB; // announced, and made only as fast as it is taken
    QTest::newRow("announces a gigabyte") << huge << Outcome::TooLarge << QByteArray();
    HostileReply stalled = endless();
    stalled.stallAt = 100 * 1024;
    QTest::newRow("stops sending") << stalled << Outcome::Stalled << QByteArray();
    HostileReply slow = HostileReply::bytes(body);
    slow.bytesPerSecond = 20 * 1024; // 15 s for the body: past the transfer's limit
    QTest::newRow("too slow for the time limit") << slow << Outcome::TimedOut << QByteArray();
    HostileReply cut = HostileReply::bytes(body);
    cut.cutAt = 100 * 1024;
    QTest::newRow("cut short") << cut << Outcome::Network << QByteArray();
    HostileReply cutChunked = HostileReply::bytes(body);
    cutChunked.chunked = true;
    cutChunked.cutAt = 100 * 1024;
    QTest::newRow("chunked, cut mid-chunk") << cutChunked << Outcome::Network << QByteArray();
    HostileReply falseGzip = HostileReply::bytes(body);
    falseGzip.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
    QTest::newRow("labelled gzip, is not") << falseGzip << Outcome::BadEncoding << QByteArray();
    HostileReply missing = endless();
    missing.status = 404;
    QTest::newRow("404 that never ends") << missing << Outcome::HttpStatus << QByteArray();
}

void TstBoundedDownloads::bounds()
{
    QFETCH(HostileReply, reply);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, stored);
    server->set(QStringLiteral("/file"), reply);
    const QString path = dir->filePath(QStringLiteral("file.part"));
    DownloadLimits limits = quick(kMiB);
    if (outcome == Outcome::TimedOut)
        limits = {kMiB, 2s, 120s, 0}; // a trickle, never silent for long
    if (outcome == Outcome::Stalled)
        limits.stall = 500ms;
    // The kiosk's own side of the exchange, seen through the client it is
    // given: how its reply ended, and that it was let go.
    QNetworkAccessManager client;
    QList<QNetworkReply::NetworkError> ended;
    QPointer<QNetworkReply> last;
    connect(&client, &QNetworkAccessManager::finished, this, [&](QNetworkReply *r) {
        ended << r->error();
        last = r;
    });
    const auto got = TaskWait::result(
        BoundedDownload::toFile(QUrl(server->url(QStringLiteral("/file"))), path, limits, -1, &client), 120000);
    QVERIFY(got);
    QVERIFY2(got->outcome == outcome, qPrintable(got->describe()));
    QVERIFY(server->lastRequestHead(QStringLiteral("/file")).toLower().contains("\r\naccept-encoding: identity"));
    if (outcome == Outcome::Complete) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), stored);
        QCOMPARE(got->bytes, stored.size());
    } else {
        QVERIFY2(filesIn(dir->path()).isEmpty(), qPrintable(filesIn(dir->path()).join(' ')));
        QVERIFY(got->bytes <= kMiB);
    }
    // The client let the connection go: a reply that the server would have
    // gone on sending was aborted by the time the call returned, and every
    // reply is deleted once the call is done with it.
    QCOMPARE(ended.size(), 1);
    const bool serverNeverStops = reply.endless || reply.stallAt >= 0 || reply.size >= kGiB || reply.bytesPerSecond > 0;
    if (serverNeverStops)
        QCOMPARE(ended.first(), QNetworkReply::OperationCanceledError);
    QTRY_VERIFY(last.isNull());
    QVERIFY(server->bytesSent() < 64 * kMiB);
}

void TstBoundedDownloads::reserveOnASmallDisk()
{
    SmallDisk disk(24 * kMiB);
    if (!disk.mounted())
        QSKIP(qPrintable(QStringLiteral("needs a small tmpfs: ") + disk.why()));
    const QString path = disk.folder(QStringLiteral("d")) + QStringLiteral("/file.part");
    const DownloadLimits limits {0, 120s, 10s, 8 * kMiB};
    const qint64 before = BoundedDownload::freeBytes(path);
    QVERIFY(before > 20 * kMiB);

    // Announced: refused before a byte is written.
    server->set(QStringLiteral("/announced"), HostileReply::bytes(QByteArray(int(18 * kMiB), 'a')));
    auto got = TaskWait::result(
        BoundedDownload::toFile(QUrl(server->url(QStringLiteral("/announced"))), path, limits), 120000);
    QVERIFY(got);
    QVERIFY2(got->outcome == Outcome::NoRoom, qPrintable(got->describe()));
    QCOMPARE(got->bytes, 0);
    // Unannounced: stopped at the reserve, and what was written goes.
    server->set(QStringLiteral("/endless"), endless());
    got = TaskWait::result(
        BoundedDownload::toFile(QUrl(server->url(QStringLiteral("/endless"))), path, limits), 120000);
    QVERIFY(got);
    QVERIFY2(got->outcome == Outcome::NoRoom, qPrintable(got->describe()));
    QVERIFY(got->bytes > 0 && got->bytes <= before - 8 * kMiB);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(BoundedDownload::freeBytes(path), before);
    // What fits within the reserve is taken.
    server->set(QStringLiteral("/fits"), HostileReply::bytes(QByteArray(int(4 * kMiB), 'f')));
    got = TaskWait::result(BoundedDownload::toFile(QUrl(server->url(QStringLiteral("/fits"))), path, limits), 120000);
    QVERIFY(got && got->ok());
    QCOMPARE(QFileInfo(path).size(), 4 * kMiB);
}

void TstBoundedDownloads::hostileVideosKeepTheGoodCopy_data()
{
    QTest::addColumn<HostileReply>("reply");
    const qint64 size = 3 * kMiB;
    HostileReply body;
    body.prefix = mp4Head(size);
    body.size = size;

    QTest::newRow("endless") << [&] {
        HostileReply r = endless();
        r.prefix = mp4Head(size);
        return r;
    }();
    QTest::newRow("stalled") << [&] {
        HostileReply r = body;
        r.stallAt = kMiB;
        return r;
    }();
    QTest::newRow("chunked, cut") << [&] {
        HostileReply r = body;
        r.chunked = true;
        r.cutAt = kMiB;
        return r;
    }();
    // A chunk size that is no number reads as the last chunk: the body looks
    // whole to the network layer, and only the video's own boxes tell.
    QTest::newRow("chunked, broken chunk size") << [&] {
        HostileReply r = body;
        r.chunked = true;
        r.brokenChunkAt = kMiB;
        return r;
    }();
    QTest::newRow("labelled gzip, is not") << [&] {
        HostileReply r = body;
        r.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
        return r;
    }();
    QTest::newRow("announces more than the ceiling") << [&] {
        HostileReply r = body;
        r.size = kGiB;
        return r;
    }();
}

void TstBoundedDownloads::hostileVideosKeepTheGoodCopy()
{
    QFETCH(HostileReply, reply);
    VideoCacheService &cache = VideoCacheService::instance();
    cache.setCacheDirectory(dir->path());
    cache.setDownloadLimits(quick(16 * kMiB));
    const QString url = server->url(QStringLiteral("/promo.mp4"));
    const QString name = VideoCacheService::getFileNameForUrl(url);
    server->set(QStringLiteral("/promo.mp4"), HostileReply::bytes(mp4(200 * 1024)));
    const std::optional<QString> good = video(url);
    QVERIFY(good);
    QVERIFY(VideoCacheService::isWholeMp4(*good));
    QFile goodFile(*good);
    QVERIFY(goodFile.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = goodFile.readAll();
    goodFile.close();

    // A new copy of the same address is asked for (the old one gone from
    // the name's place would be replaced), and a new address beside it.
    QVERIFY(QFile::rename(*good, dir->filePath(QStringLiteral("vid_0123456789abcdef.mp4"))));
    server->set(QStringLiteral("/promo.mp4"), reply);
    for (int attempt = 0; attempt < 2; ++attempt) { // a later request is not left waiting either
        QVERIFY(!video(url));
        QCOMPARE(filesIn(dir->path()), QStringList({QStringLiteral("vid_0123456789abcdef.mp4")}));
        QVERIFY(!cache.isDownloading(url));
    }
    QCOMPARE(server->requestsTo(QStringLiteral("/promo.mp4")), 3);
    QFile kept(dir->filePath(QStringLiteral("vid_0123456789abcdef.mp4")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), goodBytes);
    QVERIFY(!QFile::exists(dir->filePath(name + QStringLiteral(".tmp"))));
}

void TstBoundedDownloads::videoThatWouldBreakTheReserve()
{
    SmallDisk disk(48 * kMiB);
    if (!disk.mounted())
        QSKIP(qPrintable(QStringLiteral("needs a small tmpfs: ") + disk.why()));
    SecureStorage store(disk.folder(QStringLiteral("store")));
    Storage::setStore(&store);
    QVERIFY(store.write(QStringLiteral("categoriasProductos"), QString(2 * kMiB, QLatin1Char('c'))));
    VideoCacheService &cache = VideoCacheService::instance();
    cache.setCacheDirectory(disk.folder(QStringLiteral("videos")));
    cache.setDownloadLimits(DownloadLimits {200 * kMiB, 20s, 2s, 16 * kMiB});
    QVERIFY(disk.leaveRoom(24 * kMiB));
    const qint64 before = BoundedDownload::freeBytes(disk.path());

    HostileReply announced;
    announced.prefix = mp4Head(12 * kMiB);
    announced.size = 12 * kMiB;
    server->set(QStringLiteral("/big.mp4"), announced);
    HostileReply unannounced = announced;
    unannounced.chunked = true;
    server->set(QStringLiteral("/big-chunked.mp4"), unannounced);
    HostileReply endlessVideo = endless();
    endlessVideo.prefix = mp4Head(12 * kMiB);
    server->set(QStringLiteral("/endless.mp4"), endlessVideo);
    for (const char *name : {"/big.mp4", "/big-chunked.mp4", "/endless.mp4"}) {
        QVERIFY2(!video(server->url(QLatin1String(name))), name);
        QVERIFY(filesIn(disk.folder(QStringLiteral("videos"))).isEmpty());
        QCOMPARE(BoundedDownload::freeBytes(disk.path()), before);
    }
    // The store still takes a sale, and reads back what it had.
    QVERIFY(OfflineSyncService::instance().enqueuePendingVenta(Json {{"id", "v-1"}, {"total", 12990}}));
    QVERIFY(store.read(OfflineSyncService::kQueueKey).value_or(QString()).contains(QStringLiteral("v-1")));
    QCOMPARE(store.read(QStringLiteral("categoriasProductos"))->size(), 2 * kMiB);
    // A video that leaves the reserve alone is taken.
    server->set(QStringLiteral("/small.mp4"), HostileReply::bytes(mp4(4 * kMiB)));
    QVERIFY(video(server->url(QStringLiteral("/small.mp4"))));
}

void TstBoundedDownloads::hostilePictures_data()
{
    QTest::addColumn<HostileReply>("reply");
    const QByteArray png = encoded(QImage(QSize(300, 200), QImage::Format_RGB32), "PNG", 60);

    HostileReply gig;
    gig.prefix = png.left(64);
    gig.size = kGiB;
    QTest::newRow("a gigabyte, announced") << gig;
    HostileReply gigChunked = gig;
    gigChunked.chunked = true;
    QTest::newRow("a gigabyte, chunked") << gigChunked;
    QTest::newRow("endless") << endless();
    QTest::newRow("PNG declaring 20000 x 20000") << HostileReply::bytes(pngDeclaring(20000, 20000));
    QTest::newRow("PNG, broken chunk size") << [&] {
        HostileReply r = HostileReply::bytes(png);
        r.chunked = true;
        r.brokenChunkAt = png.size() / 2;
        return r;
    }();
    QTest::newRow("stalled") << [&] {
        HostileReply r = HostileReply::bytes(png);
        r.stallAt = 100;
        return r;
    }();
    QTest::newRow("labelled gzip, is not") << [&] {
        HostileReply r = HostileReply::bytes(png);
        r.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
        return r;
    }();
}

void TstBoundedDownloads::hostilePictures()
{
    QFETCH(HostileReply, reply);
    NetworkImageCache &cache = NetworkImageCache::instance();
    cache.setFolder(dir->path());
    cache.clearMemory();
    cache.setDownloadLimits(quick(2 * kMiB));
    server->set(QStringLiteral("/img/p.png"), reply);
    const ImageRequest request {server->url(QStringLiteral("/img/p.png")), {0, 220}, 600};

    QCOMPARE(settle(request), NetworkImageCache::State::Failed);
    QVERIFY(cache.get(request).isNull());
    QTRY_COMPARE(cache.pendingWork(), 0);
    QVERIFY2(filesIn(dir->path()).isEmpty(), qPrintable(filesIn(dir->path()).join(' ')));
    QVERIFY(cache.memoryUsed() == 0);
    QVERIFY(server->bytesSent() < 64 * kMiB);

    // The same picture served properly is shown: the failure was the body's.
    const QByteArray good = encoded(QImage(QSize(300, 200), QImage::Format_RGB32), "PNG", 60);
    server->set(QStringLiteral("/img/p.png"), HostileReply::bytes(good));
    cache.setRetryAfter(0);
    QCOMPARE(settle(request), NetworkImageCache::State::Ready);
    cache.setRetryAfter(30000);
    QCOMPARE(cache.get(request).size(), QSize(300, 200));
}

void TstBoundedDownloads::tallBannerIsDecodedOnce()
{
    NetworkImageCache &cache = NetworkImageCache::instance();
    cache.setFolder(dir->path());
    cache.clearMemory();
    cache.setMemoryLimit(32 * kMiB);
    QImage tall(1600, 12000, QImage::Format_RGB32);
    tall.fill(QColor(30, 120, 200));
    server->set(QStringLiteral("/img/banners/tall.jpg"), HostileReply::bytes(encoded(tall, "JPG", 60)));
    tall = QImage();

    // A portrait screen's banner: 1080 wide, 8100 high at its shown size,
    // 35 MB decoded, more than the memory cache holds.
    const ImageRequest request {server->url(QStringLiteral("/img/banners/tall.jpg")), {1080, 0}, 1600};
    QSignalSpy ready(&cache, &NetworkImageCache::ready);
    NetworkImage banner;
    banner.resize(1080, 300);
    banner.setSource(request);
    banner.show();
    QTRY_VERIFY_WITH_TIMEOUT(banner.hasPicture(), 120000);
    QTRY_COMPARE(cache.pendingWork(), 0);
    // Kept in memory, so the banner and anything else showing it are served
    // from there: nothing is decoded again, however often it is painted.
    QCOMPARE(cache.state(request), NetworkImageCache::State::Ready);
    const QPixmap kept = cache.get(request);
    QVERIFY(!kept.isNull());
    QVERIFY(qint64(kept.width()) * kept.height() * 4 <= 16 * kMiB);
    QVERIFY(qAbs(kept.height() - kept.width() * 7.5) <= 8); // the banner's shape
    for (int i = 0; i < 5; ++i) {
        banner.repaint();
        QCoreApplication::processEvents();
    }
    QCOMPARE(cache.pendingWork(), 0);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(server->requestsTo(QStringLiteral("/img/banners/tall.jpg")), 1);
}

namespace {
// The screens and the receipt that show a picture from an address.
enum class PicturePath { ProductScreen, LineEditor, WelcomeLogo, ReceiptLogo };

// What came of a picture on one path: shown (and at what size, where the
// path tells it), or not.
struct Shown
{
    bool shown = false;
    QSize size; // the receipt's image; empty elsewhere
};

Shown showThrough(PicturePath path, const QString &url)
{
    auto cart = std::make_shared<Cart>();
    ScreenTest::NavWindow win(QSize(1080, 1920));
    if (!QTest::qWaitForWindowExposed(&win.window))
        return {};
    auto settled = [](ProductParts::ProductPicture *picture) {
        (void)QTest::qWaitFor([picture] { return picture->state() != ProductParts::ProductPicture::State::Loading; }, 120000);
        return Shown {picture->state() == ProductParts::ProductPicture::State::Shown, {}};
    };
    const Json product {{"producto_id", 4321}, {"producto_nombre", "Hostil"}, {"producto_precio", 1000},
        {"producto_imagen", url.toStdString()}};
    switch (path) {
    case PicturePath::ProductScreen: {
        auto *screen = new ProductDetailScreen(product, cart, Json::object(), QStringLiteral("Todo"));
        win.nav->pushAndRemoveAll(screen);
        return settled(screen->findChild<ProductParts::ProductPicture *>());
    }
    case PicturePath::LineEditor: {
        ProductProviderDelayed::instance()->cacheProduct(product);
        const QString key = QStringLiteral("4321-hostil");
        cart->addUniqueItemWithAdicionales(key, 4321, QStringLiteral("Hostil"), url, {}, 1000, {}, Json::object(),
            Json::object(), 1, {}, std::nullopt, std::nullopt, 1000.0);
        auto *screen = new EditCartItemScreen(Json {{"producto_id", 4321}}, cart, Json::object(),
            cart->items.value(key), key);
        win.nav->pushAndRemoveAll(screen);
        return settled(screen->findChild<ProductParts::ProductPicture *>());
    }
    case PicturePath::WelcomeLogo: {
        auto *page = new WelcomePage;
        win.nav->pushAndRemoveAll(page);
        auto *logo = page->findChild<QWidget *>(QStringLiteral("welcomeCardLogo"));
        auto *icon = page->findChild<QWidget *>(QStringLiteral("welcomeCardIcon"));
        (void)QTest::qWaitFor([&] { return logo->isVisible() || icon->isVisible(); }, 120000);
        return {logo->isVisible(), {}};
    }
    case PicturePath::ReceiptLogo: {
        const auto image = TaskWait::result(TicketPrinterService::instance()._loadImageBytesFromUrl(url), 120000);
        if (!image || !*image)
            return {};
        return {true, (*image)->size()};
    }
    }
    return {};
}
} // namespace

Q_DECLARE_METATYPE(PicturePath)

void TstBoundedDownloads::everyPicturePath_data()
{
    // Each path a picture takes to the customer, against each way a server
    // can misbehave; none of them may take memory, the disk or the UI thread.
    QTest::addColumn<PicturePath>("path");
    QTest::addColumn<HostileReply>("reply");
    QTest::addColumn<bool>("shown");
    const QByteArray png = encoded(QImage(QSize(300, 200), QImage::Format_RGB32), "PNG", 60);
    HostileReply gig;
    gig.prefix = png.left(64);
    gig.size = kGiB;
    HostileReply stalled = HostileReply::bytes(png);
    stalled.stallAt = 100;
    HostileReply gzipJunk = HostileReply::bytes(QByteArray("\x1f\x8b\x08\x00", 4) + QByteArray(4096, 'j'));
    gzipJunk.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
    QImage tall(1600, 12000, QImage::Format_RGB32);
    tall.fill(QColor(30, 120, 200));
    const HostileReply banner = HostileReply::bytes(encoded(tall, "JPG", 60));
    const QList<std::tuple<const char *, HostileReply, bool>> cases {
        {"1 GiB", gig, false},
        {"endless", endless(), false},
        {"stalled", stalled, false},
        {"PNG bomb", HostileReply::bytes(pngDeclaring(20000, 20000)), false},
        {"tall banner", banner, true},
        {"gzip junk", gzipJunk, false},
        {"a good picture", HostileReply::bytes(png), true},
    };
    const QList<std::pair<const char *, PicturePath>> paths {{"product screen", PicturePath::ProductScreen},
        {"line editor", PicturePath::LineEditor}, {"welcome logo", PicturePath::WelcomeLogo},
        {"receipt logo", PicturePath::ReceiptLogo}};
    for (const auto &[where, path] : paths)
        for (const auto &[what, reply, shown] : cases)
            QTest::addRow("%s, %s", where, what) << path << reply << shown;
}

void TstBoundedDownloads::everyPicturePath()
{
    QFETCH(PicturePath, path);
    QFETCH(HostileReply, reply);
    QFETCH(bool, shown);
    MemoryStore &store = pathStore;
    store.values.clear();
    Storage::setStore(&store);
    NetworkImageCache &cache = NetworkImageCache::instance();
    cache.setFolder(dir->path());
    cache.clearMemory();
    cache.setDownloadLimits(quick(2 * kMiB));
    const QString url = server->url(QStringLiteral("/img/hostile.png"));
    server->set(QStringLiteral("/img/hostile.png"), reply);
    // The welcome screen: its logo from the server, and no video to play.
    store.values[QStringLiteral("configuraciones")]
        = JsonUtil::dump(Json::array({Json {{"Logo", url.toStdString()}, {"WelcomePage", server->url("/v.mp4").toStdString()}}}));
    VideoCacheService::instance().setCacheDirectory(dir->filePath(QStringLiteral("video")));
    VideoPlayers::setLocalFactory([](const QUrl &) { return std::unique_ptr<LocalVideoPlayer>(); });

    const Shown got = showThrough(path, url);
    VideoPlayers::setLocalFactory({});
    QCOMPARE(got.shown, shown);
    QTRY_COMPARE_WITH_TIMEOUT(cache.pendingWork(), 0, 120000);
    QVERIFY(server->bytesSent() < 64 * kMiB); // the 1 GiB and the endless body were cut off
    // Nothing of a refused body stays on disk; a shown picture is kept no
    // wider than the disk's limit, and in memory at its shown size.
    const QStringList files = QDir(dir->path()).entryList(QDir::Files);
    if (!shown || path == PicturePath::ReceiptLogo)
        QVERIFY2(files.isEmpty(), qPrintable(files.join(' ')));
    for (const QString &f : files)
        QVERIFY(QImageReader(dir->filePath(f)).size().width() <= 600);
    QVERIFY(cache.memoryUsed() <= 4 * kMiB);
    if (path == PicturePath::ReceiptLogo && shown)
        QCOMPARE(got.size.width(), 220);
}

QTEST_MAIN(TstBoundedDownloads)
#include "tst_bounded_downloads.moc"
