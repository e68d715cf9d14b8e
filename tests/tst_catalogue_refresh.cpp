// The ordering screen's catalogue refresh as one change of the store: on a
// real small file system that cannot take the new catalogue nothing stored
// changes (configuration, printers, catalogue, offer and cross-sell settings
// stay as they were) and the screen keeps its catalogue; with room again the
// whole reply is stored. A large reply is decoded while the UI thread goes on
// serving events.
#include "home_catalogue.h"
#include "small_disk.h"
#include "tst_home_page_fixture.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <atomic>

using namespace HomeTest;

namespace {

const QString kRefreshPath = QStringLiteral("/api/refreshProductosPorSucursal");

// A catalogue of about `bytes` bytes of JSON text: categories of 50 products
// with long descriptions.
Json bigCatalogue(qint64 bytes, const std::string &tag)
{
    Json cats = Json::array();
    const std::string description(400, 'd');
    long long id = 1;
    qint64 size = 0;
    for (int c = 0; size < bytes; ++c) {
        Json products = Json::object();
        for (int p = 0; p < 50; ++p, ++id) {
            Json prod = product(id, tag + " " + std::to_string(id), 1000 + double(id % 90) * 100,
                                Json{{"producto_descripcion", description}});
            size += qint64(JsonUtil::dumpBytes(prod).size());
            products[std::to_string(id)] = std::move(prod);
        }
        cats.push_back(Json{{"IdCategoria", c + 1}, {"categoria_nombre", tag + " cat " + std::to_string(c)}, {"productos", products}});
    }
    return cats;
}

Json refreshReply(const Json &categorias, const std::string &tag)
{
    Json reply = Json::object();
    reply["Configuraciones"] = Json::array({Json{{"IdSucursal", "1"}, {"marca", tag}, {"kiosk_admin_pin", "2468"}}});
    reply["impresoras"] = Json::array({Json{{"ip", "10.0.0.9"}, {"marca", tag}}});
    reply["categorias"] = categorias;
    reply["sugeridos_config"] = Json{{"activo", true}, {"marca", tag}};
    // No rescate_config: a stored one is deleted by a refresh that holds.
    return reply;
}

// The keys a refresh writes, as stored now.
QMap<QString, QString> refreshKeys(KeyValueStore &store)
{
    return store.readMany({QStringLiteral("configuraciones"), QStringLiteral("impresoras"),
                           QStringLiteral("categoriasProductos"), QStringLiteral("rescateConfig"),
                           QStringLiteral("sugeridosConfig")});
}

} // namespace

class TstCatalogueRefresh : public QObject
{
    Q_OBJECT
private slots:
    void init() { _f.setUp(); }
    void cleanup()
    {
        HomeCatalogue::setPrepareProbe({});
        _f.tearDown();
    }

    void fullDiskChangesNothing();
    void largeReplyKeepsServing();

private:
    Fixture _f;
};

void TstCatalogueRefresh::fullDiskChangesNothing()
{
    SmallDiskTest::SmallDisk disk(8 * 1024 * 1024);
    qInfo().noquote() << "small disk:" << disk.description();
    SecureStorage store(QDir(disk.path()).filePath(QStringLiteral("store")));
    // The fixture's configuration and demo catalogue, with offer and
    // cross-sell settings and a printer list, on the small disk.
    _f.store.values[QStringLiteral("impresoras")] = QStringLiteral(R"([{"ip":"10.0.0.1"}])");
    _f.store.values[QStringLiteral("rescateConfig")] = QStringLiteral(R"({"habilitado":true,"titulo_seccion":"Antes"})");
    _f.store.values[QStringLiteral("sugeridosConfig")] = QStringLiteral(R"({"activo":false})");
    for (auto it = _f.store.values.constBegin(); it != _f.store.values.constEnd(); ++it)
        QVERIFY(store.write(it.key(), it.value()));
    Storage::setStore(&store);
    const auto restore = qScopeGuard([this] { Storage::setStore(&_f.store); });
    const QMap<QString, QString> before = refreshKeys(store);
    QCOMPARE(before.size(), 5);

    const Json catalogue = bigCatalogue(2 * 1024 * 1024, "Nuevo");
    const QByteArray reply = JsonUtil::dumpBytes(refreshReply(catalogue, "nueva"));
    _f.backend->on("POST", kRefreshPath, [reply](const RecordedRequest &) { return FakeReply::raw(200, reply); });

    HomePage *page = _f.open({1280, 720});
    QVERIFY(page && page->startupDone());
    const Json shownBefore = page->categorias();
    QCOMPARE(_f.backend->countTo(kRefreshPath), 0);

    // Room for the small values, not for the new catalogue.
    QVERIFY(disk.leaveRoom(256 * 1024));
    QCOMPARE(QCoro::waitFor(page->_refreshproducts()), HomePage::RefreshOutcome::Failed);
    QCOMPARE(_f.backend->countTo(kRefreshPath), 1);
    disk.release();
    QCOMPARE(refreshKeys(store), before);
    QCOMPARE(page->categorias(), shownBefore);
    // Nothing half-written is left beside the values.
    const QStringList leftovers = QDir(store.folder()).entryList({QStringLiteral("*.tmp"), QStringLiteral("*.journal")}, QDir::Files);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));
    // A store opened afresh (the next start) reads the same.
    {
        SecureStorage reopened(store.folder());
        QCOMPARE(refreshKeys(reopened), before);
    }

    // With room again the whole reply is stored, and shown.
    QCOMPARE(QCoro::waitFor(page->_refreshproducts()), HomePage::RefreshOutcome::Stored);
    const QMap<QString, QString> after = refreshKeys(store);
    QVERIFY(!after.contains(QStringLiteral("rescateConfig")));
    QCOMPARE(JsonUtil::parse(after.value(QStringLiteral("categoriasProductos"))).value_or(Json()), catalogue);
    QCOMPARE(JsonUtil::parse(after.value(QStringLiteral("configuraciones"))).value_or(Json())[0]["marca"], Json("nueva"));
    QCOMPARE(JsonUtil::parse(after.value(QStringLiteral("impresoras"))).value_or(Json())[0]["marca"], Json("nueva"));
    QCOMPARE(JsonUtil::parse(after.value(QStringLiteral("sugeridosConfig"))).value_or(Json())["marca"], Json("nueva"));
    QCOMPARE(page->categorias(), catalogue);
    QCOMPARE(store.read(QStringLiteral("kiosk_admin_pin")), std::optional<QString>(QStringLiteral("2468")));
}

void TstCatalogueRefresh::largeReplyKeepsServing()
{
    const Json catalogue = bigCatalogue(6 * 1024 * 1024, "Grande");
    const QByteArray reply = JsonUtil::dumpBytes(refreshReply(catalogue, "grande"));
    _f.backend->on("POST", kRefreshPath, [reply](const RecordedRequest &) { return FakeReply::raw(200, reply); });
    HomePage *page = _f.open({1280, 720});
    QVERIFY(page && page->startupDone());

    // The decoding waits until the UI thread has handled an event that came
    // after it began; on the UI thread it would wait in vain, and does not
    // wait. A busy machine may hold the UI thread from its next event for
    // long: the wait has the floor of every other wait.
    std::atomic<bool> preparing{false};
    std::atomic<bool> sawUiThread{false};
    std::atomic<bool> offUiThread{false};
    QSemaphore served;
    QThread *ui = QThread::currentThread();
    HomeCatalogue::setPrepareProbe([&] {
        offUiThread = QThread::currentThread() != ui;
        preparing = true;
        sawUiThread = offUiThread && served.tryAcquire(1, TestWaits::kFloorMs);
    });
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (preparing)
            served.release();
    });
    ticker.start(1);

    auto refresh = page->_refreshproducts();
    QTRY_VERIFY_WITH_TIMEOUT(refresh.isReady(), 120000);
    QVERIFY(offUiThread);
    QVERIFY(sawUiThread);
    QCOMPARE(QCoro::waitFor(refresh), HomePage::RefreshOutcome::Stored);
    QCOMPARE(page->categorias().size(), catalogue.size());
    QCOMPARE(JsonUtil::parse(_f.store.values.value(QStringLiteral("categoriasProductos"))).value_or(Json()), catalogue);
}

QTEST_MAIN(TstCatalogueRefresh)
#include "tst_catalogue_refresh.moc"
