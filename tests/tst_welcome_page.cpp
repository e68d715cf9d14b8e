// The welcome screen: which source plays the video, the standby card, the
// background download, the colours it reads, and the tap sequence with its
// dine-in or take-away question, tapped through the window like a finger.
#include "app_config.h"
#include "cart.h"
#include "fake_backend.h"
#include "big_catalogue.h"
#include "mp4_body.h"
#include "fake_stream_resolver.h"
#include "gated_store.h"
#include "home_page.h"
#include "inactivity_timer_provider.h"
#include "platform/navigator.h"
#include "platform/network_image.h"
#include "platform/secure_storage.h"
#include "platform/video_player.h"
#include "screen_test_util.h"
#include "services/hybrid_session_service.h"
#include "services/kiosk_accessibility_service.h"
#include "services/kiosk_localization.h"
#include "tap.h"
#include "video_cache_service.h"
#include "welcome_page.h"
#include "test_paths.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
const QString kId = QStringLiteral("dQw4w9WgXcQ");

// What the fake players saw.
struct PlayerLog
{
    QList<QUrl> localSources;
    QStringList siteIds;
    int plays = 0;
    int pauses = 0;
    bool failLocal = false;
    bool holdNetwork = false; // a network stream loads only once this is cleared
    int networkLoads = 0; // network streams that have finished loading
    QPointer<VideoSitePlayer> lastSite;
};
PlayerLog g_log;

// Colour bars, so that a screenshot shows where the picture is.
class PatternView : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
        const int n = int(std::size(bars));
        for (int i = 0; i < n; ++i)
            p.fillRect(QRect(i * width() / n, 0, width() / n + 1, height()), bars[i]);
    }
};

class FakeLocal final : public LocalVideoPlayer
{
public:
    explicit FakeLocal(const QUrl &source) : _source(source), _view(new PatternView) { }
    ~FakeLocal() override { delete _view.data(); }
    QCoro::Task<std::optional<QString>> initialize() override
    {
        if (g_log.failLocal)
            co_return QStringLiteral("fake failure");
        if (!_source.isLocalFile()) {
            while (g_log.holdNetwork)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            ++g_log.networkLoads;
        }
        co_return std::nullopt;
    }
    void setLooping(bool) override { }
    void setVolume(double) override { }
    void play() override { ++g_log.plays; }
    void pause() override { ++g_log.pauses; }
    qint64 position() const override { return 0; }
    void setAspectRatioMode(Qt::AspectRatioMode) override { }
    QWidget *view() override { return _view.data(); }
    QUrl source() const override { return _source; }

private:
    QUrl _source;
    QPointer<QWidget> _view;
};

class FakeSite final : public VideoSitePlayer
{
public:
    explicit FakeSite(const QString &id) : _id(id), _view(new PatternView) { }
    ~FakeSite() override { delete _view.data(); }
    void play() override { ++g_log.plays; }
    void pause() override { ++g_log.pauses; }
    void seekToStart() override { }
    QWidget *view() override { return _view.data(); }
    QString videoId() const override { return _id; }

private:
    QString _id;
    QPointer<QWidget> _view;
};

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

ModalOverlay *dialog()
{
    const auto open = ModalOverlay::openOverlays();
    return open.isEmpty() ? nullptr : open.last();
}
} // namespace

class TstWelcomePage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sourceChoice_data();
    void sourceChoice();
    void standbyAfterWaitingForTheSite();
    void downloadReplacesTheSitePlayer();
    void downloadAfterTheTapChangesNothing();
    void lateStreamKeepsTheDownloadedCopy();
    void parseColor_data();
    void parseColor();
    void configuredLook();
    void servirLlevar_data();
    void servirLlevar();
    void tapBeforeTheStoreIsReadAsksAsConfigured();
    void firstFrameBeforeTheStoredCatalogue();
    void dismissedDialogStoresNothing();
    void dialogGoesWithTheScreen();
    void doubleTapGivesOneDialogAndOneHome();
    void dineInQuestionGivesWayToTheVideo();
    void aTapAtOnceSetsUpNoPlayer();
    void firstCategory_data();
    void firstCategory();
    void controlsActOnThemselvesOnly();
    void pillFollowsLanguageAndAccessibility();
    void groupOrderCancelledAfterTheScreenCloses();
    void edgeBarsSlideAway();
    void realClipPlays();
    void realClipLoops();

private:
    // A welcome screen over the given configuration (nullptr: none stored).
    WelcomePage *open(const Json &config, QSize size = {1280, 720});
    QString cachePath(const QString &url) const
    {
        return cacheDir->filePath(VideoCacheService::getFileNameForUrl(url));
    }
    void writeCopy(const QString &url, int bytes = 60000)
    {
        QFile f(cachePath(url));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'v'));
    }

    MemoryStore store;
    std::unique_ptr<FakeBackend> backend;
    std::unique_ptr<QTemporaryDir> cacheDir;
    std::unique_ptr<QTemporaryDir> pictures;
    FakeStreamResolverState resolver;
    std::unique_ptr<Window> win;
};

void TstWelcomePage::initTestCase()
{
    WelcomePage::setDurations(400ms, 150ms);
}

void TstWelcomePage::init()
{
    g_log = PlayerLog();
    store.values.clear();
    Storage::setStore(&store);
    backend = std::make_unique<FakeBackend>();
    QVERIFY(backend->start());
    AppConfig::setBaseUrl(backend->baseUrl());
    store.values.insert(QStringLiteral("auth_token"), QStringLiteral("tok"));
    cacheDir = std::make_unique<QTemporaryDir>();
    VideoCacheService::instance().setCacheDirectory(cacheDir->path());
    pictures = std::make_unique<QTemporaryDir>();
    NetworkImageCache::instance().setFolder(pictures->path());
    NetworkImageCache::instance().clearMemory();
    resolver = FakeStreamResolverState();
    VideoCacheService::instance().setStreamResolverFactory(resolver.factory());
    VideoPlayers::setLocalFactory([](const QUrl &source) {
        g_log.localSources << source;
        return std::make_unique<FakeLocal>(source);
    });
    VideoPlayers::setSiteFactory(
        [](const QString &id, const VideoSitePlayer::Options &o) -> std::unique_ptr<VideoSitePlayer> {
            if (!o.autoPlay || !o.mute || o.captions || o.startSeconds != 0)
                return nullptr;
            g_log.siteIds << id;
            auto p = std::make_unique<FakeSite>(id);
            g_log.lastSite = p.get();
            return p;
        });
}

void TstWelcomePage::cleanup()
{
    for (ModalOverlay *o : ModalOverlay::openOverlays())
        o->dismiss();
    win.reset();
    QTRY_COMPARE(VideoCacheService::instance().downloadsInProgress(), 0);
    VideoPlayers::setLocalFactory({});
    VideoPlayers::setSiteFactory({});
    VideoCacheService::instance().setStreamResolverFactory({});
    VideoCacheService::instance().setCacheDirectory({});
    HybridSessionService::instance()->endSessionLocal();
    backend.reset();
    cacheDir.reset();
    QTRY_COMPARE(NetworkImageCache::instance().pendingWork(), 0);
    pictures.reset();
    Storage::setStore(nullptr);
}

WelcomePage *TstWelcomePage::open(const Json &config, QSize size)
{
    if (!config.is_null())
        store.values.insert(QStringLiteral("configuraciones"), JsonUtil::dump(Json::array({config})));
    if (!store.values.contains(QStringLiteral("categoriasProductos")))
        store.values.insert(QStringLiteral("categoriasProductos"),
            QStringLiteral(R"([{"categoria_nombre":"Hamburguesas"},{"categoria_nombre":"Bebidas"}])"));
    win = std::make_unique<Window>(size);
    auto *page = new WelcomePage;
    win->nav->pushAndRemoveAll(page);
    if (!QTest::qWaitForWindowExposed(&win->window))
        return nullptr;
    if (!QTest::qWaitFor([page] { return page->isDataLoaded(); }, TestWaits::kFloorMs))
        return nullptr;
    return page;
}

void TstWelcomePage::sourceChoice_data()
{
    QTest::addColumn<QString>("configured"); // the "WelcomePage" value as JSON; "" when absent
    QTest::addColumn<bool>("cachedCopy");
    QTest::addColumn<bool>("localFails");
    QTest::addColumn<QString>("siteId"); // the site player made, "" for none
    QTest::addColumn<QString>("local"); // the local player's source, "" for none; "cache" for the copy
    QTest::addColumn<int>("state");
    using S = WelcomePage::DisplayState;
    const QString watch = "\"https://www.youtube.com/watch?v=" + kId + "\"";
    QTest::newRow("cached copy") << watch << true << false << ""
                                 << "cache" << int(S::ShowingLocal);
    QTest::newRow("cached copy, player fails") << watch << true << true << ""
                                               << "cache" << int(S::Standby);
    QTest::newRow("site id") << watch << false << false << kId << "" << int(S::Loading);
    // (Addresses nobody answers: the background download of each fails at once.)
    QTest::newRow("site link without id") << "\"http://127.0.0.1:1/youtube.com/welcome\"" << false << false << ""
                                          << "http://127.0.0.1:1/youtube.com/welcome" << int(S::ShowingLocal);
    QTest::newRow("plain web address") << "\" http://127.0.0.1:1/welcome.mp4 \"" << false << false << ""
                                       << "http://127.0.0.1:1/welcome.mp4" << int(S::ShowingLocal);
    QTest::newRow("network address fails") << "\"http://127.0.0.1:1/welcome.mp4\"" << false << true << ""
                                           << "http://127.0.0.1:1/welcome.mp4" << int(S::Standby);
    QTest::newRow("bare id: standby, then its download") << "\"" + kId + "\"" << false << false << ""
                                                         << "cache" << int(S::ShowingLocal);
    QTest::newRow("other text") << "\"bienvenida\"" << false << false << ""
                                << "" << int(S::Standby);
    QTest::newRow("ftp address") << "\"ftp://127.0.0.1:1/welcome.mp4\"" << false << false << ""
                                 << "" << int(S::Standby);
    QTest::newRow("null: the default") << "null" << false << false << "aqz-KE-bpKQ"
                                       << "" << int(S::Loading);
    QTest::newRow("absent: the default") << "" << false << false << "aqz-KE-bpKQ"
                                         << "" << int(S::Loading);
}

void TstWelcomePage::sourceChoice()
{
    QFETCH(QString, configured);
    QFETCH(bool, cachedCopy);
    QFETCH(bool, localFails);
    QFETCH(QString, siteId);
    QFETCH(QString, local);
    QFETCH(int, state);
    Json config = {{"servir_llevar", "0"}};
    if (!configured.isEmpty())
        config["WelcomePage"] = *JsonUtil::parse(configured);
    const QString address = config.contains("WelcomePage") && config["WelcomePage"].is_string()
        ? JsonUtil::toQ(config["WelcomePage"].get<std::string>()).trimmed()
        : WelcomePage::kDefaultVideoUrl;
    if (cachedCopy)
        writeCopy(address);
    g_log.failLocal = localFails;
    // The video site's streams for the bare id (and only for it).
    backend->set("GET", "/streams/bare.mp4", FakeReply::raw(200, Mp4Body::make(70000, 'b')));
    if (address == kId) {
        StreamManifest m;
        m.muxed << FakeStreamResolverState::stream(
            640, 360, 25, "360p", 70000, QUrl(backend->baseUrl() + "/streams/bare.mp4"));
        resolver.manifests.insert(kId, m);
    }

    // A page still waiting for the site's player must not meet the short
    // ready limit the other cases use: on a slow machine it would run out
    // before the check below.
    if (state == int(WelcomePage::DisplayState::Loading))
        WelcomePage::setDurations(std::chrono::hours(1), 150ms);
    const auto restore = qScopeGuard([] { WelcomePage::setDurations(400ms, 150ms); });
    WelcomePage *page = open(config);
    QVERIFY(page);
    QTRY_COMPARE(int(page->displayState()), state);
    QTest::qWait(50);
    QCOMPARE(int(page->displayState()), state);
    QCOMPARE(g_log.siteIds, siteId.isEmpty() ? QStringList() : QStringList({siteId}));
    const QList<QUrl> expected = local.isEmpty() ? QList<QUrl>()
        : local == QLatin1String("cache")        ? QList<QUrl>({QUrl::fromLocalFile(cachePath(address))})
                                                 : QList<QUrl>({QUrl(local)});
    QCOMPARE(g_log.localSources, expected);
    QCOMPARE(page->sitePlayer() != nullptr, !siteId.isEmpty());
    if (cachedCopy) // played at once: no download and no site player
        QCOMPARE(resolver.manifestRequests + int(backend->requests().size()), 0);
    if (address == kId)
        QCOMPARE(backend->countTo("/streams/bare.mp4"), 1);
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("cached copy"))
        shot(&win->window, QStringLiteral("welcome_playing"));
}

void TstWelcomePage::standbyAfterWaitingForTheSite()
{
    WelcomePage *page = open({{"WelcomePage", "https://youtu.be/" + kId.toStdString()}, {"welcomebgcolor", "#0F172A"},
        {"welcomeTextColor", "#FFFFFF"}});
    QVERIFY(page);
    QCOMPARE(page->displayState(), WelcomePage::DisplayState::Loading);
    QWidget *spinner = page->findChild<QWidget *>(QStringLiteral("welcomeSpinner"));
    QVERIFY(spinner->isVisible());
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("welcomeCard"))->isVisible());
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("welcomePill"))->isVisible());
    shot(&win->window, QStringLiteral("welcome_loading"));

    // The site's player never says it is ready: standby once the wait is over.
    QTest::ignoreMessage(QtDebugMsg, "⏳ [WelcomePage] Timeout esperando a YouTube, activando pantalla standby");
    QTRY_COMPARE(page->displayState(), WelcomePage::DisplayState::Standby);
    QVERIFY(!spinner->isVisible());
    QVERIFY(!g_log.lastSite->view()->isVisible());
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("welcomeCard"))->isVisible());
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("welcomePill"))->isVisible());
    shot(&win->window, QStringLiteral("welcome_standby"));

    // A ready that comes late still shows the video.
    emit g_log.lastSite->ready();
    QCOMPARE(page->displayState(), WelcomePage::DisplayState::ShowingSite);
    QVERIFY(g_log.lastSite->view()->isVisible());
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("welcomePill"))->isVisible());
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("welcomeCardLayer"))->isVisible());
}

void TstWelcomePage::downloadReplacesTheSitePlayer()
{
    FakeReply slow = FakeReply::raw(200, Mp4Body::make(70000, 's'));
    slow.delayMs = 250;
    backend->set("GET", "/streams/site.mp4", slow);
    StreamManifest m;
    m.muxed << FakeStreamResolverState::stream(
        1280, 720, 30, "720p", 70000, QUrl(backend->baseUrl() + "/streams/site.mp4"));
    resolver.manifests.insert(kId, m);
    const QString url = "https://www.youtube.com/watch?v=" + kId;
    WelcomePage *page = open({{"WelcomePage", url.toStdString()}});
    QVERIFY(page);
    QVERIFY(g_log.lastSite);
    emit g_log.lastSite->ready();
    QCOMPARE(page->displayState(), WelcomePage::DisplayState::ShowingSite);
    QTest::ignoreMessage(QtDebugMsg, "✅ [WelcomePage] Descarga completada, cambiando a reproductor nativo");
    QTRY_COMPARE(page->displayState(), WelcomePage::DisplayState::ShowingLocal);
    QCOMPARE(g_log.localSources, QList<QUrl>({QUrl::fromLocalFile(cachePath(url))}));
    QVERIFY(!g_log.lastSite); // the site's player is gone
    QVERIFY(!page->sitePlayer());
}

void TstWelcomePage::downloadAfterTheTapChangesNothing()
{
    FakeReply slow = FakeReply::raw(200, Mp4Body::make(70000, 's'));
    slow.delayMs = 500;
    backend->set("GET", "/videos/welcome.mp4", slow);
    const QString url = backend->baseUrl() + "/videos/welcome.mp4";
    g_log.failLocal = true; // the network stream does not play: standby while the copy downloads
    WelcomePage *page = open({{"WelcomePage", url.toStdString()}, {"servir_llevar", 0}});
    QVERIFY(page);
    QTRY_COMPARE(page->displayState(), WelcomePage::DisplayState::Standby);
    const int before = int(g_log.localSources.size());
    QCOMPARE(before, 1);
    QVERIFY(VideoCacheService::instance().isDownloading(url));
    g_log.failLocal = false;

    QVERIFY(Tap::tap(page));
    QTRY_VERIFY(win->home());
    QTRY_VERIFY(!VideoCacheService::instance().isDownloading(url));
    QTest::qWait(50);
    QCOMPARE(int(g_log.localSources.size()), before); // no player for the finished copy
    QVERIFY(win->home());
    QCOMPARE(win->nav->depth(), 1);
    QVERIFY(VideoCacheService::instance().getCachedVideoFile(url)); // kept for next time
}

void TstWelcomePage::lateStreamKeepsTheDownloadedCopy()
{
    backend->set("GET", "/videos/late.mp4", FakeReply::raw(200, Mp4Body::make(70000, 'l')));
    const QString url = backend->baseUrl() + "/videos/late.mp4";
    g_log.holdNetwork = true; // the stream loads after the download is done
    WelcomePage *page = open({{"WelcomePage", url.toStdString()}});
    QVERIFY(page);
    QTRY_COMPARE(page->displayState(), WelcomePage::DisplayState::ShowingLocal);
    QVERIFY(page->localPlayer()->source().isLocalFile());
    QTRY_COMPARE(g_log.localSources.size(), 2); // the stream's player came too
    QCOMPARE(g_log.networkLoads, 0);
    g_log.holdNetwork = false;
    QTRY_COMPARE(g_log.networkLoads, 1);
    QCoreApplication::processEvents();
    QVERIFY(page->localPlayer()->source().isLocalFile());
}

void TstWelcomePage::parseColor_data()
{
    QTest::addColumn<QString>("value"); // JSON
    QTest::addColumn<QColor>("expected");
    const QColor fallback(0x12, 0x34, 0x56);
    QTest::newRow("#RRGGBB") << "\"#4CC8F4\"" << QColor(0x4C, 0xC8, 0xF4);
    QTest::newRow("RRGGBB") << "\"4cc8f4\"" << QColor(0x4C, 0xC8, 0xF4);
    QTest::newRow("blanks and #") << "\" #FF0000 \"" << QColor(255, 0, 0);
    QTest::newRow("every # goes") << "\"#00#FF00\"" << QColor(0, 255, 0);
    QTest::newRow("AARRGGBB") << "\"#80FF0000\"" << QColor(255, 0, 0, 0x80);
    QTest::newRow("number") << "123456" << QColor(0x12, 0x34, 0x56);
    QTest::newRow("three digits") << "\"#FFF\"" << fallback;
    QTest::newRow("five digits") << "\"FFFFF\"" << fallback;
    QTest::newRow("not hex") << "\"#GGGGGG\"" << fallback;
    QTest::newRow("sign") << "\"-FFFFF\"" << fallback;
    QTest::newRow("empty") << "\"\"" << fallback;
    QTest::newRow("null") << "null" << fallback;
    QTest::newRow("true") << "true" << fallback;
}

void TstWelcomePage::parseColor()
{
    QFETCH(QString, value);
    QFETCH(QColor, expected);
    const QColor got = WelcomePage::_parseColor(*JsonUtil::parse(value), QColor(0x12, 0x34, 0x56));
    QCOMPARE(got.rgba(), expected.rgba());
}

void TstWelcomePage::configuredLook()
{
    // Without a stored configuration: the default card colour and black text.
    WelcomePage *page = open(nullptr);
    QVERIFY(page);
    QVERIFY(page->findChild<QLabel *>(QStringLiteral("welcomeCardText"))
                ->styleSheet()
                .contains(QStringLiteral("#ff000000")));
    const QImage img = page->findChild<QWidget *>(QStringLiteral("welcomeCard"))->grab().toImage();
    QCOMPARE(img.pixelColor(img.width() / 2, 12).rgb(), QColor(0x4C, 0xC8, 0xF4).rgb());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("welcomeCardText"))->text(),
        QStringLiteral("Toca la pantalla\npara Iniciar"));
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("welcomeCardLogo"))->isVisible()); // no logo

    // A logo that cannot be had: the restaurant icon in its place.
    backend->set("GET", "/img/logos/logo.png", FakeReply::raw(404, "no"));
    page = open({{"Logo", "logo.png"}, {"welcomeTextColor", "#FFFFFF"}, {"welcomebgcolor", "#101828"}});
    QVERIFY(page);
    QTRY_VERIFY(page->findChild<QWidget *>(QStringLiteral("welcomeCardIcon"))->isVisible());
    QCOMPARE(backend->countTo("/img/logos/logo.png"), 1);
}

void TstWelcomePage::servirLlevar_data()
{
    QTest::addColumn<QString>("value"); // JSON; "" when absent
    QTest::addColumn<bool>("asks");
    QTest::newRow("number 1") << "1" << true;
    QTest::newRow("text 1") << "\"1\"" << true;
    QTest::newRow("text true") << "\"true\"" << false;
    QTest::newRow("true") << "true" << false;
    QTest::newRow("1.0") << "1.0" << false;
    QTest::newRow("text 0") << "\"0\"" << false;
    QTest::newRow("absent") << "" << false;
}

void TstWelcomePage::servirLlevar()
{
    QFETCH(QString, value);
    QFETCH(bool, asks);
    Json config = {{"WelcomePage", "bienvenida"}};
    if (!value.isEmpty())
        config["servir_llevar"] = *JsonUtil::parse(value);
    store.values.insert(QStringLiteral("venta_id"), QStringLiteral("991"));
    WelcomePage *page = open(config);
    QVERIFY(page);
    QVERIFY(Tap::tap(page));
    if (asks) {
        QTRY_VERIFY(dialog());
        QVERIFY(!store.values.contains(QStringLiteral("servir_llevar")));
        QVERIFY(Tap::tap(dialog()->findChild<QWidget *>(QStringLiteral("optionParaLlevar"))));
    }
    QTRY_VERIFY(win->home());
    QVERIFY(!dialog());
    QCOMPARE(store.values.value(QStringLiteral("servir_llevar")),
        asks ? QStringLiteral("para_llevar") : QStringLiteral("comer aquí"));
    QVERIFY(!store.values.contains(QStringLiteral("venta_id"))); // the last sale's id is gone
    QVERIFY(win->home()->refresh());
    QVERIFY(!win->home()->cart()->items.size());
    QCOMPARE(win->nav->depth(), 1);
}

void TstWelcomePage::tapBeforeTheStoreIsReadAsksAsConfigured()
{
    // The finger lands as the screen comes up, before its stored data has
    // been read: the tap reads it and asks, as the configuration wants.
    store.values.insert(QStringLiteral("configuraciones"),
        JsonUtil::dump(Json::array({{{"servir_llevar", "1"}, {"WelcomePage", "bienvenida"}}})));
    store.values.insert(QStringLiteral("categoriasProductos"), QStringLiteral(R"([{"categoria_nombre":"Postres"}])"));
    win = std::make_unique<Window>(QSize(1280, 720));
    QVERIFY(QTest::qWaitForWindowExposed(&win->window));
    auto *page = new WelcomePage;
    win->nav->pushAndRemoveAll(page);
    // Through the window at once, before any event is processed (the tap
    // helper lets pending work run first, which is what this must not do).
    const QPoint centre = page->mapTo(&win->window, page->rect().center());
    QWidget *under = win->window.childAt(centre);
    QVERIFY(under == page || page->isAncestorOf(under));
    QVERIFY(!page->isDataLoaded());
    QTest::mouseClick(win->window.windowHandle(), Qt::LeftButton, {}, centre);
    QTRY_VERIFY(dialog());
    QVERIFY(Tap::tap(dialog()->findChild<QWidget *>(QStringLiteral("optionComerAqui"))));
    QTRY_VERIFY(win->home());
    QCOMPARE(store.values.value(QStringLiteral("servir_llevar")), QStringLiteral("comer aquí"));
    QCOMPARE(win->home()->categoriaNombre(), std::optional<QString>(QStringLiteral("Postres")));
}

void TstWelcomePage::firstFrameBeforeTheStoredCatalogue()
{
    // 50 MB of catalogue: the screen paints while the store reads it, never
    // reads it on the UI thread, and fills in when the read lands; a tap
    // meanwhile waits for it and opens the first category.
    int categories = 0;
    store.values.insert(QStringLiteral("configuraciones"), JsonUtil::dump(Json::array({{{"WelcomePage", "bienvenida"}}})));
    store.values.insert(QStringLiteral("categoriasProductos"), BigCatalogue::text(50'000'000, &categories));
    GatedStore gated(store);
    gated.gate.setOpen(false);
    Storage::setStore(&gated);
    win = std::make_unique<Window>(QSize(1280, 720));
    auto *page = new WelcomePage;
    PaintCount painted(page);
    win->nav->pushAndRemoveAll(page);
    QVERIFY(QTest::qWaitForWindowExposed(&win->window));
    QTRY_VERIFY(gated.gate.held > 0);
    QTRY_VERIFY(painted.frames > 0);
    QVERIFY(!page->isDataLoaded());
    QVERIFY(Tap::tap(page));
    QVERIFY(!win->home());
    gated.gate.setOpen(true);
    QTRY_VERIFY_WITH_TIMEOUT(win->home(), 120000);
    QCOMPARE(win->home()->categoriaNombre(), std::optional<QString>(QStringLiteral("Categoría 0")));
    QCOMPARE(gated.syncReads.value(QStringLiteral("categoriasProductos")), 0);
    QCOMPARE(gated.syncReads.value(QStringLiteral("configuraciones")), 0);
    win.reset();
    Storage::setStore(&store);
    Q_UNUSED(categories);
}

void TstWelcomePage::dismissedDialogStoresNothing()
{
    WelcomePage *page = open({{"servir_llevar", "1"}, {"WelcomePage", "https://youtu.be/" + kId.toStdString()}});
    QVERIFY(page);
    emit g_log.lastSite->ready();
    QVERIFY(Tap::tap(page));
    QTRY_VERIFY(dialog());
    QCOMPARE(g_log.pauses, 1);
    shot(&win->window, QStringLiteral("welcome_dialog"));
    // Its back button.
    QVERIFY(Tap::tap(dialog()->findChild<QWidget *>(QStringLiteral("servirLlevarBack"))));
    QTRY_VERIFY(!dialog());
    QCOMPARE(g_log.plays, 1); // the video goes on
    QCOMPARE(win->nav->top(), page);
    QVERIFY(!store.values.contains(QStringLiteral("servir_llevar")));
    QTRY_VERIFY(Tap::reaches(page)); // once the closed dialog has left the window

    // A tap outside the card; then the screen takes taps again.
    QVERIFY(Tap::tap(page));
    QTRY_VERIFY(dialog());
    ModalOverlay *overlay = dialog();
    QVERIFY(Tap::tap(overlay, QPoint(-overlay->width() / 2 + 10, -overlay->height() / 2 + 10)));
    QTRY_VERIFY(!dialog());
    QCOMPARE(win->nav->top(), page);
    QVERIFY(!store.values.contains(QStringLiteral("servir_llevar")));
    QTRY_VERIFY(Tap::reaches(page));
    QVERIFY(Tap::tap(page));
    QTRY_VERIFY(dialog());
    QVERIFY(Tap::tap(dialog()->findChild<QWidget *>(QStringLiteral("optionComerAqui"))));
    QTRY_VERIFY(win->home());
    QCOMPARE(store.values.value(QStringLiteral("servir_llevar")), QStringLiteral("comer aquí"));

    // The same dialog in portrait.
    page = open({{"servir_llevar", 1}}, {1080, 1920});
    QVERIFY(page);
    QVERIFY(Tap::tap(page));
    QTRY_VERIFY(dialog());
    shot(&win->window, QStringLiteral("welcome_dialog_portrait"));
}

void TstWelcomePage::dialogGoesWithTheScreen()
{
    WelcomePage *page = open({{"servir_llevar", "1"}});
    QVERIFY(page);
    QVERIFY(Tap::tap(page));
    QTRY_VERIFY(dialog());
    auto *other = new QWidget;
    win->nav->pushAndRemoveAll(other); // e.g. a signed-out kiosk back at the login
    QTRY_VERIFY(!dialog());
    QTest::qWait(50);
    QCOMPARE(win->nav->top(), other);
    QCOMPARE(win->nav->depth(), 1);
    QVERIFY(!store.values.contains(QStringLiteral("servir_llevar")));
}

void TstWelcomePage::doubleTapGivesOneDialogAndOneHome()
{
    for (const bool asks : {true, false}) {
        WelcomePage *page = open({{"servir_llevar", asks ? "1" : "0"}});
        QVERIFY(page);
        QSet<QWidget *> homes;
        connect(win->nav, &Navigator::topChanged, this, [&homes](QWidget *top) {
            if (qobject_cast<HomePage *>(top))
                homes.insert(top);
        });
        const QPointer<WelcomePage> alive(page);
        QVERIFY(Tap::tap(page));
        // More taps reaching the screen while the first one's sequence runs
        // (the dialog covers it, so they come in by hand). Without the
        // question the screen may already be gone, and no tap reaches it.
        if (alive)
            alive->_navigateToHome();
        if (alive)
            alive->_navigateToHome();
        if (asks) {
            QCOMPARE(ModalOverlay::openOverlays().size(), 1);
            QTRY_VERIFY(dialog());
            QVERIFY(Tap::tap(dialog()->findChild<QWidget *>(QStringLiteral("optionParaLlevar"))));
        }
        QTRY_VERIFY(win->home());
        QTest::qWait(100);
        QCOMPARE(ModalOverlay::openOverlays().size(), 0);
        QCOMPARE(homes.size(), 1);
        QCOMPARE(win->nav->depth(), 1);
        if (asks) // taps once the screen is leaving do nothing either
            QCOMPARE(store.values.value(QStringLiteral("servir_llevar")), QStringLiteral("para_llevar"));
    }
}

void TstWelcomePage::dineInQuestionGivesWayToTheVideo()
{
    // The question has no limit of its own: after the idle period the video
    // plays again, and nothing was chosen.
    InactivityTimerProvider *idle = InactivityTimerProvider::instance();
    idle->setDurations(300ms, 15ms);
    const auto restore = qScopeGuard([idle] {
        idle->setDurations(InactivityTimerProvider::kIdleTimeout, InactivityTimerProvider::kCountdownTick);
    });
    WelcomePage *page = open({{"servir_llevar", "1"}, {"WelcomePage", "https://youtu.be/" + kId.toStdString()}});
    QVERIFY(page);
    emit g_log.lastSite->ready();
    QVERIFY(Tap::tap(page));
    QTRY_VERIFY(dialog());
    QCOMPARE(g_log.pauses, 1);
    QTRY_VERIFY(!dialog());
    QTRY_COMPARE(g_log.plays, 1);
    QCOMPARE(win->nav->top(), page);
    QVERIFY(!store.values.contains(QStringLiteral("servir_llevar")));
    QTRY_VERIFY(Tap::reaches(page));
}

void TstWelcomePage::aTapAtOnceSetsUpNoPlayer()
{
    // Opening the video file is not on the way of a tap that comes as soon
    // as the screen shows: the customer leaves with no player made at all.
    const QString url = QStringLiteral("https://cdn.example/bienvenida.mp4");
    writeCopy(url);
    // However slow the machine, the tap comes within the quiet moment.
    WelcomePage::setPlayerSetupQuiet(std::chrono::hours(1));
    const auto restore = qScopeGuard([] { WelcomePage::setPlayerSetupQuiet(WelcomePage::kPlayerSetupQuiet); });
    WelcomePage *page = open({{"servir_llevar", "0"}, {"WelcomePage", url.toStdString()}});
    QVERIFY(page);
    const QPointer<WelcomePage> alive(page);
    QVERIFY(Tap::tap(page));
    QTRY_VERIFY(win->home());
    QTRY_VERIFY(!alive);
    QVERIFY(g_log.localSources.isEmpty());
    // Left alone, the same screen plays the copy.
    WelcomePage::setPlayerSetupQuiet(WelcomePage::kPlayerSetupQuiet);
    page = open({{"servir_llevar", "0"}, {"WelcomePage", url.toStdString()}});
    QVERIFY(page);
    QTRY_COMPARE(g_log.localSources, QList<QUrl>({QUrl::fromLocalFile(cachePath(url))}));
}

void TstWelcomePage::firstCategory_data()
{
    QTest::addColumn<QString>("categories");
    QTest::addColumn<QString>("name"); // "" for none
    QTest::newRow("first category") << R"([{"categoria_nombre":"Hamburguesas"},{"categoria_nombre":"Bebidas"}])"
                                    << "Hamburguesas";
    QTest::newRow("empty list") << "[]"
                                << "";
    QTest::newRow("first not a map") << R"(["Hamburguesas"])"
                                     << "";
    QTest::newRow("no name") << R"([{"IdCategoria":1}])"
                             << "";
    QTest::newRow("null name") << R"([{"categoria_nombre":null}])"
                               << "";
    QTest::newRow("empty name") << R"([{"categoria_nombre":""}])"
                                << "";
    QTest::newRow("unreadable") << "{oops"
                                << "";
}

void TstWelcomePage::firstCategory()
{
    QFETCH(QString, categories);
    QFETCH(QString, name);
    store.values.insert(QStringLiteral("categoriasProductos"), categories);
    WelcomePage *page = open({{"WelcomePage", "x"}});
    QVERIFY(page);
    QVERIFY(Tap::tap(page));
    QTRY_VERIFY(win->home());
    QCOMPARE(win->home()->categoriaNombre().value_or(QString()), name);
    QCOMPARE(win->home()->categoriaNombre().has_value(), !name.isEmpty());
    QVERIFY(win->home()->refresh());
}

void TstWelcomePage::controlsActOnThemselvesOnly()
{
    WelcomePage *page = open({{"kiosk_multi_idioma_activo", 1}});
    QVERIFY(page);
    auto *button = page->findChild<KioskAccessibilityButton *>();
    QCOMPARE(button->geometry().topLeft(), QPoint(24, page->height() - 24 - button->height()));
    auto *selector = page->findChild<QWidget *>(QStringLiteral("welcomeLanguageSelector"));
    QCOMPARE(selector->geometry().topLeft(), QPoint(20, 20));
    shot(&win->window, QStringLiteral("welcome_language_selector"));
    QVERIFY(Tap::tap(button));
    QVERIFY(dialog()); // the accessibility sheet
    dialog()->dismiss();
    QTRY_VERIFY(!dialog());
    QTest::qWait(50);
    QCOMPARE(win->nav->top(), page);
    QVERIFY(!store.values.contains(QStringLiteral("servir_llevar")));
}

void TstWelcomePage::pillFollowsLanguageAndAccessibility()
{
    const QString url = QStringLiteral("https://cdn.example/welcome.mp4");
    writeCopy(url);
    WelcomePage *page
        = open({{"WelcomePage", url.toStdString()}, {"welcomebgcolor", "#0F172A"}, {"welcomeTextColor", "#FFFFFF"}});
    QVERIFY(page);
    QTRY_COMPARE(page->displayState(), WelcomePage::DisplayState::ShowingLocal);
    QWidget *pill = page->findChild<QWidget *>(QStringLiteral("welcomePill"));
    auto *text = page->findChild<QLabel *>(QStringLiteral("welcomePillText"));
    QCOMPARE(text->text(), QStringLiteral("Toca para\nIniciar"));
    QCOMPARE(pill->geometry().right(), page->width() - 1); // on the right edge
    QCOMPARE(page->height() - pill->geometry().bottom() - 1, 40); // landscape
    auto fill = [&] { return pill->grab().toImage().pixelColor(pill->width() - 4, 4); };
    QCOMPARE(fill().rgb(), QColor(0x0F, 0x17, 0x2A).rgb());

    KioskAccessibilityService &a11y = KioskAccessibilityService::instance();
    a11y.toggleHighContrast();
    a11y.toggleWheelchairMode();
    QCOMPARE(fill().rgb(), QColor(0xFF, 0xEB, 0x3B).rgb());
    QVERIFY(text->styleSheet().contains(QStringLiteral("#ff000000")));
    QCOMPARE(page->height() - pill->geometry().bottom() - 1, 20); // low reach
    shot(&win->window, QStringLiteral("welcome_playing_high_contrast"));
    KioskLocalization::instance().setLanguage(QStringLiteral("en"));
    QCOMPARE(text->text(), KioskLocalization::text(QStringLiteral("en"), QStringLiteral("toca_para_iniciar")));
    KioskLocalization::instance().setLanguage(QStringLiteral("es"));
    a11y.toggleHighContrast();
    a11y.toggleWheelchairMode();

    // Portrait: further up.
    page = open({{"WelcomePage", url.toStdString()}}, {1080, 1920});
    QVERIFY(page);
    QTRY_COMPARE(page->displayState(), WelcomePage::DisplayState::ShowingLocal);
    pill = page->findChild<QWidget *>(QStringLiteral("welcomePill"));
    QCOMPARE(page->height() - pill->geometry().bottom() - 1, 120);
    shot(&win->window, QStringLiteral("welcome_playing_portrait"));
}

void TstWelcomePage::groupOrderCancelledAfterTheScreenCloses()
{
    FakeReply slow = FakeReply::json(200, {{"ok", true}});
    slow.delayMs = 300;
    backend->set("POST", "/api/hybrid-sessions/G1/status", slow);
    HybridSessionService *hybrid = HybridSessionService::instance();
    hybrid->activate({{"token", "G1"}, {"status", "active"}, {"version", 1}});
    win = std::make_unique<Window>(QSize(1280, 720));
    win->nav->pushAndRemoveAll(new WelcomePage);
    win->nav->pushAndRemoveAll(new QWidget); // the screen goes before the answer comes
    QVERIFY(hybrid->isActive);
    QTRY_VERIFY(!hybrid->isActive);
    QCOMPARE(
        backend->requestsTo("/api/hybrid-sessions/G1/status").first().body, QByteArray(R"({"status":"cancelled"})"));
}

void TstWelcomePage::edgeBarsSlideAway()
{
    WelcomePage *page = open({});
    QVERIFY(page);
    QWidget *top = page->findChild<QWidget *>(QStringLiteral("welcomeTopBar"));
    QWidget *bottom = page->findChild<QWidget *>(QStringLiteral("welcomeBottomBar"));
    QCOMPARE(top->height(), 70);
    QCOMPARE(bottom->height(), 50);
    QTRY_VERIFY(!page->edgeBarsShown());
    QTRY_VERIFY(!top->isVisible() && !bottom->isVisible());
}

void TstWelcomePage::realClipPlays()
{
    // The clip the set-up script makes from ffmpeg's test pattern.
    QString clip = qEnvironmentVariable("ORVANTA_WELCOME_CLIP");
    if (clip.isEmpty())
        clip = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + QStringLiteral("/orvanta/welcome.mp4");
    if (!QFile::exists(clip))
        QSKIP("no welcome clip (scripts/setup makes it)");
    VideoPlayers::setLocalFactory({});
    const QString url = backend->baseUrl() + QStringLiteral("/videos/welcome.mp4");
    QVERIFY(QFile::copy(clip, cachePath(url)));
    for (const QSize size : {QSize(1280, 720), QSize(1080, 1920)}) {
        WelcomePage *page = open(
            {{"WelcomePage", url.toStdString()}, {"welcomebgcolor", "#0F172A"}, {"welcomeTextColor", "#FFFFFF"}}, size);
        QVERIFY(page);
        QTRY_COMPARE_WITH_TIMEOUT(page->displayState(), WelcomePage::DisplayState::ShowingLocal, 10000);
        // A frame of the test pattern reaches the screen (not black).
        QTRY_VERIFY_WITH_TIMEOUT(
            QColor(win->window.grab().toImage().pixel(size.width() / 3, size.height() / 2)).value() > 40, 10000);
        QTest::qWait(300); // past the edge bars
        shot(&win->window,
            size.width() > size.height() ? QStringLiteral("welcome_playing_clip")
                                         : QStringLiteral("welcome_playing_clip_portrait"));
        QCOMPARE(backend->requests().size(), 0);
    }
}

void TstWelcomePage::realClipLoops()
{
    // A clip of one second (ffmpeg's test pattern, large enough for the
    // cache to take it) is played past its end
    // by the real player; without ffmpeg the set-up script's 10 s clip is.
    const QString url = backend->baseUrl() + QStringLiteral("/videos/loop.mp4");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "1",
            "-c:v", "libx264", "-qp", "10", "-pix_fmt", "yuv420p", cachePath(url)});
    qint64 end = 1000;
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0
        || QFileInfo(cachePath(url)).size() < 1000) {
        const QString clip = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + QStringLiteral("/orvanta/welcome.mp4");
        if (!QFile::exists(clip))
            QSKIP("neither ffmpeg nor the set-up script's welcome clip");
        QFile::remove(cachePath(url));
        QVERIFY(QFile::copy(clip, cachePath(url)));
        end = 10000;
    }
    VideoPlayers::setLocalFactory({});
    WelcomePage *page = open({{"WelcomePage", url.toStdString()}});
    QVERIFY(page);
    QTRY_COMPARE_WITH_TIMEOUT(page->displayState(), WelcomePage::DisplayState::ShowingLocal, 20000);
    LocalVideoPlayer *player = page->localPlayer();
    QVERIFY(player);
    // Near its end, then from the start again, and on through a second pass.
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= end * 6 / 10, end * 4 + 20000);
    QTRY_VERIFY_WITH_TIMEOUT(player->position() < end * 4 / 10, end * 4 + 20000);
    // The picture moves on too (the pattern changes with every frame).
    const QImage restarted = win->window.grab().toImage();
    QTRY_VERIFY_WITH_TIMEOUT(win->window.grab().toImage() != restarted, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= end * 6 / 10, end * 4 + 20000);
    QCOMPARE(page->localPlayer(), player);
}

QTEST_MAIN(TstWelcomePage)
#include "tst_welcome_page.moc"
