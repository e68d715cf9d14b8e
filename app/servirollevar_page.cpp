#include "servirollevar_page.h"

#include "cart.h"
#include "cart_widgets.h"
#include "configs_page.h"
#include "inactivity_timer_provider.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/checkout_routes.h"
#include "services/payment_service.h"
#include "widgets/kiosk_fonts.h"
#include "widgets/kiosk_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

using CartUi::Icon;

namespace {

QColor rgb(QRgb argb) { return QColor::fromRgba(argb); }

// One of the two large choices: an icon over its label.
class ChoiceButton : public QAbstractButton
{
public:
    ChoiceButton(Icon icon, const QString &label, QWidget *parent = nullptr) : QAbstractButton(parent), _icon(icon)
    {
        setText(label);
        setFixedSize(200, 120);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(0.6);
        p.setPen(QPen(rgb(Theme::kDineInBorder), 2));
        p.setBrush(isDown() ? rgb(0xFFF1F5F9) : QColor(Qt::white));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 18, 18);
        CartUi::drawIcon(p, _icon, QRectF(width() / 2.0 - 24, 14, 48, 48), rgb(Theme::kSlate800));
        p.setFont(KioskFonts::displayFont(28));
        p.setPen(rgb(Theme::kSlate900));
        p.drawText(QRectF(0, 66, width(), 44), Qt::AlignCenter, text());
    }

private:
    Icon _icon;
};

// The white panel in the middle.
class Panel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        CartUi::drawSoftShadow(p, rect().adjusted(7, 7, -7, -7), 28);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(7, 7, -7, -7), 28, 28);
    }
};

} // namespace

ServirLlevarPage::ServirLlevarPage(std::shared_ptr<Cart> cart, QWidget *parent) : QWidget(parent), _cart(std::move(cart))
{
    setObjectName(QStringLiteral("ServirLlevarPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 20);

    auto *bar = new QHBoxLayout;
    auto *back = new CartUi::PaintedButton;
    back->setObjectName(QStringLiteral("servirBack"));
    back->setColours(Qt::transparent, rgb(Theme::kSlate800));
    back->setIcon(Icon::Back, 28);
    back->setFixedSize(52, 52);
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
            nav->pop();
    });
    bar->addWidget(back);
    bar->addStretch();
    outer->addLayout(bar);
    outer->addStretch();

    auto *panel = new Panel;
    panel->setObjectName(QStringLiteral("servirPanel"));
    auto *col = new QVBoxLayout(panel);
    col->setContentsMargins(56, 44, 56, 48);
    col->setSpacing(22);
    auto *icon = new QLabel;
    icon->setPixmap(CartUi::iconPixmap(Icon::BagOutline, rgb(Theme::kSlate800), 64, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("¿Cómo quieres tu pedido?"));
    title->setObjectName(QStringLiteral("servirTitle"));
    title->setFont(KioskFonts::displayFont(44, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, rgb(Theme::kSlate900));
    title->setPalette(pal);
    col->addWidget(title);
    auto *choices = new QHBoxLayout;
    choices->setSpacing(28);
    _comerAqui = new ChoiceButton(Icon::Dinner, QStringLiteral("Comer aquí"));
    _comerAqui->setObjectName(QStringLiteral("servirComerAqui"));
    _paraLlevar = new ChoiceButton(Icon::Basket, QStringLiteral("Para Llevar"));
    _paraLlevar->setObjectName(QStringLiteral("servirParaLlevar"));
    choices->addStretch();
    choices->addWidget(_comerAqui);
    choices->addWidget(_paraLlevar);
    choices->addStretch();
    col->addLayout(choices);
    connect(_comerAqui, &QAbstractButton::clicked, this, [this] { _elegir(QStringLiteral("comer aquí")); });
    connect(_paraLlevar, &QAbstractButton::clicked, this, [this] { _elegir(QStringLiteral("para_llevar")); });

    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(panel);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch(1);

    qApp->installEventFilter(this);
}

ServirLlevarPage::~ServirLlevarPage() { qApp->removeEventFilter(this); }

void ServirLlevarPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), rgb(Theme::kCartBackground));
    if (!_loadingStarted) {
        _loadingStarted = true;
        // Loading starts once the first frame is on the screen.
        QTimer::singleShot(0, this, [this] { _load(); });
    }
}

void ServirLlevarPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _resetInactivityTimer();
    QTimer::singleShot(250, this, [this] {
        if (!_loadingStarted) {
            _loadingStarted = true;
            _load();
        }
    });
}

bool ServirLlevarPage::eventFilter(QObject *watched, QEvent *event)
{
    // A notice or prompt over the page counts as the page.
    if (InactivityTimerProvider::touchesScreen(this, watched, event, /*withOverlays=*/true))
        _resetInactivityTimer();
    return QWidget::eventFilter(watched, event);
}

void ServirLlevarPage::_resetInactivityTimer()
{
    if (InactivityTimerProvider *idle = InactivityTimerProvider::instance())
        idle->startInactivityTimer(this);
}

QCoro::Task<> ServirLlevarPage::_load()
{
    QPointer<ServirLlevarPage> self(this);
    const bool configured = co_await getConfigs();
    if (!self || !configured)
        co_return; // closed, or the setup screen took its place
    co_await _loadCashMachineEnabled();
    if (!self)
        co_return;
    _loaded = true;
    emit loadingFinished();
    if (_pendiente) {
        // A choice made while the page was still loading acts now.
        const QString modo = *_pendiente;
        _pendiente.reset();
        _route(modo);
    }
}

QCoro::Task<bool> ServirLlevarPage::getConfigs()
{
    QPointer<ServirLlevarPage> self(this);
    const CheckoutRoutes::StoredConfig stored = co_await CheckoutRoutes::readStoredConfig();
    if (!self)
        co_return false;
    if (stored.unset) {
        if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
            nav->pushReplacement(new ConfigsPage());
        co_return false;
    }
    if (stored.configuracion) {
        _configuracion = *stored.configuracion;
    } else {
        qDebug() << "[ServirLlevarPage] getConfigs error: configuraciones ausentes o ilegibles";
        Notices::error(QStringLiteral("Failed to retrieve configurations"), 4000);
    }
    co_return true;
}

QCoro::Task<> ServirLlevarPage::_loadCashMachineEnabled()
{
    QPointer<ServirLlevarPage> self(this);
    const bool enabled = co_await CheckoutRoutes::loadCashMachineEnabled();
    if (!self)
        co_return;
    _cashMachineEnabled = enabled;
}

void ServirLlevarPage::_elegir(const QString &modo)
{
    _resetInactivityTimer();
    // One choice at a time; after coming back the customer may choose again.
    if (_routing)
        return;
    _routing = true;
    _updateButtons();
    if (!_loaded) {
        _pendiente = modo;
        return;
    }
    _route(modo);
}

QCoro::Task<> ServirLlevarPage::_route(QString modo)
{
    QPointer<ServirLlevarPage> self(this);
    _routing = true;
    Storage::write(QStringLiteral("servir_llevar"), modo);
    co_await CheckoutRoutes::toPayment(this, _cart,
        JsonUtil::textForm(_configuracion, "cash").value_or(QString()) != QLatin1String("0"), _cashMachineEnabled);
    if (!self)
        co_return;
    _routing = false;
    _updateButtons();
    emit routeFinished();
}

void ServirLlevarPage::_updateButtons()
{
    _comerAqui->setEnabled(!_routing);
    _paraLlevar->setEnabled(!_routing);
}
