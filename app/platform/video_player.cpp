#include "video_player.h"

#include <QAudioOutput>
#include <QCoroSignal>
#include <QDebug>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QUrlQuery>
#include <QMediaPlayer>
#include <QPainter>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QTimer>
#include <QWidget>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

// How long after a player has gone its decoders' freed memory is handed back
// to the system: out of the way of the screen that replaced the video.
constexpr std::chrono::milliseconds kReleaseDelay = 1500ms;

// The decoders' threads allocate and free frame-sized buffers the whole time
// a video plays. With glibc's defaults each of them gets an arena of its
// own, whose memory stays with the process once the threads are gone (some
// twenty megabytes after a few seconds of video). Sharing two arenas, what
// they freed can be handed back by the trim below. (A fixed mapping
// threshold would hand frames back one by one, but makes opening a video
// and converting its frames more than twice as slow.)
void configureAllocator()
{
#if defined(__GLIBC__)
    static const bool configured = [] {
        mallopt(M_ARENA_MAX, 2);
        return true;
    }();
    Q_UNUSED(configured);
#endif
}

// Gives back the memory a player's decoders freed, once, a moment after the
// last player went (several going at once share one trim).
void releaseFreedMemorySoon()
{
#if defined(__GLIBC__)
    static QPointer<QTimer> pending;
    if (!qApp)
        return;
    if (!pending) {
        pending = new QTimer(qApp);
        pending->setSingleShot(true);
        QObject::connect(pending.data(), &QTimer::timeout, [] { malloc_trim(0); });
    }
    pending->start(kReleaseDelay);
#endif
}

// A network address that neither loads nor fails would otherwise keep the
// player "initialising" for good; past this it counts as a failure.
constexpr std::chrono::milliseconds kInitializeLimit = 30s;

// Paints the latest frame on black, whole or covering the widget.
class FrameView final : public QWidget
{
public:
    FrameView()
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setFrame(const QImage &frame)
    {
        _frame = frame;
        update();
    }
    void setMode(Qt::AspectRatioMode mode)
    {
        _mode = mode;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (_frame.isNull())
            return;
        const QSize shown = _frame.size().scaled(size(), _mode);
        const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, _frame);
    }

private:
    QImage _frame;
    Qt::AspectRatioMode _mode = Qt::KeepAspectRatioByExpanding;
};

class MediaPlayer final : public LocalVideoPlayer
{
    Q_OBJECT
public:
    explicit MediaPlayer(const QUrl &source) : _source(source)
    {
        auto *view = new FrameView;
        _view = view;
        _player = new QMediaPlayer(this);
        _sink = new QVideoSink(this);
        _player->setVideoSink(_sink);
        connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            // Frames nobody sees are not converted.
            if (_view && _view->isVisible() && frame.isValid())
                static_cast<FrameView *>(_view.data())->setFrame(frame.toImage());
        });
        connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::EndOfMedia && _looping && _playing) {
                // Qt's loop count is not honoured by every back end (ffmpeg's
                // in Qt 6.4 stops after one pass, on the last frame): the
                // loop is ours.
                _player->setPosition(0);
                _player->play();
                return;
            }
            if (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia)
                _settle({});
            else if (s == QMediaPlayer::InvalidMedia)
                _settle(_player->errorString().isEmpty() ? QStringLiteral("invalid media") : _player->errorString());
        });
        connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
            _settle(text.isEmpty() ? QStringLiteral("media error") : text);
        });
    }

    ~MediaPlayer() override
    {
        _player->stop();
        // The view may have been placed in a screen; it goes with its player.
        delete _view.data();
        releaseFreedMemorySoon();
    }

    QCoro::Task<std::optional<QString>> initialize() override
    {
        if (!_player->isAvailable())
            co_return QStringLiteral("no media backend available");
        // Only files on disk: the media backend opens a network source on the
        // UI thread, so a slow or unreachable server would freeze the screen
        // and every timer of the kiosk until it answered. A network video
        // plays once the cache has downloaded it.
        if (!_source.isLocalFile())
            co_return QStringLiteral("network sources play once downloaded");
        _player->setSource(_source);
        if (!_settled) {
            const auto got = co_await qCoro(this, &MediaPlayer::settled, kInitializeLimit);
            if (!got)
                co_return QStringLiteral("media did not load within %1 s").arg(kInitializeLimit.count() / 1000);
        }
        co_return _error;
    }

    void setLooping(bool looping) override
    {
        _looping = looping;
        _player->setLoops(looping ? QMediaPlayer::Infinite : 1);
    }

    void setVolume(double volume) override
    {
        // No audio output at all while silent: a muted welcome video needs no
        // sound device.
        if (volume <= 0) {
            if (_audio)
                _audio->setVolume(0);
            return;
        }
        if (!_audio) {
            _audio = new QAudioOutput(this);
            _player->setAudioOutput(_audio);
        }
        _audio->setVolume(float(volume));
    }

    void play() override
    {
        _playing = true;
        _player->play();
    }
    void pause() override
    {
        _playing = false;
        _player->pause();
    }
    qint64 position() const override { return _player->position(); }
    void setAspectRatioMode(Qt::AspectRatioMode mode) override
    {
        if (_view)
            static_cast<FrameView *>(_view.data())->setMode(mode);
    }
    QWidget *view() override { return _view.data(); }
    QUrl source() const override { return _source; }

signals:
    void settled();

private:
    void _settle(const std::optional<QString> &error)
    {
        if (_settled)
            return;
        _settled = true;
        _error = error;
        emit settled();
    }

    QUrl _source;
    QPointer<QWidget> _view;
    QMediaPlayer *_player = nullptr;
    QVideoSink *_sink = nullptr;
    QAudioOutput *_audio = nullptr;
    bool _settled = false;
    bool _looping = false;
    bool _playing = false;
    std::optional<QString> _error;
};

// Without a web engine the video site's player cannot run here: this one
// shows black and never reports ready, so the screen falls back once its
// wait is over.
class StandInSitePlayer final : public VideoSitePlayer
{
    Q_OBJECT
public:
    explicit StandInSitePlayer(const QString &id) : _id(id)
    {
        _view = new QWidget;
        _view->setAttribute(Qt::WA_StyledBackground);
        _view->setAttribute(Qt::WA_TransparentForMouseEvents);
        _view->setStyleSheet(QStringLiteral("background:black;"));
    }
    ~StandInSitePlayer() override { delete _view.data(); }

    void play() override { }
    void pause() override { }
    void seekToStart() override { }
    QWidget *view() override { return _view.data(); }
    QString videoId() const override { return _id; }

private:
    QString _id;
    QPointer<QWidget> _view;
};

VideoPlayers::LocalFactory &localFactory()
{
    static VideoPlayers::LocalFactory f;
    return f;
}

VideoPlayers::SiteFactory &siteFactory()
{
    static VideoPlayers::SiteFactory f;
    return f;
}

bool g_backendLoaded = false;

// ---- The web player plug-in -----------------------------------------------------

using WebPlayerCreate = VideoSitePlayer *(*)(const QString &, const VideoSitePlayer::Options &, const QUrl &);

QString pluginFileName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("orvanta_webplayer.dll");
#else
    return QStringLiteral("orvanta_webplayer.so");
#endif
}

// The folder app.so was loaded from: the plug-in sits beside it.
QString applicationLibraryFolder()
{
#if defined(Q_OS_UNIX)
    Dl_info info {};
    if (dladdr(reinterpret_cast<void *>(&VideoPlayers::sitePluginPath), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

// Chromium refuses to start its sandbox as the superuser and then ends the
// whole process. The kiosk never turns the sandbox off by itself: run as root
// (a container) without it turned off in the environment, the web engine is
// not started at all and the welcome screen falls back as without a player.
bool webEngineMayRun(QString *why)
{
#if defined(Q_OS_UNIX)
    if (geteuid() == 0) {
        const bool sandboxOff = !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")
            || qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"));
        if (!sandboxOff) {
            *why = QStringLiteral("el motor web no se inicia como root con su sandbox activo");
            return false;
        }
    }
#endif
    Q_UNUSED(why);
    return true;
}

QLibrary *g_plugin = nullptr;
WebPlayerCreate g_createWebPlayer = nullptr;

// Loads the plug-in once per process (a failure is not retried: the file
// will not appear by itself). The web engine cannot be unloaded, so the
// library stays for the life of the process.
WebPlayerCreate webPlayerEntry()
{
    static bool tried = false;
    if (tried)
        return g_createWebPlayer;
    tried = true;
    QString why;
    if (!webEngineMayRun(&why)) {
        qDebug().noquote() << QStringLiteral("[VideoPlayer] Reproductor web no disponible: ") + why;
        return nullptr;
    }
    const QString path = VideoPlayers::sitePluginPath();
    if (!QFileInfo(path).isFile()) {
        qDebug().noquote() << QStringLiteral("[VideoPlayer] Reproductor web no disponible: falta ") + path;
        return nullptr;
    }
    auto *library = new QLibrary(path);
    if (!library->load()) {
        qDebug().noquote() << QStringLiteral("[VideoPlayer] Reproductor web no disponible: ") + library->errorString();
        delete library;
        return nullptr;
    }
    auto entry = reinterpret_cast<WebPlayerCreate>(library->resolve("orvanta_web_player_create"));
    if (!entry) {
        qDebug().noquote() << QStringLiteral("[VideoPlayer] Reproductor web no disponible: ") + library->errorString();
        library->unload();
        delete library;
        return nullptr;
    }
    g_plugin = library;
    g_createWebPlayer = entry;
    return entry;
}

void chooseBackend()
{
    configureAllocator();
#ifdef Q_OS_LINUX
    // Debian's default GStreamer media backend lacks the H.264 decoder;
    // the ffmpeg one has it. Chosen before the first player exists, unless
    // the environment names a backend of its own.
    static const bool backendChosen = [] {
        if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
            qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        return true;
    }();
    Q_UNUSED(backendChosen);
#endif
}

} // namespace

namespace VideoPlayers {

std::unique_ptr<LocalVideoPlayer> createLocal(const QUrl &source)
{
    if (localFactory())
        return localFactory()(source);
    chooseBackend();
    g_backendLoaded = true;
    return std::make_unique<MediaPlayer>(source);
}

void preloadBackend(const QString &warmUpFile)
{
    if (g_backendLoaded || localFactory())
        return;
    g_backendLoaded = true;
    chooseBackend();
    QElapsedTimer clock;
    clock.start();
    {
        // The first player and sink load the back end's plug-in and its
        // libraries, and the first media opened sets up the demuxers and
        // decoders once for the process; all of it stays loaded once these
        // are gone.
        QMediaPlayer probe;
        QVideoSink sink;
        probe.setVideoSink(&sink);
        if (probe.isAvailable() && !warmUpFile.isEmpty() && QFileInfo(warmUpFile).isFile())
            probe.setSource(QUrl::fromLocalFile(warmUpFile));
        probe.stop();
    }
    releaseFreedMemorySoon();
    qDebug().noquote() << QStringLiteral("[VideoPlayer] Reproductor preparado en %1 ms").arg(clock.elapsed());
}

bool isBackendLoaded()
{
    return g_backendLoaded;
}

std::unique_ptr<VideoSitePlayer> createSite(const QString &videoId, const VideoSitePlayer::Options &options)
{
    if (siteFactory())
        return siteFactory()(videoId, options);
    if (WebPlayerCreate create = webPlayerEntry()) {
        const QUrl page = sitePageUrl(videoId, options);
        if (page.isValid()) {
            if (VideoSitePlayer *player = create(videoId, options, page))
                return std::unique_ptr<VideoSitePlayer>(player);
        } else {
            qDebug().noquote() << QStringLiteral("[VideoPlayer] Dirección del reproductor web no válida: ")
                    + siteEmbedBase().toString();
        }
    }
    return std::make_unique<StandInSitePlayer>(videoId);
}

QUrl siteEmbedBase()
{
    const QString configured = qEnvironmentVariable("ORVANTA_VIDEO_SITE_EMBED_URL").trimmed();
    QUrl base(configured.isEmpty() ? QString::fromLatin1(kDefaultSiteEmbedUrl) : configured, QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || base.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    return base;
}

QUrl sitePageUrl(const QString &videoId, const VideoSitePlayer::Options &options)
{
    // The id comes from the configuration: only the site's own 11 characters
    // may become part of the address.
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]{11}$"));
    QUrl url = siteEmbedBase();
    if (!url.isValid() || !idPattern.match(videoId).hasMatch())
        return {};
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + videoId);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("autoplay"), options.autoPlay ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("mute"), options.mute ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("cc_load_policy"), options.captions ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("start"), QString::number(options.startSeconds));
    query.addQueryItem(QStringLiteral("controls"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("playsinline"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("rel"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("iv_load_policy"), QStringLiteral("3"));
    query.addQueryItem(QStringLiteral("disablekb"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("fs"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("enablejsapi"), QStringLiteral("1"));
    url.setQuery(query);
    return url;
}

QString sitePluginPath()
{
    const QString configured = qEnvironmentVariable("ORVANTA_WEB_PLAYER_LIBRARY");
    if (!configured.isEmpty())
        return configured;
    return QDir(applicationLibraryFolder()).filePath(pluginFileName());
}

bool isSitePluginLoaded()
{
    return g_plugin && g_plugin->isLoaded();
}

void setLocalFactory(LocalFactory factory)
{
    localFactory() = std::move(factory);
}
void setSiteFactory(SiteFactory factory)
{
    siteFactory() = std::move(factory);
}

bool hasSitePlayer()
{
    if (siteFactory())
        return true;
    QString why;
    return webEngineMayRun(&why) && QFileInfo(sitePluginPath()).isFile();
}

} // namespace VideoPlayers

#include "video_player.moc"
