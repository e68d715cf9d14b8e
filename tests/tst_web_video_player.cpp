// The video site's player in the real web view, offscreen, against the
// simulator's stand-in embed page: ready, the picture, the loop at the end, a
// page that never becomes ready, the view going with the screen, and what the
// page may not do. First of all, a site link whose copy is cached plays from
// disk without the web engine ever being loaded.
#include "app_config.h"
#include "demo_welcome.h"
#include "fake_backend.h"
#include "fake_stream_resolver.h"
#include "home_page.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/video_player.h"
#include "screen_test_util.h"
#include "tap.h"
#include "video_cache_service.h"
#include "welcome_page.h"
#include "test_paths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QUdpSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtTest>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {
const QString kId = QStringLiteral("aqz-KE-bpKQ");
const QString kLink = QStringLiteral("https://www.youtube.com/watch?v=aqz-KE-bpKQ");

struct Window : ScreenTest::NavWindow
{
    using NavWindow::NavWindow;
    WelcomePage *welcome() const { return top<WelcomePage>(); }
    HomePage *home() const { return top<HomePage>(); }
};

void shot(QWidget *w, const QString &name)
{
    QDir().mkpath(TestPaths::screenshots());
    w->grab().save(TestPaths::screenshots() + QStringLiteral("/") + name + QStringLiteral(".png"));
}

// The brightest pixel along the middle line of an image.
int brightest(const QImage &image)
{
    int best = 0;
    for (int x = 0; x < image.width(); x += 7)
        best = std::max(best, QColor(image.pixel(x, image.height() / 2)).value());
    return best;
}

// A short clip (one second of ffmpeg's test pattern), so that its end comes
// soon; else the set-up script's clip.
QByteArray makeClip(const QString &folder)
{
    const QString path = folder + QStringLiteral("/short.mp4");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "1",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", path});
    if (ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll();
    }
    QFile fallback(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/orvanta/welcome.mp4"));
    return fallback.open(QIODevice::ReadOnly) ? fallback.readAll() : QByteArray();
}
} // namespace

class TstWebVideoPlayer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cachedCopyPlaysWithoutTheWebEngine();
    void rootKeepsTheSandboxUnlessTurnedOff();
    void siteLinkPlaysAndLoops();
    void pageThatNeverPlaysEndsOnStandby();
    void viewGoesWithTheScreen();
    void pageStaysOnItsOwnAddress();
    void pageOpensNoDialogAndNoPeerConnection();
    void engineShowsNoPageFromAnotherAddress();

private:
    WelcomePage *open(const Json &config, QSize size = {1280, 720});

    MemoryStore store;
    std::unique_ptr<FakeBackend> backend;
    std::unique_ptr<QTemporaryDir> cacheDir;
    FakeStreamResolverState resolver;
    std::unique_ptr<Window> win;
    QByteArray clip;
};

void TstWebVideoPlayer::initTestCase()
{
    if (!QFileInfo(VideoPlayers::sitePluginPath()).isFile())
        QSKIP("this build has no web engine");
    QTemporaryDir scratch;
    clip = makeClip(scratch.path());
    QVERIFY2(clip.size() > 1000, "neither ffmpeg nor the set-up script's welcome clip");
}

void TstWebVideoPlayer::init()
{
    // Long enough for the web engine's first start on a busy machine; the
    // never-ready case shortens it.
    WelcomePage::setDurations(120s, 150ms);
    store.values.clear();
    Storage::setStore(&store);
    // The web engine's network is set up once, for the first page's
    // address: the page's server keeps that address for the whole run.
    static quint16 pagePort = 0;
    backend = std::make_unique<FakeBackend>();
    QVERIFY(backend->start(pagePort));
    pagePort = backend->port();
    AppConfig::setBaseUrl(backend->baseUrl());
    store.values.insert(QStringLiteral("auth_token"), QStringLiteral("tok"));
    const QByteArray bytes = clip;
    backend->on("GET", QString::fromLatin1(DemoWelcome::kPath), [bytes](const RecordedRequest &) {
        FakeReply reply = FakeReply::raw(200, bytes);
        reply.contentType = "video/mp4";
        return reply;
    });
    DemoWelcome::installEmbedPage(*backend);
    qputenv("ORVANTA_VIDEO_SITE_EMBED_URL", (backend->baseUrl() + QString::fromLatin1(DemoWelcome::kEmbedPrefix)).toUtf8());
    cacheDir = std::make_unique<QTemporaryDir>();
    VideoCacheService::instance().setCacheDirectory(cacheDir->path());
    resolver = FakeStreamResolverState(); // no muxed streams: the site's player stays
    VideoCacheService::instance().setStreamResolverFactory(resolver.factory());
}

void TstWebVideoPlayer::cleanup()
{
    win.reset();
    QTRY_COMPARE(VideoCacheService::instance().downloadsInProgress(), 0);
    VideoPlayers::setLocalFactory({});
    VideoCacheService::instance().setStreamResolverFactory({});
    VideoCacheService::instance().setCacheDirectory({});
    backend.reset();
    cacheDir.reset();
    Storage::setStore(nullptr);
}

WelcomePage *TstWebVideoPlayer::open(const Json &config, QSize size)
{
    store.values.insert(QStringLiteral("configuraciones"), JsonUtil::dump(Json::array({config})));
    store.values.insert(QStringLiteral("categoriasProductos"), QStringLiteral(R"([{"categoria_nombre":"Bebidas"}])"));
    win = std::make_unique<Window>(size);
    auto *page = new WelcomePage;
    win->nav->pushAndRemoveAll(page);
    if (!QTest::qWaitForWindowExposed(&win->window))
        return nullptr;
    if (!QTest::qWaitFor([page] { return page->isDataLoaded(); }, TestWaits::limit(10000)))
        return nullptr;
    return page;
}

void TstWebVideoPlayer::cachedCopyPlaysWithoutTheWebEngine()
{
    // Runs first: nothing has loaded the engine in this process yet.
    QVERIFY(!VideoPlayers::isSitePluginLoaded());
    QFile copy(cacheDir->filePath(VideoCacheService::getFileNameForUrl(kLink)));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(clip.size() > VideoCacheService::kMinValidBytes ? clip : clip + QByteArray(60000, '\0'));
    copy.close();
    WelcomePage *page = open({{"WelcomePage", kLink.toStdString()}});
    QVERIFY(page);
    QTRY_COMPARE_WITH_TIMEOUT(page->displayState(), WelcomePage::DisplayState::ShowingLocal, 20000);
    QVERIFY(!page->sitePlayer());
    QVERIFY(!VideoPlayers::isSitePluginLoaded());
    QCOMPARE(backend->countTo(QStringLiteral("/embed/") + kId), 0);
}

void TstWebVideoPlayer::rootKeepsTheSandboxUnlessTurnedOff()
{
#if defined(Q_OS_UNIX)
    if (geteuid() != 0)
        QSKIP("not running as root");
    // The kiosk never turns the engine's sandbox off itself: as root without
    // it turned off in the environment, the engine would end the process,
    // so no web player is offered.
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const bool offered = VideoPlayers::hasSitePlayer();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
    if (!flags.isEmpty())
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    QVERIFY(!offered);
    QVERIFY(VideoPlayers::hasSitePlayer());
    QVERIFY(!VideoPlayers::isSitePluginLoaded());
#else
    QSKIP("a Unix matter");
#endif
}

void TstWebVideoPlayer::siteLinkPlaysAndLoops()
{
    WelcomePage *page = open({{"WelcomePage", kLink.toStdString()}});
    QVERIFY(page);
    QVERIFY(page->sitePlayer());
    QVERIFY(VideoPlayers::isSitePluginLoaded());
    QTRY_COMPARE_WITH_TIMEOUT(page->displayState(), WelcomePage::DisplayState::ShowingSite, 120000);

    // The page was asked for the id with the player's options.
    const QList<RecordedRequest> asked = backend->requestsTo(QStringLiteral("/embed/") + kId);
    QCOMPARE(asked.size(), 1);
    const QUrlQuery &query = asked.first().query;
    QCOMPARE(query.queryItemValue(QStringLiteral("autoplay")), QStringLiteral("1"));
    QCOMPARE(query.queryItemValue(QStringLiteral("mute")), QStringLiteral("1"));
    QCOMPARE(query.queryItemValue(QStringLiteral("cc_load_policy")), QStringLiteral("0"));
    QCOMPARE(query.queryItemValue(QStringLiteral("start")), QStringLiteral("0"));
    QVERIFY(!query.hasQueryItem(QStringLiteral("end")));

    // The picture reaches the screen, in the 16:9 frame.
    QWidget *view = page->sitePlayer()->view();
    QVERIFY(view && view->isVisible());
    QCOMPARE(view->size(), QSize(1280, 720));
    QTRY_VERIFY_WITH_TIMEOUT(brightest(win->window.grab().toImage()) > 60, 60000);
    shot(&win->window, QStringLiteral("welcome_site_player"));

    // At its end it is taken back to the start and plays on: it ends again.
    QSignalSpy ends(page->sitePlayer(), &VideoSitePlayer::ended);
    QTRY_VERIFY_WITH_TIMEOUT(ends.size() >= 2, 120000);
    QCOMPARE(page->displayState(), WelcomePage::DisplayState::ShowingSite);
}

void TstWebVideoPlayer::pageThatNeverPlaysEndsOnStandby()
{
    // A page that loads but whose video never starts: the screen waits for
    // its ready limit, then shows the standby card and drops the player.
    DemoWelcome::installEmbedPage(*backend, QString());
    WelcomePage::setDurations(1500ms, 150ms);
    WelcomePage *page = open({{"WelcomePage", kLink.toStdString()}});
    QVERIFY(page);
    QVERIFY(page->sitePlayer());
    QTRY_VERIFY_WITH_TIMEOUT(backend->countTo(QStringLiteral("/embed/") + kId) == 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(page->displayState(), WelcomePage::DisplayState::Standby, 60000);
    QVERIFY(!page->isVideoShowing());
    shot(&win->window, QStringLiteral("welcome_site_player_never_ready"));
}

void TstWebVideoPlayer::viewGoesWithTheScreen()
{
    WelcomePage *page = open({{"WelcomePage", kLink.toStdString()}});
    QVERIFY(page);
    QPointer<VideoSitePlayer> player = page->sitePlayer();
    QVERIFY(player);
    QPointer<QWidget> view = player->view();
    QTRY_COMPARE_WITH_TIMEOUT(page->displayState(), WelcomePage::DisplayState::ShowingSite, 120000);
    // A tap on the video is the screen's: it opens the ordering screen,
    // and the web view goes with the welcome screen.
    QVERIFY(Tap::tap(page));
    QTRY_VERIFY(win->home());
    QTRY_VERIFY(!player);
    QVERIFY(!view);
}

void TstWebVideoPlayer::pageStaysOnItsOwnAddress()
{
    // A page that tries to reach another server on the network, to read a
    // file, to open a window and, once its video plays, to leave: none of it
    // happens, and the video plays on.
    FakeBackend other;
    QVERIFY(other.start());
    other.set("GET", QStringLiteral("/*"), FakeReply::raw(200, "<html>elsewhere</html>"));
    QByteArray page = DemoWelcome::embedPage();
    page.replace("</body>", QStringLiteral(R"(<img src="%1/img.png"><iframe src="%1/frame"></iframe>
<script>
fetch('%1/fetch').catch(function () {});
window.open('%1/window');
var x = new XMLHttpRequest(); x.open('GET', 'file:///etc/passwd'); try { x.send(); } catch (e) {}
document.getElementById('player').addEventListener('playing', function () { location.href = '%1/away'; });
</script></body>)").arg(other.baseUrl()).toUtf8());
    backend->on("GET", QStringLiteral("/embed/*"), [page](const RecordedRequest &) {
        FakeReply reply = FakeReply::raw(200, page);
        reply.contentType = "text/html";
        return reply;
    });
    static QStringList refused;
    refused.clear();
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (message.contains(QLatin1String("[WebVideoPlayer]")))
            refused << message;
        previous(type, context, message);
    });
    auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
    const QString awayLine = QStringLiteral("Navegación rechazada: ") + other.baseUrl() + QStringLiteral("/away");
    WelcomePage *welcome = open({{"WelcomePage", kLink.toStdString()}});
    QVERIFY(welcome);
    QTRY_COMPARE_WITH_TIMEOUT(welcome->displayState(), WelcomePage::DisplayState::ShowingSite, 120000);
    QTRY_VERIFY_WITH_TIMEOUT(refused.filter(awayLine).size() == 1, 60000);
    QCOMPARE(other.requests().size(), 0);
    QCOMPARE(backend->countTo(QStringLiteral("/embed/") + kId), 1);
    QCOMPARE(welcome->displayState(), WelcomePage::DisplayState::ShowingSite);
}

void TstWebVideoPlayer::pageOpensNoDialogAndNoPeerConnection()
{
    // A page that shows its three kinds of dialog, then tries every road to
    // a peer connection: its own window, the legacy name, a frame in its own
    // markup, frames put in by appendChild, Range.insertNode and
    // Range.surroundContents, a frame reached through contentWindow, a frame
    // put in with another frame's own DOM call, a javascript: frame, a frame
    // put in by a text node. Each asks a STUN server (UDP) and a TURN server
    // over TCP on the kiosk's own machine, at its loopback address and at its
    // address on the network. No window opens over the welcome screen and no
    // port hears a byte; where the player's script sees the frame first, the
    // constructor is gone.
    QList<QHostAddress> addresses{QHostAddress(QHostAddress::LocalHost)};
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
            addresses << a; // where a peer connection goes first
            break;
        }
    std::vector<std::unique_ptr<QUdpSocket>> stun;
    std::vector<std::unique_ptr<QTcpServer>> turn;
    QStringList servers;
    for (const QHostAddress &a : addresses) {
        stun.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(stun.back()->bind(a, 0));
        turn.push_back(std::make_unique<QTcpServer>());
        QVERIFY(turn.back()->listen(a, 0));
        servers << QStringLiteral("{urls: 'stun:%1:%2'}").arg(a.toString()).arg(stun.back()->localPort())
                << QStringLiteral("{urls: 'turn:%1:%2?transport=tcp', username: 'u', credential: 'p'}")
                       .arg(a.toString())
                       .arg(turn.back()->serverPort());
    }
    QByteArray page = DemoWelcome::embedPage();
    page.replace("</body>", QStringLiteral(R"(<div id="box"><span id="mark">x</span></div>
<iframe></iframe>
<script>
var said = [];
said.push('alert:' + String(alert('hola')));
said.push('confirm:' + String(confirm('¿seguro?')));
said.push('prompt:' + String(prompt('nombre', 'x')));
var peers = [];
function tryPeer(C, tag) {
  if (typeof C !== 'function') { said.push(tag + ':absent'); return; }
  try {
    var pc = new C({iceServers: [%1]});
    pc.createDataChannel('d');
    pc.createOffer().then(function (o) { return pc.setLocalDescription(o); }).catch(function () {});
    peers.push(pc);
    said.push(tag + ':opened');
  } catch (e) {
    said.push(tag + ':refused');
  }
}
function inFrame(w, tag) {
  try { tryPeer(w.RTCPeerConnection, tag); } catch (e) { said.push(tag + ':unreachable'); }
}
function last() { return window[window.length - 1]; }
function frame() { return document.createElement('iframe'); }
tryPeer(window.RTCPeerConnection, 'page');
tryPeer(window.webkitRTCPeerConnection, 'webkit');
inFrame(window[0], 'markup');
document.body.appendChild(frame());
inFrame(last(), 'appended');
var range = document.createRange();
range.selectNode(document.getElementById('mark'));
range.insertNode(frame());
inFrame(last(), 'insertNode');
range = document.createRange();
range.selectNodeContents(document.getElementById('box'));
range.surroundContents(frame());
inFrame(last(), 'surroundContents');
var f = frame();
document.body.appendChild(f);
inFrame(f.contentWindow, 'contentWindow');
try { window[0].Node.prototype.appendChild.call(document.body, frame()); inFrame(last(), 'otherFramesCall'); }
catch (e) { said.push('otherFramesCall:unreachable'); }
f = frame();
f.src = "javascript:'<p>j</p>'";
document.body.appendChild(f);
inFrame(last(), 'javascriptUrl');
var text = document.createTextNode('x');
document.body.appendChild(text);
text.after(frame());
inFrame(last(), 'textNodeAfter');
// The report goes once every connection made has tried all its servers.
var reported = false;
function report() {
  if (reported || !peers.every(function (pc) { return pc.iceGatheringState === 'complete'; }))
    return;
  reported = true;
  fetch('/embed/report?' + encodeURIComponent(said.join(' '))).catch(function () {});
}
peers.forEach(function (pc) { pc.onicegatheringstatechange = report; });
report();
</script></body>)").arg(servers.join(QLatin1Char(','))).toUtf8());
    backend->on("GET", QStringLiteral("/embed/*"), [page](const RecordedRequest &) {
        FakeReply reply = FakeReply::raw(200, page);
        reply.contentType = "text/html";
        return reply;
    });
    static QStringList suppressed;
    suppressed.clear();
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (message.contains(QStringLiteral("Diálogo de la página suprimido")))
            suppressed << message;
        previous(type, context, message);
    });
    auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
    WelcomePage *welcome = open({{"WelcomePage", kLink.toStdString()}});
    QVERIFY(welcome);
    QTRY_VERIFY_WITH_TIMEOUT(backend->countTo(QStringLiteral("/embed/report")) == 1, 120000);
    const QString report = QUrl::fromPercentEncoding(
        backend->requestsTo(QStringLiteral("/embed/report")).first().query.toString(QUrl::FullyEncoded).toUtf8());
    qInfo().noquote() << "the page reported:" << report;
    QVERIFY2(report.contains(QLatin1String("confirm:false")), qPrintable(report));
    QVERIFY2(report.contains(QLatin1String("prompt:null")), qPrintable(report));
    QCOMPARE(suppressed.size(), 3);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible() || w == &win->window, qPrintable(w->metaObject()->className()));
    for (const char *tag : {"page", "webkit", "markup", "appended", "insertNode", "surroundContents", "contentWindow",
             "otherFramesCall", "javascriptUrl"})
        QVERIFY2(report.contains(QLatin1String(tag) + QLatin1String(":absent")), tag);
    // The script cannot see every road into a blank frame; the ports below
    // check the engine's network only if some road kept its constructor.
    QVERIFY2(report.contains(QLatin1String("textNodeAfter:opened")),
        "no road kept a peer connection: give the page another, or the ports check nothing");
    for (size_t i = 0; i < stun.size(); ++i) {
        const QString where = addresses[int(i)].toString();
        QVERIFY2(!stun[i]->hasPendingDatagrams(), qPrintable(QStringLiteral("a datagram reached STUN at ") + where));
        QVERIFY2(!turn[i]->hasPendingConnections(), qPrintable(QStringLiteral("a connection reached TURN at ") + where));
    }
    // The report may come before the video starts: it plays all the same.
    QTRY_COMPARE_WITH_TIMEOUT(welcome->displayState(), WelcomePage::DisplayState::ShowingSite, 120000);
}

void TstWebVideoPlayer::engineShowsNoPageFromAnotherAddress()
{
    // The engine's network was set up for the first page's address; a page
    // at another one would be refused by the engine's proxy and never play,
    // so no web player is made for it: the never-ready stand-in is.
    FakeBackend other;
    QVERIFY(other.start());
    DemoWelcome::installEmbedPage(other);
    qputenv("ORVANTA_VIDEO_SITE_EMBED_URL", (other.baseUrl() + QString::fromLatin1(DemoWelcome::kEmbedPrefix)).toUtf8());
    std::unique_ptr<VideoSitePlayer> player = VideoPlayers::createSite(kId);
    QVERIFY(player && player->view());
    QVERIFY(!player->view()->inherits("QWebEngineView"));
    QCOMPARE(other.requests().size(), 0);
}

int main(int argc, char **argv)
{
    // What the kiosk's host sets before its application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#if defined(Q_OS_UNIX)
    // The web engine refuses its sandbox as root (a container): only tests
    // and the demo turn it off, and only then.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
#ifdef ORVANTA_WEB_PLAYER_PLUGIN
    qputenv("ORVANTA_WEB_PLAYER_LIBRARY", ORVANTA_WEB_PLAYER_PLUGIN);
#endif
    // Engine switches in the environment that would open a road for peer
    // connections (direct connections, UDP): the player drops them, and the
    // peer-connection test shows that nothing gets through all the same.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--no-proxy-server -force-webrtc-ip-handling-policy=default --proxy-bypass-list=*");
    QApplication app(argc, argv);
    TstWebVideoPlayer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_web_video_player.moc"
