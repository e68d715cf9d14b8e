#include "sale_queue_fault_run.h"

#include "fake_backend.h"
#include "offline_sync_service.h"
#include "platform/secure_storage.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <cstdio>

using namespace std::chrono_literals;

namespace SaleQueueFaultRun {

namespace {

const char *kChildEnv = "ORVANTA_FAULTS_CHILD_BASEURL";
const QString kPath = QStringLiteral("/api/storeVenta2");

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
// and leaves the old value; removals still work.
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

int Figures::faultCount() const
{
    int n = 0;
    for (const int c : faults)
        n += c;
    return n;
}

QString Figures::summary() const
{
    QStringList kinds;
    for (auto it = faults.constBegin(); it != faults.constEnd(); ++it)
        kinds << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    return QStringLiteral("seed %1: %2 sales, %3 with a result (%4 registered or queued, %5 not kept), "
                          "%6 injected failures (%7), %8 store-full spells, %9 kills in %10 starts, "
                          "%11 sales in flight at a kill (%12 of them arrived, %13 killed before their first attempt), "
                          "copies at most %14, %15 ms")
        .arg(seed)
        .arg(sales)
        .arg(withResult)
        .arg(kept)
        .arg(notKept)
        .arg(faultCount())
        .arg(kinds.join(QStringLiteral(", ")))
        .arg(storeFullSpells)
        .arg(kills)
        .arg(starts)
        .arg(inFlightAtKill)
        .arg(inFlightArrived)
        .arg(inFlightBeforeFirstAttempt)
        .arg(mostCopies)
        .arg(elapsedMs);
}

Figures run(int sales, quint32 seed, const QString &workDir, const Options &options)
{
    Figures f;
    f.seed = seed;
    f.sales = sales;
    QRandomGenerator rng(seed);
    QElapsedTimer clock;
    clock.start();

    // The backend: each request meets a fault chosen at random; some faults
    // come after the sale was kept (the reply is lost on its way back).
    FakeBackend backend;
    if (!backend.start()) {
        f.error = QStringLiteral("the fake backend did not start");
        return f;
    }
    QHash<QString, int> copies;   // sale id -> times the backend kept it
    QHash<QString, int> received; // sale id -> requests that reached the backend
    bool faultsOn = true;
    long long nextId = 1;
    backend.on("POST", kPath, [&](const RecordedRequest &req) {
        const Json body = req.json();
        const QString id = JsonUtil::textForm(JsonUtil::member(body, "id"));
        const auto keep = [&] { ++copies[id]; };
        ++received[id];
        Json accepted = Json::object();
        accepted["venta_id"] = nextId++;
        accepted["folio_dte"] = nullptr;
        const FakeReply ok = FakeReply::json(201, accepted);
        if (!faultsOn || !body.is_object()) {
            keep();
            return ok;
        }
        const auto fault = [&](const char *kind, bool kept, FakeReply reply) {
            ++f.faults[QString::fromLatin1(kind)];
            if (kept)
                keep();
            return reply;
        };
        if (options.lostReplies) {
            if (rng.bounded(2) == 0)
                return fault("dropped after keeping", true, FakeReply::dropped());
            return fault("no answer after keeping", true, FakeReply::silence());
        }
        const int roll = int(rng.bounded(100));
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
    QHash<QString, QString> outcome;        // sale id -> the registration's result
    QHash<QString, QString> inFlightAtKill; // sale id -> the log of the process killed during it
    int next = 1;
    const auto runChild = [&](const QString &mode, int first, bool killAtRandom) -> bool {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildEnv, backend.baseUrl());
        env.insert("ORVANTA_STORE_DIR", workDir);
        env.insert("ORVANTA_FAULTS_MODE", mode);
        env.insert("ORVANTA_FAULTS_FIRST", QString::number(first));
        env.insert("ORVANTA_FAULTS_SALES", QString::number(sales));
        env.insert("ORVANTA_FAULTS_SEED", QString::number(seed + quint32(f.starts) * 7919u));
        child.setProcessEnvironment(env);
        const QString logPath = QDir(workDir).filePath(QStringLiteral("child-%1.log").arg(f.starts));
        child.setStandardErrorFile(logPath);
        ++f.starts;
        QString current; // the sale under way, between its START and its RESULT
        const auto readLines = [&] {
            while (child.canReadLine()) {
                const QList<QByteArray> w = child.readLine().trimmed().split(' ');
                if (w.value(0) == "START") {
                    current = QString::fromLatin1(w.value(1));
                    next = qMax(next, current.toInt() + 1);
                } else if (w.value(0) == "RESULT") {
                    outcome[QString::fromLatin1(w.value(1))] = QString::fromLatin1(w.value(2));
                    current.clear();
                } else if (w.value(0) == "FULL") {
                    ++f.storeFullSpells;
                }
            }
        };
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &child, readLines);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForStarted())
            return false;
        bool killed = false;
        QTimer killer;
        killer.setSingleShot(true);
        QObject::connect(&killer, &QTimer::timeout, &child, [&] {
            if (child.state() == QProcess::Running) {
                child.kill(); // SIGKILL
                killed = true;
            }
        });
        if (killAtRandom)
            killer.start(int(150 + rng.bounded(1100)));
        const bool ended = QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 60000);
        readLines();
        if (!ended) {
            child.kill();
            child.waitForFinished(5000);
            return false;
        }
        if (killed) {
            ++f.kills;
            if (!current.isEmpty())
                inFlightAtKill.insert(current, logPath);
            return true;
        }
        return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    };

    // A kill before the child began a sale starts the next child at the same
    // sale; a kill during a sale leaves that sale to the queue (when it got
    // there) and the next child goes on with the one after.
    while (next <= sales) {
        if (!runChild(QStringLiteral("sell"), next, true)) {
            f.error = QStringLiteral("a kiosk process failed or hung");
            return f;
        }
        if (clock.elapsed() > 780000) { // a guard against a hang, inside the sanitizer build's 900 s test limit
            f.error = QStringLiteral("the run took far too long");
            return f;
        }
    }
    // The crash loop goes on over the queue alone.
    while (f.kills < options.minKills) {
        if (!runChild(QStringLiteral("idle"), 0, true)) {
            f.error = QStringLiteral("a kiosk process failed or hung");
            return f;
        }
        if (clock.elapsed() > 780000) {
            f.error = QStringLiteral("the run took far too long");
            return f;
        }
    }
    // The faults over, the kiosk started once more: its queue runs send the rest.
    faultsOn = false;
    if (!runChild(QStringLiteral("drain"), 0, false)) {
        f.error = QStringLiteral("the final queue runs did not empty the queue");
        return f;
    }
    f.elapsedMs = clock.elapsed();

    f.withResult = int(outcome.size());
    for (auto it = outcome.constBegin(); it != outcome.constEnd(); ++it) {
        if (it.value() == u"Registered" || it.value() == u"Queued") {
            ++f.kept;
            if (copies.value(it.key()) < 1)
                f.lostKept << it.key();
        } else {
            ++f.notKept;
        }
    }
    // A sale in flight at a kill is sent from the queue, unless the store was
    // full when it was to be queued before its first attempt (its process
    // logged that), or the kill came before the sale was queued and sent at
    // all (nothing of it reached the backend: its registration had not begun).
    f.inFlightAtKill = int(inFlightAtKill.size());
    for (auto it = inFlightAtKill.constBegin(); it != inFlightAtKill.constEnd(); ++it) {
        if (copies.value(it.key()) > 0) {
            ++f.inFlightArrived;
            continue;
        }
        if (received.value(it.key()) == 0) {
            ++f.inFlightBeforeFirstAttempt;
            continue;
        }
        QFile log(it.value());
        const QByteArray unkept = "antes de enviarla; se envia igual (id=" + it.key().toLatin1() + " total=";
        if (!log.open(QIODevice::ReadOnly) || !log.readAll().contains(unkept))
            f.lostInFlight << it.key();
    }
    for (int n = 1; n <= sales; ++n)
        if (!outcome.contains(QString::number(n)) && !inFlightAtKill.contains(QString::number(n)))
            f.unmade << QString::number(n);
    for (const int c : std::as_const(copies))
        f.mostCopies = qMax(f.mostCopies, c);
    return f;
}

// ---- the kiosk process --------------------------------------------------------

bool isChild() { return qEnvironmentVariableIsSet(kChildEnv); }

namespace {

QCoro::Task<> sell(OfflineSyncService &svc, int first, int last)
{
    for (int n = first; n <= last; ++n) {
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
    // Sales that failed often wait up to the ceiling before their next
    // attempt: the runs go on until the queue is empty, within a limit.
    QElapsedTimer spent;
    spent.start();
    while (spent.elapsed() < 3 * svc.timing().retryCeiling.count() + 30000) {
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

} // namespace

int childMain(int argc, char **argv)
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
    // Short while the backend may stay silent; once the faults are over its
    // answers all come, and none may race a short limit on a busy machine.
    t.exchangeTimeout = draining ? std::chrono::milliseconds(TestWaits::kFloorMs) : 150ms;
    t.firstRetryDelay = 10ms;
    t.secondRetryDelay = 20ms;
    t.queueInterval = kChildQueueInterval;
    t.checkpointEvery = 5;
    // The kiosk's ratio of ceiling to period (30 min to 45 s).
    t.retryCeiling = kChildCeilingPeriods * t.queueInterval;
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
    const int first = qEnvironmentVariableIntValue("ORVANTA_FAULTS_FIRST");
    const int last = qEnvironmentVariableIntValue("ORVANTA_FAULTS_SALES");
    QTimer::singleShot(0, &app, [&svc, draining, first, last] {
        svc.init(); // the first queue run after one interval, then every interval
        const QString mode = qEnvironmentVariable("ORVANTA_FAULTS_MODE");
        if (draining)
            drain(svc);
        else if (mode != u"idle")
            sell(svc, first, last);
    });
    const int code = app.exec();
    Storage::setStore(nullptr);
    return code;
}

} // namespace SaleQueueFaultRun
