// The welcome screen with a 500-product catalogue in the real encrypted
// store, on the offscreen platform:
// - opening it (pushed onto the navigator) to its first painted frame, and
//   whether the store was read only after that frame;
// - the store read and decode of the configuration and catalogue, done
//   right after the first frame;
// - a tap to the first painted frame of the ordering screen;
// - a tap sent at the screen's first painted frame: how long until the
//   screen handles it, and the longest stretch of UI-thread work from that
//   frame until the video plays (what a tap at the worst moment waits);
// - the process's memory (PSS) after the ordering screen has browsed every
//   category of a 500-product catalogue with its pictures, in fresh
//   processes, interleaved: the welcome video played 10 s before the tap,
//   against the tap at once. The welcome screen's player, decoders and
//   frames should leave nothing behind.
// As on a configured kiosk, the media back end is loaded before the welcome
// screen opens (the application does it at start, behind the setup screen).
// The welcome video is the set-up script's clip from the cache when it is
// there (a local copy, as on a configured kiosk), else the default site
// video (which this build cannot play: loading, then standby).
// Each figure is the median of several fresh screens.
//
// Prints its figures as table rows: | what | figure | aim |
#include "app_config.h"
#include "home_page.h"
#include "platform/navigator.h"
#include "platform/network_image.h"
#include "platform/secure_storage.h"
#include "platform/video_player.h"
#include "services/pos_service.h"
#include "stall_monitor.h"
#include "video_cache_service.h"
#include "welcome_page.h"
#include "widgets/product_card.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int kRuns = 9;
constexpr int kProducts = 500;
constexpr int kCategories = 20;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void row(const char *what, const QString &figure, const char *aim = "")
{
    std::printf("| %s | %s | %s |\n", what, qPrintable(figure), aim);
    std::fflush(stdout);
}

Json catalogue()
{
    Json cats = Json::array();
    int id = 1;
    for (int c = 0; c < kCategories; ++c) {
        Json products = Json::object();
        for (int p = 0; p < kProducts / kCategories; ++p, ++id) {
            Json prod = {{"producto_id", id}, {"producto_nombre", "Producto de prueba número " + std::to_string(id)},
                {"producto_nombre_en", "Test product " + std::to_string(id)},
                {"producto_nombre_pt", "Produto de teste " + std::to_string(id)},
                {"producto_descripcion", "Pan brioche, carne 180 g, queso cheddar, tomate, lechuga y salsa"},
                {"producto_precio", 3990 + id * 10}, {"producto_imagen", "producto_" + std::to_string(id) + ".png"},
                {"codigo_barra", "78000000" + std::to_string(10000 + id)}, {"stock", 25}, {"habilitado", 1},
                {"cocina", "1"},
                {"cambios", Json::array({{{"nombre", "Punto"}, {"opciones", {"Jugoso", "A punto", "Bien cocido"}}}})},
                {"adicionales", Json::array({{{"nombre", "Queso extra"}, {"precio", 500}}})}};
            products[std::to_string(id)] = prod;
        }
        cats.push_back({{"IdCategoria", c + 1}, {"categoria_nombre", "Categoría " + std::to_string(c + 1)},
            {"categoria_nombre_en", "Category " + std::to_string(c + 1)}, {"productos", products}});
    }
    return cats;
}

// Remembers when the first screen read of the store happened.
class TimedStore final : public KeyValueStore
{
public:
    TimedStore(KeyValueStore &inner, const QElapsedTimer &clock) : _inner(inner), _clock(clock) { }
    std::optional<QString> read(const QString &key) override
    {
        if (!firstReadNs)
            firstReadNs = _clock.nsecsElapsed();
        return _inner.read(key);
    }
    bool write(const QString &key, const QString &value) override { return _inner.write(key, value); }
    bool remove(const QString &key) override { return _inner.remove(key); }
    QMap<QString, QString> readAll() override
    {
        if (!firstReadNs)
            firstReadNs = _clock.nsecsElapsed();
        return _inner.readAll();
    }
    bool removeAll() override { return _inner.removeAll(); }
    std::optional<qint64> firstReadNs;

private:
    KeyValueStore &_inner;
    const QElapsedTimer &_clock;
};

// The time of the first paint of any widget of the given kind.
class FirstPaint : public QObject
{
public:
    FirstPaint(const QElapsedTimer &clock, const char *className) : _clock(clock), _className(className) { }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!ns && event->type() == QEvent::Paint && watched->inherits(_className))
            ns = _clock.nsecsElapsed();
        return false;
    }
    std::optional<qint64> ns;

private:
    const QElapsedTimer &_clock;
    const char *_className;
};


// When a widget of the given kind first receives an event of the given type.
class FirstEvent : public QObject
{
public:
    FirstEvent(const QElapsedTimer &clock, const char *className, QEvent::Type type)
        : _clock(clock), _className(className), _type(type)
    {
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!ns && event->type() == _type && watched->inherits(_className)) {
            ns = _clock.nsecsElapsed();
            if (onFirst)
                onFirst();
        }
        return false;
    }
    std::optional<qint64> ns;
    std::function<void()> onFirst;

private:
    const QElapsedTimer &_clock;
    const char *_className;
    QEvent::Type _type;
};

std::optional<double> pssMb()
{
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return std::nullopt;
}

QString clipPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvanta/welcome.mp4");
}

QByteArray jpeg(int hue, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor::fromHsv(hue, 120, 240));
    g.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 160));
    p.fillRect(img.rect(), g);
    p.end();
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPG", 85);
    return bytes;
}

// The catalogue of catalogue() in the backend's reply format for the
// simulator, each product with a 1000 x 750 picture, written into dir.
QString writeSimCatalogue(const QDir &dir, const Json &config)
{
    dir.mkpath(QStringLiteral("img/productos"));
    std::vector<QByteArray> pictures;
    for (int i = 0; i < 12; ++i)
        pictures.push_back(jpeg(i * 30, 1000, 750));
    Json cats = catalogue();
    int n = 0;
    for (Json &c : cats)
        for (auto &[key, product] : c["productos"].items()) {
            const std::string picture = "p" + key + ".jpg";
            product["producto_imagen"] = picture;
            QFile f(dir.filePath(QStringLiteral("img/productos/") + QString::fromStdString(picture)));
            if (f.open(QIODevice::WriteOnly))
                f.write(pictures[size_t(n++) % pictures.size()]);
        }
    const Json reply{{"Configuraciones", Json::array({config})}, {"impresoras", Json::array()}, {"categorias", cats}};
    const QString path = dir.filePath(QStringLiteral("catalogue.json"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(JsonUtil::dumpBytes(reply));
    return path;
}

// Waits until no picture has arrived for a while (or the limit passes).
void waitForPicturesQuiet(int quietMs = 250, int limitMs = 15000)
{
    QElapsedTimer last, all;
    last.start();
    all.start();
    const auto c = QObject::connect(&NetworkImageCache::instance(), &NetworkImageCache::ready, qApp, [&] { last.restart(); });
    while (last.elapsed() < quietMs && all.elapsed() < limitMs)
        QTest::qWait(20);
    QObject::disconnect(c);
}

// One fresh process's figure: the kiosk configured against the simulator
// with the catalogue's pictures, the welcome video from the cache, then the
// tap (after 10 s of video, or at the first frame) and a browse of every
// category of the ordering screen to its end. Prints "PSS_MIB=<figure>".
int pssRun(bool playFirst)
{
    QTemporaryDir work;
    const QString clip = clipPath();
    if (!QFile::exists(clip)) {
        std::fprintf(stderr, "bench_welcome: no welcome clip at %s (scripts/setup makes it)\n", qPrintable(clip));
        return 4;
    }
    const QString videoUrl = QStringLiteral("http://127.0.0.1:1/videos/welcome.mp4");
    VideoCacheService::instance().setCacheDirectory(work.filePath(QStringLiteral("videos")));
    QDir().mkpath(work.filePath(QStringLiteral("videos")));
    QFile::copy(clip, work.filePath(QStringLiteral("videos/") + VideoCacheService::getFileNameForUrl(videoUrl)));
    NetworkImageCache::instance().setFolder(work.filePath(QStringLiteral("pictures")));
    const Json config{{"Columns", 4}, {"EmphasisColor", "#F97316"}, {"IdSucursal", 1},
        {"WelcomePage", videoUrl.toStdString()}, {"welcomebgcolor", "#0F172A"}, {"welcomeTextColor", "#FFFFFF"},
        {"servir_llevar", "0"}};
    const QString catalogueFile = writeSimCatalogue(QDir(work.filePath(QStringLiteral("catalogue"))), config);

    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KIOSK_SIM_CATALOGUE"), catalogueFile);
    env.insert(QStringLiteral("KIOSK_SIM_PRINT_DIR"), work.filePath(QStringLiteral("prints")));
    sim.setProcessEnvironment(env);
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/kiosk-sim/kiosk-sim"), {});
    QString baseUrl;
    (void)QTest::qWaitFor([&] {
        for (const QByteArray &line : sim.readAllStandardOutput().split('\n'))
            if (line.startsWith("KIOSK_SIM_URL="))
                baseUrl = QString::fromUtf8(line.mid(14)).trimmed();
        return !baseUrl.isEmpty() || sim.state() == QProcess::NotRunning;
    }, 20000);
    if (baseUrl.isEmpty()) {
        std::fprintf(stderr, "bench_welcome: the simulator did not start\n");
        return 5;
    }
    AppConfig::setBaseUrl(baseUrl);
    PosService::instance().link()->setLister([] { return QList<SerialDeviceInfo>(); });
    Storage::write(QStringLiteral("auth_token"), QStringLiteral("bench"));
    Storage::write(QStringLiteral("selectedSucursal"), QStringLiteral("1"));
    Storage::write(QStringLiteral("configuraciones"), JsonUtil::dump(Json::array({config})));
    Storage::write(QStringLiteral("categoriasProductos"), JsonUtil::dump(catalogue()));
    VideoPlayers::preloadBackend(
        work.filePath(QStringLiteral("videos/") + VideoCacheService::getFileNameForUrl(videoUrl)));

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *nav = new Navigator;
    layout->addWidget(nav);
    window.resize(1280, 720);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    QElapsedTimer clock;
    clock.start();
    const auto tap = [&] {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(640, 360));
    };
    FirstEvent firstPaint(clock, "WelcomePage", QEvent::Paint);
    if (!playFirst)
        firstPaint.onFirst = [&] { QTimer::singleShot(0, qApp, tap); };
    qApp->installEventFilter(&firstPaint);
    auto *welcome = new WelcomePage;
    nav->pushAndRemoveAll(welcome);
    if (playFirst) {
        if (!QTest::qWaitFor([&] { return welcome->displayState() == WelcomePage::DisplayState::ShowingLocal; }, 20000))
            return 6;
        QTest::qWait(10000);
        tap();
    }
    if (!QTest::qWaitFor([&] { return qobject_cast<HomePage *>(nav->top()) != nullptr; }, 20000))
        return 7;
    qApp->removeEventFilter(&firstPaint);
    auto *home = qobject_cast<HomePage *>(nav->top());
    if (!QTest::qWaitFor([&] { return home->startupDone() && !home->isRefreshing(); }, 60000))
        return 8;
    waitForPicturesQuiet();
    QListView *list = home->categoryList();
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        QMetaObject::invokeMethod(list, "clicked", Qt::DirectConnection, Q_ARG(QModelIndex, list->model()->index(row, 0)));
        QScrollBar *bar = home->grid()->verticalScrollBar();
        for (int v = 0;; v += 400) {
            bar->setValue(std::min(v, bar->maximum()));
            waitForPicturesQuiet();
            if (v >= bar->maximum())
                break;
        }
    }
    QTest::qWait(300);
    const auto pss = pssMb();
    sim.terminate();
    sim.waitForFinished(3000);
    if (!pss)
        return 9;
    std::printf("PSS_MIB=%.1f\n", *pss);
    std::fflush(stdout);
    return 0;
}

// Runs pssRun in a process of its own; its figure, or nothing on failure.
std::optional<double> pssChild(bool playFirst)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--pss-run"), playFirst ? QStringLiteral("played") : QStringLiteral("at-once")});
    if (!child.waitForFinished(240000) || child.exitCode() != 0) {
        std::fprintf(stderr, "bench_welcome: PSS run (%s) failed, exit %d: %s\n", playFirst ? "played" : "at once",
            child.exitCode(), child.readAllStandardError().constData());
        return std::nullopt;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith("PSS_MIB="))
            return line.mid(8).toDouble();
    return std::nullopt;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--pss-run") == 0) {
        QTemporaryDir storeDir;
        qputenv("ORVANTA_STORE_DIR", storeDir.path().toUtf8());
        QApplication app(argc, argv);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
            if (type != QtDebugMsg)
                std::fprintf(stderr, "%s\n", qPrintable(msg));
        });
        return pssRun(qstrcmp(argv[2], "played") == 0);
    }
    QApplication app(argc, argv);
    qSetMessagePattern(QString());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    QTemporaryDir storeDir, videoDir;
    SecureStorage secure(storeDir.path());
    QElapsedTimer clock;
    TimedStore store(secure, clock);
    Storage::setStore(&store);
    VideoCacheService::instance().setCacheDirectory(videoDir.path());

    // A configured kiosk: its configuration, and a catalogue of 500 products.
    const QString videoUrl = QStringLiteral("http://127.0.0.1:1/videos/welcome.mp4");
    const QString clip = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/orvanta/welcome.mp4");
    const bool withClip
        = QFile::exists(clip) && QFile::copy(clip, videoDir.filePath(VideoCacheService::getFileNameForUrl(videoUrl)));
    Json config
        = {{"IdSucursal", 1}, {"WelcomePage", withClip ? videoUrl.toStdString() : ""}, {"welcomebgcolor", "#0F172A"},
            {"welcomeTextColor", "#FFFFFF"}, {"servir_llevar", "0"}, {"kiosk_multi_idioma_activo", 1}};
    const QString configText = JsonUtil::dump(Json::array({config}));
    const QString catalogueText = JsonUtil::dump(catalogue());
    secure.write(QStringLiteral("configuraciones"), configText);
    secure.write(QStringLiteral("categoriasProductos"), catalogueText);
    AppConfig::setBaseUrl(QStringLiteral("http://127.0.0.1:1"));

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *nav = new Navigator;
    layout->addWidget(nav);
    window.resize(1280, 720);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    // As the application does behind the setup screen.
    VideoPlayers::preloadBackend(withClip ? videoDir.filePath(VideoCacheService::getFileNameForUrl(videoUrl)) : QString());

    std::vector<double> openMs, tapMs;
    int afterFrame = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Opening to the first frame.
        FirstPaint welcomePaint(clock, "WelcomePage");
        app.installEventFilter(&welcomePaint);
        store.firstReadNs.reset();
        clock.start();
        auto *page = new WelcomePage;
        nav->pushAndRemoveAll(page);
        (void)QTest::qWaitFor([&] { return welcomePaint.ns.has_value() && page->isDataLoaded(); }, 10000);
        app.removeEventFilter(&welcomePaint);
        if (!welcomePaint.ns)
            return 1;
        openMs.push_back(double(*welcomePaint.ns) / 1e6);
        if (store.firstReadNs && *store.firstReadNs > *welcomePaint.ns)
            ++afterFrame;
        // Let the video start as a customer would see it.
        QTest::qWait(300);

        // Tap to the ordering screen's first frame.
        FirstPaint homePaint(clock, "HomePage");
        app.installEventFilter(&homePaint);
        const QPoint centre = page->mapTo(&window, page->rect().center());
        clock.start();
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre);
        (void)QTest::qWaitFor([&] { return homePaint.ns.has_value(); }, 10000);
        app.removeEventFilter(&homePaint);
        if (!homePaint.ns)
            return 2;
        tapMs.push_back(double(*homePaint.ns) / 1e6);
        QTest::qWait(50);
    }

    // A tap sent at the first painted frame, as a finger's would arrive from
    // the window system while the UI thread is busy: from a thread of its
    // own, just after the frame; handled when the screen receives its
    // release. And the longest stretch of UI-thread work from that frame
    // until the video plays.
    std::vector<double> handledMs, stallMs, firstTapHomeMs;
    StallMonitor stalls;
    for (int run = 0; run < kRuns; ++run) {
        std::atomic<bool> painted = false;
        std::atomic<qint64> sentNs = 0;
        std::thread finger([&] {
            while (!painted.load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sentNs = clock.nsecsElapsed();
            QMetaObject::invokeMethod(&window, [&] {
                QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(640, 360));
            }, Qt::QueuedConnection);
        });
        FirstEvent welcomePaint(clock, "WelcomePage", QEvent::Paint);
        welcomePaint.onFirst = [&] {
            stalls.reset();
            painted = true;
        };
        FirstEvent released(clock, "WelcomePage", QEvent::MouseButtonRelease);
        FirstEvent homePaint(clock, "HomePage", QEvent::Paint);
        app.installEventFilter(&welcomePaint);
        app.installEventFilter(&released);
        app.installEventFilter(&homePaint);
        clock.start();
        auto *page = new WelcomePage;
        QPointer<WelcomePage> alive(page);
        nav->pushAndRemoveAll(page);
        (void)QTest::qWaitFor([&] { return homePaint.ns.has_value(); }, 10000);
        finger.join();
        app.removeEventFilter(&welcomePaint);
        app.removeEventFilter(&released);
        app.removeEventFilter(&homePaint);
        if (!released.ns || !homePaint.ns)
            return 4;
        handledMs.push_back(double(*released.ns - sentNs) / 1e6);
        firstTapHomeMs.push_back(double(*homePaint.ns - sentNs) / 1e6);
        // Without the tap: the first frame until the video plays.
        FirstEvent paintAgain(clock, "WelcomePage", QEvent::Paint);
        paintAgain.onFirst = [&] { stalls.reset(); };
        app.installEventFilter(&paintAgain);
        auto *untouched = new WelcomePage;
        nav->pushAndRemoveAll(untouched);
        (void)QTest::qWaitFor([&] {
            return untouched->isDataLoaded()
                && untouched->displayState() != WelcomePage::DisplayState::Loading;
        }, 10000);
        app.removeEventFilter(&paintAgain);
        stallMs.push_back(stalls.longest);
        QTest::qWait(50);
    }

    // The work the screen does right after its first frame.
    std::vector<double> decodeMs;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        const auto c = JsonUtil::parse(*secure.read(QStringLiteral("configuraciones")));
        const auto k = JsonUtil::parse(*secure.read(QStringLiteral("categoriasProductos")));
        if (!c || !k)
            return 3;
        decodeMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    row("WelcomePage opening to its first frame, 500 products stored",
        QStringLiteral("%1 ms").arg(median(openMs), 0, 'f', 1), "one frame (16 ms)");
    row("  store read only after that frame", QStringLiteral("%1 of %2 runs").arg(afterFrame).arg(kRuns), "all");
    row("  store read and decode after it (configuration + catalogue)",
        QStringLiteral("%1 ms (%2 KB)")
            .arg(median(decodeMs), 0, 'f', 1)
            .arg((configText.size() + catalogueText.toUtf8().size()) / 1024));
    row(withClip ? "welcome tap to the ordering screen's first frame (local video playing)"
                 : "welcome tap to the ordering screen's first frame (no clip: standby card)",
        QStringLiteral("%1 ms").arg(median(tapMs), 0, 'f', 1));
    row("welcome tap sent at the first painted frame, to the screen handling it (median / max)",
        QStringLiteral("%1 / %2 ms")
            .arg(median(handledMs), 0, 'f', 1)
            .arg(*std::max_element(handledMs.begin(), handledMs.end()), 0, 'f', 1),
        "one frame (16 ms)");
    row("  and to the ordering screen's first frame (median)", QStringLiteral("%1 ms").arg(median(firstTapHomeMs), 0, 'f', 1));
    row(withClip ? "welcome: longest UI-thread stretch from the first frame until the video plays (median / max)"
                 : "welcome: longest UI-thread stretch from the first frame until the standby card (median / max)",
        QStringLiteral("%1 / %2 ms")
            .arg(median(stallMs), 0, 'f', 1)
            .arg(*std::max_element(stallMs.begin(), stallMs.end()), 0, 'f', 1),
        "one frame (16 ms)");
    nav->pushAndRemoveAll(new QWidget);
    Storage::setStore(nullptr);

    // Memory, in fresh processes, interleaved.
    if (withClip) {
        std::vector<double> played, atOnce;
        for (int i = 0; i < 3; ++i) {
            if (const auto mb = pssChild(true))
                played.push_back(*mb);
            if (const auto mb = pssChild(false))
                atOnce.push_back(*mb);
        }
        if (played.empty() || atOnce.empty())
            return 5;
        row("PSS after browsing every category, welcome video played 10 s before the tap (median of 3)",
            QStringLiteral("%1 MiB").arg(median(played), 0, 'f', 1), "within 5 MiB of the tap at once");
        row("PSS after browsing every category, tap at the welcome screen's first frame (median of 3)",
            QStringLiteral("%1 MiB").arg(median(atOnce), 0, 'f', 1));
    } else {
        row("PSS after browsing every category with and without the video", QStringLiteral("- (no clip)"));
    }
    return 0;
}
