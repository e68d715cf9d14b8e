// Work per tap on the product screen and the line editor, from the tap to the
// next painted frame: opening the product screen from a product card (its
// picture read from the disk), a variant tap, an option-group tap (the picker
// opens) and a pick in it, the add with its confirmation, and the line
// editor's save (back to a fresh cart screen). Offscreen; the opening at the
// landscape window's 1280 x 720 and at a portrait kiosk's 1080 x 1920, the
// rest at 1080 x 1920. Each figure is the median (and the worst) of several
// taps after a warm-up.
#include "app_config.h"
#include "cambio_options_dialog.h"
#include "cart.h"
#include "cart_screen.h"
#include "edit_cart_item_screen.h"
#include "platform/navigator.h"
#include "platform/network_image.h"
#include "platform/secure_storage.h"
#include "product_detail_screen.h"
#include "product_provider.h"
#include "product_selection.h"
#include "stall_monitor.h"
#include "widgets/product_parts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// Notes whether anything in the window was painted.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

PaintWatch *g_watch = nullptr;
QWidget *g_window = nullptr;
// The UI thread's processor time spent by the last tapToFrame: the work
// itself, which a machine shared with other jobs does not stretch.
double g_lastCpuMs = 0;

double threadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Milliseconds from a tap on target to the end of the next painted frame.
double tapToFrame(QWidget *target)
{
    drain();
    g_watch->painted = false;
    const QPoint pos = target->mapTo(g_window, target->rect().center());
    QElapsedTimer t;
    const double cpu = threadCpuMs();
    t.start();
    QTest::mouseClick(g_window->windowHandle(), Qt::LeftButton, {}, pos);
    for (int i = 0; i < 1000 && !g_watch->painted; ++i)
        QCoreApplication::processEvents();
    g_lastCpuMs = threadCpuMs() - cpu;
    return double(t.nsecsElapsed()) / 1e6;
}

struct Figure
{
    double median = 0;
    double worst = 0;
};

Figure measure(int runs, const std::function<double()> &once)
{
    once(); // warm-up: fonts, styles, first decode
    std::vector<double> v;
    for (int i = 0; i < runs; ++i)
        v.push_back(once());
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

void row(const char *what, const Figure &f)
{
    std::printf("| %s | %.2f ms median, %.2f ms worst | under 16 ms |\n", what, f.median, f.worst);
}

Json product()
{
    return Json::parse(R"({
        "producto_id": 12, "producto_nombre": "Hamburguesa Clásica", "producto_precio": 1990,
        "producto_descripcion": "Carne de vacuno, queso cheddar, lechuga y tomate en pan brioche",
        "producto_imagen": "burger.jpg", "cocina": 2, "precio_mayoreo": 1500, "cantidad_mayoreo": 3,
        "adicionales": [{"nombre": "Chica", "precio": 0}, {"nombre": "Mediana", "precio": 2200}, {"nombre": "Grande", "precio": 2500}],
        "cambios": [
            {"Tipo": "1", "Extras": [{"nombre": "Queso", "precio": 300}, {"nombre": "Tocino", "precio": 200},
                                     {"nombre": "Palta", "precio": 400}, {"nombre": "Huevo", "precio": 300}]},
            {"Tipo": "0", "Salsa": [{"nombre": "BBQ", "precio": 150}, {"nombre": "Mayo", "precio": 0}, {"nombre": "Ketchup", "precio": 0}]},
            {"Tipo": "0", "Pan": [{"nombre": "Brioche", "precio": 0}, {"nombre": "Integral", "precio": 0}]}
        ]
    })");
}

// A hostile product: 2,001 option groups, the last one's option named by a
// value nested 230 levels deep.
Json hostileProduct()
{
    Json groups = Json::array();
    for (int g = 0; g < 2000; ++g) {
        Json options = Json::array();
        for (int o = 0; o < 3; ++o)
            options.push_back(Json {{"nombre", "Opción " + std::to_string(g) + "." + std::to_string(o)}, {"precio", 100 * o}});
        groups.push_back(Json {{"Tipo", g % 2 ? "1" : "0"}, {"Grupo " + std::to_string(g), options}});
    }
    Json deep = "fondo";
    for (int i = 0; i < 230; ++i)
        deep = Json {{"n", std::move(deep)}};
    groups.push_back(Json {{"Tipo", "0"}, {"Profundo", Json::array({Json {{"nombre", deep}, {"precio", 10}}})}});
    return Json {{"producto_id", 99}, {"producto_nombre", "Hostil"}, {"producto_precio", 1000}, {"cambios", groups}};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    MemoryStore store;
    Storage::setStore(&store);

    // The product picture as the disk cache holds it: a 600 x 600 JPEG file
    // (the widest the cache keeps), so that opening the screen decodes it
    // from disk off the UI thread as on a kiosk that has shown it before.
    QTemporaryDir dir;
    NetworkImageCache::instance().setFolder(dir.path());
    const QString picturePath
        = NetworkImageCache::instance().diskPath(AppConfig::getProductImageUrl(QStringLiteral("burger.jpg")), 600);
    {
        QImage img(600, 600, QImage::Format_RGB32);
        QPainter p(&img);
        for (int y = 0; y < 600; y += 8)
            p.fillRect(0, y, 600, 8, QColor::fromHsv((y / 8 * 7) % 360, 120, 230));
        p.end();
        img.save(picturePath, "JPEG", 85);
    }

    QWidget window;
    g_window = &window;
    window.resize(1080, 1920);
    auto *nav = new Navigator(&window);
    nav->setGeometry(0, 0, 1080, 1920);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "bench_product: the window was not exposed\n");
        return 1;
    }
    PaintWatch watch;
    g_watch = &watch;
    app.installEventFilter(&watch);

    auto cart = std::make_shared<Cart>();
    // The ordering screen with one product card.
    auto *home = new QWidget;
    auto *card = new QPushButton(QStringLiteral("Hamburguesa Clásica"), home);
    card->setGeometry(40, 200, 300, 360);
    QObject::connect(card, &QPushButton::clicked, nav, [nav, cart] {
        nav->push(new ProductDetailScreen(product(), cart, Json::object(), QStringLiteral("Sandwiches")));
    });
    nav->pushAndRemoveAll(home);
    drain();
    const int runs = 25;

    std::vector<double> cpu;
    auto openFigure = [&] {
        cpu.clear();
        return measure(runs, [&] {
            const double ms = tapToFrame(card);
            cpu.push_back(g_lastCpuMs);
            auto *screen = qobject_cast<ProductDetailScreen *>(nav->top());
            if (!screen
                || screen->findChild<ProductParts::ProductPicture *>()->state()
                    != ProductParts::ProductPicture::State::Shown)
                std::fprintf(stderr, "bench_product: the product screen did not open with its picture\n");
            nav->pop();
            return ms;
        });
    };
    auto resize = [&](int w, int h) {
        window.resize(w, h);
        nav->setGeometry(0, 0, w, h);
        drain();
    };
    // The UI thread's own time beside the wall time, after the warm-up.
    auto cpuRow = [&](const char *what) {
        std::vector<double> v(cpu.begin() + 1, cpu.end());
        std::sort(v.begin(), v.end());
        std::printf("| %s | %.2f ms median, %.2f ms worst of UI-thread processor time | under 16 ms |\n", what,
            v[v.size() / 2], v.back());
    };
    resize(1280, 720);
    row("product card tap to the product screen painted at 1280 x 720 (picture from disk, 800 px JPEG)", openFigure());
    cpuRow("the same opening at 1280 x 720, work on the UI thread");
    resize(1080, 1920);
    row("product card tap to the product screen painted at 1080 x 1920 (picture from disk, 800 px JPEG)", openFigure());
    cpuRow("the same opening at 1080 x 1920, work on the UI thread");

    card->click();
    drain();
    auto *screen = qobject_cast<ProductDetailScreen *>(nav->top());
    QWidget *variant = screen->variantSection()->buttons().at(1);
    row("variant tap to the next frame", measure(runs, [&] { return tapToFrame(variant); }));

    QPushButton *group = screen->optionSection()->buttons().at(1);
    const Figure openPicker = measure(runs, [&] {
        const double ms = tapToFrame(group);
        if (CambioOptionsDialog *d = CambioOptionsDialog::current())
            d->closeDialog();
        return ms;
    });
    row("option-group tap to the option picker painted", openPicker);

    const Figure pick = measure(runs, [&] {
        group->click();
        drain();
        CambioOptionsDialog *d = CambioOptionsDialog::current();
        return tapToFrame(d->rows().at(0)); // a single choice: picks and closes
    });
    row("pick in a single-choice picker to the product screen repainted", pick);

    // Add: a fresh screen each time (the confirmation takes the screen away).
    nav->pop();
    drain();
    const Figure add = measure(runs, [&] {
        card->click();
        drain();
        auto *s = qobject_cast<ProductDetailScreen *>(nav->top());
        s->_toggleAdicional(QStringLiteral("Grande"));
        drain();
        const double ms = tapToFrame(s->addButton());
        if (!s->isSuccessShowing())
            std::fprintf(stderr, "bench_product: no confirmation\n");
        QTest::qWait(int(ProductDetailScreen::kSuccessClose.count()) + 50);
        drain();
        return ms;
    });
    row("add tap to the confirmation painted", add);

    // The hostile product: from the push to its first painted frame.
    {
        nav->pushAndRemoveAll(new QWidget);
        const Json hostile = hostileProduct();
        std::vector<double> stretches, walls;
        for (int i = 0; i < 3; ++i) {
            drain();
            StallMonitor stalls;
            g_watch->painted = false;
            QElapsedTimer t;
            t.start();
            stalls.reset();
            auto *screen = new ProductDetailScreen(hostile, cart, Json::object(), QStringLiteral("Todo"));
            nav->push(screen);
            (void)QTest::qWaitFor([] { return g_watch->painted; }, 60000);
            walls.push_back(double(t.nsecsElapsed()) / 1e6);
            // Until every group has its button and the screen has painted them.
            (void)QTest::qWaitFor([screen] { return screen->optionSection()->isComplete(); }, 60000);
            QTest::qWait(50);
            stretches.push_back(stalls.longest);
            if (screen->optionSection()->buttons().size() != 2001)
                std::fprintf(stderr, "bench_product: the hostile product did not get its 2,001 group buttons\n");
            nav->pop();
            drain();
        }
        std::sort(stretches.begin(), stretches.end());
        std::sort(walls.begin(), walls.end());
        std::printf("| product screen, 2,001 option groups and an option nested 230 levels deep: longest UI-thread stretch "
                    "from the push until every group has its button | %.1f ms median, %.1f ms worst (first frame after %.0f ms) | under 16 ms |\n",
            stretches[1], stretches.back(), walls[1]);
    }

    // The line editor's save over a cart screen.
    cart->clearCart();
    ProductProviderDelayed::instance()->cacheProduct(product());
    for (int i = 0; i < 40; ++i) {
        ProductSelection sel;
        sel.setProduct(product());
        sel.toggleVariant(i % 2 ? QStringLiteral("Grande") : QStringLiteral("Chica"));
        sel.indicaciones = QStringLiteral("nota %1").arg(i);
        CartLineValues::forProduct(product(), Json::object(), sel, nullptr)->addTo(*cart);
    }
    const Figure save = measure(runs, [&] {
        nav->pushAndRemoveAll(new CartScreen(cart));
        const QString key = cart->items.keys().first();
        auto *editor
            = new EditCartItemScreen(Json {{"producto_id", 12}}, cart, Json::object(), cart->items.value(key), key);
        nav->push(editor);
        drain();
        return tapToFrame(editor->updateButton());
    });
    row("line editor save (40-line cart) to the cart screen painted", save);
    return 0;
}
