// The welcome screen's web player (the video site's player in Qt WebEngine),
// on the offscreen platform, against the simulator's stand-in embed page:
// - the kiosk's memory (PSS of the process and of the web engine's helper
//   processes, with their count) while the web player shows, and 5 s after
//   the ordering screen replaced the welcome screen (the web view disposed);
// - the web view's first frame after the welcome screen opens (its ready
//   event, and the first picture of the video on the screen);
// - the longest UI-thread stretch while the video plays in the web view, and
//   from there to the ordering screen;
// - the welcome screen's first frame with a file video (a cached copy), in
//   fresh processes, with the web player plug-in present and without it: a
//   kiosk playing a file must not pay for the web engine.
//
// Prints its figures as table rows: | what | figure | aim |
#include "app_config.h"
#include "demo_welcome.h"
#include "fake_backend.h"
#include "home_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/video_player.h"
#include "stall_monitor.h"
#include "video_cache_service.h"
#include "welcome_page.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

const QString kLink = QStringLiteral("https://www.youtube.com/watch?v=aqz-KE-bpKQ");

QString clipPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/orvanta/welcome.mp4");
}

struct Memory
{
    double pssMiB = 0;
    double ownMiB = 0; // this process alone
    int processes = 0;
};

double pssOf(const QString &pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// This process and everything it started, however deep.
Memory treeMemory()
{
    QHash<QString, QStringList> children;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.at(0).isDigit())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children[QString::fromLatin1(fields.at(1))] << pid;
    }
    Memory m;
    QStringList todo{QString::number(getpid())};
    while (!todo.isEmpty()) {
        const QString pid = todo.takeFirst();
        const double pss = pssOf(pid);
        if (m.processes == 0)
            m.ownMiB = pss;
        m.pssMiB += pss;
        ++m.processes;
        todo << children.value(pid);
    }
    return m;
}

void row(const QString &what, const QString &figure, const QString &aim)
{
    std::printf("| %s | %s | %s |\n", qPrintable(what), qPrintable(figure), qPrintable(aim));
    std::fflush(stdout);
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

struct Window
{
    QWidget window;
    Navigator *nav = nullptr;
    Window()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        nav = new Navigator;
        layout->addWidget(nav);
        window.resize(1280, 720);
        window.show();
    }
};

class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget *w) { w->installEventFilter(this); }
    qint64 at = -1;
    QElapsedTimer *clock = nullptr;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && at < 0)
            at = clock->nsecsElapsed();
        return false;
    }
};

void storeConfig(MemoryStore &store, const QString &video)
{
    store.values.insert(QStringLiteral("auth_token"), QStringLiteral("tok"));
    store.values.insert(QStringLiteral("configuraciones"),
        JsonUtil::dump(Json::array({{{"WelcomePage", video.toStdString()}}})));
    store.values.insert(QStringLiteral("categoriasProductos"), QStringLiteral(R"([{"categoria_nombre":"Bebidas"}])"));
}

// A child: the welcome screen's first frame with a cached file video, in ms.
int childFileStart()
{
    MemoryStore store;
    Storage::setStore(&store);
    QTemporaryDir cache;
    VideoCacheService::instance().setCacheDirectory(cache.path());
    const QString url = QStringLiteral("http://127.0.0.1:9/videos/welcome.mp4");
    QFile::copy(clipPath(), cache.filePath(VideoCacheService::getFileNameForUrl(url)));
    storeConfig(store, url);
    Window win;
    if (!QTest::qWaitForWindowExposed(&win.window))
        return 1;
    QElapsedTimer clock;
    clock.start();
    auto *page = new WelcomePage;
    FirstPaint paint(page);
    paint.clock = &clock;
    win.nav->pushAndRemoveAll(page);
    if (!QTest::qWaitFor([&] { return paint.at >= 0; }, 20000))
        return 1;
    const double ms = paint.at / 1e6;
    if (!QTest::qWaitFor([&] { return page->displayState() == WelcomePage::DisplayState::ShowingLocal; }, 20000))
        return 1;
    std::printf("FIRSTFRAME %.2f PLUGIN %d\n", ms, VideoPlayers::isSitePluginLoaded() ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool child = argc > 1 && qstrcmp(argv[1], "--file-start") == 0;
    if (!child)
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The web engine refuses its sandbox as root (a container); the kiosk
    // itself never turns it off.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    if (child)
        return childFileStart();
    if (!QFile::exists(clipPath())) {
        std::fprintf(stderr, "bench_web_player: no welcome clip (scripts/setup makes it)\n");
        return 1;
    }
    const QString plugin = VideoPlayers::sitePluginPath();
    if (!QFileInfo(plugin).isFile()) {
        row(QStringLiteral("web player"), QStringLiteral("not built (no Qt WebEngine)"), QString());
        return 0;
    }

    // Fresh processes, interleaved: the plug-in present, and absent.
    QList<double> with, without;
    for (int i = 0; i < 5; ++i) {
        for (const bool present : {true, false}) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ORVANTA_WEB_PLAYER_LIBRARY"), present ? plugin : plugin + QStringLiteral(".absent"));
            p.setProcessEnvironment(env);
            p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--file-start")});
            if (!p.waitForFinished(120000) || p.exitCode() != 0) {
                std::fprintf(stderr, "bench_web_player: the file-video child failed\n");
                return 1;
            }
            const QList<QByteArray> words = p.readAllStandardOutput().trimmed().split(' ');
            if (words.size() < 4 || words.at(3) != "0") {
                std::fprintf(stderr, "bench_web_player: a file video loaded the web engine\n");
                return 1;
            }
            (present ? with : without) << words.at(1).toDouble();
        }
    }
    row(QStringLiteral("welcome first frame, file video, web player plug-in present (median of 5)"),
        QStringLiteral("%1 ms").arg(median(with), 0, 'f', 1), QStringLiteral("unchanged"));
    row(QStringLiteral("welcome first frame, file video, without the plug-in (median of 5)"),
        QStringLiteral("%1 ms").arg(median(without), 0, 'f', 1), QStringLiteral("(today)"));

    MemoryStore store;
    Storage::setStore(&store);
    FakeBackend backend;
    if (!backend.start())
        return 1;
    AppConfig::setBaseUrl(backend.baseUrl());
    QFile clip(clipPath());
    clip.open(QIODevice::ReadOnly);
    const QByteArray bytes = clip.readAll();
    backend.on("GET", QString::fromLatin1(DemoWelcome::kPath), [bytes](const RecordedRequest &) {
        FakeReply r = FakeReply::raw(200, bytes);
        r.contentType = "video/mp4";
        return r;
    });
    DemoWelcome::installEmbedPage(backend);
    qputenv("ORVANTA_VIDEO_SITE_EMBED_URL", (backend.baseUrl() + QStringLiteral("/embed/")).toUtf8());
    qputenv("ORVANTA_YTDLP", "/nonexistent"); // the web player stays: no copy is made
    QTemporaryDir cache;
    VideoCacheService::instance().setCacheDirectory(cache.path());
    storeConfig(store, kLink);
    const Memory before = treeMemory();

    auto win = std::make_unique<Window>();
    if (!QTest::qWaitForWindowExposed(&win->window))
        return 1;
    QElapsedTimer clock;
    clock.start();
    auto *page = new WelcomePage;
    win->nav->pushAndRemoveAll(page);
    if (!QTest::qWaitFor([&] { return page->displayState() == WelcomePage::DisplayState::ShowingSite; }, 120000)) {
        std::fprintf(stderr, "bench_web_player: the web player never became ready\n");
        return 1;
    }
    const double readyMs = clock.nsecsElapsed() / 1e6;
    const auto picture = [&] {
        const QImage img = win->window.grab().toImage();
        for (int x = 0; x < img.width(); x += 9)
            if (QColor(img.pixel(x, img.height() / 2)).value() > 60)
                return true;
        return false;
    };
    if (!QTest::qWaitFor(picture, 60000))
        std::fprintf(stderr, "bench_web_player: no picture within 60 s\n");
    const double pictureMs = clock.nsecsElapsed() / 1e6;
    // The UI thread while the video plays in the web view: each of its
    // frames is drawn there, and a tap waits behind them.
    StallMonitor stalls;
    stalls.reset();
    QTest::qWait(3000);
    const double playingStretch = stalls.longest;
    const Memory showing = treeMemory();

    // The ordering screen takes the welcome screen's place.
    stalls.reset();
    clock.restart();
    page->_proceedToHome();
    if (!QTest::qWaitFor([&] { return qobject_cast<HomePage *>(win->nav->top()) != nullptr; }, 20000))
        return 1;
    const double homeMs = clock.nsecsElapsed() / 1e6;
    QTest::qWait(5000);
    const double toHomeStretch = stalls.longest;
    const Memory after = treeMemory();

    row(QStringLiteral("web player ready after the welcome screen opens (stand-in page)"),
        QStringLiteral("%1 ms").arg(readyMs, 0, 'f', 0), QString());
    row(QStringLiteral("web player's first picture on the screen after it opens"),
        QStringLiteral("%1 ms").arg(pictureMs, 0, 'f', 0), QString());
    row(QStringLiteral("longest UI-thread stretch while the web player plays (3 s)"),
        QStringLiteral("%1 ms").arg(playingStretch, 0, 'f', 1), QStringLiteral("one frame (16 ms)"));
    row(QStringLiteral("longest UI-thread stretch from the welcome screen to the ordering screen and 5 s on"),
        QStringLiteral("%1 ms (ordering screen on top after %2 ms)").arg(toHomeStretch, 0, 'f', 1).arg(homeMs, 0, 'f', 0),
        QStringLiteral("one frame (16 ms)"));
    row(QStringLiteral("PSS before the welcome screen"),
        QStringLiteral("%1 MiB in %2 processes").arg(before.pssMiB, 0, 'f', 1).arg(before.processes), QString());
    row(QStringLiteral("PSS with the web player showing"),
        QStringLiteral("%1 MiB in %2 processes (kiosk %3 MiB)")
            .arg(showing.pssMiB, 0, 'f', 1)
            .arg(showing.processes)
            .arg(showing.ownMiB, 0, 'f', 1),
        QString());
    row(QStringLiteral("PSS 5 s after the ordering screen replaced the welcome screen"),
        QStringLiteral("%1 MiB in %2 processes (kiosk %3 MiB)")
            .arg(after.pssMiB, 0, 'f', 1)
            .arg(after.processes)
            .arg(after.ownMiB, 0, 'f', 1),
        QStringLiteral("≤ 90 MiB"));
    win.reset();
    Storage::setStore(nullptr);
    return 0;
}
