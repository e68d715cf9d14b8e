// The ordering screen's pictures and texts: the disk-cached network picture
// (one request per address, the disk copy's width limit, the decode size,
// the memory bound, failures), the shrink-to-fit text, and the simulator's
// catalogue file with its picture folder.
#include "demo_setup.h"
#include "fake_backend.h"
#include "platform/http_client.h"
#include "platform/network_image.h"
#include "platform/shrink_label.h"
#include "setup_test_util.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

using SetupTest::await;

namespace {
QByteArray picture(int w, int h, const char *format = "PNG", bool alpha = false)
{
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    img.fill(alpha ? QColor(200, 30, 30, 120) : QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return bytes;
}
QSize sizeOf(const QString &file)
{
    QImageReader r(file);
    return r.size();
}
} // namespace

class TstHomePagePictures : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void oneRequestPerAddress();
    void diskCopyWidth_data();
    void diskCopyWidth();
    void decodedAtShownSize();
    void failuresAndEmptyAddress();
    void memoryBound();
    void damagedDiskCopyIsFetchedAgain();
    void shrinkText_data();
    void shrinkText();
    void catalogueFile();

private:
    // Waits until the request is no longer loading.
    NetworkImageCache::State settle(const ImageRequest &r)
    {
        NetworkImageCache::instance().get(r);
        (void)QTest::qWaitFor([&] { return NetworkImageCache::instance().state(r) != NetworkImageCache::State::Loading; }, TestWaits::kFloorMs);
        return NetworkImageCache::instance().state(r);
    }
    FakeBackend backend;
    QTemporaryDir folder;
};

void TstHomePagePictures::init()
{
    QVERIFY(backend.port() || backend.start());
    backend.clearRequests();
    folder.remove();
    QVERIFY(QDir().mkpath(folder.path()));
    NetworkImageCache::instance().setFolder(folder.path());
    NetworkImageCache::instance().setMemoryLimit(48 << 20);
    NetworkImageCache::instance().setRetryAfter(30000);
    NetworkImageCache::instance().clearMemory();
}

void TstHomePagePictures::cleanup() {}

void TstHomePagePictures::oneRequestPerAddress()
{
    FakeReply slow{200, picture(300, 200)};
    slow.contentType = "image/png";
    slow.delayMs = 150;
    backend.set("GET", QStringLiteral("/img/productos/a.png"), slow);
    const QString url = backend.baseUrl() + QStringLiteral("/img/productos/a.png");
    const ImageRequest small{url, {0, 100}, 600};
    const ImageRequest large{url, {0, 200}, 600};
    // Two sizes of the same picture, asked twice each while it downloads: one request.
    NetworkImageCache::State state;
    QVERIFY(NetworkImageCache::instance().get(small, &state).isNull());
    QCOMPARE(state, NetworkImageCache::State::Loading);
    NetworkImageCache::instance().get(small);
    NetworkImageCache::instance().get(large);
    QSignalSpy ready(&NetworkImageCache::instance(), &NetworkImageCache::ready);
    QCOMPARE(settle(small), NetworkImageCache::State::Ready);
    QCOMPARE(settle(large), NetworkImageCache::State::Ready);
    QCOMPARE(backend.countTo(QStringLiteral("/img/productos/a.png")), 1);
    QVERIFY(ready.size() >= 2);
    // Next time from memory, and after the memory is cleared from disk: still one request.
    QVERIFY(!NetworkImageCache::instance().get(small).isNull());
    NetworkImageCache::instance().clearMemory();
    QCOMPARE(settle(small), NetworkImageCache::State::Ready);
    QCOMPARE(backend.countTo(QStringLiteral("/img/productos/a.png")), 1);
}

void TstHomePagePictures::diskCopyWidth_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<QSize>("stored");
    QTest::newRow("product 1000 wide -> 600") << QSize(1000, 750) << 600 << false << QSize(600, 450);
    QTest::newRow("product 400 wide kept") << QSize(400, 300) << 600 << false << QSize(400, 300);
    QTest::newRow("banner 2400 wide -> 1600") << QSize(2400, 460) << 1600 << false << QSize(1600, 306);
    QTest::newRow("logo with transparency -> 600") << QSize(900, 900) << 600 << true << QSize(600, 600);
}

void TstHomePagePictures::diskCopyWidth()
{
    QFETCH(QSize, source);
    QFETCH(int, limit);
    QFETCH(bool, alpha);
    QFETCH(QSize, stored);
    FakeReply reply{200, picture(source.width(), source.height(), alpha ? "PNG" : "JPG", alpha)};
    reply.contentType = alpha ? "image/png" : "image/jpeg";
    backend.set("GET", QStringLiteral("/img/x"), reply);
    const ImageRequest r{backend.baseUrl() + QStringLiteral("/img/x"), {0, 0}, limit};
    QCOMPARE(settle(r), NetworkImageCache::State::Ready);
    const QString file = NetworkImageCache::instance().diskPath(r.url, limit);
    QCOMPARE(sizeOf(file), stored);
    if (alpha) {
        QImageReader reader(file);
        QCOMPARE(reader.format(), QByteArray("png")); // transparency kept
    }
}

void TstHomePagePictures::decodedAtShownSize()
{
    FakeReply reply{200, picture(800, 600)};
    reply.contentType = "image/png";
    backend.set("GET", QStringLiteral("/img/p.png"), reply);
    const QString url = backend.baseUrl() + QStringLiteral("/img/p.png");
    const ImageRequest byHeight{url, {0, 220}, 600};
    const ImageRequest byWidth{url, {110, 0}, 600};
    const ImageRequest tiny{url, {0, 5000}, 600}; // never enlarged
    QCOMPARE(settle(byHeight), NetworkImageCache::State::Ready);
    QCOMPARE(NetworkImageCache::instance().get(byHeight).size(), QSize(293, 220));
    QCOMPARE(settle(byWidth), NetworkImageCache::State::Ready);
    QCOMPARE(NetworkImageCache::instance().get(byWidth).size(), QSize(110, 82));
    QCOMPARE(settle(tiny), NetworkImageCache::State::Ready);
    QCOMPARE(NetworkImageCache::instance().get(tiny).size(), QSize(600, 450)); // the disk copy's own size
}

void TstHomePagePictures::failuresAndEmptyAddress()
{
    NetworkImageCache::State state = NetworkImageCache::State::Loading;
    QVERIFY(NetworkImageCache::instance().get({QString(), {0, 100}, 600}, &state).isNull());
    QCOMPARE(state, NetworkImageCache::State::Failed);
    QCOMPARE(backend.requests().size(), 0);

    backend.set("GET", QStringLiteral("/img/missing.png"), FakeReply::raw(404, "no"));
    backend.set("GET", QStringLiteral("/img/text.png"), FakeReply::raw(200, "this is no picture"));
    backend.set("GET", QStringLiteral("/img/dropped.png"), FakeReply::dropped());
    for (const char *name : {"/img/missing.png", "/img/text.png", "/img/dropped.png"}) {
        const ImageRequest r{backend.baseUrl() + QLatin1String(name), {0, 100}, 600};
        QCOMPARE(settle(r), NetworkImageCache::State::Failed);
        QVERIFY(!QFile::exists(NetworkImageCache::instance().diskPath(r.url, 600)));
        // A failure is not asked for again at once (a dropped connection is
        // retried once by the network layer itself).
        const int sent = backend.countTo(QLatin1String(name));
        QVERIFY(sent >= 1 && sent <= 2);
        NetworkImageCache::instance().get(r);
        QTest::qWait(50);
        QCOMPARE(backend.countTo(QLatin1String(name)), sent);
    }
    // ... but after the retry time.
    NetworkImageCache::instance().setRetryAfter(0);
    const ImageRequest again{backend.baseUrl() + QStringLiteral("/img/missing.png"), {0, 100}, 600};
    QCOMPARE(settle(again), NetworkImageCache::State::Failed);
    QCOMPARE(backend.countTo(QStringLiteral("/img/missing.png")), 2);
    NetworkImageCache::instance().setRetryAfter(30000);
}

void TstHomePagePictures::memoryBound()
{
    FakeReply reply{200, picture(400, 400)};
    reply.contentType = "image/png";
    backend.on("GET", QStringLiteral("/img/m/*"), [reply](const RecordedRequest &) { return reply; });
    NetworkImageCache::instance().setMemoryLimit(2 << 20); // 2 MiB: about three 400 x 400 pixmaps
    for (int i = 0; i < 12; ++i) {
        const ImageRequest r{backend.baseUrl() + QStringLiteral("/img/m/%1.png").arg(i), {0, 400}, 600};
        QCOMPARE(settle(r), NetworkImageCache::State::Ready);
        QVERIFY(NetworkImageCache::instance().memoryUsed() <= (2 << 20));
    }
    // The first has left memory but not the disk: shown again without a request.
    const ImageRequest first{backend.baseUrl() + QStringLiteral("/img/m/0.png"), {0, 400}, 600};
    QVERIFY(NetworkImageCache::instance().get(first).isNull());
    QCOMPARE(settle(first), NetworkImageCache::State::Ready);
    QCOMPARE(backend.countTo(QStringLiteral("/img/m/0.png")), 1);
}

void TstHomePagePictures::damagedDiskCopyIsFetchedAgain()
{
    FakeReply reply{200, picture(100, 100)};
    reply.contentType = "image/png";
    backend.set("GET", QStringLiteral("/img/d.png"), reply);
    const ImageRequest r{backend.baseUrl() + QStringLiteral("/img/d.png"), {0, 50}, 600};
    QCOMPARE(settle(r), NetworkImageCache::State::Ready);
    QFile damaged(NetworkImageCache::instance().diskPath(r.url, 600));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("garbage");
    damaged.close();
    NetworkImageCache::instance().clearMemory();
    QCOMPARE(settle(r), NetworkImageCache::State::Failed); // the damaged copy is dropped
    QVERIFY(!QFile::exists(damaged.fileName()));
    NetworkImageCache::instance().clearMemory();
    QCOMPARE(settle(r), NetworkImageCache::State::Ready);
    QCOMPARE(backend.countTo(QStringLiteral("/img/d.png")), 2);
}

void TstHomePagePictures::shrinkText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("px");       // expected size, -1: only "at most max"
    QTest::addColumn<bool>("ellipsis");
    QTest::newRow("fits at the largest") << "Té" << 200 << 2 << 18 << false;
    QTest::newRow("shrinks to fit one line") << "Hamburguesa Clásica Doble" << 200 << 1 << -1 << false;
    QTest::newRow("too long: smallest, cut") << "Hamburguesa doble con queso cheddar, tocino, palta y huevo frito" << 120 << 2 << 11 << true;
    QTest::newRow("a word wider than the box breaks") << "Supercalifragilístico" << 100 << 2 << -1 << false;
}

void TstHomePagePictures::shrinkText()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, maxLines);
    QFETCH(int, px);
    QFETCH(bool, ellipsis);
    const ShrinkText::Fit fit = ShrinkText::fit(text, QFont(QStringLiteral("DejaVu Sans")), QSize(width, 0), 18, 11, maxLines);
    if (px > 0)
        QCOMPARE(fit.font.pixelSize(), px);
    else
        QVERIFY(fit.font.pixelSize() < 18 && fit.font.pixelSize() >= 11);
    QVERIFY(fit.lines.size() <= maxLines);
    const QFontMetrics fm(fit.font);
    for (const QString &line : fit.lines)
        QVERIFY2(fm.horizontalAdvance(line) <= width + 1, qPrintable(line));
    QCOMPARE(fit.lines.last().endsWith(QChar(0x2026)), ellipsis);
    // The widget shows the same.
    ShrinkLabel label;
    label.setBaseFont(QFont(QStringLiteral("DejaVu Sans")));
    label.setRange(18, 11);
    label.setMaxLines(maxLines);
    label.setText(text);
    label.resize(width, 100);
    QCOMPARE(label.fittedPixelSize(), fit.font.pixelSize());
}

void TstHomePagePictures::catalogueFile()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("img/productos")));
    QFile pic(dir.filePath(QStringLiteral("img/productos/uno.png")));
    QVERIFY(pic.open(QIODevice::WriteOnly));
    pic.write(picture(10, 10));
    pic.close();
    QFile secret(dir.filePath(QStringLiteral("secret.txt")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("not a picture");
    secret.close();
    const Json reply{{"Configuraciones", Json::array({Json{{"Logo", "l.png"}}})},
                     {"categorias", Json::array({Json{{"categoria_nombre", "A"}, {"productos", Json::object()}}})}};
    QFile file(dir.filePath(QStringLiteral("catalogue.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(JsonUtil::dumpBytes(reply));
    file.close();

    FakeBackend sim;
    QVERIFY(sim.start());
    QString why;
    QVERIFY2(DemoSetup::installCatalogueFile(sim, file.fileName(), &why), qPrintable(why));
    const auto got = await(Http::post(QUrl(sim.baseUrl() + QStringLiteral("/api/refreshProductosPorSucursal")),
                                      Http::bearer(QStringLiteral("tok"), "authorization"), "{}"));
    QVERIFY(got && got->status == 200);
    const Json served = *got->json();
    QCOMPARE(served["categorias"], reply["categorias"]);
    QVERIFY(served.contains("user")); // the setup download's branch data, filled in
    const auto unauthorised = await(Http::post(QUrl(sim.baseUrl() + QStringLiteral("/api/listaProductosPorSucursal2")), {}, "{}"));
    QCOMPARE(unauthorised->status, 401);
    const auto image = await(Http::get(QUrl(sim.baseUrl() + QStringLiteral("/img/productos/uno.png"))));
    QCOMPARE(image->status, 200);
    QVERIFY(image->body.startsWith("\x89PNG"));
    QCOMPARE(await(Http::get(QUrl(sim.baseUrl() + QStringLiteral("/img/productos/dos.png"))))->status, 404);
    // Nothing outside the picture folder is served.
    QCOMPARE(await(Http::get(QUrl(sim.baseUrl() + QStringLiteral("/img/productos/..%2F..%2Fsecret.txt"))))->status, 404);
    QCOMPARE(await(Http::get(QUrl(sim.baseUrl() + QStringLiteral("/img/productos/%2E%2E"))))->status, 404);

    // A file that is no catalogue is refused with the reason.
    QFile bad(dir.filePath(QStringLiteral("bad.json")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(R"({"categorias":[]})");
    bad.close();
    QVERIFY(!DemoSetup::installCatalogueFile(sim, bad.fileName(), &why));
    QVERIFY(why.contains(QStringLiteral("Configuraciones")));
    QVERIFY(!DemoSetup::installCatalogueFile(sim, dir.filePath(QStringLiteral("none.json")), &why));
}

QTEST_MAIN(TstHomePagePictures)
#include "tst_home_page_pictures.moc"
