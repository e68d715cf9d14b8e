// A configured kiosk's start, as after "Guardar": the setup, the catalogue,
// the branch and the receipt printer are stored, the printer is on the USB
// bus (the test fake of the USB layer), the backend answers on loopback (the
// test fake). From the application's start (MainApp::start, the kiosk's own
// entry with its media back-end preload) to the welcome screen's first
// painted frame, on the offscreen platform.
//
// The setup screen gives the USB scan a designed pause (1 s) before it looks
// for the stored printer. Runs are made with that pause and with it cut to
// nothing through its seam; the figure aimed at is the rest. Also: when the
// media back end's preload ran and how long it held the UI thread, the
// longest UI-thread stretch until the welcome frame, and a tap sent just
// after that frame until the welcome screen handles it.
//
// Every start is a fresh process (the start-up runs once per process); the
// figures are medians of several.
//
// Prints its figures as table rows: | what | figure | aim |
#include "app_config.h"
#include "configs_page.h"
#include "demo_setup.h"
#include "fake_backend.h"
#include "fake_usb_layer.h"
#include "main_app.h"
#include "platform/secure_storage.h"
#include "services/device_service.h"
#include "services/pos_service.h"
#include "platform/serial_link.h"
#include "stall_monitor.h"
#include "video_cache_service.h"
#include "welcome_page.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 5;

QElapsedTimer g_clock;
double g_preloadEndMs = -1;
double g_preloadMs = -1;

double nowMs() { return double(g_clock.nsecsElapsed()) / 1e6; }

// When a widget of the given kind first receives an event of the given type.
class FirstEvent : public QObject
{
public:
    FirstEvent(const char *className, QEvent::Type type) : _className(className), _type(type) { }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (ms < 0 && event->type() == _type && watched->inherits(_className)) {
            ms = nowMs();
            if (onFirst)
                onFirst();
        }
        return false;
    }
    double ms = -1;
    std::function<void()> onFirst;

private:
    const char *_className;
    QEvent::Type _type;
};

// One configured start in this process; prints its figures as KEY=value lines.
int childRun(bool designedPause)
{
    if (!designedPause)
        ConfigsPage::setRestoreDelay(0ms);
    QTemporaryDir work;
    FakeBackend backend;
    if (!backend.start())
        return 2;
    DemoSetup::install(backend);
    backend.on("POST", QStringLiteral("/api/dispositivos/heartbeat"),
        [](const RecordedRequest &) { return FakeReply::json(200, Json{{"ok", true}}); });

    // The stored setup, as "Guardar" leaves it, with the welcome video
    // already in the video cache when the set-up script's clip is there.
    const Json reply = DemoSetup::listaProductos(backend.baseUrl());
    Json configs = reply["Configuraciones"];
    const QString videoUrl = backend.baseUrl() + QStringLiteral("/videos/welcome.mp4");
    const QString clip = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/orvanta/welcome.mp4");
    const QString videos = work.filePath(QStringLiteral("videos"));
    QDir().mkpath(videos);
    VideoCacheService::instance().setCacheDirectory(videos);
    const bool withClip
        = QFile::exists(clip) && QFile::copy(clip, QDir(videos).filePath(VideoCacheService::getFileNameForUrl(videoUrl)));
    // Without the clip the address (on the fake backend, which does not
    // serve it) ends in the standby card; an empty one would fall back to
    // the default site video off this machine.
    configs[0]["WelcomePage"] = videoUrl.toStdString();
    const QList<std::pair<QString, QString>> stored{{"auth_token", "bench-token"}, {"selectedSucursal", "1"},
        {"connectedPrinter", "3"}, {"device_nombre", "Tótem 1"}, {"device_id", "7"},
        {"sucursales", JsonUtil::dump(DemoSetup::sucursales())}, {"impresoras", JsonUtil::dump(reply["impresoras"])},
        {"configuraciones", JsonUtil::dump(configs)}, {"categoriasProductos", JsonUtil::dump(reply["categorias"])},
        {"dataSucursal", JsonUtil::dump(reply["user"])}, {"rescateConfig", JsonUtil::dump(reply["rescate_config"])},
        {"sugeridosConfig", JsonUtil::dump(reply["sugeridos_config"])}};
    for (const auto &[key, value] : stored)
        if (!Storage::write(key, value))
            return 3;
    if (!AppConfig::setBaseUrl(backend.baseUrl()))
        return 3;
    // No card terminal on this machine's serial ports.
    PosService::instance().link()->setLister([] { return QList<SerialDeviceInfo>(); });
    FakeUsbLayer usb;
    usb.devices = {FakeUsbLayer::printer()};

    QWidget area;
    area.resize(1280, 720);
    area.show();
    (void)QTest::qWaitForWindowExposed(&area);

    StallMonitor stalls;
    FirstEvent welcomePaint("WelcomePage", QEvent::Paint);
    FirstEvent released("WelcomePage", QEvent::MouseButtonRelease);
    std::atomic<bool> painted = false;
    std::atomic<qint64> sentNs = 0;
    double stallAtFrame = -1;
    welcomePaint.onFirst = [&] {
        stallAtFrame = stalls.longest;
        painted = true;
    };
    // A finger's tap just after the first frame, arriving from the window
    // system while the UI thread may be busy.
    std::thread finger([&] {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!painted.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(200us);
        if (!painted.load())
            return;
        std::this_thread::sleep_for(1ms);
        sentNs = g_clock.nsecsElapsed();
        QMetaObject::invokeMethod(&area, [&] {
            QTest::mouseClick(area.windowHandle(), Qt::LeftButton, {}, QPoint(640, 360));
        }, Qt::QueuedConnection);
    });
    qApp->installEventFilter(&welcomePaint);
    qApp->installEventFilter(&released);

    const double startMs = nowMs();
    MainApp::start(&area);
    const bool ok = QTest::qWaitFor([&] { return released.ms >= 0; }, 20000);
    painted = true;
    finger.join();
    // The preload's own line, if it comes later.
    (void)QTest::qWaitFor([&] { return g_preloadEndMs >= 0; }, 3000);
    qApp->removeEventFilter(&welcomePaint);
    qApp->removeEventFilter(&released);
    stalls.stop();
    if (!ok || welcomePaint.ms < 0)
        return 4;
    std::printf("WELCOME_MS=%.1f\n", welcomePaint.ms - startMs);
    std::printf("STALL_MS=%.1f\n", stallAtFrame);
    std::printf("TAP_MS=%.1f\n", released.ms - double(sentNs.load()) / 1e6);
    if (g_preloadEndMs >= 0) {
        std::printf("PRELOAD_MS=%.1f\n", g_preloadMs);
        // Where the preload began, from the welcome frame (negative: before it).
        std::printf("PRELOAD_FROM_FRAME_MS=%.1f\n", g_preloadEndMs - g_preloadMs - welcomePaint.ms);
    }
    std::printf("CLIP=%d\n", withClip ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

std::optional<std::map<QString, double>> child(bool designedPause)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--child"), designedPause ? QStringLiteral("paused") : QStringLiteral("unpaused")});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        std::fprintf(stderr, "bench_configured_start: a start failed (exit %d): %s\n", p.exitCode(),
            p.readAllStandardError().constData());
        return std::nullopt;
    }
    std::map<QString, double> out;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            out[QString::fromUtf8(line.left(eq))] = line.mid(eq + 1).toDouble();
    }
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void row(const QString &what, const QString &figure, const QString &aim = {})
{
    std::printf("| %s | %s | %s |\n", qPrintable(what), qPrintable(figure), qPrintable(aim));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        QTemporaryDir storeDir;
        qputenv("ORVANTA_STORE_DIR", storeDir.path().toUtf8());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        g_clock.start();
        QApplication app(argc, argv);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
            static const QRegularExpression preload(QStringLiteral("Reproductor preparado en (\\d+) ms"));
            const QRegularExpressionMatch m = preload.match(msg);
            if (m.hasMatch()) {
                g_preloadEndMs = nowMs();
                g_preloadMs = m.captured(1).toDouble();
            }
            if (type >= QtCriticalMsg)
                std::fprintf(stderr, "%s\n", qPrintable(msg));
        });
        return childRun(qstrcmp(argv[2], "paused") == 0);
    }
    QCoreApplication app(argc, argv);
    // One start not counted: the program and its libraries into the page cache.
    if (!child(false))
        return 1;
    std::map<QString, std::vector<double>> paused, unpaused;
    for (int i = 0; i < kRuns; ++i) {
        for (const bool designed : {true, false}) {
            const auto figures = child(designed);
            if (!figures)
                return 1;
            for (const auto &[key, value] : *figures)
                (designed ? paused : unpaused)[key].push_back(value);
        }
    }
    const QString n = QStringLiteral(" (median of %1)").arg(kRuns);
    const double total = median(paused["WELCOME_MS"]);
    row(QStringLiteral("configured start to the welcome screen painted, with the setup screen's 1 s USB pause") + n,
        QStringLiteral("%1 ms").arg(total, 0, 'f', 0), QStringLiteral("1 s + 250 ms"));
    row(QStringLiteral("configured start to the welcome screen painted, the USB pause cut to nothing (the rest)") + n,
        QStringLiteral("%1 ms").arg(median(unpaused["WELCOME_MS"]), 0, 'f', 0), QStringLiteral("under 250 ms"));
    row(QStringLiteral("  with the pause, less its 1 s") + n, QStringLiteral("%1 ms").arg(total - 1000, 0, 'f', 0),
        QStringLiteral("under 250 ms"));
    row(QStringLiteral("  longest UI-thread stretch until that frame, with / without the pause") + n,
        QStringLiteral("%1 / %2 ms")
            .arg(median(paused["STALL_MS"]), 0, 'f', 0)
            .arg(median(unpaused["STALL_MS"]), 0, 'f', 0));
    row(QStringLiteral("  a tap sent at the welcome screen's first frame, to the screen handling it, with / without "
                       "the pause")
            + n,
        QStringLiteral("%1 / %2 ms")
            .arg(median(paused["TAP_MS"]), 0, 'f', 1)
            .arg(median(unpaused["TAP_MS"]), 0, 'f', 1),
        QStringLiteral("one frame (16 ms)"));
    if (!paused["PRELOAD_MS"].empty() && !unpaused["PRELOAD_MS"].empty()) {
        const bool clip = median(paused["CLIP"]) > 0;
        row(QStringLiteral("  media back end's preload on the UI thread (%1), with / without the pause")
                    .arg(clip ? QStringLiteral("warmed with the cached clip") : QStringLiteral("no clip"))
                + n,
            QStringLiteral("%1 / %2 ms")
                .arg(median(paused["PRELOAD_MS"]), 0, 'f', 0)
                .arg(median(unpaused["PRELOAD_MS"]), 0, 'f', 0));
        row(QStringLiteral("  its start from the welcome screen's first frame (negative: before it), with / without "
                           "the pause")
                + n,
            QStringLiteral("%1 / %2 ms")
                .arg(median(paused["PRELOAD_FROM_FRAME_MS"]), 0, 'f', 0)
                .arg(median(unpaused["PRELOAD_FROM_FRAME_MS"]), 0, 'f', 0),
            QStringLiteral("after the frame and the first tap"));
    } else {
        row(QStringLiteral("  media back end's preload"), QStringLiteral("- (not run within the start)"));
    }
    return 0;
}
