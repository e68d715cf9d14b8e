// The catalogue refresh of the ordering screen with a large reply (about 5 MB
// and 50 MB of catalogue, sent with its length and, for 50 MB, in chunks
// without one) and with a reply whose body never ends, and the opening of
// the cart screen with that catalogue stored: the longest stretch of
// UI-thread work in each, how long each takes in all and the process's peak
// resident memory over each refresh; and the store's own share of each (its
// group write and its read, alone). The store is the kiosk's own (encrypted, synced
// writes) in a temporary folder; the backend is this program started again
// as a server in a process of its own, so that sending the reply is not
// counted as the kiosk's work.
//
// Prints its figures as table rows: | what | figure | aim |
#include "app_config.h"
#include "cart.h"
#include "cart_screen.h"
#include "bench_util.h"
#include "fake_backend.h"
#include "hostile_http_server.h"
#include "home_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/pos_service.h"
#include "stall_monitor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const char *kServeEnv = "BENCH_REFRESH_SERVE";
// The one case a process measures.
const char *kCaseEnv = "BENCH_REFRESH_CASE";
// How the server sends its reply: "length" (announced), "chunked", "endless".
const char *kFramingEnv = "BENCH_REFRESH_FRAMING";

void row(const QString &what, const QString &figure, const QString &aim)
{
    std::printf("| %s | %s | %s |\n", qPrintable(what), qPrintable(figure), qPrintable(aim));
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()> &cond, int ms) { return QTest::qWaitFor(cond, ms); }

// A refresh reply whose catalogue is about `bytes` of JSON text.
QByteArray replyOf(qint64 bytes)
{
    Json cats = Json::array();
    const std::string description(300, 'd');
    long long id = 1;
    qint64 size = 0;
    for (int c = 0; size < bytes; ++c) {
        Json products = Json::object();
        for (int p = 0; p < 50; ++p, ++id) {
            Json prod{{"producto_id", id},
                      {"producto_nombre", "Producto " + std::to_string(id)},
                      {"producto_precio", 1000 + (id % 90) * 100},
                      {"producto_imagen", ""},
                      {"producto_codigo", std::to_string(9000 + id)},
                      {"producto_descripcion", description},
                      {"adicionales", Json::array()},
                      {"cambios", Json::array()}};
            size += 420;
            products[std::to_string(id)] = std::move(prod);
        }
        cats.push_back(Json{{"IdCategoria", c + 1}, {"categoria_nombre", "Categoría " + std::to_string(c)}, {"productos", products}});
    }
    Json reply = Json::object();
    reply["Configuraciones"] = Json::array({Json{{"IdSucursal", "1"}, {"cash", "1"}}});
    reply["impresoras"] = Json::array();
    reply["categorias"] = std::move(cats);
    return JsonUtil::dumpBytes(reply);
}

// The server process: answers every refresh with the reply in the file.
int serve(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString framing = qEnvironmentVariable(kFramingEnv);
    if (framing == QLatin1String("endless") || framing == QLatin1String("chunked")) {
        // Made as the socket drains: a body that never ends costs the server nothing.
        HostileReply r;
        if (framing == QLatin1String("endless")) {
            r.endless = true;
            r.prefix = R"({"Configuraciones":[{"IdSucursal":"1"}],"categorias":[)";
        } else {
            QFile f(qEnvironmentVariable(kServeEnv));
            if (!f.open(QIODevice::ReadOnly))
                return 1;
            r = HostileReply::bytes(f.readAll());
            r.chunked = true;
        }
        auto *server = new HostileHttpServer(&app);
        if (!server->start())
            return 1;
        server->setFallback(r);
        std::printf("URL=%s\n", qPrintable(server->url(QString())));
        std::fflush(stdout);
        return app.exec();
    }
    QFile f(qEnvironmentVariable(kServeEnv));
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray reply = f.readAll();
    FakeBackend backend;
    if (!backend.start())
        return 1;
    backend.on("POST", QStringLiteral("/api/refreshProductosPorSucursal"),
               [reply](const RecordedRequest &) { return FakeReply::raw(200, reply); });
    std::printf("URL=%s\n", qPrintable(backend.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}

QString megabytes(long kb)
{
    return QString::number(double(kb) / 1024.0, 'f', 0);
}

// framing: "length", "chunked" or "endless" (bytes then unused).
bool measure(const QString &label, qint64 bytes, const QDir &work, const QString &framing = QStringLiteral("length"))
{
    const bool endless = framing == QLatin1String("endless");
    const QByteArray reply = endless ? QByteArray() : replyOf(bytes);
    const QString file = work.filePath(QStringLiteral("reply-%1.json").arg(bytes));
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(reply) != reply.size())
            return false;
    }
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kServeEnv, file);
    env.insert(kFramingEnv, framing);
    server.setProcessEnvironment(env);
    server.start(QCoreApplication::applicationFilePath(), {});
    QString url;
    waitFor([&] {
        for (const QByteArray &line : server.readAllStandardOutput().split('\n'))
            if (line.startsWith("URL="))
                url = QString::fromUtf8(line.mid(4)).trimmed();
        return !url.isEmpty() || server.state() == QProcess::NotRunning;
    }, 30000);
    if (url.isEmpty())
        return false;
    AppConfig::setBaseUrl(url);

    // A small catalogue stored before, so that the start-up is quick.
    Storage::write(QStringLiteral("auth_token"), QStringLiteral("bench"));
    Storage::write(QStringLiteral("selectedSucursal"), QStringLiteral("1"));
    Storage::write(QStringLiteral("configuraciones"), QStringLiteral(R"([{"IdSucursal":"1","cash":"1"}])"));
    Storage::write(QStringLiteral("categoriasProductos"), QStringLiteral("[]"));

    QWidget window;
    window.resize(1080, 1920);
    auto *nav = new Navigator(&window);
    nav->resize(window.size());
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    auto *page = new HomePage(std::nullopt, nullptr, false);
    nav->pushAndRemoveAll(page);
    waitFor([&] { return page->startupDone() && !page->isRefreshing(); }, 60000);

    StallMonitor stalls;
    QTest::qWait(200);
    const long residentBefore = BenchUtil::procStatusKb("VmRSS:");
    BenchUtil::resetPeak();
    (void)Http::takeLargestUnread();
    stalls.reset();
    QElapsedTimer clock;
    clock.start();
    HomePage::RefreshOutcome outcome = HomePage::RefreshOutcome::Failed;
    bool finished = false;
    QObject::connect(page, &HomePage::refreshFinished, page, [&](HomePage::RefreshOutcome o) {
        outcome = o;
        finished = true;
    });
    page->_refreshproducts();
    waitFor([&] { return finished && !page->isRefreshing(); }, 300000);
    const double refreshStall = stalls.longest;
    const double refreshMs = double(clock.nsecsElapsed()) / 1e6;
    const long peak = BenchUtil::procStatusKb("VmHWM:");
    // What the network layer held for the reply beyond what the kiosk had read.
    const qint64 readAhead = Http::takeLargestUnread();
    // An endless body is refused at the ceiling; any other reply is stored.
    const bool stored = outcome == (endless ? HomePage::RefreshOutcome::Failed : HomePage::RefreshOutcome::Stored);
    const QString what = endless
        ? QStringLiteral("catalogue refresh (endless body, ceiling %1 MiB)").arg(Http::catalogueMaxBodyBytes() / (1024 * 1024))
        : QStringLiteral("catalogue refresh (%1%2, reply %3 MB)")
              .arg(label, framing == QLatin1String("chunked") ? QStringLiteral(", chunked") : QString())
              .arg(double(reply.size()) / 1e6, 0, 'f', 1);
    row(what + QStringLiteral(": longest UI-thread stretch"),
        stored ? QStringLiteral("%1 ms (refresh %2 ms)").arg(refreshStall, 0, 'f', 1).arg(refreshMs, 0, 'f', 0) : QStringLiteral("FAILED"),
        QStringLiteral("one frame (16 ms)"));
    row(what + QStringLiteral(": peak resident memory"),
        stored ? QStringLiteral("%1 MB (%2 MB before, %3 MB more)")
                     .arg(megabytes(peak), megabytes(residentBefore), megabytes(peak - residentBefore))
               : QStringLiteral("FAILED"),
        endless ? QStringLiteral("before + the ceiling") : QStringLiteral("as small as it can be"));
    row(what + QStringLiteral(": most body read ahead of the kiosk"),
        QStringLiteral("%1 KB").arg(double(readAhead) / 1024.0, 0, 'f', 0), QStringLiteral("256 KB"));
    if (endless || framing == QLatin1String("chunked")) {
        delete nav;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.kill();
        server.waitForFinished();
        return stored;
    }

    // The cart screen opened over it, with that catalogue stored.
    auto cart = std::make_shared<Cart>();
    QTest::qWait(200);
    stalls.reset();
    clock.restart();
    auto *screen = new CartScreen(cart);
    nav->push(screen);
    const bool loaded = waitFor([&] { return screen->isLoaded(); }, 300000);
    row(QStringLiteral("cart screen opening with the %1 catalogue stored: longest UI-thread stretch").arg(label),
        loaded && !screen->categorias().empty()
            ? QStringLiteral("%1 ms (loaded in %2 ms)").arg(stalls.longest, 0, 'f', 1).arg(double(clock.nsecsElapsed()) / 1e6, 0, 'f', 0)
            : QStringLiteral("FAILED"),
        QStringLiteral("one frame (16 ms)"));

    // The store's own share: the group of a refresh written and the cart
    // screen's keys read again, with nothing else going on.
    const QStringList keys{QStringLiteral("configuraciones"), QStringLiteral("impresoras"), QStringLiteral("categoriasProductos")};
    const QMap<QString, QString> values = Storage::store().readMany(keys);
    KeyValueStore::Change change;
    for (const QString &key : keys)
        change.append({key, values.value(key)});
    QTest::qWait(200);
    stalls.reset();
    clock.restart();
    const bool written = QCoro::waitFor(Storage::store().writeGroupAsync(change));
    row(QStringLiteral("store: group write of the %1 catalogue off the UI thread: longest UI-thread stretch").arg(label),
        written ? QStringLiteral("%1 ms (written in %2 ms)").arg(stalls.longest, 0, 'f', 1).arg(double(clock.nsecsElapsed()) / 1e6, 0, 'f', 0)
                : QStringLiteral("FAILED"),
        QStringLiteral("one frame (16 ms)"));
    QTest::qWait(200);
    stalls.reset();
    clock.restart();
    QMap<QString, QString> got = QCoro::waitFor(Storage::store().readManyAsync(keys));
    // Comparing and freeing the values is the bench's own work, not counted.
    const double readStall = stalls.longest;
    const double readMs = double(clock.nsecsElapsed()) / 1e6;
    const bool read = got == values;
    row(QStringLiteral("store: read of the %1 catalogue off the UI thread: longest UI-thread stretch").arg(label),
        read ? QStringLiteral("%1 ms (read in %2 ms)").arg(readStall, 0, 'f', 1).arg(readMs, 0, 'f', 0)
             : QStringLiteral("FAILED"),
        QStringLiteral("one frame (16 ms)"));

    delete nav;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    server.kill();
    server.waitForFinished();
    return stored && loaded && written && read;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kServeEnv))
        return serve(argc, argv);
    // One case, "<framing>:<MB>", in this process.
    const QString only = qEnvironmentVariable(kCaseEnv);
    if (!only.isEmpty()) {
        QTemporaryDir work;
        if (!work.isValid())
            return 1;
        qputenv("ORVANTA_STORE_DIR", QFile::encodeName(QDir(work.path()).filePath(QStringLiteral("store"))));
        QApplication app(argc, argv);
        PosService::instance().link()->setLister([] { return QList<SerialDeviceInfo>(); });
        const QString framing = only.section(u':', 0, 0);
        const QString mb = only.section(u':', 1, 1);
        return measure(mb + QStringLiteral(" MB"), qint64(mb.toDouble() * 1e6), QDir(work.path()), framing) ? 0 : 1;
    }
    // Every case in a process of its own, so that each peak of memory
    // counts from the working set of a kiosk that has just started.
    // BENCH_REFRESH_MB: catalogue sizes sent with their length, in MB ("5,50");
    // BENCH_REFRESH_CHUNKED_MB: sizes sent in chunks, with no length ("50").
    QCoreApplication app(argc, argv);
    QStringList cases;
    for (const QString &mb : qEnvironmentVariable("BENCH_REFRESH_MB", QStringLiteral("5,50")).split(u',', Qt::SkipEmptyParts))
        cases << QStringLiteral("length:") + mb.trimmed();
    for (const QString &mb : qEnvironmentVariable("BENCH_REFRESH_CHUNKED_MB", QStringLiteral("50")).split(u',', Qt::SkipEmptyParts))
        cases << QStringLiteral("chunked:") + mb.trimmed();
    cases << QStringLiteral("endless:0");
    bool ok = true;
    for (const QString &c : cases) {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kCaseEnv, c);
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QCoreApplication::applicationFilePath(), {});
        const bool finished = run.waitForFinished(-1);
        const QByteArray out = run.readAllStandardOutput();
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fflush(stdout);
        ok = finished && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 && ok;
    }
    return ok ? 0 : 1;
}
