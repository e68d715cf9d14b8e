#pragma once
// The ordering screen's test fixture: a store with a configuration and a
// catalogue, the demo backend for the refresh and the pictures, a fake USB
// layer, a window of a chosen size with the navigator, and the screen itself.
#include "cart.h"
#include "demo_setup.h"
#include "fake_backend.h"
#include "fake_usb_layer.h"
#include "home_page.h"
#include "platform/navigator.h"
#include "platform/network_image.h"
#include "platform/secure_storage.h"
#include "services/pos_service.h"
#include "setup_test_util.h"
#include "tap.h"
#include "widgets/product_card.h"

#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

namespace HomeTest {

// A product map with the fields a card and the quick add read.
inline Json product(long long id, const std::string &name, double price, Json extra = Json::object())
{
    Json p{{"producto_id", id},       {"producto_nombre", name}, {"producto_precio", price},
           {"producto_imagen", ""},   {"producto_codigo", std::to_string(9000 + id)},
           {"adicionales", Json::array()}, {"cambios", Json::array()}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        p[it.key()] = it.value();
    return p;
}

// A category with its products as the backend's map (id text -> product), in order.
inline Json category(const std::string &name, std::initializer_list<Json> products, Json extra = Json::object())
{
    Json map = Json::object();
    for (const Json &p : products)
        map[JsonUtil::textForm(p["producto_id"]).toStdString()] = p;
    Json c{{"IdCategoria", 1}, {"categoria_nombre", name}, {"productos", map}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        c[it.key()] = it.value();
    return c;
}

struct Fixture
{
    MemoryStore store;
    FakeBackend *backend = nullptr;
    std::unique_ptr<FakeUsbLayer> usb;
    std::unique_ptr<SetupTest::Window> win;
    QPointer<HomePage> page;
    QTemporaryDir pictures;

    // Stores a configuration and the demo catalogue, and starts the demo backend.
    void setUp(const Json &config = Json(), const Json &categorias = Json(), const Json &rescate = Json())
    {
        store.values.clear();
        Storage::setStore(&store);
        backend = DemoSetup::start();
        QVERIFY(backend);
        usb = std::make_unique<FakeUsbLayer>();
        PosService::instance().link()->setLister([] { return QList<SerialDeviceInfo>(); });
        NetworkImageCache::instance().setFolder(pictures.path());
        NetworkImageCache::instance().clearMemory();
        const Json demo = DemoSetup::listaProductos(backend->baseUrl());
        store.values[QStringLiteral("auth_token")] = QStringLiteral("tok");
        store.values[QStringLiteral("selectedSucursal")] = QStringLiteral("1");
        store.values[QStringLiteral("configuraciones")] =
            JsonUtil::dump(config.is_null() ? demo["Configuraciones"] : Json::array({config}));
        store.values[QStringLiteral("categoriasProductos")] = JsonUtil::dump(categorias.is_null() ? demo["categorias"] : categorias);
        const Json r = rescate.is_null() ? demo["rescate_config"] : rescate;
        if (!r.is_null() && !(r.is_string() && r.get<std::string>() == "absent"))
            store.values[QStringLiteral("rescateConfig")] = JsonUtil::dump(r);
    }

    void tearDown()
    {
        win.reset();
        delete backend;
        backend = nullptr;
        usb.reset();
        HomePage::setClock({});
        Storage::setStore(nullptr);
    }

    // Opens the ordering screen in a window of the given size and waits for its start-up.
    HomePage *open(QSize size = {1080, 1920}, std::optional<QString> category = std::nullopt,
                   std::shared_ptr<Cart> cart = nullptr, bool refresh = false)
    {
        win = std::make_unique<SetupTest::Window>();
        win->window.resize(size);
        win->nav->resize(size);
        page = new HomePage(std::move(category), std::move(cart), refresh);
        win->nav->pushAndRemoveAll(page);
        (void)QTest::qWaitForWindowExposed(&win->window);
        if (!QTest::qWaitFor([&] { return page && page->startupDone(); }, TestWaits::kFloorMs))
            qWarning("the ordering screen's start-up did not finish");
        return page;
    }

    // Waits until the pictures on screen have loaded (or failed).
    void settlePictures(int ms = 8000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QTest::qWait(60);
            bool loading = false;
            if (page) {
                ProductGridView *grid = page->grid();
                auto *model = qobject_cast<ProductListModel *>(grid->model());
                for (int row = 0; model && row < model->rowCount(); ++row) {
                    const QRect r = grid->cardRect(row);
                    if (r.bottom() < 0 || r.top() > grid->viewport()->height())
                        continue;
                    const ImageRequest req = grid->pictureRequestFor(row);
                    if (!req.url.isEmpty() && NetworkImageCache::instance().state(req) == NetworkImageCache::State::Loading)
                        loading = true;
                }
                for (auto *img : page->findChildren<NetworkImage *>())
                    if (img->isVisible() && !img->source().url.isEmpty() && img->state() == NetworkImageCache::State::Loading)
                        loading = true;
            }
            if (!loading)
                break;
        }
        QTest::qWait(200); // the fade-in
    }

    // Once a bottom notice has shown, the navigator's overlay layer takes the
    // window's taps until a child of the layer comes or goes after the notice
    // has hidden: this waits for the notice to go and lets the layer look again.
    void releaseOverlay()
    {
        QTRY_COMPARE_WITH_TIMEOUT(Notices::currentText(), QString(), 6000);
        delete new QWidget(win->nav->overlayLayer());
        QTest::qWait(20);
    }

    void shot(const QString &name) { SetupTest::shot(&win->window, name); }

    // The tile of a category in the column, tapped through the window.
    bool tapCategory(const QString &name)
    {
        QListView *list = page->categoryList();
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data(Qt::UserRole).toString() != name)
                continue;
            list->scrollTo(index);
            const QRect r = list->visualRect(index);
            const QPoint offset = r.center() - list->viewport()->visibleRegion().boundingRect().center();
            return Tap::tap(list->viewport(), offset);
        }
        qWarning("no tile for %s", qPrintable(name));
        return false;
    }

    // A tap on the card of a product (on its "+" when quickAdd).
    bool tapCard(long long productoId, bool quickAdd = false)
    {
        ProductGridView *grid = page->grid();
        auto *model = qobject_cast<ProductListModel *>(grid->model());
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->product(row)["producto_id"] != Json(productoId))
                continue;
            auto target = [&] {
                const QRect card = grid->cardRect(row);
                return quickAdd ? ProductCardDelegate::quickAddRect(card).center() : ProductCardDelegate::pictureBand(card).center();
            };
            // Scroll the point to tap into the part of the grid the cart bar leaves free.
            const int free = grid->viewport()->height() - grid->gridMargins().bottom();
            if (target().y() < 10 || target().y() > free - 10)
                grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->value() + target().y() - free / 2);
            const QPoint offset = target() - grid->viewport()->visibleRegion().boundingRect().center();
            return Tap::tap(grid->viewport(), offset);
        }
        qWarning("no card for %lld", productoId);
        return false;
    }
};

} // namespace HomeTest
