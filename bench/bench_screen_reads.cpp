// What a large store, a hostile picture server and hostile schedules cost
// the screens, on the offscreen platform:
// - the longest stretch of UI-thread work, the peak resident memory and what
//   stays resident while the welcome screen, the ordering screen, the line
//   editor, the dine-in or take-away page and the cash-or-card screen open,
//   and while a payment's start takes its copy of the order, over a stored
//   catalogue of 50 MB and of 5 MB (the real encrypted store in a folder of
//   its own), from the push until the screen has filled in;
// - the process's peak memory and the longest UI-thread stretch while each
//   picture path (product screen, line editor, welcome logo, receipt logo)
//   meets each hostile picture (1 GiB, endless, stalled, PNG bomb, tall
//   banner, gzip junk) from a real server on loopback;
// - what hostile schedules (objects of 40,000 keys) cost: their decoding
//   after a refresh (off the UI thread) and a rebuild's visibility work on
//   the UI thread afterwards.
//
// Prints its figures as table rows: | what | figure | aim |
#include "bench_util.h"
#include "big_catalogue.h"
#include "cart.h"
#include "como_paga.h"
#include "edit_cart_item_screen.h"
#include "home_catalogue.h"
#include "home_page.h"
#include "hostile_http_server.h"
#include "hostile_images.h"
#include "platform/navigator.h"
#include "platform/network_image.h"
#include "platform/secure_storage.h"
#include "platform/video_player.h"
#include "product_detail_screen.h"
#include "product_provider.h"
#include "screen_test_util.h"
#include "servirollevar_page.h"
#include "services/payment_flow.h"
#include "services/pos_service.h"
#include "services/ticket_printer_service.h"
#include "stall_monitor.h"
#include "task_wait.h"
#include "video_cache_service.h"
#include "welcome_page.h"
#include "widgets/product_parts.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <tuple>

namespace {
using namespace std::chrono_literals;
constexpr qint64 kGiB = qint64(1) << 30;
using namespace BenchUtil;
using namespace HostileImages;
using ScreenTest::NavWindow;

// ---- screens over a large store

struct Opened
{
    double longestMs = -1;
    double wallMs = 0;
    double peakMb = -1; // resident peak over the open, less what was resident before
    double residentMb = -1; // the process's resident memory once the screen has filled in
};

// Hands the heap's free memory back to the system, so that what was resident
// before an open is what is in use and the peak over it is the open's own.
void trimHeap()
{
    QTest::qWait(100); // trees released on the thread pool are freed by then
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Pushes a screen and waits until done() holds, measuring the UI thread's
// longest stretch from the push on.
Opened openScreen(NavWindow &win, const std::function<QWidget *()> &make, const std::function<bool()> &done)
{
    trimHeap();
    const long baseKb = procStatusKb("VmRSS:");
    const bool peakReset = resetPeak();
    StallMonitor stalls;
    QElapsedTimer clock;
    clock.start();
    stalls.reset();
    win.nav->pushAndRemoveAll(make());
    const bool ok = QTest::qWaitFor(done, 180000);
    Opened o;
    o.wallMs = double(clock.elapsed());
    if (ok)
        o.longestMs = stalls.longest;
    if (ok && peakReset)
        o.peakMb = (procStatusKb("VmHWM:") - baseKb) / 1024.0;
    if (ok) {
        trimHeap();
        o.residentMb = procStatusKb("VmRSS:") / 1024.0;
    }
    return o;
}

QString figure(const Opened &o)
{
    if (o.longestMs < 0)
        return QStringLiteral("not filled in within 180 s");
    QString text = QStringLiteral("%1 ms (filled in after %2 ms").arg(o.longestMs, 0, 'f', 1).arg(o.wallMs, 0, 'f', 0);
    if (o.peakMb >= 0)
        text += QStringLiteral(", peak +%1 MB resident").arg(o.peakMb, 0, 'f', 0);
    if (o.residentMb >= 0)
        text += QStringLiteral(", %1 MB resident after").arg(o.residentMb, 0, 'f', 0);
    return text + QLatin1Char(')');
}

void screensOverTheStore(const QString &folder, qint64 bytes)
{
    SecureStorage store(folder);
    Storage::setStore(&store);
    int categories = 0;
    double mb = 0;
    {
        // The text is freed once stored: what the screens cost is measured
        // beside it no more than beside the kiosk's own start.
        const QString catalogue = BigCatalogue::text(bytes, &categories);
        mb = double(catalogue.toUtf8().size()) / 1e6;
        store.write(QStringLiteral("categoriasProductos"), catalogue);
    }
    store.write(QStringLiteral("configuraciones"), QStringLiteral(R"([{"WelcomePage":"http://127.0.0.1:1/v.mp4"}])"));
    store.write(QStringLiteral("auth_token"), QStringLiteral("tok"));

    NavWindow win(QSize(1080, 1920));
    (void)QTest::qWaitForWindowExposed(&win.window);
    QCoreApplication::processEvents();

    QPointer<WelcomePage> welcome;
    const Opened w = openScreen(
        win, [&] { return welcome = new WelcomePage; }, [&] { return welcome && welcome->isDataLoaded(); });
    row(QStringLiteral("screens: longest UI-thread stretch while the welcome screen opens, %1 MB stored catalogue").arg(mb, 0, 'f', 1),
        figure(w), QStringLiteral("one frame (16 ms)"));

    QPointer<HomePage> home;
    const Opened h = openScreen(
        win, [&] { return home = new HomePage(std::nullopt, nullptr, false); },
        [&] { return home && home->startupDone() && !home->categorias().empty(); });
    row(QStringLiteral("screens: longest UI-thread stretch while the ordering screen opens, %1 MB stored catalogue").arg(mb, 0, 'f', 1),
        figure(h), QStringLiteral("one frame (16 ms)"));

    auto cart = std::make_shared<Cart>();
    const QString key = QStringLiteral("7-bench");
    cart->addUniqueItemWithAdicionales(key, 7, QStringLiteral("Producto"), {}, {}, 1007, {}, Json::object(),
        Json::object(), 1, {}, std::nullopt, std::nullopt, 1007.0);
    QPointer<EditCartItemScreen> editor;
    const Opened e = openScreen(
        win,
        [&] {
            return editor = new EditCartItemScreen(Json {{"producto_id", 7}}, cart, Json::object(), cart->items.value(key), key);
        },
        [&] { return editor && editor->isLoaded(); });
    row(QStringLiteral("screens: longest UI-thread stretch while the line editor opens, %1 MB stored catalogue").arg(mb, 0, 'f', 1),
        figure(e), QStringLiteral("one frame (16 ms)"));

    // The way to payment: the dine-in or take-away question, then cash or card.
    QPointer<ServirLlevarPage> servir;
    const Opened s = openScreen(
        win, [&] { return servir = new ServirLlevarPage(cart); }, [&] { return servir && servir->isLoaded(); });
    row(QStringLiteral("screens: longest UI-thread stretch while the dine-in or take-away page opens, %1 MB stored catalogue").arg(mb, 0, 'f', 1),
        figure(s), QStringLiteral("one frame (16 ms)"));
    QPointer<ComoPagaPage> comoPaga;
    const Opened c = openScreen(
        win, [&] { return comoPaga = new ComoPagaPage(cart); }, [&] { return comoPaga && comoPaga->isChecked(); });
    row(QStringLiteral("screens: longest UI-thread stretch while the cash-or-card screen opens, %1 MB stored catalogue").arg(mb, 0, 'f', 1),
        figure(c), QStringLiteral("one frame (16 ms)"));

    // A payment's start: the order's copy of the stored configuration and
    // first category, taken as a payment screen opens.
    {
        win.nav->pushAndRemoveAll(new QWidget);
        auto held = std::make_shared<std::optional<PaymentOrderTaken>>();
        const Opened p = openScreen(
            win,
            [&] {
                TaskWait::detail::storeInto<PaymentOrderTaken>(PaymentOrder::takeAsync(*cart), held);
                return new QWidget;
            },
            [&] { return held->has_value(); });
        const bool taken = held->has_value() && (*held)->order && (*held)->order->categorias.size() == 1;
        row(QStringLiteral("screens: longest UI-thread stretch while a payment's start takes its copy of the order, %1 MB stored catalogue").arg(mb, 0, 'f', 1),
            taken ? figure(p) : QStringLiteral("not taken"), QStringLiteral("one frame (16 ms)"));
    }
    win.nav->pushAndRemoveAll(new QWidget);
    QTest::qWait(200);
    Storage::setStore(nullptr);
}

// ---- hostile pictures on every path

enum class Path { ProductScreen, LineEditor, WelcomeLogo, ReceiptLogo };

void hostilePictures(const QString &folder)
{
    HostileHttpServer server;
    if (!server.start()) {
        row(QStringLiteral("pictures on every path"), QStringLiteral("no server"), QString());
        return;
    }
    MemoryStore store;
    Storage::setStore(&store);
    NetworkImageCache &cache = NetworkImageCache::instance();
    DownloadLimits limits = cache.downloadLimits();
    limits.stall = 3s;
    limits.total = 30s;
    cache.setDownloadLimits(limits);
    VideoPlayers::setLocalFactory([](const QUrl &) { return std::unique_ptr<LocalVideoPlayer>(); });
    VideoCacheService::instance().setCacheDirectory(folder + QStringLiteral("/video"));

    const QByteArray png = encoded(QImage(QSize(300, 200), QImage::Format_RGB32), "PNG");
    HostileReply gig;
    gig.prefix = png.left(64);
    gig.size = kGiB;
    gig.chunked = true; // its length not announced: only the running count stops it
    HostileReply endless;
    endless.endless = true;
    HostileReply stalled = HostileReply::bytes(png);
    stalled.stallAt = 100;
    HostileReply gzipJunk = HostileReply::bytes(QByteArray("\x1f\x8b\x08\x00", 4) + QByteArray(4096, 'j'));
    gzipJunk.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
    QImage tall(1600, 12000, QImage::Format_RGB32);
    tall.fill(QColor(30, 120, 200));
    const HostileReply banner = HostileReply::bytes(encoded(tall, "JPG"));
    tall = QImage();
    const QList<std::pair<QString, HostileReply>> cases {{QStringLiteral("1 GiB"), gig}, {QStringLiteral("endless"), endless},
        {QStringLiteral("stalled"), stalled}, {QStringLiteral("PNG bomb"), HostileReply::bytes(pngBomb())},
        {QStringLiteral("tall banner"), banner}, {QStringLiteral("gzip junk"), gzipJunk}};
    const QList<std::pair<QString, Path>> paths {{QStringLiteral("product screen"), Path::ProductScreen},
        {QStringLiteral("line editor"), Path::LineEditor}, {QStringLiteral("welcome logo"), Path::WelcomeLogo},
        {QStringLiteral("receipt logo"), Path::ReceiptLogo}};

    NavWindow win(QSize(1080, 1920));
    (void)QTest::qWaitForWindowExposed(&win.window);
    int n = 0;
    for (const auto &[where, path] : paths) {
        QStringList figures;
        for (const auto &[what, reply] : cases) {
            const QString name = QStringLiteral("/img/h%1.png").arg(++n);
            server.set(name, reply);
            const QString url = server.url(name);
            cache.setFolder(folder + QStringLiteral("/pictures-%1").arg(n));
            cache.clearMemory();
            store.values[QStringLiteral("configuraciones")] = JsonUtil::dump(Json::array(
                {Json {{"Logo", url.toStdString()}, {"WelcomePage", server.url(QStringLiteral("/v.mp4")).toStdString()}}}));
            const Json product {{"producto_id", 4321}, {"producto_nombre", "Hostil"}, {"producto_precio", 1000},
                {"producto_imagen", url.toStdString()}};
            auto cart = std::make_shared<Cart>();
            win.nav->pushAndRemoveAll(new QWidget);
            QTest::qWait(50);
            const long baseKb = procStatusKb("VmRSS:");
            const bool reset = resetPeak();
            StallMonitor stalls;
            stalls.reset();
            bool settled = false;
            auto pictureSettled = [](QWidget *screen) {
                auto *p = screen->findChild<ProductParts::ProductPicture *>();
                return QTest::qWaitFor(
                    [p] { return p && p->state() != ProductParts::ProductPicture::State::Loading; }, 120000);
            };
            switch (path) {
            case Path::ProductScreen: {
                auto *s = new ProductDetailScreen(product, cart, Json::object(), QStringLiteral("Todo"));
                win.nav->pushAndRemoveAll(s);
                settled = pictureSettled(s);
                break;
            }
            case Path::LineEditor: {
                ProductProviderDelayed::instance()->cacheProduct(product);
                const QString key = QStringLiteral("4321-h");
                cart->addUniqueItemWithAdicionales(key, 4321, QStringLiteral("Hostil"), url, {}, 1000, {},
                    Json::object(), Json::object(), 1, {}, std::nullopt, std::nullopt, 1000.0);
                auto *s = new EditCartItemScreen(Json {{"producto_id", 4321}}, cart, Json::object(), cart->items.value(key), key);
                win.nav->pushAndRemoveAll(s);
                settled = pictureSettled(s);
                break;
            }
            case Path::WelcomeLogo: {
                auto *page = new WelcomePage;
                win.nav->pushAndRemoveAll(page);
                auto *logo = page->findChild<QWidget *>(QStringLiteral("welcomeCardLogo"));
                auto *icon = page->findChild<QWidget *>(QStringLiteral("welcomeCardIcon"));
                settled = QTest::qWaitFor([&] { return logo->isVisible() || icon->isVisible(); }, 120000);
                break;
            }
            case Path::ReceiptLogo:
                settled = TaskWait::result(TicketPrinterService::instance()._loadImageBytesFromUrl(url), 120000).has_value();
                break;
            }
            settled = settled && QTest::qWaitFor([&] { return cache.pendingWork() == 0; }, 120000);
            const long peakKb = procStatusKb("VmHWM:");
            figures << (settled && reset ? QStringLiteral("%1 +%2 MB, %3 ms")
                                               .arg(what)
                                               .arg((peakKb - baseKb) / 1024.0, 0, 'f', 1)
                                               .arg(stalls.longest, 0, 'f', 1)
                                         : what + QStringLiteral(" not settled"));
        }
        row(QStringLiteral("pictures: %1, peak memory over the start and longest UI-thread stretch per hostile picture").arg(where),
            figures.join(QStringLiteral("; ")), QStringLiteral("under the 15 MB ceiling plus what is shown; 16 ms"));
    }
    win.nav->pushAndRemoveAll(new QWidget);
    QTest::qWait(200);
    VideoPlayers::setLocalFactory({});
    cache.setDownloadLimits(std::nullopt);
    Storage::setStore(nullptr);
}

// ---- hostile schedules

void hostileSchedules()
{
    // Five distinct schedules of 40,000 keys (the day that matters last), on
    // 20 categories and their 1,000 products.
    std::vector<Json> rangos;
    for (int s = 0; s < 5; ++s) {
        std::string text = "{";
        for (int i = 0; i < 40000; ++i)
            text += "\"k" + std::to_string(s) + "_" + std::to_string(i) + "\":{\"inicio\":\"00:00\",\"fin\":\"24:00\"},";
        text += R"("Lunes":{"inicio":"00:00","fin":"24:00"},"Martes":{"inicio":"00:00","fin":"24:00"},)"
                R"("Miércoles":{"inicio":"00:00","fin":"24:00"},"Jueves":{"inicio":"00:00","fin":"24:00"},)"
                R"("Viernes":{"inicio":"00:00","fin":"24:00"},"Sábado":{"inicio":"00:00","fin":"24:00"},)"
                R"("Domingo":{"inicio":"00:00","fin":"24:00"}})";
        rangos.push_back(Json(text));
    }
    Json categorias = Json::array();
    long long id = 0;
    for (int c = 0; c < 20; ++c) {
        Json productos = Json::object();
        for (int p = 0; p < 50; ++p) {
            ++id;
            productos[std::to_string(id)] = Json {{"producto_id", id}, {"producto_rango", rangos[size_t(id % 5)]}};
        }
        categorias.push_back(Json {{"categoria_nombre", "C" + std::to_string(c)}, {"categoria_rango", rangos[size_t(c % 5)]},
            {"productos", productos}});
    }
    QElapsedTimer clock;
    clock.start();
    HomeCatalogue::RangoCache cache = HomeCatalogue::decodeSchedules(categorias);
    const double decodeMs = double(clock.nsecsElapsed()) / 1e6;
    const QDateTime now = QDateTime::currentDateTime();
    // A rebuild: the visible categories, the selected one's products and the offer strip.
    std::vector<double> rebuilds;
    for (int i = 0; i < 20; ++i) {
        clock.restart();
        const auto visible = HomeCatalogue::visibleCategoryRefs(categorias, cache, now);
        const Json products = HomeCatalogue::categoryProducts(categorias, QStringLiteral("C3"), cache, now);
        const Json offers = HomeCatalogue::rescateProducts(categorias, std::nullopt, cache, now);
        rebuilds.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (visible.size() != 20 || products.size() != 50)
            std::fprintf(stderr, "bench_screen_reads: the hostile schedules did not read as open\n");
    }
    std::sort(rebuilds.begin(), rebuilds.end());
    row(QStringLiteral("schedules: five of 40,000 keys on 20 categories and 1,000 products, decoded once per refresh (thread pool)"),
        QStringLiteral("%1 ms, %2 decoded").arg(decodeMs, 0, 'f', 0).arg(cache.size()), QStringLiteral("linear in keys"));
    row(QStringLiteral("schedules: a rebuild's visibility work with them afterwards (UI thread, median of 20)"),
        QStringLiteral("%1 ms").arg(rebuilds[rebuilds.size() / 2], 0, 'f', 2), QStringLiteral("well under a frame"));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    NetworkImageCache::instance().setFolder(work.filePath(QStringLiteral("pictures")));
    PosService::instance().link()->setLister([] { return QList<SerialDeviceInfo>(); });
    SecureStorage::setSyncWrites(false); // the writes are set-up, not what is measured
    // "screens" as the only argument measures the screens over the store alone.
    const bool screensOnly = argc > 1 && qstrcmp(argv[1], "screens") == 0;
    screensOverTheStore(work.filePath(QStringLiteral("store-50")), 50'000'000);
    screensOverTheStore(work.filePath(QStringLiteral("store-5")), 5'000'000);
    if (screensOnly)
        return 0;
    hostilePictures(work.path());
    hostileSchedules();
    return 0;
}
