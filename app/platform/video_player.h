#pragma once
// The two video players of the welcome screen, as small interfaces so that
// the screen never depends on which implementation a platform has:
//
// - LocalVideoPlayer plays a file on disk or a network address with
//   QMediaPlayer (on Linux the ffmpeg media backend is the one with the
//   codecs, QT_MEDIA_BACKEND=ffmpeg). Its frames are painted by an ordinary
//   widget rather than a QVideoWidget: QVideoWidget is a native window
//   container, above which the screen's own bars and pill cannot be stacked
//   and which a screenshot of the window does not capture.
// - VideoSitePlayer plays a video of the video site by its 11-character id in
//   the site's own embeddable player, in a web view. The web view lives in
//   the plug-in library "orvanta_webplayer" beside app.so, loaded the first
//   time a video-site player is made (never for a kiosk playing a file).
//   Without the plug-in, or where the web engine cannot run, the player made
//   here never reports ready and the screen falls back after its wait.
//
// Tests replace either factory with fakes.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

class LocalVideoPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~LocalVideoPlayer() override = default;

    // Opens the media and waits until it is loaded; the error text when it
    // cannot be played (a platform without a player fails here too).
    virtual QCoro::Task<std::optional<QString>> initialize() = 0;
    virtual void setLooping(bool looping) = 0;
    // 0 is silent; 1 full volume.
    virtual void setVolume(double volume) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Where playback is, in milliseconds from the start.
    virtual qint64 position() const = 0;
    // How the picture fills its view: KeepAspectRatio shows it whole,
    // KeepAspectRatioByExpanding covers the view.
    virtual void setAspectRatioMode(Qt::AspectRatioMode mode) = 0;
    // The picture. Owned by the player until the caller reparents it; it is
    // deleted with the player either way.
    virtual QWidget *view() = 0;
    // What the player was made for (tests, logs).
    virtual QUrl source() const = 0;
};

class VideoSitePlayer : public QObject
{
    Q_OBJECT
public:
    // Options the welcome screen uses: play by itself, muted, no captions,
    // from the start, no end time.
    struct Options
    {
        bool autoPlay = true;
        bool mute = true;
        bool captions = false;
        int startSeconds = 0;
    };

    using QObject::QObject;
    ~VideoSitePlayer() override = default;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seekToStart() = 0;
    virtual QWidget *view() = 0; // owned as LocalVideoPlayer::view
    virtual QString videoId() const = 0;

signals:
    void ready();
    void ended();
};

namespace VideoPlayers {
using LocalFactory = std::function<std::unique_ptr<LocalVideoPlayer>(const QUrl &source)>;
// May return nullptr when no player can be made for the id.
using SiteFactory
    = std::function<std::unique_ptr<VideoSitePlayer>(const QString &videoId, const VideoSitePlayer::Options &)>;

// A player for a local file (QUrl::fromLocalFile) or a network address.
std::unique_ptr<LocalVideoPlayer> createLocal(const QUrl &source);
std::unique_ptr<VideoSitePlayer> createSite(const QString &videoId, const VideoSitePlayer::Options &options = {});

// An empty function restores the built-in player.
void setLocalFactory(LocalFactory factory);
void setSiteFactory(SiteFactory factory);

// Whether a real video-site player is installed (a test's factory, or the
// web player plug-in present where the web engine may run); false: the
// stand-in. Does not load the plug-in.
bool hasSitePlayer();
// Whether the web player plug-in (and with it the web engine) is loaded.
bool isSitePluginLoaded();

// The web address of the video site's embed page, to which the id and the
// player's options are added: ORVANTA_VIDEO_SITE_EMBED_URL, by default the
// site's own.
inline constexpr const char *kDefaultSiteEmbedUrl = "https://www.youtube.com/embed/";
QUrl siteEmbedBase();
// The page the web player loads for a video id with the given options.
QUrl sitePageUrl(const QString &videoId, const VideoSitePlayer::Options &options);
// Where the plug-in is looked for: ORVANTA_WEB_PLAYER_LIBRARY, else beside app.so.
QString sitePluginPath();

// Loads the local player's media back end now (on Linux ffmpeg's libraries,
// a hundred milliseconds and more of the UI thread), and opens warmUpFile
// once when one is given (the first media opened in a process costs as much
// again), so that the first welcome video does not: called while nobody
// waits for the screen, before the welcome video is needed. Once per
// process; nothing while a test's factory stands in for the built-in player.
void preloadBackend(const QString &warmUpFile = {});
bool isBackendLoaded();
} // namespace VideoPlayers
