// Figures of the cart screen on the kiosk's portrait window (1080 x 1920,
// offscreen) and on the host's landscape window (1280 x 720): opening a
// 40-line cart screen to its first painted frame, a
// "+" on one of its lines to the next painted frame, its loading after that
// frame with a 500-product catalogue stored, the cross-selling search over
// that catalogue with every step on, and the process's proportional set size
// (PSS) with the 40-line cart screen shown and its pictures decoded. Each
// time is the median of several runs.
//
// Prints its figures as table rows: | what | figure | aim |
#include "app_config.h"
#include "cart.h"
#include "cart_screen.h"
#include "cross_sell.h"
#include "demo_setup.h"
#include "fake_backend.h"
#include "main_app.h"
#include "platform/navigator.h"
#include "platform/network_image.h"
#include "platform/secure_storage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The UI thread's own CPU time (ms): on a shared machine the wall time also
// counts the other programs' turns.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double pssMb()
{
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Counts the paint events a widget gets.
class PaintWatch : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Produces the next frame now: the pending layouts, then the window's
// pending repaint (only what was marked dirty) and its flush.
void nextFrame(QWidget *window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
}

Json benchCatalogue(int products)
{
    Json categorias = Json::array();
    const int perCategory = 20;
    for (int c = 0; c * perCategory < products; ++c) {
        Json map = Json::object();
        for (int i = 0; i < perCategory && c * perCategory + i < products; ++i) {
            const int id = 1000 + c * perCategory + i;
            Json p{{"producto_id", id},
                   {"producto_nombre", "Producto " + std::to_string(id)},
                   {"producto_nombre_en", "Product " + std::to_string(id)},
                   {"producto_precio", 1000 + (id % 50) * 100},
                   {"producto_imagen", "p" + std::to_string(id) + ".png"},
                   {"producto_descripcion", "Descripción del producto preparado al momento."},
                   {"cocina", 1},
                   {"stock", nullptr},
                   {"adicionales", Json::array({Json{{"nombre", "Grande"}, {"precio", 500}}})},
                   {"cambios", Json::array()}};
            if (id % 9 == 0)
                p["rescate_flash"] = Json{{"precio_final", 700}, {"lote_id", id}, {"unidades_disponibles", 5}};
            map[std::to_string(id)] = p;
        }
        categorias.push_back(Json{{"IdCategoria", c + 1},
                                  {"categoria_nombre", c == 3 ? "Bebidas" : "Categoría " + std::to_string(c + 1)},
                                  {"productos", map}});
    }
    return categorias;
}

// Every step has work: pinned, flash offers, rules, listed categories, best sellers.
Json benchSettings(int maximo)
{
    Json pinned = Json::array(), top = Json::array(), listed = Json::array(), rules = Json::array();
    for (int i = 0; i < 10; ++i)
        pinned.push_back(1000 + i * 37);
    for (int i = 0; i < 30; ++i)
        top.push_back(1000 + i * 13);
    for (int c = 2; c <= 25; c += 3)
        listed.push_back(c);
    for (int c = 1; c <= 5; ++c)
        rules.push_back(Json{{"origen_categoria_id", c}, {"destino_categoria_id", c + 10}});
    return Json{{"activo", true},
                {"max_sugeridos", maximo},
                {"precio_maximo", 5000},
                {"productos_fijados_ids", pinned},
                {"categorias_ids", listed},
                {"top_vendidos_ids", top},
                {"reglas_categoria", rules}};
}

void fillCart(Cart &cart, int lines)
{
    for (int i = 0; i < lines; ++i) {
        const int id = 1000 + i * 11;
        Json promo = nullptr, flash = nullptr;
        if (i % 4 == 0)
            promo = Json{{"id", 3}, {"precio_final", 900}};
        if (i % 4 == 2)
            flash = Json{{"precio_final", 800}, {"lote_id", 4}};
        cart.addUniqueItemWithAdicionales(QStringLiteral("%1-1-2-3").arg(i), id, QStringLiteral("Producto %1").arg(id),
                                          QStringLiteral("p%1.png").arg(id), QString(), 1500, i % 3 ? QString() : QStringLiteral("sin cebolla"),
                                          *JsonUtil::parse(QByteArray(R"({"Salsa":["BBQ","Mayo"],"Pan":"Integral"})")),
                                          *JsonUtil::parse(QByteArray(R"({"Queso":500.0})")), 1 + i % 3, QStringLiteral("1"),
                                          i % 5 == 1 ? std::optional<double>(1200) : std::nullopt,
                                          i % 5 == 1 ? std::optional<double>(6) : std::nullopt, 1000.0, std::nullopt, std::nullopt,
                                          nullptr, promo, flash);
    }
}

void row(const char *what, const QString &figure, const char *aim)
{
    std::printf("| %s | %s | %s |\n", what, qPrintable(figure), aim);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    MainApp::loadFonts();

    MemoryStore store;
    Storage::setStore(&store);
    QTemporaryDir pictures;
    NetworkImageCache::instance().setFolder(pictures.path());
    FakeBackend backend;
    if (!backend.start())
        return 1;
    AppConfig::setBaseUrl(backend.baseUrl());
    backend.on("GET", QStringLiteral("/img/productos/*"), [](const RecordedRequest &r) {
        FakeReply reply{200, DemoSetup::productPicture(r.path.section(u'/', -1))};
        reply.contentType = "image/png";
        return reply;
    });
    backend.set("POST", QStringLiteral("/api/sugeridos-config"), FakeReply::json(200, benchSettings(4)));
    backend.set("GET", QStringLiteral("/api/v1/pagos/disponibles"),
                FakeReply::json(200, Json{{"pasarelas", Json::array({Json{{"gateway", "transbank_pos"}}})}}));
    const Json catalogue = benchCatalogue(500);
    store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
    store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("1");
    store.values[QStringLiteral("configuraciones")] = JsonUtil::dump(Json::array({Json{
        {"Logo", ""}, {"EmphasisColor", "#F97316"}, {"kiosk_permitir_factura", 1}, {"kiosk_permitir_propina", 1}, {"IdSucursal", 1}}}));
    store.values[QStringLiteral("categoriasProductos")] = JsonUtil::dump(catalogue);

    QWidget window;
    window.resize(1080, 1920);
    auto *nav = new Navigator(&window);
    nav->resize(window.size());
    nav->pushAndRemoveAll(new QLabel(QStringLiteral("ordering")));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 4;

    auto cart = std::make_shared<Cart>();
    fillCart(*cart, 40);

    // Opening at 1280 x 720 to the first painted frame, the pictures already
    // on disk (as after the ordering screen showed them).
    window.resize(1280, 720);
    nav->resize(window.size());
    std::vector<double> landscapeMs, landscapeCpuMs;
    for (int run = 0; run < 15; ++run) {
        PaintWatch watch;
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuMs();
        auto *screen = new CartScreen(cart);
        screen->installEventFilter(&watch);
        nav->push(screen);
        nextFrame(&window);
        if (watch.paints == 0)
            return 2;
        landscapeMs.push_back(t.nsecsElapsed() / 1e6);
        landscapeCpuMs.push_back(threadCpuMs() - cpu);
        QElapsedTimer l;
        l.start();
        while (!screen->isLoaded() && l.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(run == 0 ? 1500 : 20); // the first run fetches the pictures
        nav->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(20);
    }
    row("cart screen, 40 lines, 1280 x 720: open to first painted frame (ms)", QString::number(median(landscapeMs), 'f', 2), "< 16");
    row("cart screen, 40 lines, 1280 x 720: open to first painted frame, UI thread CPU (ms)",
        QString::number(median(landscapeCpuMs), 'f', 2), "< 16");
    window.resize(1080, 1920);
    nav->resize(window.size());
    QTest::qWait(50);

    // Opening to the first painted frame, and the loading that follows it.
    std::vector<double> openMs, loadMs;
    for (int run = 0; run < 15; ++run) {
        PaintWatch watch;
        QElapsedTimer t;
        t.start();
        auto *screen = new CartScreen(cart);
        screen->installEventFilter(&watch);
        nav->push(screen);
        nextFrame(&window);
        if (watch.paints == 0)
            return 2;
        openMs.push_back(t.nsecsElapsed() / 1e6);
        QElapsedTimer l;
        l.start();
        while (!screen->isLoaded() && l.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        loadMs.push_back(l.nsecsElapsed() / 1e6);
        if (run < 14) {
            nav->pop();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(20);
        }
    }
    row("cart screen, 40 lines: open to first painted frame (ms)", QString::number(median(openMs), 'f', 2), "< 16");
    row("cart screen, 40 lines: loading after the first frame, 500-product catalogue stored (ms)",
        QString::number(median(loadMs), 'f', 2), "");

    // "+" on a line in view to the next painted frame.
    auto *screen = qobject_cast<CartScreen *>(nav->top());
    QTest::qWait(1500); // the pictures arrive and fade in
    const QString key = cart->items.keys().at(1);
    auto *plus = screen->findChild<QAbstractButton *>(QStringLiteral("cartPlus_") + key);
    std::vector<double> plusMs;
    PaintWatch watch;
    screen->installEventFilter(&watch);
    for (int run = 0; run < 15; ++run) {
        const int before = watch.paints;
        QElapsedTimer t;
        t.start();
        plus->click();
        nextFrame(&window);
        if (watch.paints == before)
            return 3;
        plusMs.push_back(t.nsecsElapsed() / 1e6);
        QTest::qWait(30);
    }
    row("cart screen, 40 lines: \"+\" to the next painted frame (ms)", QString::number(median(plusMs), 'f', 2), "< 16");

    // PSS with the 40-line screen shown and its pictures decoded.
    QTest::qWait(300);
    row("PSS with a 40-line cart screen shown, pictures decoded (MiB)", QString::number(pssMb(), 'f', 1), "<= 90");

    // The cross-selling search over the 500 products with every step on.
    Cart order;
    fillCart(order, 12);
    for (int maximo : {4, 500}) {
        std::vector<double> us;
        const std::optional<Json> settings = benchSettings(maximo);
        qsizetype found = 0;
        for (int run = 0; run < 7; ++run) {
            QElapsedTimer t;
            t.start();
            const int reps = 20;
            for (int i = 0; i < reps; ++i)
                found = CrossSell::buscarSugerencias(catalogue, settings, order).size();
            us.push_back(t.nsecsElapsed() / 1e6 / reps);
        }
        const QString what = QStringLiteral("cross-selling search, 500 products, every step on, max %1 (%2 found) (ms)")
                                 .arg(maximo)
                                 .arg(found);
        row(qPrintable(what), QString::number(median(us), 'f', 3), "< 16");
    }
    Storage::setStore(nullptr);
    return 0;
}
