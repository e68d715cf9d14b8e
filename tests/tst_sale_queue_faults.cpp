// The sale queue under faults, counted: a few hundred paid sales registered
// by a kiosk process that is killed with SIGKILL at random moments and started
// again, against a backend that answers at random with 500, a web page with
// status 200, a dropped connection or no answer at all (some of them after it
// kept the sale), while the store refuses every write for short spells. Every
// sale whose registration said "registered" or "queued" must reach the
// backend at least once; the most copies one sale got is reported.
//
// The kiosk is this test binary started again in a child mode; the parent
// plays the backend, decides the faults and the kills, and reads the child's
// results from its standard output.
#include "fake_backend.h"
#include "offline_sync_service.h"
#include "platform/secure_storage.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

namespace {

const char *kChildEnv = "ORVANTA_FAULTS_CHILD_BASEURL";
const QString kPath = QStringLiteral("/api/storeVenta2");
constexpr int kSales = 300;

const QByteArray kWebPage = "<!DOCTYPE html><html><head><title>Portal cautivo</title></head>"
                            "<body>Inicie sesion para navegar</body></html>";

// A paid card sale's final registration; "id" tells the sales apart.
Json salePayload(int n)
{
    Json p = Json::object();
    p["id"] = QString::number(n).toStdString();
    p["total"] = 1000 + n;
    p["estado"] = VentaEstado::Pagada;
    p["comprador"] = nullptr;
    p["servir_llevar"] = 0;
    p["medio"] = VentaMedio::Tarjeta;
    p["tipo_dte"] = 39;
    p["IdSucursal"] = "12";
    p["detalle"] = Json::array({{{"producto", "7"}, {"cantidad", 1}, {"monto", 1000 + n}, {"precio_unitario", 1000.0 + n}}});
    return p;
}

// The store, with spells during which the disk is full: every write fails
// and leaves the old value, removals still work.
class FlakyStore final : public KeyValueStore
{
public:
    explicit FlakyStore(KeyValueStore &inner) : _inner(inner) {}
    std::optional<QString> read(const QString &key) override { return _inner.read(key); }
    bool write(const QString &key, const QString &value) override { return !full && _inner.write(key, value); }
    bool remove(const QString &key) override { return _inner.remove(key); }
    QMap<QString, QString> readAll() override { return _inner.readAll(); }
    bool removeAll() override { return _inner.removeAll(); }
    bool full = false;

private:
    KeyValueStore &_inner;
};

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout); // a kill right after must not lose the line
}

} // namespace

class TstSaleQueueFaults : public QObject
{
    Q_OBJECT
private slots:
    void everyKeptSaleArrives();
};

void TstSaleQueueFaults::everyKeptSaleArrives()
{
    const quint32 seed = qEnvironmentVariableIsSet("ORVANTA_FAULTS_SEED") ? quint32(qEnvironmentVariableIntValue("ORVANTA_FAULTS_SEED"))
                                                                          : 20260305u;
    QRandomGenerator rng(seed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The children's logs and the store stay behind for a look when asked.
    if (qEnvironmentVariableIsSet("ORVANTA_FAULTS_KEEP")) {
        dir.setAutoRemove(false);
        qInfo().noquote() << "store and logs in" << dir.path();
    }

    // The backend: each request meets a fault chosen at random; some faults
    // come after the sale was kept (the reply is lost on its way back).
    FakeBackend backend;
    QVERIFY(backend.start());
    QHash<QString, int> copies; // sale id -> times the backend kept it
    QMap<QString, int> faults;
    bool faultsOn = true;
    long long nextId = 1;
    backend.on("POST", kPath, [&](const RecordedRequest &req) {
        const Json body = req.json();
        const QString id = JsonUtil::textForm(JsonUtil::member(body, "id"));
        const auto keep = [&] { ++copies[id]; };
        Json accepted = Json::object();
        accepted["venta_id"] = nextId++;
        accepted["folio_dte"] = nullptr;
        const FakeReply ok = FakeReply::json(201, accepted);
        if (!faultsOn || !body.is_object()) {
            keep();
            return ok;
        }
        const int roll = int(rng.bounded(100));
        const auto fault = [&](const char *kind, bool kept, FakeReply reply) {
            ++faults[QString::fromLatin1(kind)];
            if (kept)
                keep();
            return reply;
        };
        if (roll < 50) {
            keep();
            return ok;
        }
        if (roll < 60)
            return fault("500", false, FakeReply::json(500, Json{{"message", "Server Error"}}));
        if (roll < 70)
            return fault("200 web page", false, FakeReply{200, kWebPage, "text/html"});
        if (roll < 76)
            return fault("dropped", false, FakeReply::dropped());
        if (roll < 82)
            return fault("dropped after keeping", true, FakeReply::dropped());
        if (roll < 88)
            return fault("no answer", false, FakeReply::silence());
        if (roll < 94)
            return fault("no answer after keeping", true, FakeReply::silence());
        FakeReply late = ok;
        late.delayMs = 60; // a slow but good answer
        return fault("slow", true, late);
    });

    // The kiosk, started again after each kill until every sale was made.
    QHash<QString, QString> outcome; // sale id -> the registration's result
    QHash<QString, QString> inFlightAtKill; // sale id -> the log of the child killed during it
    int kills = 0;
    int starts = 0;
    int storeFullSpells = 0;
    int next = 1;
    QElapsedTimer clock;
    clock.start();
    const auto runChild = [&](const QString &mode, int first, bool killAtRandom) -> bool {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildEnv, backend.baseUrl());
        env.insert("ORVANTA_STORE_DIR", dir.path());
        env.insert("ORVANTA_FAULTS_MODE", mode);
        env.insert("ORVANTA_FAULTS_FIRST", QString::number(first));
        env.insert("ORVANTA_FAULTS_SEED", QString::number(seed + quint32(starts) * 7919u));
        child.setProcessEnvironment(env);
        const QString logPath = dir.filePath(QStringLiteral("child-%1.log").arg(starts));
        child.setStandardErrorFile(logPath);
        ++starts;
        QString current; // the sale under way, between its START and its RESULT
        const auto readLines = [&] {
            while (child.canReadLine()) {
                const QList<QByteArray> f = child.readLine().trimmed().split(' ');
                if (f.value(0) == "START") {
                    current = QString::fromLatin1(f.value(1));
                    next = qMax(next, current.toInt() + 1);
                } else if (f.value(0) == "RESULT") {
                    outcome[QString::fromLatin1(f.value(1))] = QString::fromLatin1(f.value(2));
                    current.clear();
                } else if (f.value(0) == "FULL") {
                    ++storeFullSpells;
                }
            }
        };
        connect(&child, &QProcess::readyReadStandardOutput, this, readLines);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForStarted())
            return false;
        bool killed = false;
        QTimer killer;
        killer.setSingleShot(true);
        connect(&killer, &QTimer::timeout, this, [&] {
            if (child.state() == QProcess::Running) {
                child.kill();
                killed = true;
            }
        });
        if (killAtRandom)
            killer.start(int(150 + rng.bounded(1100)));
        const bool ended = QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 60000);
        readLines();
        if (!ended)
            return false;
        if (killed) {
            ++kills;
            if (!current.isEmpty())
                inFlightAtKill.insert(current, logPath);
            return true;
        }
        return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    };

    // A kill before the child began a sale starts the next child at the same
    // sale; a kill during a sale leaves that sale to the queue (if it got
    // there) and the next child goes on with the one after.
    while (next <= kSales) {
        QVERIFY2(runChild(QStringLiteral("sell"), next, true), "the kiosk process failed");
        if (clock.elapsed() > 150000)
            QFAIL("the fault run takes far too long");
    }

    // Faults over, the kiosk started once more: its queue runs send the rest.
    faultsOn = false;
    QVERIFY2(runChild(QStringLiteral("drain"), 0, false), "the final queue runs did not empty the queue");

    int kept = 0;
    int notKept = 0;
    int missing = 0;
    QStringList lost;
    for (auto it = outcome.constBegin(); it != outcome.constEnd(); ++it) {
        if (it.value() == u"Registered" || it.value() == u"Queued") {
            ++kept;
            if (copies.value(it.key()) < 1) {
                ++missing;
                lost << it.key();
            }
        } else {
            ++notKept;
        }
    }
    // A sale in flight at a kill is sent from the queue, unless the store
    // was full when it was to be queued before its first attempt.
    int inFlightArrived = 0;
    for (auto it = inFlightAtKill.constBegin(); it != inFlightAtKill.constEnd(); ++it) {
        if (copies.value(it.key()) > 0) {
            ++inFlightArrived;
            continue;
        }
        QFile log(it.value());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray unkept = "antes de enviarla; se envia igual (id=" + it.key().toLatin1() + " total=";
        QVERIFY2(log.readAll().contains(unkept), qPrintable(QStringLiteral("sale %1, in flight at a kill, was lost").arg(it.key())));
    }
    int mostCopies = 0;
    for (const int c : std::as_const(copies))
        mostCopies = qMax(mostCopies, c);
    int faultCount = 0;
    QStringList faultText;
    for (auto it = faults.constBegin(); it != faults.constEnd(); ++it) {
        faultCount += it.value();
        faultText << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    }
    qInfo().noquote() << QStringLiteral("seed %1: %2 sales with a result (%3 registered or queued, %4 not kept), "
                                        "%5 injected failures (%6), %7 store-full spells, %8 kills in %9 starts, "
                                        "%10 sales in flight at a kill (%11 of them arrived), copies at most %12, %13 ms")
                             .arg(seed)
                             .arg(outcome.size())
                             .arg(kept)
                             .arg(notKept)
                             .arg(faultCount)
                             .arg(faultText.join(QStringLiteral(", ")))
                             .arg(storeFullSpells)
                             .arg(kills)
                             .arg(starts)
                             .arg(inFlightAtKill.size())
                             .arg(inFlightArrived)
                             .arg(mostCopies)
                             .arg(clock.elapsed());
    QVERIFY2(missing == 0, qPrintable(QStringLiteral("kept but never arrived: ") + lost.join(u' ')));
    for (int n = 1; n <= kSales; ++n) // every sale was made, to its result or to a kill
        QVERIFY(outcome.contains(QString::number(n)) || inFlightAtKill.contains(QString::number(n)));
    QVERIFY(kills > 0);
    QVERIFY(faultCount > 0);
}

// ---- the kiosk process ------------------------------------------------------

namespace {

QCoro::Task<> sell(OfflineSyncService &svc, int first)
{
    for (int n = first; n <= kSales; ++n) {
        say("START " + QByteArray::number(n));
        const SyncVentaResult r = co_await svc.sendVenta(true, salePayload(n));
        static const char *names[] = {"Registered", "Queued", "NotRegistered", "QueueWriteFailed"};
        say("RESULT " + QByteArray::number(n) + ' ' + names[int(r.outcome)]);
    }
    say("SOLD");
    QCoreApplication::exit(0);
}

QCoro::Task<> drain(OfflineSyncService &svc)
{
    for (int round = 0; round < 100; ++round) {
        co_await svc.processPendingQueue();
        if (svc.getPendingQueue().empty()) {
            say("DRAINED");
            QCoreApplication::exit(0);
            co_return;
        }
        co_await QCoro::sleepFor(20ms);
    }
    QCoreApplication::exit(1);
}

int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = qEnvironmentVariable(kChildEnv);
    const bool draining = qEnvironmentVariable("ORVANTA_FAULTS_MODE") == u"drain";
    QRandomGenerator rng(quint32(qEnvironmentVariableIntValue("ORVANTA_FAULTS_SEED")));
    SecureStorage disk(SecureStorage::defaultFolder());
    FlakyStore store(disk);
    Storage::setStore(&store);
    OfflineSyncService::setBaseUrlProvider([base] { return base; });
    OfflineSyncService::setUnauthorizedHandler([] {});

    OfflineSyncService svc;
    OfflineSyncService::Timing t;
    t.exchangeTimeout = 150ms;
    t.firstRetryDelay = 10ms;
    t.secondRetryDelay = 20ms;
    t.queueInterval = 120ms;
    t.checkpointEvery = 5;
    svc.setTiming(t);

    // The disk fills up now and then, for a little while.
    QTimer weather;
    QObject::connect(&weather, &QTimer::timeout, &app, [&] {
        if (draining || store.full || rng.bounded(100) >= 8)
            return;
        store.full = true;
        say("FULL");
        QTimer::singleShot(int(60 + rng.bounded(240)), &app, [&store] { store.full = false; });
    });
    weather.start(50);

    // Started once the event loop runs, so that an ending that comes at once
    // (an empty queue to drain) still ends the loop.
    QTimer::singleShot(0, &app, [&svc, draining] {
        svc.init(); // a queue run at once, then every interval
        if (draining)
            drain(svc);
        else
            sell(svc, qEnvironmentVariableIntValue("ORVANTA_FAULTS_FIRST"));
    });
    const int code = app.exec();
    Storage::setStore(nullptr);
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildEnv))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TstSaleQueueFaults tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sale_queue_faults.moc"
