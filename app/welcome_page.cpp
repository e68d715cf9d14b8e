#include "welcome_page.h"

#include "app_config.h"
#include "home_catalogue.h"
#include "home_page.h"
#include "inactivity_timer_provider.h"
#include "offline_sync_service.h"
#include "platform/http_client.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/video_player.h"
#include "services/hybrid_session_service.h"
#include "services/kiosk_accessibility_service.h"
#include "services/kiosk_localization.h"
#include "services/pos_service.h"
#include "video_cache_service.h"
#include "widgets/kiosk_theme.h"
#include "widgets/language_selector.h"

#include <QAbstractButton>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QDebug>
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

using namespace std::chrono_literals;

namespace {

std::chrono::milliseconds g_readyTimeout = WelcomePage::kReadyTimeout;
std::chrono::milliseconds g_edgeBarsDelay = WelcomePage::kEdgeBarsDelay;

// Loading starts right after the first frame; a screen that is never painted
// (built but not shown) still loads after this.
constexpr std::chrono::milliseconds kUnpaintedLoadDelay = 250ms;

// Opening a video file is tens of milliseconds of the UI thread (the ffmpeg
// media back end opens and probes it synchronously). It waits this long after
// the screen's data is read, and for as long as a finger is down or a tap is
// being handled, so that a tap right after the first frame is handled first
// and a tap under way never waits for it.
std::chrono::milliseconds g_playerSetupQuiet = WelcomePage::kPlayerSetupQuiet;

// Gives the event loop a turn (input, painting) between two steps of work.
QCoro::Task<> nextTurn()
{
    co_await QCoro::sleepFor(1ms);
}
constexpr int kCardLogoHeight = 160;
constexpr int kCardIconSize = 140;

void log(const QString &line)
{
    qDebug().noquote() << line;
}

QString rgba(const QColor &c, double alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha, 0, 'f', 2);
}

bool isHexDigits(const QString &text)
{
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

// ---- Drawn icons ------------------------------------------------------------

void paintRestaurant(QPainter &p, const QRectF &r, const QColor &colour)
{
    const double s = qMin(r.width(), r.height());
    const QPointF o(r.center().x() - s / 2, r.center().y() - s / 2);
    auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Fork: three tines joined above the handle.
    for (double x : {0.22, 0.32, 0.42})
        p.drawLine(at(x, 0.10), at(x, 0.32));
    QPainterPath neck(at(0.22, 0.32));
    neck.quadTo(at(0.22, 0.45), at(0.32, 0.46));
    neck.quadTo(at(0.42, 0.45), at(0.42, 0.32));
    p.drawPath(neck);
    p.drawLine(at(0.32, 0.46), at(0.32, 0.90));
    // Knife: a blade rounded at its back, then the handle.
    QPainterPath blade(at(0.70, 0.10));
    blade.cubicTo(at(0.84, 0.18), at(0.84, 0.40), at(0.80, 0.54));
    blade.lineTo(at(0.70, 0.54));
    blade.closeSubpath();
    p.setBrush(colour);
    p.drawPath(blade);
    p.drawLine(at(0.72, 0.54), at(0.72, 0.90));
    p.restore();
}

void paintBag(QPainter &p, const QRectF &r, const QColor &colour)
{
    const double s = qMin(r.width(), r.height());
    const QPointF o(r.center().x() - s / 2, r.center().y() - s / 2);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(o + QPointF(0.18 * s, 0.34 * s), QSizeF(0.64 * s, 0.56 * s)), 0.06 * s, 0.06 * s);
    QPainterPath handle(o + QPointF(0.36 * s, 0.42 * s));
    handle.lineTo(o + QPointF(0.36 * s, 0.28 * s));
    handle.cubicTo(o + QPointF(0.36 * s, 0.10 * s), o + QPointF(0.64 * s, 0.10 * s), o + QPointF(0.64 * s, 0.28 * s));
    handle.lineTo(o + QPointF(0.64 * s, 0.42 * s));
    p.drawPath(handle);
    p.restore();
}

QIcon backArrow(const QColor &colour)
{
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(10, 24), QPointF(38, 24));
    p.drawPolyline(QPolygonF({QPointF(22, 11), QPointF(10, 24), QPointF(22, 37)}));
    return QIcon(pm);
}

class IconView : public QWidget
{
public:
    enum Kind { Restaurant, Bag };
    IconView(Kind kind, int size, QWidget *parent = nullptr) : QWidget(parent), _kind(kind)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColour(const QColor &c)
    {
        _colour = c;
        update();
    }
    void setSize(int size) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (_kind == Restaurant)
            paintRestaurant(p, rect(), _colour);
        else
            paintBag(p, rect(), _colour);
    }

private:
    Kind _kind;
    QColor _colour = Qt::black;
};

// A small turning arc; it turns only while it is on screen.
class Spinner : public QWidget
{
public:
    explicit Spinner(int size, QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        _timer.setInterval(40);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            _angle = (_angle + 24) % 360;
            update();
        });
    }
    void setColour(const QColor &c)
    {
        _colour = c;
        update();
    }

protected:
    void showEvent(QShowEvent *) override { _timer.start(); }
    void hideEvent(QHideEvent *) override { _timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_colour, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -_angle * 16, 280 * 16);
    }

private:
    QTimer _timer;
    QColor _colour = Qt::black;
    int _angle = 0;
};

// A filled, rounded panel: the welcome card (rounded all round) and the pill
// (rounded on its left side only, square where it meets the screen's edge).
class Panel : public QWidget
{
public:
    Panel(double radius, bool leftOnly, QWidget *parent = nullptr)
        : QWidget(parent), _radius(radius), _leftOnly(leftOnly)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setLook(const QColor &fill, const QColor &border = Qt::transparent, double borderWidth = 0)
    {
        _fill = fill;
        _border = border;
        _borderWidth = borderWidth;
        update();
    }
    QColor fill() const { return _fill; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double inset = _borderWidth / 2;
        const QRectF r = QRectF(rect()).adjusted(inset, inset, _leftOnly ? 0 : -inset, -inset);
        const double rad = qMin(_radius, qMin(r.width(), r.height()) / 2);
        QPainterPath path;
        if (_leftOnly) {
            path.moveTo(r.right() + inset, r.top());
            path.lineTo(r.left() + rad, r.top());
            path.arcTo(QRectF(r.left(), r.top(), 2 * rad, 2 * rad), 90, 90);
            path.lineTo(r.left(), r.bottom() - rad);
            path.arcTo(QRectF(r.left(), r.bottom() - 2 * rad, 2 * rad, 2 * rad), 180, 90);
            path.lineTo(r.right() + inset, r.bottom());
        } else {
            path.addRoundedRect(r, rad, rad);
        }
        p.setPen(_borderWidth > 0 ? QPen(_border, _borderWidth) : Qt::NoPen);
        p.setBrush(_fill);
        p.drawPath(path);
    }

private:
    double _radius;
    bool _leftOnly;
    QColor _fill = Qt::white;
    QColor _border = Qt::transparent;
    double _borderWidth = 0;
};

// The logo at a height, with rounded corners. The cache hands it decoded
// no higher than the card shows it; a logo far wider than high is fitted to
// a width as well, so that a strip one pixel high never becomes a pixmap of
// tens of thousands of pixels.
QPixmap roundedLogo(const QPixmap &logo, int height, double radius)
{
    if (logo.isNull() || height <= 0)
        return {};
    const QPixmap scaled
        = logo.scaled(QSize(qMax(4 * height, 800), height), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap out(scaled.size());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(out.rect()), radius, radius);
    p.setClipPath(clip);
    p.drawPixmap(0, 0, scaled);
    return out;
}

// One answer card of the dine-in or take-away dialog.
class OptionCard : public QAbstractButton
{
public:
    OptionCard(IconView::Kind icon, const QColor &accent, const QString &title, const QString &subtitle, bool landscape,
        QWidget *parent = nullptr)
        : QAbstractButton(parent), _accent(accent)
    {
        setCursor(Qt::PointingHandCursor);
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 6);
        shadow->setColor(QColor(15, 23, 42, 40));
        setGraphicsEffect(shadow);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(20, landscape ? 22 : 30, 20, landscape ? 22 : 30);
        column->setSpacing(landscape ? 10 : 14);
        auto *badge = new QWidget;
        const int circle = landscape ? 84 : 112;
        badge->setFixedSize(circle, circle);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->setObjectName(QStringLiteral("optionBadge"));
        badge->setAttribute(Qt::WA_StyledBackground);
        badge->setStyleSheet(QStringLiteral("#optionBadge { background:%1; border-radius:%2px; }")
                                 .arg(rgba(accent, 0.12))
                                 .arg(circle / 2));
        auto *iconLayout = new QVBoxLayout(badge);
        iconLayout->setContentsMargins(0, 0, 0, 0);
        auto *iconView = new IconView(icon, landscape ? 44 : 60);
        iconView->setColour(accent);
        iconLayout->addWidget(iconView, 0, Qt::AlignCenter);
        column->addWidget(badge, 0, Qt::AlignHCenter);
        auto *t = new QLabel(title);
        t->setObjectName(QStringLiteral("optionTitle"));
        t->setAlignment(Qt::AlignCenter);
        t->setWordWrap(true);
        t->setAttribute(Qt::WA_TransparentForMouseEvents);
        t->setStyleSheet(QStringLiteral("font-family:Poppins; font-size:%1px; font-weight:700; color:#0F172A;")
                             .arg(landscape ? 22 : 26));
        column->addWidget(t);
        auto *st = new QLabel(subtitle);
        st->setObjectName(QStringLiteral("optionSubtitle"));
        st->setAlignment(Qt::AlignCenter);
        st->setWordWrap(true);
        st->setAttribute(Qt::WA_TransparentForMouseEvents);
        st->setStyleSheet(QStringLiteral("font-family:Poppins; font-size:%1px; color:%2;")
                              .arg(landscape ? 14 : 16)
                              .arg(Theme::color(Theme::kWelcomeDialogSubtitle).name()));
        column->addWidget(st);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor rim = _accent;
        rim.setAlphaF(0.30);
        p.setPen(QPen(rim, 2));
        p.setBrush(isDown() ? QColor(0xF1, 0xF5, 0xF9) : QColor(Qt::white));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 20, 20);
    }

private:
    QColor _accent;
};

} // namespace

// ---- Construction -------------------------------------------------------------

WelcomePage::WelcomePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WelcomePage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#WelcomePage { background:black; }"));
    _cardColor = Theme::color(Theme::kWelcomeCardDefault);
    _textColor = Theme::color(Theme::kWelcomeTextDefault);
    _buildWidgets();
    _rebuild();
    connect(&NetworkImageCache::instance(), &NetworkImageCache::ready, this, &WelcomePage::_onLogoReady);

    // 1. A group order left running is cancelled with the backend and then
    // ended here; the service owns that, so it completes even if this
    // screen is gone by then.
    HybridSessionService *hybrid = HybridSessionService::instance();
    if (hybrid->isActive)
        hybrid->setStatusAndEnd(QStringLiteral("cancelled"));

    // 2. The stored data is read after the first frame (see event()).
    QTimer::singleShot(kUnpaintedLoadDelay, this, &WelcomePage::_startLoading);

    // 3. The edge bars go after a while.
    QTimer::singleShot(g_edgeBarsDelay, this, &WelcomePage::_hideEdgeBars);

    _readyTimer = new QTimer(this);
    _readyTimer->setSingleShot(true);
    connect(_readyTimer, &QTimer::timeout, this, [this] {
        if (_videoShowing || _playingLocally)
            return;
        log(QStringLiteral("⏳ [WelcomePage] Timeout esperando a YouTube, activando pantalla standby"));
        _enterStandby();
    });

    connect(&KioskLocalization::instance(), &KioskLocalizationNotifier::changed, this, &WelcomePage::_restylePill);
    connect(&KioskAccessibilityService::instance(), &KioskAccessibilityService::changed, this, [this] {
        _restylePill();
        _layoutChildren();
    });
}

WelcomePage::~WelcomePage()
{
    // An open dine-in question goes with the screen. Dismissed on the next
    // turn of the event loop, so that the tap sequence waiting on it resumes
    // once this screen is gone and stops there.
    if (_dialog)
        QMetaObject::invokeMethod(_dialog.data(), &ModalOverlay::dismiss, Qt::QueuedConnection);
    _readyTimer->stop();
    // The players (and their pictures) go before the screen's own widgets.
    _localPlayer.reset();
    _sitePlayer.reset();
    // The catalogue read for the screen is freed on the pool: a large one
    // would hold up the next screen's first frames.
    HomeCatalogue::releaseInPool(std::move(_categories));
    HomeCatalogue::releaseInPool(std::move(_config));
}

void WelcomePage::setDurations(std::chrono::milliseconds readyTimeout, std::chrono::milliseconds edgeBarsDelay)
{
    g_readyTimeout = readyTimeout;
    g_edgeBarsDelay = edgeBarsDelay;
}

void WelcomePage::setPlayerSetupQuiet(std::chrono::milliseconds quiet)
{
    g_playerSetupQuiet = quiet;
}

void WelcomePage::_buildWidgets()
{
    _videoLayer = new QWidget(this);
    _videoLayer->setObjectName(QStringLiteral("welcomeVideoLayer"));
    _videoLayer->setAttribute(Qt::WA_StyledBackground);
    _videoLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    _videoLayer->setStyleSheet(QStringLiteral("#welcomeVideoLayer { background:black; }"));

    _cardLayer = new QWidget(this);
    _cardLayer->setObjectName(QStringLiteral("welcomeCardLayer"));
    _cardLayer->setAttribute(Qt::WA_StyledBackground);
    _cardLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    _cardLayer->setStyleSheet(QStringLiteral("#welcomeCardLayer { background:black; }"));
    auto *card = new Panel(28, false, _cardLayer);
    card->setObjectName(QStringLiteral("welcomeCard"));
    _card = card;
    auto *shadow = new QGraphicsDropShadowEffect(_card);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 12);
    shadow->setColor(QColor(0, 0, 0, 110));
    _card->setGraphicsEffect(shadow);
    auto *cardColumn = new QVBoxLayout(_card);
    cardColumn->setContentsMargins(56, 44, 56, 44);
    cardColumn->setSpacing(22);
    _cardLogo = new QLabel;
    _cardLogo->setObjectName(QStringLiteral("welcomeCardLogo"));
    _cardLogo->setFixedHeight(kCardLogoHeight);
    _cardLogo->setAlignment(Qt::AlignCenter);
    _cardLogo->setAttribute(Qt::WA_TransparentForMouseEvents);
    cardColumn->addWidget(_cardLogo, 0, Qt::AlignHCenter);
    _cardIcon = new IconView(IconView::Restaurant, kCardIconSize);
    _cardIcon->setObjectName(QStringLiteral("welcomeCardIcon"));
    cardColumn->addWidget(_cardIcon, 0, Qt::AlignHCenter);
    _cardText = new QLabel(kCardText);
    _cardText->setObjectName(QStringLiteral("welcomeCardText"));
    _cardText->setAlignment(Qt::AlignCenter);
    _cardText->setAttribute(Qt::WA_TransparentForMouseEvents);
    cardColumn->addWidget(_cardText, 0, Qt::AlignHCenter);
    _spinner = new Spinner(30);
    _spinner->setObjectName(QStringLiteral("welcomeSpinner"));
    cardColumn->addWidget(_spinner, 0, Qt::AlignHCenter);

    for (QWidget **bar : {&_topBar, &_bottomBar}) {
        *bar = new QWidget(this);
        (*bar)->setAttribute(Qt::WA_StyledBackground);
        (*bar)->setAttribute(Qt::WA_TransparentForMouseEvents);
        (*bar)->setStyleSheet(QStringLiteral("background:black;"));
        (*bar)->setGraphicsEffect(new QGraphicsOpacityEffect(*bar));
    }
    _topBar->setObjectName(QStringLiteral("welcomeTopBar"));
    _bottomBar->setObjectName(QStringLiteral("welcomeBottomBar"));

    auto *pill = new Panel(100, true, this);
    pill->setObjectName(QStringLiteral("welcomePill"));
    _pill = pill;
    auto *pillRow = new QHBoxLayout(_pill);
    pillRow->setContentsMargins(34, 18, 30, 18);
    pillRow->setSpacing(18);
    _pillLogo = new QLabel;
    _pillLogo->setObjectName(QStringLiteral("welcomePillLogo"));
    _pillLogo->setAttribute(Qt::WA_TransparentForMouseEvents);
    pillRow->addWidget(_pillLogo, 0, Qt::AlignVCenter);
    _pillIcon = new IconView(IconView::Restaurant, 60);
    _pillIcon->setObjectName(QStringLiteral("welcomePillIcon"));
    pillRow->addWidget(_pillIcon, 0, Qt::AlignVCenter);
    _pillText = new QLabel;
    _pillText->setObjectName(QStringLiteral("welcomePillText"));
    _pillText->setAlignment(Qt::AlignCenter);
    _pillText->setAttribute(Qt::WA_TransparentForMouseEvents);
    pillRow->addWidget(_pillText, 0, Qt::AlignVCenter);

    _languageSelector = new KioskLanguageSelector(_config, this);
    _languageSelector->setObjectName(QStringLiteral("welcomeLanguageSelector"));
    _accessibilityButton = new KioskAccessibilityButton(this);
    _accessibilityButton->setObjectName(QStringLiteral("welcomeAccessibilityButton"));
}

// ---- Drawing --------------------------------------------------------------------

bool WelcomePage::_isLandscape() const
{
    return width() > height();
}

WelcomePage::DisplayState WelcomePage::displayState() const
{
    if (_leaving)
        return DisplayState::Leaving;
    if (_standby)
        return DisplayState::Standby;
    if (_videoShowing)
        return _playingLocally ? DisplayState::ShowingLocal : DisplayState::ShowingSite;
    return DisplayState::Loading;
}

void WelcomePage::_rebuild()
{
    const QString cardStyle = QStringLiteral("color:%1; font-family:Poppins; font-size:38px; font-weight:700;"
                                             " background:transparent;")
                                  .arg(_textColor.name(QColor::HexArgb));
    static_cast<Panel *>(_card)->setLook(_cardColor);
    _cardText->setStyleSheet(cardStyle);
    static_cast<IconView *>(_cardIcon)->setColour(_textColor);
    QColor spin = _textColor;
    spin.setAlphaF(spin.alphaF() * 0.6);
    static_cast<Spinner *>(_spinner)->setColour(spin);

    const bool hasLogo = !_logoUrl.isEmpty();
    const bool logoReady = hasLogo && !_logo.isNull();
    _cardLogo->setVisible(logoReady);
    if (logoReady)
        _cardLogo->setPixmap(roundedLogo(_logo, kCardLogoHeight, 16));
    _cardIcon->setVisible(hasLogo && _logoFailed);
    _spinner->setVisible(!_standby);

    // Layers: the site's frame while it exists (hidden behind the card while
    // it loads), or the local picture; the card while nothing shows.
    if (_sitePlayer && _sitePlayer->view())
        _sitePlayer->view()->setVisible(!_standby && !_playingLocally);
    if (_localPlayer && _localPlayer->view())
        _localPlayer->view()->setVisible(_playingLocally);
    _cardLayer->setVisible(!_videoShowing || _standby);
    _pill->setVisible(_videoShowing && !_standby);

    if (_languageSelector->config() != _config)
        _languageSelector->setConfig(_config);
    _restylePill();
    _layoutChildren();
}

void WelcomePage::_restylePill()
{
    const bool landscape = _isLandscape();
    const bool contrast = KioskAccessibilityService::instance().isHighContrast();
    const QColor ink = contrast ? QColor(Qt::black) : _textColor;
    auto *pill = static_cast<Panel *>(_pill);
    if (contrast)
        pill->setLook(Theme::color(Theme::kWelcomeContrastYellow), Qt::black, 3);
    else
        pill->setLook(_cardColor);
    _pillText->setText(KioskLocalization::instance().tr(QStringLiteral("toca_para_iniciar")));
    _pillText->setStyleSheet(QStringLiteral("color:%1; font-family:Poppins; font-size:%2px; font-weight:700;"
                                            " background:transparent;")
                                 .arg(ink.name(QColor::HexArgb))
                                 .arg(landscape ? 24 : 34));
    const bool hasLogo = !_logoUrl.isEmpty();
    const bool logoReady = hasLogo && !_logo.isNull();
    _pillLogo->setVisible(logoReady);
    if (logoReady)
        _pillLogo->setPixmap(roundedLogo(_logo, landscape ? 70 : 110, 12));
    auto *icon = static_cast<IconView *>(_pillIcon);
    icon->setVisible(hasLogo && _logoFailed);
    icon->setSize(landscape ? 60 : 100);
    icon->setColour(ink);
    _pill->adjustSize();
    _layoutChildren();
}

void WelcomePage::_layoutChildren()
{
    const QRect all = rect();
    _videoLayer->setGeometry(all);
    _cardLayer->setGeometry(all);
    _card->adjustSize();
    const QSize cardSize = _card->sizeHint().boundedTo(all.size() - QSize(32, 32));
    _card->setGeometry(
        QRect(QPoint((all.width() - cardSize.width()) / 2, (all.height() - cardSize.height()) / 2), cardSize));

    // The site's frame is 16:9: whole in landscape, covering in portrait.
    if (_sitePlayer && _sitePlayer->view()) {
        const QSize frame
            = QSize(1920, 1080)
                  .scaled(all.size(), _isLandscape() ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
        _sitePlayer->view()->setGeometry(
            QRect(QPoint((all.width() - frame.width()) / 2, (all.height() - frame.height()) / 2), frame));
    }
    if (_localPlayer && _localPlayer->view()) {
        _localPlayer->setAspectRatioMode(_isLandscape() ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
        _localPlayer->view()->setGeometry(all);
    }

    if (_edgeBarsShown) {
        _topBar->setGeometry(0, 0, all.width(), Theme::kWelcomeTopBar);
        _bottomBar->setGeometry(0, all.height() - Theme::kWelcomeBottomBar, all.width(), Theme::kWelcomeBottomBar);
    }

    const bool landscape = _isLandscape();
    const bool lowReach = KioskAccessibilityService::instance().isWheelchairMode();
    const int fromBottom = landscape ? (lowReach ? 20 : 40) : (lowReach ? 40 : 120);
    const QSize pill = _pill->sizeHint();
    _pill->setGeometry(
        all.width() - pill.width(), all.height() - fromBottom - pill.height(), pill.width(), pill.height());

    const QSize selector = _languageSelector->sizeHint();
    _languageSelector->setGeometry(20, 20, selector.width(), selector.height());
    const QSize button = _accessibilityButton->sizeHint();
    _accessibilityButton->setGeometry(24, all.height() - 24 - button.height(), button.width(), button.height());

    // Back to front: video, card, bars, pill, the two controls.
    _videoLayer->lower();
    _cardLayer->raise();
    _topBar->raise();
    _bottomBar->raise();
    _pill->raise();
    _languageSelector->raise();
    _accessibilityButton->raise();
}

void WelcomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _restylePill(); // portrait and landscape size the pill differently
}

void WelcomePage::_hideEdgeBars()
{
    if (!_edgeBarsShown)
        return;
    _edgeBarsShown = false;
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    auto *group = new QParallelAnimationGroup(this);
    auto slide = [&](QWidget *bar, int dy, int ms) {
        auto *move = new QPropertyAnimation(bar, "pos");
        move->setDuration(ms);
        move->setStartValue(bar->pos());
        move->setEndValue(bar->pos() + QPoint(0, dy));
        move->setEasingCurve(easeInOut);
        group->addAnimation(move);
        auto *fade = new QPropertyAnimation(bar->graphicsEffect(), "opacity");
        fade->setDuration(ms);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        fade->setEasingCurve(easeInOut);
        group->addAnimation(fade);
    };
    slide(_topBar, -Theme::kWelcomeTopBar, 500);
    slide(_bottomBar, Theme::kWelcomeBottomBar, 650);
    connect(group, &QAbstractAnimation::finished, this, [this] {
        _topBar->hide();
        _bottomBar->hide();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void WelcomePage::_enterStandby()
{
    _standby = true;
    _rebuild();
}

// ---- Loading ----------------------------------------------------------------------

bool WelcomePage::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Paint && !_loadStarted)
        QTimer::singleShot(0, this, &WelcomePage::_startLoading); // once this frame is out
    return handled;
}

void WelcomePage::_startLoading()
{
    if (_loadStarted)
        return;
    _loadStarted = true;
    _initializeWelcomeScreen();
}

QCoro::Task<> WelcomePage::_initializeWelcomeScreen()
{
    QPointer<WelcomePage> self(this);
    // Each step in a turn of its own, so that a tap that arrives meanwhile is
    // taken at once rather than after all of them.
    co_await _readStoredData();
    if (!self)
        co_return;
    co_await nextTurn();
    if (!self)
        co_return;
    _dataLoaded = true;
    // A tap that already opened the ordering screen needs no video.
    if (!_leaving)
        co_await _loadVideo();
    if (self)
        emit videoChoiceDone();
}

namespace {
// The screen's two stored values, decoded: what was read stays, and
// nothing more is decoded after a failure.
struct StoredWelcomeData
{
    std::optional<Json> config; // the first configuration, when there is one
    std::optional<Json> categories; // the list, when it is one
    QString error;
};

StoredWelcomeData decodeStoredData(std::optional<QString> configText, std::optional<QString> categoriesText)
{
    StoredWelcomeData out;
    try {
        if (configText) {
            const std::optional<Json> parsed = JsonUtil::parse(*configText);
            if (!parsed)
                throw std::runtime_error("configuraciones no es JSON");
            if (parsed->is_array() && !parsed->empty()) {
                if (!parsed->front().is_object())
                    throw std::runtime_error("la primera configuración no es un mapa");
                out.config = parsed->front();
            }
        }
        if (categoriesText) {
            // The text's megabytes go here, on the pool, not on the UI thread;
            // only the first category is ever read, so only it is kept.
            std::optional<Json> parsed = HomeCatalogue::parseFirstCategory(std::move(*categoriesText));
            categoriesText.reset();
            if (!parsed)
                throw std::runtime_error("categoriasProductos no es JSON");
            if (parsed->is_array())
                out.categories = std::move(*parsed);
        }
    } catch (const std::exception &e) {
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}
} // namespace

QCoro::Task<> WelcomePage::_readStoredData()
{
    QPointer<WelcomePage> self(this);
    if (_readStarted) {
        // Another caller's read is under way (or done): wait for it. A
        // closed screen ends the wait too (the promise goes with it).
        QFuture<void> done = _readDone.future();
        if (!done.isFinished())
            co_await done;
        co_return;
    }
    _readStarted = true;
    _readDone.start();
    // Only the two keys this screen reads, not the whole store; the
    // catalogue is megabytes, so it is opened and decoded on the thread pool
    // while the screen shows its first frames.
    auto reading = Storage::store().readManyAsync({QStringLiteral("configuraciones"), QStringLiteral("categoriasProductos")});
    QMap<QString, QString> stored = co_await reading;
    if (!self)
        co_return;
    auto take = [&stored](const QString &key) {
        return stored.contains(key) ? std::optional<QString>(stored.take(key)) : std::nullopt;
    };
    auto decoding = HomeCatalogue::inPool(
        [config = take(QStringLiteral("configuraciones")), categories = take(QStringLiteral("categoriasProductos"))]() mutable {
            return decodeStoredData(std::move(config), std::move(categories));
        });
    const std::shared_ptr<StoredWelcomeData> decoded = co_await decoding;
    if (!self)
        co_return;
    if (decoded->config)
        _config = std::move(*decoded->config);
    if (decoded->categories)
        HomeCatalogue::releaseInPool(std::exchange(_categories, std::move(*decoded->categories)));
    if (!decoded->error.isEmpty())
        log(QStringLiteral("⚠️ [WelcomePage] Error al cargar configuraciones: ") + decoded->error);
    _applyConfig();
    _readDone.finish();
}

void WelcomePage::_applyConfig()
{
    _cardColor = _parseColor(JsonUtil::member(_config, "welcomebgcolor"), Theme::color(Theme::kWelcomeCardDefault));
    _textColor = _parseColor(JsonUtil::member(_config, "welcomeTextColor"), Theme::color(Theme::kWelcomeTextDefault));
    const QString logoUrl = AppConfig::getLogoUrl(JsonUtil::member(_config, "Logo"));
    const bool newLogo = logoUrl != _logoUrl;
    _logoUrl = logoUrl;
    _rebuild();
    if (newLogo && !_logoUrl.isEmpty())
        _loadLogo(_logoUrl);
}

void WelcomePage::_loadLogo(QString url)
{
    // Through the shared picture cache: fetched within bounds to the disk,
    // checked and decoded off the UI thread, no higher than the card shows it.
    _logoRequest = {url, QSize(0, kCardLogoHeight * 2), 600};
    _onLogoReady(_logoRequest.key());
}

void WelcomePage::_onLogoReady(const QString &key)
{
    if (_logoRequest.url.isEmpty() || key != _logoRequest.key() || _logoRequest.url != _logoUrl)
        return;
    NetworkImageCache::State state = NetworkImageCache::State::Loading;
    const QPixmap logo = NetworkImageCache::instance().get(_logoRequest, &state);
    if (state == NetworkImageCache::State::Loading)
        return;
    _logo = logo;
    _logoFailed = logo.isNull();
    _rebuild();
}

QCoro::Task<> WelcomePage::_loadVideo()
{
    QPointer<WelcomePage> self(this);
    VideoCacheService &cache = VideoCacheService::instance();
    try {
        const Json &configured = JsonUtil::member(_config, "WelcomePage");
        QString address = configured.is_null() ? QString() : JsonUtil::textForm(configured).trimmed();
        if (address.isEmpty())
            address = kDefaultVideoUrl;
        log(QStringLiteral("🎬 [WelcomePage] Iniciando carga de video: ") + address);

        std::optional<QString> cached;
        try {
            cached = cache.getCachedVideoFile(address);
        } catch (const std::exception &e) {
            log(QStringLiteral("⚠️ [WelcomePage] Error al consultar caché local: ") + QString::fromUtf8(e.what()));
        }
        if (cached) {
            if (!_isShown())
                co_return;
            log(QStringLiteral("⚡ [WelcomePage] Reproduciendo video instantáneo desde disco local"));
            co_await _setupNativePlayer(QUrl::fromLocalFile(*cached));
            co_return;
        }

        _downloadInBackground(address);

        if (VideoCacheService::isYouTubeUrl(address)) {
            const std::optional<QString> id = VideoCacheService::extractYouTubeId(address);
            if (id && !id->isEmpty()) {
                _setupYouTubePlayer(*id);
                co_return;
            }
        }
        const QUrl network(address, QUrl::StrictMode);
        const QString scheme = network.scheme().toLower();
        if (network.isValid() && !network.host().isEmpty()
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
            co_await _setupNativePlayer(network);
            co_return;
        }
        if (self)
            _enterStandby();
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ [WelcomePage] Error general al cargar video: ") + QString::fromUtf8(e.what()));
        if (self)
            _enterStandby();
    }
}

QCoro::Task<> WelcomePage::_downloadInBackground(QString address)
{
    QPointer<WelcomePage> self(this);
    std::optional<QString> file;
    try {
        file = co_await VideoCacheService::instance().downloadAndCacheVideo(address);
    } catch (const std::exception &e) {
        log(QStringLiteral("⚠️ [WelcomePage] Error en descarga en segundo plano: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // A download that ends after the screen closed or began to leave, or
    // while a local copy already plays, changes nothing.
    if (!file || !self || _playingLocally || _leaving || !_isShown())
        co_return;
    log(QStringLiteral("✅ [WelcomePage] Descarga completada, cambiando a reproductor nativo"));
    co_await _setupNativePlayer(QUrl::fromLocalFile(*file));
}

void WelcomePage::_setupYouTubePlayer(const QString &videoId)
{
    VideoSitePlayer::Options options;
    options.autoPlay = true;
    options.mute = true;
    options.captions = false;
    options.startSeconds = 0;
    std::unique_ptr<VideoSitePlayer> player;
    try {
        player = VideoPlayers::createSite(videoId, options);
    } catch (const std::exception &e) {
        log(QStringLiteral("❌ [WelcomePage] Error al inicializar YouTube player: ") + QString::fromUtf8(e.what()));
    }
    if (!player || !player->view()) {
        if (player)
            log(QStringLiteral("❌ [WelcomePage] Error al inicializar YouTube player: sin vista"));
        else
            log(QStringLiteral("❌ [WelcomePage] Error al inicializar YouTube player: no hay reproductor"));
        _enterStandby();
        return;
    }
    _readyTimer->start(g_readyTimeout);
    VideoSitePlayer *raw = player.get();
    player->view()->setParent(_videoLayer);
    connect(raw, &VideoSitePlayer::ready, this, [this, raw] {
        if (_sitePlayer.get() != raw)
            return;
        _readyTimer->stop();
        if (_leaving)
            return;
        _videoShowing = true;
        _standby = false;
        _rebuild();
    });
    connect(raw, &VideoSitePlayer::ended, this, [raw] { raw->seekToStart(); });
    _sitePlayer = std::move(player); // a previous one goes with its picture
    _playingLocally = false;
    _rebuild();
}

QCoro::Task<> WelcomePage::_setupNativePlayer(QUrl source)
{
    // A timer of the screen's, so that nothing waits on after the screen is gone.
    auto *wait = new QTimer(this);
    wait->setSingleShot(true);
    connect(wait, &QTimer::timeout, this, [this, wait, source] {
        if (_leaving || !_isShown()) {
            wait->deleteLater(); // the customer is on the way to the order: no video needed
            return;
        }
        if (_pressed || _tapRunning) {
            wait->start(g_playerSetupQuiet);
            return;
        }
        wait->deleteLater();
        _openNativePlayer(source);
    });
    wait->start(g_playerSetupQuiet);
    co_return;
}

QCoro::Task<> WelcomePage::_openNativePlayer(QUrl source)
{
    QPointer<WelcomePage> self(this);
    std::optional<QString> error;
    std::unique_ptr<LocalVideoPlayer> player;
    try {
        player = VideoPlayers::createLocal(source);
        if (!player)
            error = QStringLiteral("no hay reproductor de video en esta plataforma");
        else
            error = co_await player->initialize();
        if (!error) {
            player->setLooping(true);
            player->setVolume(0);
            player->play();
        }
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self || _leaving || !_isShown())
        co_return; // the new player goes with this frame
    if (error) {
        log(QStringLiteral("❌ [WelcomePage] Error al inicializar VideoPlayer nativo: ") + *error);
        if (!_videoShowing)
            _enterStandby();
        co_return;
    }
    // A network stream that got going only after the downloaded copy did
    // does not take the copy's place.
    if (_localPlayer && _localPlayer->source().isLocalFile() && !source.isLocalFile())
        co_return;
    _readyTimer->stop();
    _sitePlayer.reset();
    if (QWidget *view = player->view())
        view->setParent(_videoLayer);
    _localPlayer = std::move(player);
    _playingLocally = true;
    _videoShowing = true;
    _standby = false;
    _rebuild();
}

// ---- Tap sequence -------------------------------------------------------------------

bool WelcomePage::_isShown() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *nav = qobject_cast<Navigator *>(w))
            return nav->screens().contains(const_cast<WelcomePage *>(this));
    return isVisible();
}

bool WelcomePage::_onControls(const QPoint &pos) const
{
    return (_languageSelector->isVisible() && _languageSelector->geometry().contains(pos))
        || (_accessibilityButton->isVisible() && _accessibilityButton->geometry().contains(pos));
}

void WelcomePage::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    _pressed = event->button() == Qt::LeftButton && !_onControls(event->position().toPoint());
}

void WelcomePage::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const bool tapped = _pressed && event->button() == Qt::LeftButton;
    _pressed = false;
    if (tapped)
        _navigateToHome();
}

void WelcomePage::_pausePlayers()
{
    try {
        if (_localPlayer)
            _localPlayer->pause();
        if (_sitePlayer)
            _sitePlayer->pause();
    } catch (...) { }
}

void WelcomePage::_resumePlayers()
{
    try {
        if (_localPlayer)
            _localPlayer->play();
        if (_sitePlayer)
            _sitePlayer->play();
    } catch (...) { }
}

QCoro::Task<> WelcomePage::_navigateToHome()
{
    // One sequence at a time: a second tap while the first is still
    // preparing the order, or while its dialog is open, does nothing.
    if (_leaving || _tapRunning)
        co_return;
    _tapRunning = true;
    QPointer<WelcomePage> self(this);
    _pausePlayers();
    // A tap that comes before the stored data was read (right after the
    // first frame) reads it now: the dine-in question depends on it.
    _startLoading();
    co_await _readStoredData();
    if (!self)
        co_return;
    try {
        co_await OfflineSyncService::instance().clearActiveVentaId();
    } catch (const std::exception &e) {
        log(QStringLiteral("Error clearing active venta id: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    PosService &pos = PosService::instance();
    if (!pos.isConnected())
        pos.connect(); // not awaited: the ordering screen does not wait for the terminal
    if (!_isShown()) {
        _tapRunning = false;
        co_return;
    }

    QString answer = QStringLiteral("comer aquí");
    if (JsonUtil::textForm(_config, "servir_llevar") == std::optional<QString>(QStringLiteral("1"))) {
        const std::optional<QString> chosen = co_await _mostrarModalServirLlevar();
        if (!self)
            co_return;
        if (!chosen) {
            _resumePlayers();
            _tapRunning = false;
            co_return;
        }
        answer = *chosen;
    }
    if (!Storage::write(QStringLiteral("servir_llevar"), answer))
        log(QStringLiteral("⚠️ [WelcomePage] No se pudo guardar servir_llevar"));
    if (!_isShown()) {
        _tapRunning = false;
        co_return;
    }
    _proceedToHome();
}

void WelcomePage::_proceedToHome()
{
    _leaving = true;
    std::optional<QString> category;
    if (_categories.is_array() && !_categories.empty() && _categories.front().is_object()) {
        const Json &name = JsonUtil::member(_categories.front(), "categoria_nombre");
        if (!name.is_null()) {
            const QString text = JsonUtil::textForm(name);
            if (!text.isEmpty())
                category = text;
        }
    }
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *nav = qobject_cast<Navigator *>(w)) {
            if (nav->isTop(this))
                nav->pushReplacement(new HomePage(category, nullptr, /*refresh=*/true));
            return;
        }
}

QCoro::Task<std::optional<QString>> WelcomePage::_mostrarModalServirLlevar()
{
    QPointer<WelcomePage> self(this);
    KioskLocalization &l10n = KioskLocalization::instance();
    const QWidget *window = this->window();
    const bool landscape = window->width() > window->height();

    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("servirLlevarDialog"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#servirLlevarDialog { background:%1; border-radius:28px; }")
                           .arg(Theme::color(Theme::kWelcomeDialogCard).name()));
    box->setFixedWidth(qMin(720, qMax(320, window->width() - 48)));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(36, landscape ? 28 : 40, 36, landscape ? 20 : 28);
    column->setSpacing(landscape ? 10 : 14);
    auto *title = new QLabel(l10n.tr(QStringLiteral("donde_vas_a_comer")));
    title->setObjectName(QStringLiteral("servirLlevarTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-family:Poppins; font-size:%1px; font-weight:800; color:#0F172A;")
                             .arg(landscape ? 28 : 34));
    column->addWidget(title);
    auto *line = new QLabel(l10n.tr(QStringLiteral("selecciona_opcion")));
    line->setObjectName(QStringLiteral("servirLlevarLine"));
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("font-family:Poppins; font-size:%1px; color:%2;")
                            .arg(landscape ? 15 : 18)
                            .arg(Theme::color(Theme::kWelcomeDialogSubtitle).name()));
    column->addWidget(line);
    column->addSpacing(landscape ? 8 : 16);

    auto *cards = new QHBoxLayout;
    cards->setSpacing(20);
    auto *dineIn = new OptionCard(IconView::Restaurant, Theme::color(Theme::kWelcomeDineInAccent),
        l10n.tr(QStringLiteral("comer_aqui")), l10n.tr(QStringLiteral("para_disfrutar_local")), landscape);
    dineIn->setObjectName(QStringLiteral("optionComerAqui"));
    auto *takeAway = new OptionCard(IconView::Bag, Theme::color(Theme::kWelcomeTakeAwayAccent),
        l10n.tr(QStringLiteral("para_llevar")), l10n.tr(QStringLiteral("empaque_para_llevar")), landscape);
    takeAway->setObjectName(QStringLiteral("optionParaLlevar"));
    cards->addWidget(dineIn, 1);
    cards->addWidget(takeAway, 1);
    column->addLayout(cards);
    column->addSpacing(landscape ? 4 : 10);

    auto *back
        = new QPushButton(backArrow(Theme::color(Theme::kSlate800)), l10n.tr(QStringLiteral("volver_bienvenida")));
    back->setObjectName(QStringLiteral("servirLlevarBack"));
    back->setIconSize(QSize(20, 20));
    back->setCursor(Qt::PointingHandCursor);
    back->setFlat(true);
    back->setStyleSheet(QStringLiteral("QPushButton { font-family:Poppins; font-size:16px; font-weight:600; color:%1;"
                                       " background:transparent; border:none; padding:10px 16px; }"
                                       " QPushButton:pressed { color:#0F172A; }")
                            .arg(Theme::color(Theme::kSlate800).name()));
    column->addWidget(back, 0, Qt::AlignHCenter);

    auto *overlay = new ModalOverlay(box, /*dismissible=*/true);
    overlay->setObjectName(QStringLiteral("servirLlevarOverlay"));
    connect(dineIn, &QAbstractButton::clicked, overlay, [overlay] { overlay->done(QStringLiteral("comer aquí")); });
    connect(takeAway, &QAbstractButton::clicked, overlay, [overlay] { overlay->done(QStringLiteral("para_llevar")); });
    connect(back, &QPushButton::clicked, overlay, &ModalOverlay::dismiss);
    _dialog = overlay;
    // The question has no limit of its own: a customer who walks away leaves
    // the video playing again after the idle period, as an order would.
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->dismissWhenIdle(overlay);
    const std::optional<QVariant> result = co_await overlay->exec();
    if (!self)
        co_return std::nullopt;
    _dialog = nullptr;
    if (!result || !result->isValid())
        co_return std::nullopt;
    co_return result->toString();
}

// ---- Colours ------------------------------------------------------------------------

QColor WelcomePage::_parseColor(const Json &value, const QColor &fallback)
{
    if (value.is_null())
        return fallback;
    QString text = JsonUtil::textForm(value);
    text.remove(QLatin1Char('#'));
    text = text.trimmed();
    if (text.isEmpty() || !isHexDigits(text))
        return fallback;
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    if (!ok)
        return fallback;
    if (text.size() == 6)
        return QColor::fromRgba(0xFF000000u | v);
    if (text.size() == 8)
        return QColor::fromRgba(v);
    return fallback;
}
