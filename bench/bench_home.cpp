// The ordering screen with a large catalogue stored: the longest stretch of
// UI-thread work while it starts and while it refreshes the catalogue, the
// work of a category tap and of a quick add, the frame time while the grid
// scrolls, and the process's memory after every category has been browsed.
//
// The backend is the simulator in a process of its own (so that serving the
// catalogue and its pictures is not counted as the kiosk's work), given a
// catalogue file: a generated one of 500 products by default, or the one in
// BENCH_HOME_CATALOGUE (the backend's own reply format, pictures in "img"
// beside it, as for kiosk-sim's KIOSK_SIM_CATALOGUE).
//
// Prints its figures as table rows: | what | figure | aim |
#include "cart.h"
#include "home_page.h"
#include "platform/navigator.h"
#include "platform/network_image.h"
#include "platform/secure_storage.h"
#include "app_config.h"
#include "services/pos_service.h"
#include "stall_monitor.h"
#include "widgets/product_card.h"

#include <QAbstractEventDispatcher>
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
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <numeric>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCategories = 20;
// The two counts give 20 x 25 = 500 products. Ids are built as category * 100 + position + 1, so
// this one can go up to 100; beyond that, ids of neighbouring categories would collide.
constexpr int kPerCategory = 25;

// Works on a copy, so the samples stay in the order they were taken. With an even count the upper
// middle value is returned: 20 taps give index 10, the 11th smallest.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// Picks an existing sample, without interpolating: of 200 frames, p = 0.95 gives index 190, the
// 191st smallest. The min keeps p = 1 on the last element instead of one past it.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The hue has to lie in 0 to 359; the second colour wraps round, so 330 pairs with 30. The
// gradient and the translucent disc give the decoder more to do than a flat colour would.
QByteArray jpeg(int hue, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor::fromHsv(hue, 120, 240));
    g.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 160));
    p.fillRect(img.rect(), g);
    p.setBrush(QColor(255, 255, 255, 190));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(w / 2.0, h / 2.0), h / 3.0, h / 3.0);
    // Painting has to be finished before the image is read for saving.
    p.end();
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPG", 85);
    return bytes;
}

// A catalogue of kCategories x kPerCategory products in the backend's reply
// format, written with its pictures (1000 x 750 JPEGs) into dir.
QString writeCatalogue(const QDir &dir)
{
    dir.mkpath(QStringLiteral("img/productos"));
    // Encoding 500 large pictures would be slow, so twelve are made once, with hues 0 to 330, and
    // their bytes are written again and again. The file names still differ for each product, so
    // each is an address of its own to fetch and decode.
    std::vector<QByteArray> pictures;
    for (int i = 0; i < 12; ++i)
        pictures.push_back(jpeg(i * 30, 1000, 750));
    Json cats = Json::array();
    for (int c = 0; c < kCategories; ++c) {
        Json products = Json::object();
        for (int i = 0; i < kPerCategory; ++i) {
            // Category 3 at position 4 gives 305. That id then fixes the picture (305 % 12 = 5)
            // and the price (990 + 11285 % 9000 = 3275), so two runs work on the same catalogue.
            const int id = c * 100 + i + 1;
            const std::string picture = "p" + std::to_string(id) + ".jpg";
            QFile f(dir.filePath(QStringLiteral("img/productos/%1").arg(QString::fromStdString(picture))));
            if (f.open(QIODevice::WriteOnly))
                f.write(pictures[size_t(id) % pictures.size()]);
            // Stock is null for most products and a number for positions 0, 9 and 18, which get 0,
            // 1 and 2. One product is therefore at zero in each category. Prices stay between 990
            // and 9989.
            Json p{{"producto_id", id},
                   {"producto_nombre", "Producto de prueba número " + std::to_string(id)},
                   {"producto_nombre_en", "Test product " + std::to_string(id)},
                   {"producto_descripcion", "Una descripción de tamaño habitual para un producto del catálogo."},
                   {"producto_precio", 990 + (id * 37) % 9000},
                   {"producto_imagen", picture},
                   {"producto_codigo", std::to_string(7800000000 + id)},
                   {"producto_rango", ""},
                   {"stock", i % 9 == 0 ? Json(i % 4) : Json()},
                   {"cocina", 1},
                   {"adicionales", Json::array()},
                   {"cambios", Json::array()}};
            // The next three conditions overlap on purpose of their divisors: position 0 gets all
            // three extras, position 15 the last two, position 1 none. The fixed 800 here is below
            // the lowest regular price, 990, so it is a reduction for any product.
            if (i % 7 == 0)
                p["rescate_flash"] = Json{{"etiqueta", "-20 %"}, {"precio_final", 800}, {"unidades_disponibles", 50}};
            if (i % 5 == 0) {
                p["precio_mayoreo"] = 700;
                p["cantidad_mayoreo"] = 6;
            }
            // Positions 0, 3, 6 and so on to 24 get choices, 9 of the 25. The quick-add part of
            // main passes over such products, so raising this share leaves it fewer samples.
            if (i % 3 == 0)
                p["cambios"] = Json::array({Json{{"Tipo", "1"},
                                                 {"Agregados", Json::array({Json{{"nombre", "Queso"}, {"precio", 500}},
                                                                            Json{{"nombre", "Tocino"}, {"precio", 900}},
                                                                            Json{{"nombre", "Palta"}, {"precio", 800}}})}}});
            products[std::to_string(id)] = p;
        }
        // Every fourth category carries its hours as JSON text inside a string, the others an
        // empty string. The hours cover the whole of each weekday, so that the result doesn't
        // depend on when the bench is run.
        cats.push_back(Json{{"IdCategoria", c + 1},
                            {"categoria_nombre", "Categoría " + std::to_string(c + 1)},
                            {"categoria_descripcion", "Descripción de la categoría"},
                            {"categoria_rango", c % 4 == 0 ? Json(Json{{"Lunes", Json{{"inicio", "00:00"}, {"fin", "24:00"}}},
                                                                        {"Martes", Json{{"inicio", "00:00"}, {"fin", "24:00"}}},
                                                                        {"Miércoles", Json{{"inicio", "00:00"}, {"fin", "24:00"}}},
                                                                        {"Jueves", Json{{"inicio", "00:00"}, {"fin", "24:00"}}},
                                                                        {"Viernes", Json{{"inicio", "00:00"}, {"fin", "24:00"}}},
                                                                        {"Sábado", Json{{"inicio", "00:00"}, {"fin", "24:00"}}},
                                                                        {"Domingo", Json{{"inicio", "00:00"}, {"fin", "24:00"}}}}
                                                                       .dump())
                                                         : Json("")},
                            {"productos", products}});
    }
    const Json reply{{"Configuraciones", Json::array({Json{{"Columns", 4}, {"EmphasisColor", "#F97316"}, {"IdSucursal", 1}}})},
                     {"impresoras", Json::array()},
                     {"categorias", cats},
                     {"rescate_config", Json{{"habilitado", true}, {"titulo_seccion", "Ofertas"}}}};
    // The path is returned even when the file couldn't be written; main finds that out when it
    // opens it and stops with an error.
    const QString path = dir.filePath(QStringLiteral("catalogue.json"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(JsonUtil::dumpBytes(reply));
    return path;
}

// An empty result means the kernel's summary couldn't be read, and the memory row then shows "-".
// The value is in KiB in the file, so dividing by 1024 gives MiB.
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

void row(const QString &what, const QString &figure, const QString &aim)
{
    // Flushed at once, so that rows already measured are not lost if a later part stops the
    // program.
    std::printf("| %s | %s | %s |\n", qPrintable(what), qPrintable(figure), qPrintable(aim));
    std::fflush(stdout);
}

// Runs the event loop until cond holds or ms pass.
bool waitFor(const std::function<bool()> &cond, int ms) { return QTest::qWaitFor(cond, ms); }

// True once no card in view has a picture still loading. Any other state counts as settled, a
// failed picture included, so one missing file doesn't hold up a wait until its time limit.
// Without a product model there is nothing to wait for and the answer is true.
bool picturesSettled(HomePage *page)
{
    ProductGridView *grid = page->grid();
    auto *model = qobject_cast<ProductListModel *>(grid->model());
    for (int row = 0; model && row < model->rowCount(); ++row) {
        const QRect r = grid->cardRect(row);
        // Cards wholly above or below the viewport are passed over; one that shows even in part is
        // checked. Without this test the waits would hang on pictures of cards that haven't been
        // scrolled to.
        if (r.bottom() < 0 || r.top() > grid->viewport()->height())
            continue;
        // The grid itself is asked for the request, so that the cache is looked up with the same
        // one the card uses.
        const ImageRequest req = grid->pictureRequestFor(row);
        if (!req.url.isEmpty() && NetworkImageCache::instance().state(req) == NetworkImageCache::State::Loading)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    // Set before the application object and the first Storage call, so that the bench keeps its
    // store in the temporary folder, which goes away with "work".
    qputenv("ORVANTA_STORE_DIR", work.filePath(QStringLiteral("store")).toUtf8());
    QApplication app(argc, argv);
    // Debug messages are dropped and the rest go to stderr, which leaves stdout to the table rows.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });

    // The catalogue and the simulator serving it.
    QString catalogue = qEnvironmentVariable("BENCH_HOME_CATALOGUE");
    if (catalogue.isEmpty())
        catalogue = writeCatalogue(QDir(work.filePath(QStringLiteral("catalogue"))));
    // The file is read here for a generated and for a given catalogue alike: this process needs
    // its content for the stored setup, the simulator only its path.
    QFile file(catalogue);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_home: cannot read %s\n", qPrintable(catalogue));
        return 1;
    }
    const QByteArray replyBytes = file.readAll();
    const auto reply = JsonUtil::parse(replyBytes);
    if (!reply || !reply->is_object()) {
        std::fprintf(stderr, "bench_home: %s is not a catalogue\n", qPrintable(catalogue));
        return 1;
    }
    int productCount = 0;
    for (const Json &c : JsonUtil::member(*reply, "categorias"))
        productCount += int(JsonUtil::member(c, "productos").size());
    const QString sizeText = QStringLiteral("%1 products, %2 KiB").arg(productCount).arg(replyBytes.size() / 1024);

    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KIOSK_SIM_CATALOGUE"), catalogue);
    env.insert(QStringLiteral("KIOSK_SIM_PRINT_DIR"), work.filePath(QStringLiteral("prints")));
    sim.setProcessEnvironment(env);
    // The channels stay apart because the address is read from stdout, while stderr is kept for
    // the message if the start fails.
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    // The simulator is looked for relative to this program's own folder, so the bench can be run
    // from any working directory.
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/kiosk-sim/kiosk-sim"), {});
    QString baseUrl;
    // The wait also ends when the process has stopped, so a simulator that fails at once is
    // reported without sitting out the 20 seconds. The 14 characters cut from the line are
    // "KIOSK_SIM_URL=".
    waitFor([&] {
        const QByteArray out = sim.readAllStandardOutput();
        for (const QByteArray &line : out.split('\n'))
            if (line.startsWith("KIOSK_SIM_URL="))
                baseUrl = QString::fromUtf8(line.mid(14)).trimmed();
        return !baseUrl.isEmpty() || sim.state() == QProcess::NotRunning;
    }, 20000);
    if (baseUrl.isEmpty()) {
        std::fprintf(stderr, "bench_home: the simulator did not start: %s\n", sim.readAllStandardError().constData());
        return 1;
    }
    AppConfig::setBaseUrl(baseUrl);
    PosService::instance().link()->setLister([] { return QList<SerialDeviceInfo>(); });
    // A folder that starts empty makes each run fetch its pictures from the simulator, not find
    // those of an earlier run.
    NetworkImageCache::instance().setFolder(work.filePath(QStringLiteral("pictures")));

    // What the setup stores.
    Storage::write(QStringLiteral("auth_token"), QStringLiteral("bench"));
    Storage::write(QStringLiteral("selectedSucursal"), QStringLiteral("1"));
    // All of these entries have to be in place before the page is built below, as they are what it
    // starts from.
    Storage::write(QStringLiteral("configuraciones"), JsonUtil::dump((*reply)["Configuraciones"]));
    Storage::write(QStringLiteral("categoriasProductos"), JsonUtil::dump(JsonUtil::member(*reply, "categorias")));
    // Asked first because indexing a missing key would add it to the reply as null, and the text
    // "null" would then be stored.
    if (reply->contains("rescate_config"))
        Storage::write(QStringLiteral("rescateConfig"), JsonUtil::dump((*reply)["rescate_config"]));

    QWidget window;
    window.resize(1080, 1920);
    auto *nav = new Navigator(&window);
    nav->resize(window.size());
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    // Created once the empty window is shown, so that opening it isn't counted. Each part below
    // resets it before its own stretch of work.
    StallMonitor stalls;

    // 1. Start-up, without and then with the refresh that follows a welcome tap.
    stalls.reset();
    QElapsedTimer clock;
    clock.start();
    // The clock runs on through construction, push and start-up, and the push is found by
    // subtraction: 12 ms after construction and 20 ms after the push make 8 ms. The first frame
    // has its own timer, so the start-up total includes it too.
    auto *page = new HomePage(std::nullopt, nullptr, false);
    const double constructMs = clock.nsecsElapsed() / 1e6;
    nav->pushAndRemoveAll(page);
    const double pushMs = clock.nsecsElapsed() / 1e6 - constructMs;
    QElapsedTimer firstFrame;
    firstFrame.start();
    QCoreApplication::processEvents();
    const double firstFrameMs = firstFrame.nsecsElapsed() / 1e6;
    waitFor([&] { return page->startupDone(); }, 30000);
    const double startupMs = clock.nsecsElapsed() / 1e6;
    row(QStringLiteral("ordering screen: longest UI-thread stretch in start-up (%1)").arg(sizeText),
        QStringLiteral("%1 ms (start-up %2 ms)").arg(stalls.longest, 0, 'f', 1).arg(startupMs, 0, 'f', 0), QStringLiteral("one frame (16 ms)"));
    row(QStringLiteral("ordering screen: construction / push / first frame"),
        QStringLiteral("%1 / %2 / %3 ms").arg(constructMs, 0, 'f', 1).arg(pushMs, 0, 'f', 1).arg(firstFrameMs, 0, 'f', 1), QStringLiteral("one frame (16 ms)"));
    // Pictures still decoding would otherwise add to the longest stretch of the refresh measured
    // next.
    waitFor([&] { return picturesSettled(page); }, 20000);

    stalls.reset();
    clock.restart();
    bool refreshed = false;
    // Connected before the refresh begins, so that its end can't be missed. The flag is set only
    // by the outcome Stored; any other outcome, or a wait that runs out, prints FAILED in place of
    // a time that would mean nothing.
    QObject::connect(page, &HomePage::refreshFinished, page, [&](HomePage::RefreshOutcome o) { refreshed = o == HomePage::RefreshOutcome::Stored; });
    page->_refreshproducts();
    waitFor([&] { return !page->isRefreshing(); }, 30000);
    row(QStringLiteral("ordering screen: longest UI-thread stretch in a catalogue refresh (%1)").arg(sizeText),
        refreshed ? QStringLiteral("%1 ms (refresh %2 ms)").arg(stalls.longest, 0, 'f', 1).arg(clock.nsecsElapsed() / 1e6, 0, 'f', 0)
                  : QStringLiteral("FAILED"),
        QStringLiteral("one frame (16 ms)"));
    waitFor([&] { return picturesSettled(page); }, 20000);

    // 2. Category taps: the state change and the frame it gives.
    QListView *list = page->categoryList();
    std::vector<double> taps;
    double tapStall = 0;
    // The loop variable hides the function row, so table rows can't be printed inside this loop.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        clock.restart();
        // The list's signal is raised directly, so the slots connected directly to it have run
        // when the call returns and their work falls inside the clock. Finding the item under a
        // finger is not part of the figure.
        QMetaObject::invokeMethod(list, "clicked", Qt::DirectConnection, Q_ARG(QModelIndex, list->model()->index(row, 0)));
        QCoreApplication::processEvents(); // the frame: what the tap invalidated is painted
        taps.push_back(clock.nsecsElapsed() / 1e6);
        // Reset after the tap has been timed, so that this maximum covers the loading of pictures
        // and not the tap itself.
        stalls.reset();
        waitFor([&] { return picturesSettled(page); }, 20000);
        tapStall = std::max(tapStall, stalls.longest);
    }
    row(QStringLiteral("ordering screen: category tap, state change and frame (median / max over %1)").arg(taps.size()),
        QStringLiteral("%1 / %2 ms").arg(median(taps), 0, 'f', 1).arg(*std::max_element(taps.begin(), taps.end()), 0, 'f', 1),
        QStringLiteral("one frame (16 ms)"));
    row(QStringLiteral("ordering screen: longest UI-thread stretch while a category's pictures load"),
        QStringLiteral("%1 ms").arg(tapStall, 0, 'f', 1), QStringLiteral("one frame (16 ms)"));

    // 3. Quick adds of simple products of the category shown.
    std::vector<double> adds;
    // The last category tapped is still shown, so these are its products. The list is a copy and
    // the references taken from it stay good while the cart changes.
    const Json visible = page->visibleProducts();
    for (int i = 0; i < 20; ++i) {
        // A category with fewer than 20 products is gone through again from its start. Products
        // with choices are passed over, so there can be fewer than 20 samples; the row prints how
        // many there were.
        const Json &p = visible[size_t(i) % visible.size()];
        if (!JsonUtil::member(p, "cambios").empty())
            continue;
        clock.restart();
        page->_quickAddProduct(p);
        QCoreApplication::processEvents();
        adds.push_back(clock.nsecsElapsed() / 1e6);
    }
    // A category in which each product has choices gives no samples, and the largest of none can't
    // be taken, hence the "-".
    row(QStringLiteral("ordering screen: quick add, cart line and frame (median / max over %1)").arg(adds.size()),
        adds.empty() ? QStringLiteral("-")
                     : QStringLiteral("%1 / %2 ms").arg(median(adds), 0, 'f', 1).arg(*std::max_element(adds.begin(), adds.end()), 0, 'f', 1),
        QStringLiteral("one frame (16 ms)"));

    // 4. Scrolling the grid of a category by finger-sized steps, one frame
    // each: the scroll and the repaint it asks for, pictures arriving and
    // decoding in the rest of each frame.
    QMetaObject::invokeMethod(list, "clicked", Qt::DirectConnection, Q_ARG(QModelIndex, list->model()->index(1, 0)));
    QCoreApplication::processEvents();
    // Pictures in memory are dropped after the category is shown, so that they have to come in
    // again while the grid moves; with all of them at hand the scroll would be measured at its
    // easiest.
    NetworkImageCache::instance().clearMemory();
    QScrollBar *bar = page->grid()->verticalScrollBar();
    std::vector<double> frames;
    stalls.reset();
    // Only the scroll and its repaint are timed. The 16 ms wait after them stands for the rest of
    // the frame; what runs there stays out of the frame times but does count towards the longest
    // stretch.
    auto frame = [&](int v) {
        clock.restart();
        bar->setValue(v);
        QCoreApplication::processEvents(); // the repaint of what scrolled into view
        frames.push_back(clock.nsecsElapsed() / 1e6);
        QTest::qWait(16);
    };
    // Each pass goes down and back up. With a maximum of 100 the way down stops at 96 and the way
    // up starts at 100, then 76, 52, 28 and 4, so the bottom is reached but the top may not be.
    // The maximum is read again at each step down, as it can change with the layout.
    for (int pass = 0; pass < 2; ++pass) {
        for (int v = 0; v <= bar->maximum(); v += 24)
            frame(v);
        for (int v = bar->maximum(); v >= 0; v -= 24)
            frame(v);
    }
    // The divisor is at least 1, so no frames give a mean of 0.
    const double meanFrame = std::accumulate(frames.begin(), frames.end(), 0.0) / double(std::max<size_t>(1, frames.size()));
    row(QStringLiteral("ordering screen: grid frame while scrolling, %1 px steps (mean / p95 / max over %2 frames)").arg(24).arg(frames.size()),
        QStringLiteral("%1 / %2 / %3 ms")
            .arg(meanFrame, 0, 'f', 1)
            .arg(percentile(frames, 0.95), 0, 'f', 1)
            .arg(frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end()), 0, 'f', 1),
        QStringLiteral("16 ms"));
    row(QStringLiteral("ordering screen: longest UI-thread stretch while scrolling"), QStringLiteral("%1 ms").arg(stalls.longest, 0, 'f', 1),
        QStringLiteral("16 ms"));

    // 5. Memory after browsing every category to its end.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        QMetaObject::invokeMethod(list, "clicked", Qt::DirectConnection, Q_ARG(QModelIndex, list->model()->index(row, 0)));
        // The end test comes after the scroll and the wait, so the last position is visited too: a
        // maximum of 1000 gives 0, 400, 800 and 1000. A category that fits without scrolling is
        // still looked at once. Each stop waits for its pictures, since skipping ahead would leave
        // some never loaded and the memory figure too low.
        for (int v = 0;; v += 400) {
            bar->setValue(std::min(v, bar->maximum()));
            waitFor([&] { return picturesSettled(page); }, 20000);
            if (v >= bar->maximum())
                break;
        }
    }
    // Work left over from the last stop gets a moment to finish before memory is read.
    QTest::qWait(300);
    // Only this process is counted; the simulator, with the catalogue and pictures it serves, has
    // its own memory.
    const auto pss = pssMb();
    row(QStringLiteral("ordering screen: PSS after browsing every category (%1; picture cache %2 MiB)")
            .arg(sizeText)
            .arg(NetworkImageCache::instance().memoryUsed() / 1048576.0, 0, 'f', 1),
        pss ? QStringLiteral("%1 MiB").arg(*pss, 0, 'f', 1) : QStringLiteral("-"), QStringLiteral("≤ 90 MiB"));

    // The simulator is asked to stop and given up to 3 seconds, so that it ends by itself before
    // its process object is destroyed. That object was declared after the temporary folder and is
    // destroyed before it, so the folder is removed last.
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}
