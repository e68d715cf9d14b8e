// The welcome video cache: which copies count, how addresses are named, and
// downloads from a direct address and through the video site's resolver
// against the fake backend: whole, shared, cut short, refused; and which
// files count as a whole MP4, the only kind that replaces a copy.
#include "hostile_images.h"
#include "fake_backend.h"
#include "fake_stream_resolver.h"
#include "hostile_http_server.h"
#include "mp4_body.h"
#include "task_wait.h"
#include "video_cache_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(FakeReply)
Q_DECLARE_METATYPE(HostileReply)

namespace {
using HostileImages::be32;
const QString kId = QStringLiteral("dQw4w9WgXcQ");

// A whole MP4 of `size` bytes (plain filler when too short to be one).
QByteArray videoBytes(int size, char fill = 'v')
{
    return size < 300 ? QByteArray(size, fill) : Mp4Body::make(size, fill);
}

} // namespace

class TstVideoCache : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void validCopy_data();
    void validCopy();
    void naming_data();
    void naming();
    void directDownloadReplacesOlderVideos();
    void twoCallersShareOneSlowDownload();
    void rejectedDownloadsKeepTheOldCopy_data();
    void rejectedDownloadsKeepTheOldCopy();
    void wholeMp4_data();
    void wholeMp4();
    void hostileChunkedBodiesKeepTheGoodCopy_data();
    void hostileChunkedBodiesKeepTheGoodCopy();
    void videoSiteThroughResolver();
    void videoSiteWithoutMuxedStreams();
    void precacheIgnoresBlank();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList files() const { return QDir(dir->path()).entryList(QDir::Files, QDir::Name); }
    std::optional<QString> download(const QString &url)
    {
        const auto r = TaskWait::result(VideoCacheService::instance().downloadAndCacheVideo(url));
        if (!r)
            qWarning("download did not finish");
        return r ? *r : std::nullopt;
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeBackend> backend;
    FakeStreamResolverState resolver;
};

void TstVideoCache::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    VideoCacheService::instance().setCacheDirectory(dir->path());
    backend = std::make_unique<FakeBackend>();
    QVERIFY(backend->start());
    resolver = FakeStreamResolverState();
    VideoCacheService::instance().setStreamResolverFactory(resolver.factory());
}

void TstVideoCache::cleanup()
{
    QTRY_COMPARE(VideoCacheService::instance().downloadsInProgress(), 0);
    VideoCacheService::instance().setStreamResolverFactory({});
    VideoCacheService::instance().setCacheDirectory({});
    backend.reset();
    dir.reset();
}

void TstVideoCache::validCopy_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("usable");
    QTest::newRow("51200 bytes: too short, deleted") << 51200 << false;
    QTest::newRow("51201 bytes: a copy") << 51201 << true;
    QTest::newRow("empty") << 0 << false;
}

void TstVideoCache::validCopy()
{
    QFETCH(int, size);
    QFETCH(bool, usable);
    const QString url = QStringLiteral("https://youtu.be/") + kId;
    writeFile(QStringLiteral("yt_") + kId + QStringLiteral(".mp4"), videoBytes(size));
    const std::optional<QString> got = VideoCacheService::instance().getCachedVideoFile(url);
    QCOMPARE(got.has_value(), usable);
    QCOMPARE(QFile::exists(path(QStringLiteral("yt_") + kId + QStringLiteral(".mp4"))), usable);
    if (usable)
        QCOMPARE(*got, path(QStringLiteral("yt_") + kId + QStringLiteral(".mp4")));
    QVERIFY(!VideoCacheService::instance().getCachedVideoFile(QStringLiteral("   ")));
}

void TstVideoCache::naming_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("id"); // "" for none
    QTest::addColumn<bool>("siteLink");
    QTest::addColumn<QString>("fileName");
    const QString yt = QStringLiteral("yt_") + kId + QStringLiteral(".mp4");
    QTest::newRow("watch") << "https://www.youtube.com/watch?v=" + kId << kId << true << yt;
    QTest::newRow("short link") << "https://youtu.be/" + kId << kId << true << yt;
    QTest::newRow("watch, v= later") << "https://m.youtube.com/watch?feature=share&v=" + kId + "&t=3" << kId << true
                                     << yt;
    QTest::newRow("embed") << "https://www.youtube.com/embed/" + kId + "?autoplay=1" << kId << true << yt;
    QTest::newRow("privacy host") << "https://www.youtube-nocookie.com/embed/" + kId << kId << true << yt;
    QTest::newRow("v/") << "youtube.com/v/" + kId << kId << true << yt;
    QTest::newRow("e/") << "youtube.com/e/" + kId << kId << true << yt;
    QTest::newRow("two path steps") << "https://www.youtube.com/user/demo/" + kId << kId << true << yt;
    QTest::newRow("shorts") << "https://www.youtube.com/shorts/" + kId << kId << true << yt;
    QTest::newRow("upper case") << "HTTPS://WWW.YOUTUBE.COM/WATCH?V=" + kId << kId << true << yt;
    QTest::newRow("bare id") << kId << kId << false << yt;
    QTest::newRow("ten characters") << "dQw4w9WgXc"
                                    << "" << false << "";
    QTest::newRow("twelve characters") << kId + "Z"
                                       << "" << false << "";
    QTest::newRow("site page without id") << "https://www.youtube.com/channel"
                                          << "" << true << "";
    QTest::newRow("host in capitals, no id") << "https://WWW.YOUTUBE.COM/"
                                             << "" << false << "";
    QTest::newRow("direct file") << "https://cdn.example.com/welcome.mp4"
                                 << "" << false << "vid_583b791843b9eda6.mp4"; // first 16 of the MD5 of the address
    QTest::newRow("empty") << ""
                           << "" << false << "";
}

void TstVideoCache::naming()
{
    QFETCH(QString, url);
    QFETCH(QString, id);
    QFETCH(bool, siteLink);
    QFETCH(QString, fileName);
    QCOMPARE(VideoCacheService::extractYouTubeId(url).value_or(QString()), id);
    QCOMPARE(VideoCacheService::isYouTubeUrl(url), siteLink);
    if (!fileName.isEmpty())
        QCOMPARE(VideoCacheService::getFileNameForUrl(url), fileName);
    else if (id.isEmpty())
        QVERIFY(VideoCacheService::getFileNameForUrl(url).startsWith(QLatin1String("vid_")));
}

void TstVideoCache::directDownloadReplacesOlderVideos()
{
    const QByteArray body = videoBytes(60000, 'n');
    backend->set("GET", "/videos/welcome.mp4", FakeReply::raw(200, body));
    writeFile(QStringLiteral("vid_0123456789abcdef.mp4"), videoBytes(70000, 'o')); // the previous video
    writeFile(QStringLiteral("yt_aaaaaaaaaaa.mp4.tmp"), "half"); // another download's
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("keep")));
    const QString url = backend->baseUrl() + QStringLiteral("/videos/welcome.mp4");
    const QString name = VideoCacheService::getFileNameForUrl(url);
    writeFile(name, "too short to be a video"); // a copy of this address not worth keeping: replaced in one step

    const std::optional<QString> got = download(url);
    QVERIFY(got);
    QCOMPARE(*got, path(name));
    QFile f(*got);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), body);
    QCOMPARE(files(), QStringList({name, QStringLiteral("yt_aaaaaaaaaaa.mp4.tmp")}));
    QVERIFY(QDir(path(QStringLiteral("keep"))).exists());
    QCOMPARE(backend->countTo("/videos/welcome.mp4"), 1);
    QCOMPARE(backend->requestsTo("/videos/welcome.mp4").first().method, QByteArray("GET"));

    // Cached now: asked again, it is found on disk without a request.
    QCOMPARE(download(url), got);
    QCOMPARE(backend->countTo("/videos/welcome.mp4"), 1);
}

void TstVideoCache::twoCallersShareOneSlowDownload()
{
    FakeReply slow = FakeReply::raw(200, videoBytes(80000));
    slow.delayMs = 400;
    backend->set("GET", "/videos/slow.mp4", slow);
    const QString url = backend->baseUrl() + QStringLiteral("/videos/slow.mp4");
    VideoCacheService &cache = VideoCacheService::instance();

    auto first = std::make_shared<std::optional<std::optional<QString>>>();
    auto second = std::make_shared<std::optional<std::optional<QString>>>();
    TaskWait::detail::storeInto(cache.downloadAndCacheVideo(url), first);
    QVERIFY(cache.isDownloading(url));
    QTest::ignoreMessage(
        QtDebugMsg, qPrintable(QStringLiteral("⏳ [VideoCacheService] Descarga ya en curso para: ") + url));
    TaskWait::detail::storeInto(cache.downloadAndCacheVideo(url), second);
    QVERIFY(!first->has_value()); // still waiting on the slow server
    QTRY_VERIFY(first->has_value() && second->has_value());
    QVERIFY(first->value());
    QCOMPARE(second->value(), first->value());
    QCOMPARE(backend->countTo("/videos/slow.mp4"), 1);
    QVERIFY(!cache.isDownloading(url));
}

void TstVideoCache::rejectedDownloadsKeepTheOldCopy_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("404") << FakeReply::raw(404, "not found")
                         << "❌ [VideoCacheService] Error HTTP 404 al descargar video";
    QTest::newRow("exactly 51200 bytes") << FakeReply::raw(200, videoBytes(51200)) << "";
    // More than enough bytes to pass the length test, but fewer than announced.
    QTest::newRow("cut short") << FakeReply::cutShort(200, videoBytes(120000), 70000) << "";
    QTest::newRow("dropped") << FakeReply::dropped() << "";
    QTest::newRow("not an MP4") << FakeReply::raw(200, QByteArray(90000, 'x'))
                                << "❌ [VideoCacheService] Fallo en la descarga del video: el archivo no es un video MP4 completo";
}

void TstVideoCache::wholeMp4_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("whole");
    using Mp4Body::box;
    const QByteArray ftyp = be32(24) + "ftypisom" + be32(0x200) + "isommp42";
    const QByteArray moov = Mp4Body::movie();
    const QByteArray mdat = be32(1000) + "mdat" + QByteArray(992, 'd');
    const QByteArray mvhd = box("mvhd", QByteArray(100, '\0'));
    const QByteArray trak = box("trak", box("tkhd", QByteArray(84, '\0')) + box("mdia", QByteArray(8, 'm')));
    QTest::newRow("whole") << ftyp + moov + mdat << true;
    QTest::newRow("movie box last") << ftyp + mdat + moov << true;
    QTest::newRow("two tracks") << ftyp + box("moov", mvhd + trak + trak) + mdat << true;
    QTest::newRow("64-bit box size") << ftyp + moov + be32(1) + "mdat" + QByteArray(4, '\0') + be32(1016)
            + QByteArray(1000, 'd') << true;
    QTest::newRow("cut inside the media") << ftyp + moov + mdat.left(500) << false;
    QTest::newRow("bytes past the last box") << ftyp + moov + mdat + "junk" << false;
    QTest::newRow("no file-type box first") << moov + ftyp + mdat << false;
    QTest::newRow("last box runs to the end") << ftyp + moov + be32(0) + "mdat" + QByteArray(992, 'd') << false;
    QTest::newRow("box shorter than its head") << ftyp + moov + be32(4) + "mdat" + QByteArray(992, 'd') << false;
    QTest::newRow("type is not text") << ftyp + moov + be32(1000) + QByteArray("\x01\x02\x03\x04", 4)
            + QByteArray(992, 'd') << false;
    // Boxes that chain to the end, but a player could not start.
    QTest::newRow("no movie box") << ftyp + mdat << false;
    QTest::newRow("no media") << ftyp + moov + box("free", QByteArray(992, 'f')) << false;
    QTest::newRow("movie box without tracks") << ftyp + box("moov", mvhd) + mdat << false;
    QTest::newRow("movie box without its header") << ftyp + box("moov", trak) + mdat << false;
    QTest::newRow("movie box of filler") << ftyp + box("moov", QByteArray(64, 'm')) + mdat << false;
    QTest::newRow("track running past the movie box") << ftyp + box("moov", mvhd + be32(400) + "trak" + trak.mid(8)) + mdat
                                                       << false;
    QTest::newRow("track without its media") << ftyp + box("moov", mvhd + box("trak", box("tkhd", QByteArray(84, '\0')))) + mdat
                                             << false;
    QTest::newRow("an error page") << QByteArray("<html><body>502 Bad Gateway</body></html>") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("endless tiny boxes") << ftyp + moov + [] {
        QByteArray many;
        for (int i = 0; i < 30000; ++i)
            many += be32(8) + "free";
        return many;
    }() + mdat << false;
}

void TstVideoCache::wholeMp4()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, whole);
    writeFile(QStringLiteral("probe.mp4"), bytes);
    QCOMPARE(VideoCacheService::isWholeMp4(path(QStringLiteral("probe.mp4"))), whole);
}

void TstVideoCache::hostileChunkedBodiesKeepTheGoodCopy_data()
{
    QTest::addColumn<HostileReply>("reply");
    auto broken = [](const QByteArray &body, qint64 at) {
        HostileReply r = HostileReply::bytes(body);
        r.chunked = true;
        r.brokenChunkAt = at;
        return r;
    };
    QTest::newRow("no MP4 at all, broken chunk") << broken(QByteArray(400 * 1024, 'h'), 200 * 1024);
    QTest::newRow("an MP4 cut by the broken chunk") << broken(Mp4Body::make(400 * 1024, 'n'), 200 * 1024);
    // The file-type box and a media box that ends exactly where a chunk
    // does, then a chunk size that is no number: the network layer reads
    // that as the last chunk, and the boxes chain to the end, with no movie.
    const QByteArray ftyp = Mp4Body::fileType();
    QTest::newRow("media ending at a chunk's end, then a broken chunk size")
        << broken(ftyp + be32(quint32(64 * 1024 - ftyp.size())) + "mdat" + QByteArray(400 * 1024, 'd'), 64 * 1024);
    // The movie box comes last, and the chunked body stops where the media
    // box ends: what arrived chains, but the player's index never came.
    HostileReply cut = HostileReply::bytes(
        ftyp + Mp4Body::box("mdat", QByteArray(56000 - ftyp.size() - 8, 'c')) + Mp4Body::movie());
    cut.chunked = true;
    cut.cutAt = 56000;
    QTest::newRow("chunked, cut where the media ends, movie box last") << cut;
}

void TstVideoCache::hostileChunkedBodiesKeepTheGoodCopy()
{
    // A good copy of the welcome video (of the configuration before) beside
    // the new address, whose server breaks its chunked body: what arrived
    // does not replace the copy, now or on the next try.
    QFETCH(HostileReply, reply);
    HostileHttpServer server;
    QVERIFY(server.start());
    server.set(QStringLiteral("/welcome.mp4"), reply);
    const QByteArray good = videoBytes(90000, 'g');
    writeFile(QStringLiteral("vid_0123456789abcdef.mp4"), good);
    const QString url = server.url(QStringLiteral("/welcome.mp4"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(!download(url));
        QCOMPARE(server.requestsTo(QStringLiteral("/welcome.mp4")), attempt + 1);
        QCOMPARE(files(), QStringList({QStringLiteral("vid_0123456789abcdef.mp4")}));
        QFile f(path(QStringLiteral("vid_0123456789abcdef.mp4")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), good);
        QVERIFY(!VideoCacheService::instance().getCachedVideoFile(url));
    }
}

void TstVideoCache::rejectedDownloadsKeepTheOldCopy()
{
    QFETCH(FakeReply, reply);
    QFETCH(QString, logLine);
    backend->set("GET", "/videos/new.mp4", reply);
    const QByteArray old = videoBytes(90000, 'o');
    writeFile(QStringLiteral("vid_0123456789abcdef.mp4"), old);
    const QString url = backend->baseUrl() + QStringLiteral("/videos/new.mp4");
    const QString name = VideoCacheService::getFileNameForUrl(url);
    if (!logLine.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(logLine));

    QVERIFY(!download(url));
    QVERIFY(!QFile::exists(path(name)));
    QFile f(path(QStringLiteral("vid_0123456789abcdef.mp4")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), old);
    // Whatever arrived stays aside under ".tmp" until the next try of the address.
    for (const QString &file : files())
        QVERIFY2(file == QLatin1String("vid_0123456789abcdef.mp4") || file == name + QStringLiteral(".tmp"),
            qPrintable(file));
}

void TstVideoCache::videoSiteThroughResolver()
{
    const QByteArray best = videoBytes(64000, 'b');
    backend->set("GET", "/streams/360.mp4", FakeReply::raw(200, videoBytes(52000)));
    backend->set("GET", "/streams/720p30.mp4", FakeReply::raw(200, videoBytes(60000)));
    backend->set("GET", "/streams/720p60.mp4", FakeReply::raw(200, best));
    const QString base = backend->baseUrl();
    StreamManifest m;
    m.muxed << FakeStreamResolverState::stream(640, 360, 30, "360p", 52000, QUrl(base + "/streams/360.mp4"))
            << FakeStreamResolverState::stream(1280, 720, 30, "720p", 60000, QUrl(base + "/streams/720p30.mp4"))
            << FakeStreamResolverState::stream(
                   1280, 720, 60, "720p60", best.size(), QUrl(base + "/streams/720p60.mp4"));
    resolver.manifests.insert(kId, m);

    // A bare id is fetched through the site as well, under the same name.
    const std::optional<QString> got = download(kId);
    QVERIFY(got);
    QCOMPARE(*got, path(QStringLiteral("yt_") + kId + QStringLiteral(".mp4")));
    QFile f(*got);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), best);
    QCOMPARE(backend->countTo("/streams/720p60.mp4"), 1);
    QCOMPARE(backend->countTo("/streams/720p30.mp4") + backend->countTo("/streams/360.mp4"), 0);
    QCOMPARE(resolver.created, 1);
    QCOMPARE(resolver.closed, 1);
    // The watch link and the short link find the copy the bare id made.
    QCOMPARE(VideoCacheService::instance().getCachedVideoFile("https://www.youtube.com/watch?v=" + kId), got);
    QCOMPARE(VideoCacheService::instance().getCachedVideoFile("https://youtu.be/" + kId), got);

    // A stream shorter than the manifest's size does not become the copy.
    QFile::remove(*got);
    resolver.manifests[kId].muxed.last().totalBytes = best.size() + 1000;
    QVERIFY(!download("https://youtu.be/" + kId));
    QVERIFY(!QFile::exists(*got));
    QCOMPARE(resolver.closed, 2);
}

void TstVideoCache::videoSiteWithoutMuxedStreams()
{
    QTest::ignoreMessage(QtDebugMsg,
        qPrintable(QStringLiteral("⚠️ [VideoCacheService] No se encontraron streams muxed para ") + kId));
    QVERIFY(!download("https://www.youtube.com/watch?v=" + kId));
    QCOMPARE(resolver.requestedIds, QStringList({kId}));
    QCOMPARE(resolver.closed, 1);
    // The resolver this build ships finds none either.
    VideoCacheService::instance().setStreamResolverFactory({});
    QTest::ignoreMessage(QtDebugMsg,
        qPrintable(QStringLiteral("⚠️ [VideoCacheService] No se encontraron streams muxed para ") + kId));
    QVERIFY(!download("https://youtu.be/" + kId));
    QVERIFY(files().isEmpty());
}

void TstVideoCache::precacheIgnoresBlank()
{
    VideoCacheService &cache = VideoCacheService::instance();
    for (const std::optional<QString> &blank :
        {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("   "))}) {
        cache.precacheVideo(blank);
        QCOMPARE(cache.downloadsInProgress(), 0);
    }
    FakeReply slow = FakeReply::raw(200, videoBytes(60000));
    slow.delayMs = 200;
    backend->set("GET", "/videos/pre.mp4", slow);
    const QString url = backend->baseUrl() + QStringLiteral("/videos/pre.mp4");
    cache.precacheVideo(QStringLiteral("  ") + url + QStringLiteral(" "));
    QVERIFY(cache.isDownloading(url)); // trimmed
    QTRY_VERIFY(cache.getCachedVideoFile(url));
    QCOMPARE(backend->requests().size(), 1);
}

QTEST_MAIN(TstVideoCache)
#include "tst_video_cache.moc"
