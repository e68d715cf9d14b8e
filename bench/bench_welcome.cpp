// The welcome screen with a 500-product catalogue in the real encrypted
// store, on the offscreen platform:
// - opening it (pushed onto the navigator) to its first painted frame, and
//   whether the store was read only after that frame;
// - the store read and decode of the configuration and catalogue, done
//   right after the first frame;
// - a tap to the first painted frame of the ordering screen.
// The welcome video is the set-up script's clip from the cache when it is
// there (a local copy, as on a configured kiosk), else the default site
// video (which this build cannot play: loading, then standby).
// Each figure is the median of several fresh screens.
//
// Prints its figures as table rows: | what | figure | aim |
#include "app_config.h"
#include "home_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "video_cache_service.h"
#include "welcome_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <optional>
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

} // namespace

int main(int argc, char **argv)
{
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
    Storage::setStore(nullptr);
    return 0;
}
