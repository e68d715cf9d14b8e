#pragma once
// The kiosk's attract screen, shown whenever no order is under way. It plays
// the branch's welcome video muted and in a loop and invites the customer to
// touch the screen; a touch prepares a new order (a left-over sale id goes,
// the card terminal is woken, dine-in or take-away is asked where the branch
// wants it) and replaces the screen with the ordering screen.
//
// The video comes, in this order, from the local cache, from the video site
// in its own player while the cache downloads a copy, or from a plain web
// address streamed by the local player; when none works a standby card
// stands in. Nothing on this screen ever shows the customer an error.
//
// The screen's first frame comes before any stored data is read: the store
// is read and decoded right after it.
#include "platform/json_utils.h"
#include "platform/network_image.h"

#include <QCoroTask>
#include <QPointer>
#include <QPromise>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

class KioskAccessibilityButton;
class KioskLanguageSelector;
class LocalVideoPlayer;
class ModalOverlay;
class QLabel;
class QTimer;
class VideoSitePlayer;

class WelcomePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReadyTimeout {6000};
    static constexpr std::chrono::milliseconds kEdgeBarsDelay {4000};
    // The video played when the configuration names none.
    static inline const QString kDefaultVideoUrl = QStringLiteral("https://www.youtube.com/watch?v=aqz-KE-bpKQ");
    static inline const QString kCardText = QStringLiteral("Toca la pantalla\npara Iniciar");

    explicit WelcomePage(QWidget *parent = nullptr);
    ~WelcomePage() override;

    // Shorter waits for tests; they apply to screens opened afterwards.
    static void setDurations(std::chrono::milliseconds readyTimeout, std::chrono::milliseconds edgeBarsDelay);
    // How long the local player's set-up waits, with no finger down and no
    // tap under way, before it opens the video file (tests lengthen it).
    static constexpr std::chrono::milliseconds kPlayerSetupQuiet {200};
    static void setPlayerSetupQuiet(std::chrono::milliseconds quiet);

    // A configuration colour: "#RRGGBB" / "RRGGBB" opaque, "AARRGGBB" with
    // its own alpha; null or anything else gives fallback.
    static QColor _parseColor(const Json &value, const QColor &fallback);

    enum class DisplayState { Loading, ShowingSite, ShowingLocal, Standby, Leaving };
    DisplayState displayState() const;
    const Json &config() const { return _config; }
    const Json &categories() const { return _categories; }
    bool isStandby() const { return _standby; }
    bool isVideoShowing() const { return _videoShowing; }
    bool isPlayingLocally() const { return _playingLocally; }
    bool isLeaving() const { return _leaving; }
    bool edgeBarsShown() const { return _edgeBarsShown; }
    // The stored data has been read and the video choice has begun.
    bool isDataLoaded() const { return _dataLoaded; }
    LocalVideoPlayer *localPlayer() const { return _localPlayer.get(); }
    VideoSitePlayer *sitePlayer() const { return _sitePlayer.get(); }

    // The tap sequence; taps while one runs are ignored until its dialog is
    // dismissed without an answer.
    QCoro::Task<> _navigateToHome();
    // Replaces this screen with the ordering screen for the first category.
    void _proceedToHome();

signals:
    // The stored data has been read and the video choice has run (tests, the benchmark).
    void videoChoiceDone();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _startLoading();
    QCoro::Task<> _initializeWelcomeScreen();
    // Reads the stored configuration and categories once, off the UI
    // thread; the loading and an early tap share the one read.
    QCoro::Task<> _readStoredData();
    void _applyConfig();
    QCoro::Task<> _loadVideo();
    QCoro::Task<> _downloadInBackground(QString address);
    void _setupYouTubePlayer(const QString &videoId);
    // Waits for a quiet moment (no finger down, no tap under way), then
    // _openNativePlayer opens the file and plays it.
    QCoro::Task<> _setupNativePlayer(QUrl source);
    QCoro::Task<> _openNativePlayer(QUrl source);
    QCoro::Task<std::optional<QString>> _mostrarModalServirLlevar();
    void _loadLogo(QString url);
    void _onLogoReady(const QString &key);

    void _enterStandby();
    void _hideEdgeBars();
    void _pausePlayers();
    void _resumePlayers();
    bool _isShown() const;
    bool _isLandscape() const;
    bool _onControls(const QPoint &pos) const;

    void _buildWidgets();
    void _rebuild();
    void _restylePill();
    void _layoutChildren();

    Json _config = Json::object();
    Json _categories = Json::array();
    std::unique_ptr<LocalVideoPlayer> _localPlayer;
    std::unique_ptr<VideoSitePlayer> _sitePlayer;
    bool _playingLocally = false;
    bool _videoShowing = false;
    bool _standby = false;
    bool _edgeBarsShown = true;
    bool _leaving = false;
    bool _tapRunning = false;
    bool _pressed = false;
    bool _loadStarted = false;
    bool _readStarted = false;
    QPromise<void> _readDone; // finished when the stored data has been read
    bool _dataLoaded = false; // read, and the video choice begun
    QTimer *_readyTimer = nullptr;
    QPointer<ModalOverlay> _dialog;

    QColor _cardColor;
    QColor _textColor;
    QString _logoUrl;
    ImageRequest _logoRequest;
    QPixmap _logo;
    bool _logoFailed = false;

    QWidget *_videoLayer = nullptr;
    QWidget *_cardLayer = nullptr;
    QWidget *_card = nullptr;
    QLabel *_cardLogo = nullptr;
    QWidget *_cardIcon = nullptr;
    QLabel *_cardText = nullptr;
    QWidget *_spinner = nullptr;
    QWidget *_topBar = nullptr;
    QWidget *_bottomBar = nullptr;
    QWidget *_pill = nullptr;
    QLabel *_pillLogo = nullptr;
    QWidget *_pillIcon = nullptr;
    QLabel *_pillText = nullptr;
    KioskLanguageSelector *_languageSelector = nullptr;
    KioskAccessibilityButton *_accessibilityButton = nullptr;
};
