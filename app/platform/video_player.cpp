#include "video_player.h"

#include <QAudioOutput>
#include <QCoroSignal>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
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
    return std::make_unique<StandInSitePlayer>(videoId);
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
    return bool(siteFactory());
}

} // namespace VideoPlayers

#include "video_player.moc"
