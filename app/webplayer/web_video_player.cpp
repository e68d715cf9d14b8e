#include "web_video_player.h"

#include <QAuthenticator>
#include <QDebug>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#if defined(Q_OS_UNIX)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Whether this machine's OpenGL is drawn by the processor (Mesa's llvmpipe
// or softpipe, or SwiftShader: no graphics card, or a virtual display). The
// web view's frames are composed on the UI thread; through such an OpenGL
// each video frame costs a texture upload of the whole view, a quarter of a
// second on a busy two-processor machine, and every tap waits behind it.
bool openGlDrawnByProcessor()
{
    QOpenGLContext context;
    if (!context.create())
        return false; // no OpenGL: the web engine finds its own way
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return false;
    const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray renderer = QByteArray(text ? text : "").toLower();
    context.doneCurrent();
    return renderer.contains("llvmpipe") || renderer.contains("softpipe") || renderer.contains("swiftshader")
        || renderer.contains("software rasterizer");
}

// Hosts the video site's embeddable player loads its own resources from
// (scripts, thumbnails, the streams): each with its sub-domains.
const QStringList &siteHosts()
{
    static const QStringList hosts{QStringLiteral("youtube.com"), QStringLiteral("youtube-nocookie.com"),
                                   QStringLiteral("ytimg.com"), QStringLiteral("googlevideo.com"),
                                   QStringLiteral("ggpht.com"), QStringLiteral("gstatic.com"),
                                   QStringLiteral("googleapis.com")};
    return hosts;
}

bool underHost(const QString &host, const QString &domain)
{
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

bool isSiteHost(const QString &host)
{
    for (const QString &domain : siteHosts())
        if (underHost(host, domain))
            return true;
    return false;
}

// Which addresses the page may reach: its own host (the embed page's) and
// the site's player hosts, over http(s); the page's own in-memory blob: and
// data: addresses. Nothing else: no file:, no other host on the network.
class AddressPolicy
{
public:
    explicit AddressPolicy(const QUrl &pageUrl) : _pageUrl(pageUrl), _pageHost(pageUrl.host().toLower()) { }

    bool allows(const QUrl &url) const
    {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("blob") || scheme == QLatin1String("data"))
            return true;
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return false;
        const QString host = url.host().toLower();
        return (host == _pageHost && url.port() == _pageUrl.port()) || isSiteHost(host);
    }
    bool isPage(const QUrl &url) const
    {
        return url.adjusted(QUrl::RemoveFragment) == _pageUrl.adjusted(QUrl::RemoveFragment);
    }
    QUrl pageUrl() const { return _pageUrl; }

private:
    QUrl _pageUrl;
    QString _pageHost;
};

class RequestFilter final : public QWebEngineUrlRequestInterceptor
{
public:
    RequestFilter(const AddressPolicy &policy, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent), _policy(policy)
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (_policy.allows(info.requestUrl()))
            return;
        qDebug().noquote() << QStringLiteral("[WebVideoPlayer] Petición bloqueada: ")
                + info.requestUrl().toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        info.block(true);
    }

private:
    AddressPolicy _policy;
};

class GuardedPage final : public QWebEnginePage
{
public:
    GuardedPage(QWebEngineProfile *profile, const AddressPolicy &policy)
        : QWebEnginePage(profile, nullptr), _policy(policy)
    {
        // No camera, microphone, location, notifications or screen sharing.
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
        connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
        // No sign-in box either: an empty answer cancels the request.
        connect(this, &QWebEnginePage::authenticationRequired, this,
            [](const QUrl &, QAuthenticator *auth) { *auth = QAuthenticator(); });
        connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [](const QUrl &, QAuthenticator *auth, const QString &) { *auth = QAuthenticator(); });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // The view stays on the player page: a link, a redirect or a script
        // taking it elsewhere is refused. Frames inside the page may load
        // from the hosts the page may reach.
        const bool accepted = isMainFrame ? _policy.isPage(url) : _policy.allows(url);
        if (!accepted)
            qDebug().noquote() << QStringLiteral("[WebVideoPlayer] Navegación rechazada: ")
                    + url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        return accepted;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    // The page's dialogs would be windows over the welcome screen, waiting
    // for a tap that never comes: each is answered at once, as "no", and
    // only logged.
    void javaScriptAlert(const QUrl &, const QString &message) override { refusedDialog("alert", message); }
    bool javaScriptConfirm(const QUrl &, const QString &message) override
    {
        refusedDialog("confirm", message);
        return false;
    }
    bool javaScriptPrompt(const QUrl &, const QString &message, const QString &, QString *) override
    {
        refusedDialog("prompt", message);
        return false;
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override { return {}; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
        const QString &source) override
    {
        if (level == ErrorMessageLevel)
            qDebug().noquote() << QStringLiteral("[WebVideoPlayer] JS %1:%2: %3")
                                      .arg(QUrl(source).toDisplayString(QUrl::RemoveQuery))
                                      .arg(line)
                                      .arg(message);
    }

private:
    static void refusedDialog(const char *kind, const QString &message)
    {
        qDebug().noquote() << QStringLiteral("[WebVideoPlayer] Diálogo de la página suprimido (%1): %2")
                                  .arg(QLatin1String(kind), message.left(200));
    }

    AddressPolicy _policy;
};

// The object the page's bridge script talks to.
class Bridge final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void ready() { emit readyReported(); }
    void ended() { emit endReported(); }

signals:
    void command(const QString &name);
    void readyReported();
    void endReported();
};

QString loadText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

class WebVideoPlayer final : public VideoSitePlayer
{
    Q_OBJECT
public:
    WebVideoPlayer(const QString &videoId, const VideoSitePlayer::Options &options, const QUrl &pageUrl)
        : _id(videoId), _options(options)
    {
        const AddressPolicy policy(pageUrl);
        // Off the record: no storage name, nothing written to disk.
        _profile = new QWebEngineProfile;
        _profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        _profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        _profile->setUrlRequestInterceptor(new RequestFilter(policy, _profile));
        _profile->setSpellCheckEnabled(false);

        _page = new GuardedPage(_profile, policy);
        QWebEngineSettings *s = _page->settings();
        s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, !_options.autoPlay);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
        s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        // A peer connection the page still makes offers only the public
        // interface's address (the script below takes the names away where
        // it can; the engine's network settings hold where it cannot).
        s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
        _page->setAudioMuted(_options.mute);
        _page->setBackgroundColor(Qt::black);

        // The bridge: Qt's channel script and ours, in a script world of
        // their own that the page's scripts cannot see.
        _bridge = new Bridge(this);
        _channel = new QWebChannel(this);
        _channel->registerObject(QStringLiteral("orvantaPlayer"), _bridge);
        _page->setWebChannel(_channel, QWebEngineScript::ApplicationWorld);
        QWebEngineScript channelScript;
        channelScript.setName(QStringLiteral("qwebchannel"));
        channelScript.setSourceCode(loadText(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
        channelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
        channelScript.setWorldId(QWebEngineScript::ApplicationWorld);
        channelScript.setRunsOnSubFrames(false);
        QWebEngineScript bridgeScript;
        bridgeScript.setName(QStringLiteral("orvanta-bridge"));
        bridgeScript.setSourceCode(loadText(QStringLiteral(":/orvanta_webplayer/bridge.js")));
        bridgeScript.setInjectionPoint(QWebEngineScript::DocumentReady);
        bridgeScript.setWorldId(QWebEngineScript::ApplicationWorld);
        bridgeScript.setRunsOnSubFrames(false);
        QWebEngineScript noPeerConnections;
        noPeerConnections.setName(QStringLiteral("orvanta-no-webrtc"));
        noPeerConnections.setSourceCode(loadText(QStringLiteral(":/orvanta_webplayer/no_webrtc.js")));
        noPeerConnections.setInjectionPoint(QWebEngineScript::DocumentCreation);
        noPeerConnections.setWorldId(QWebEngineScript::MainWorld);
        noPeerConnections.setRunsOnSubFrames(true);
        _page->scripts().insert(channelScript);
        _page->scripts().insert(bridgeScript);
        _page->scripts().insert(noPeerConnections);

        connect(_bridge, &Bridge::readyReported, this, [this] {
            if (_readySent)
                return;
            _readySent = true;
            emit ready();
        });
        connect(_bridge, &Bridge::endReported, this, &VideoSitePlayer::ended);

        _view = new QWebEngineView;
        _view->setPage(_page);
        // Taps belong to the welcome screen; the page gets no input at all.
        _view->setAttribute(Qt::WA_TransparentForMouseEvents);
        _view->setFocusPolicy(Qt::NoFocus);
        _view->setContextMenuPolicy(Qt::NoContextMenu);
        _view->setAcceptDrops(false);
        _view->setStyleSheet(QStringLiteral("background:black;"));

        qDebug().noquote() << QStringLiteral("[WebVideoPlayer] Cargando reproductor: ")
                + pageUrl.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        _page->load(pageUrl);
    }

    ~WebVideoPlayer() override
    {
        // The view, then its page, then the page's profile: the web engine
        // wants a profile to outlive its pages.
        delete _view.data();
        delete _page;
        delete _profile;
    }

    void play() override { emit _bridge->command(QStringLiteral("play")); }
    void pause() override { emit _bridge->command(QStringLiteral("pause")); }
    void seekToStart() override { emit _bridge->command(QStringLiteral("seek")); }
    QWidget *view() override { return _view.data(); }
    QString videoId() const override { return _id; }

private:
    QString _id;
    VideoSitePlayer::Options _options;
    QWebEngineProfile *_profile = nullptr;
    QWebEnginePage *_page = nullptr;
    QPointer<QWebEngineView> _view;
    QWebChannel *_channel = nullptr;
    Bridge *_bridge = nullptr;
    bool _readySent = false;
};

// Where the engine's network goes, fixed when the first player starts it
// (Chromium reads its switches once). The request filter sees the page's
// loads but not what a peer connection opens: its TURN connections over TCP
// and its STUN and media datagrams. Peer connections cannot be taken out of
// every frame (a blank frame the page makes gets no script before the page
// reaches into it), so they are given no road instead: no UDP at all, and
// every TCP connection goes through a proxy that refuses, except to the hosts
// the request filter lets the page reach, which the proxy is bypassed for.
class EngineNetwork
{
public:
    static EngineNetwork &instance()
    {
        static EngineNetwork network;
        return network;
    }

    // Sets the engine's switches for a first page at pageUrl; true when the
    // engine may show a page at pageUrl, now or later.
    bool admits(const QUrl &pageUrl)
    {
        const QString origin = bypassRule(pageUrl);
        if (!_configured) {
            _configured = true;
            _pageOrigin = origin;
            _ready = configure();
        }
        if (!_ready)
            return false;
        if (origin == _pageOrigin || isSiteHost(pageUrl.host().toLower()))
            return true;
        // The proxy bypass holds the first page's address only: another
        // address's page would be refused by the proxy and never play.
        qDebug().noquote() << QStringLiteral("[WebVideoPlayer] Reproductor web no disponible: la página ")
                + origin + QStringLiteral(" no es la del arranque del motor, ") + _pageOrigin;
        return false;
    }

private:
    // host:port, the form the proxy's bypass rules take, with the scheme's
    // port where the address names none.
    static QString bypassRule(const QUrl &url)
    {
        QString host = url.host(QUrl::FullyEncoded).toLower();
        if (host.contains(QLatin1Char(':')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        const int port = url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
        return host + QLatin1Char(':') + QString::number(port);
    }

    // A loopback port held bound and never listened on: every connection to
    // it is refused at once, and no other program can listen there while
    // this process lives. The socket is kept open for the life of the
    // process, as the engine's switches are.
    static quint16 refusingPort()
    {
#if defined(Q_OS_UNIX)
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(fd);
            return 0;
        }
        return ntohs(address.sin_port);
#else
        return 0;
#endif
    }

    bool configure()
    {
        const quint16 port = refusingPort();
        if (port == 0) {
            qDebug().noquote() << QStringLiteral(
                "[WebVideoPlayer] Reproductor web no disponible: sin puerto local para cerrar las conexiones "
                "entre pares");
            return false;
        }
        QStringList bypass{QStringLiteral("<-loopback>"), _pageOrigin};
        for (const QString &domain : siteHosts())
            bypass << domain << QStringLiteral("*.") + domain;
        // Switches of the environment that would give the engine another
        // road are dropped (the engine takes them with one dash or two);
        // the rest are kept.
        static const QByteArrayList owned{"force-webrtc-ip-handling-policy", "webrtc-ip-handling-policy",
            "proxy-server", "proxy-bypass-list", "no-proxy-server", "proxy-pac-url", "proxy-auto-detect",
            "winhttp-proxy-resolver"};
        QByteArrayList flags;
        for (const QByteArray &flag : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ')) {
            if (flag.isEmpty())
                continue;
            const qsizetype valueAt = flag.indexOf('=');
            QByteArray name = valueAt < 0 ? flag : flag.left(valueAt);
            while (name.startsWith('-'))
                name.remove(0, 1);
            if (owned.contains(name.toLower())) {
                qDebug().noquote() << QStringLiteral("[WebVideoPlayer] Opción del motor ignorada: ")
                        + QString::fromUtf8(name);
                continue;
            }
            flags << flag;
        }
        flags << "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"
              << "--proxy-server=http://127.0.0.1:" + QByteArray::number(port)
              << "--proxy-bypass-list=" + bypass.join(QLatin1Char(';')).toUtf8();
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(' '));
        return true;
    }

    bool _configured = false;
    bool _ready = false;
    QString _pageOrigin;
};

} // namespace

extern "C" VideoSitePlayer *orvanta_web_player_create(
    const QString &videoId, const VideoSitePlayer::Options &options, const QUrl &pageUrl)
{
    if (!pageUrl.isValid() || !EngineNetwork::instance().admits(pageUrl))
        return nullptr;
    // Before the first web view: with an OpenGL drawn by the processor, the
    // web view's frames are painted in software instead, which costs the UI
    // thread a third of the upload. QT_QUICK_BACKEND, when set, decides.
    static const bool backendChosen = [] {
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && openGlDrawnByProcessor()) {
            qDebug() << "[WebVideoPlayer] OpenGL por software: el reproductor se dibuja sin OpenGL";
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        }
        return true;
    }();
    Q_UNUSED(backendChosen);
    return new WebVideoPlayer(videoId, options, pageUrl);
}

#include "web_video_player.moc"
