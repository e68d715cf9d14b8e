#include "admin_settings_page.h"

#include "TestTrk.h"
#include "app_config.h"
#include "platform/http_failure_text.h"
#include "configs_page.h"
#include "login_page.h"
#include "offline_sync_service.h"
#include "platform/http_client.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "platform/system_chrome.h"
#include "services/admin_pin.h"
#include "services/device_service.h"
#include "services/open_payments.h"
#include "services/prints_owed.h"
#include "services/payment_service.h"
#include "utils/auth_guard.h"
#include "utils/store_change.h"
#include "welcome_page.h"
#include "widgets/dialog_card.h"
#include "widgets/kiosk_icons.h"
#include "widgets/kiosk_input_dialog.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_scroll.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {
AdminSettingsPage::HomePageFactory g_homeFactory;

const QString kPinKey = AdminPin::kStoreKey;
const QString kCardStyle = QStringLiteral("#adminCard { background:white; border-radius:14px; border:1px solid #E2E8F0; }");
const QString kChipStyle = QStringLiteral(
    "QPushButton { background:#F1F5F9; color:#334155; border:1px solid #CBD5E1; border-radius:16px; padding:7px 14px; font-size:14px; }"
    "QPushButton:checked { background:#546E7A; color:white; font-weight:700; border:1px solid #455A64; }");
const QString kActionStyle = QStringLiteral(
    "QPushButton { background:#F8FAFC; color:#1E293B; border:1px solid #CBD5E1; border-radius:10px; padding:12px 16px;"
    " font-size:15px; font-weight:600; text-align:left; }");

// A button whose label turns bold when it is checked: it asks for the room of
// the bold label from the start, so that selecting it never cuts the text.
class BoldWhenCheckedButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override
    {
        QSize hint = QPushButton::sizeHint();
        QFont bold = font();
        bold.setBold(true);
        int widest = 0, boldWidest = 0;
        for (const QString &line : text().split(u'\n')) {
            widest = qMax(widest, fontMetrics().horizontalAdvance(line));
            boldWidest = qMax(boldWidest, QFontMetrics(bold).horizontalAdvance(line));
        }
        hint.rwidth() += qMax(0, boldWidest - widest) + 2;
        return hint;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

std::optional<double> number(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double v = text->trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}
std::optional<int> integer(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int v = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}
} // namespace

// ---------------------------------------------------------------- PIN

void AdminSettingsPage::setHomePageFactory(HomePageFactory factory) { g_homeFactory = std::move(factory); }

// ---------------------------------------------------------------- building

AdminSettingsPage::AdminSettingsPage(std::shared_ptr<Cart> cart, QWidget *parent)
    : QWidget(parent), _cart(std::move(cart)), _adminPin(AdminPin::defaultAdminPin())
{
    setObjectName(QStringLiteral("AdminSettingsPage"));
    _build();
    _loadSettings();
}

QWidget *AdminSettingsPage::_buildCard(const QString &title, QWidget *body)
{
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("adminCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(kCardStyle);
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(20, 16, 20, 18);
    col->setSpacing(10);
    auto *t = new QLabel(title);
    t->setStyleSheet(QStringLiteral("font-size:17px; font-weight:700; color:#0F172A;"));
    col->addWidget(t);
    col->addWidget(body);
    return card;
}

QWidget *AdminSettingsPage::_buildInfoItem(const QString &label, QLabel **value)
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto *l = new QLabel(label);
    l->setStyleSheet(QStringLiteral("font-size:12px; color:#64748B;"));
    *value = new QLabel;
    (*value)->setStyleSheet(QStringLiteral("font-size:14px; font-weight:600; color:#0F172A;"));
    (*value)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    v->addWidget(l);
    v->addWidget(*value);
    return w;
}

QWidget *AdminSettingsPage::_buildChoiceCard(const QString &title, const QString &subtitle, const QString &mode)
{
    auto *b = new BoldWhenCheckedButton;
    b->setObjectName(QStringLiteral("orientation_") + mode);
    b->setCheckable(true);
    b->setMinimumHeight(72);
    b->setProperty("title", title);
    b->setProperty("subtitle", subtitle);
    b->setStyleSheet(QStringLiteral(
        "QPushButton { background:white; color:#1E293B; border:1px solid #CBD5E1; border-radius:12px; padding:10px; font-size:14px; }"
        "QPushButton:checked { background:#ECEFF1; border:3px solid #546E7A; font-weight:700; }"));
    connect(b, &QPushButton::clicked, this, [this, mode] {
        _orientationMode = mode;
        _applyOrientation(mode);
        _refresh();
    });
    _choiceCards.append({mode, b});
    return b;
}

QWidget *AdminSettingsPage::_chipRow(const QString &label, const QList<QPair<QString, double>> &chips, const QString &group,
                                     std::function<void(double)> set)
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(6);
    auto *l = new QLabel(label);
    l->setStyleSheet(QStringLiteral("font-size:14px; font-weight:600; color:#334155;"));
    v->addWidget(l);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    for (const auto &[text, value] : chips) {
        auto *chip = new BoldWhenCheckedButton(text);
        chip->setObjectName(QStringLiteral("chip_%1_%2").arg(group, QString::number(value)));
        chip->setCheckable(true);
        chip->setStyleSheet(kChipStyle);
        connect(chip, &QPushButton::clicked, this, [this, set, value = value] {
            set(value);
            _refresh();
        });
        _chips.append({group, value, chip});
        row->addWidget(chip);
    }
    row->addStretch();
    v->addLayout(row);
    return w;
}

void AdminSettingsPage::_build()
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#AdminSettingsPage { background:#F1F5F9; } QLabel { font-family:Poppins; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Title bar.
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("adminTitleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#adminTitleBar { background:#1E293B; } QLabel { color:white; }"));
    bar->setFixedHeight(64);
    auto *bl = new QHBoxLayout(bar);
    bl->setContentsMargins(12, 8, 16, 8);
    auto *back = new QPushButton;
    back->setObjectName(QStringLiteral("adminBack"));
    back->setToolTip(QStringLiteral("Volver"));
    back->setIcon(KioskIcons::icon(KioskIcons::Kind::ArrowBack, Qt::white, 26));
    auto *refresh = new QPushButton;
    refresh->setObjectName(QStringLiteral("adminRefresh"));
    refresh->setToolTip(QStringLiteral("Recargar datos"));
    refresh->setIcon(KioskIcons::icon(KioskIcons::Kind::Refresh, Qt::white, 26));
    for (QPushButton *b : {back, refresh}) {
        b->setFixedSize(44, 44);
        b->setIconSize(QSize(26, 26));
        b->setStyleSheet(QStringLiteral("QPushButton { background:transparent; border:none; border-radius:22px; }"
                                        " QPushButton:pressed { background:rgba(255,255,255,40); }"));
    }
    bl->addWidget(back);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("adminIcon"));
    icon->setPixmap(KioskIcons::icon(KioskIcons::Kind::Gear, Qt::white, 26).pixmap(26, 26));
    bl->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Ajustes de Administrador (Tótem)"));
    title->setObjectName(QStringLiteral("adminTitle"));
    title->setStyleSheet(QStringLiteral("font-family:Staatliches; font-size:28px; letter-spacing:1px;"));
    bl->addWidget(title, 1);
    bl->addWidget(refresh);
    _saveTop = new QPushButton(QStringLiteral("Guardar y Aplicar"));
    _saveTop->setObjectName(QStringLiteral("adminSaveTop"));
    _saveTop->setIcon(KioskIcons::icon(KioskIcons::Kind::Check, Qt::white, 18));
    _saveTop->setIconSize(QSize(18, 18));
    _saveTop->setStyleSheet(QStringLiteral("QPushButton { background:#16A34A; color:white; border:none; border-radius:10px; padding:10px 16px;"
                                           " font-size:15px; font-weight:700; } QPushButton:disabled { background:#86EFAC; }"));
    bl->addWidget(_saveTop);
    outer->addWidget(bar);
    connect(back, &QPushButton::clicked, this, [] {
        if (Navigator *nav = Navigator::instance())
            nav->pop();
    });
    connect(refresh, &QPushButton::clicked, this, [this] { _loadSettings(); });
    connect(_saveTop, &QPushButton::clicked, this, [this] { _saveSettings(); });

    _body = new QStackedWidget;
    auto *loadingPage = new QLabel(QStringLiteral("Cargando…"));
    loadingPage->setObjectName(QStringLiteral("adminLoading"));
    loadingPage->setAlignment(Qt::AlignCenter);
    loadingPage->setStyleSheet(QStringLiteral("font-size:18px; color:#64748B;"));
    _body->addWidget(loadingPage);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setObjectName(QStringLiteral("adminScroll"));
    TouchScroll::enable(scroll);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("adminContent"));
    content->setStyleSheet(QStringLiteral("#adminContent { background:#F1F5F9; }"));
    scroll->setWidget(content);
    _body->addWidget(scroll);
    outer->addWidget(_body, 1);

    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(24, 20, 24, 28);
    col->setSpacing(16);

    auto explain = [](const QString &text) {
        auto *l = new QLabel(text);
        l->setWordWrap(true);
        l->setStyleSheet(QStringLiteral("font-size:13px; color:#475569;"));
        return l;
    };

    // System information.
    {
        auto *w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        auto *r1 = new QHBoxLayout;
        r1->addWidget(_buildInfoItem(QStringLiteral("Dispositivo / UUID"), &_uuidValue), 1);
        r1->addWidget(_buildInfoItem(QStringLiteral("Sucursal / Identificador"), &_branchValue), 1);
        auto *r2 = new QHBoxLayout;
        r2->addWidget(_buildInfoItem(QStringLiteral("Resolución Actual"), &_resolutionValue), 1);
        r2->addWidget(_buildInfoItem(QStringLiteral("Orientación Activa"), &_orientationValue), 1);
        r2->addWidget(_buildInfoItem(QStringLiteral("URL Base Backend"), &_urlValue), 1);
        v->addLayout(r1);
        v->addLayout(r2);
        col->addWidget(_buildCard(QStringLiteral("Información del Sistema y Dispositivo"), w));
    }
    // Orientation.
    {
        auto *w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(explain(QStringLiteral("Selecciona si deseas bloquear la orientación del tótem o permitir rotación automática:")));
        auto *row = new QHBoxLayout;
        row->addWidget(_buildChoiceCard(QStringLiteral("Automático"), QStringLiteral("Sigue el sensor / monitor"), QStringLiteral("auto")));
        row->addWidget(_buildChoiceCard(QStringLiteral("Forzar Vertical"), QStringLiteral("Modo Tótem Portrait"), QStringLiteral("portrait")));
        row->addWidget(_buildChoiceCard(QStringLiteral("Forzar Horizontal"), QStringLiteral("Modo Panorámico Landscape"), QStringLiteral("landscape")));
        v->addLayout(row);
        col->addWidget(_buildCard(QStringLiteral("Modo de Orientación de la Pantalla"), w));
    }
    // Columns.
    {
        auto *w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(explain(QStringLiteral("Controla cuántos productos se muestran por fila en cada modo de pantalla (reemplaza la opción de la web):")));
        QList<QPair<QString, double>> land, port;
        for (int n = 3; n <= 7; ++n)
            land.append({QStringLiteral("%1 col").arg(n), n});
        for (int n = 2; n <= 4; ++n)
            port.append({QStringLiteral("%1 col").arg(n), n});
        v->addWidget(_chipRow(QStringLiteral("Columnas en Modo Horizontal:"), land, QStringLiteral("colsLandscape"),
                              [this](double x) { _columnsLandscape = int(x); }));
        v->addWidget(_chipRow(QStringLiteral("Columnas en Modo Vertical:"), port, QStringLiteral("colsPortrait"),
                              [this](double x) { _columnsPortrait = int(x); }));
        col->addWidget(_buildCard(QStringLiteral("Columnas de la Cuadrícula de Productos"), w));
    }
    // Aspect ratio.
    {
        auto *w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(explain(QStringLiteral("Un valor más bajo da más altura a la tarjeta para que quepan imagen, título y precio sin desbordar:")));
        v->addWidget(_chipRow(QStringLiteral("Proporción en Horizontal:"),
                              {{QStringLiteral("0.70 (Alta)"), 0.70}, {QStringLiteral("0.75 (Estándar)"), 0.75},
                               {QStringLiteral("0.78 (Óptima)"), 0.78}, {QStringLiteral("0.85 (Compacta)"), 0.85},
                               {QStringLiteral("0.95 (Baja)"), 0.95}},
                              QStringLiteral("aspectLandscape"), [this](double x) { _aspectLandscape = x; }));
        v->addWidget(_chipRow(QStringLiteral("Proporción en Vertical:"),
                              {{QStringLiteral("0.62 (Muy Alta)"), 0.62}, {QStringLiteral("0.68 (Estándar)"), 0.68},
                               {QStringLiteral("0.75 (Cuadrada)"), 0.75}, {QStringLiteral("0.85 (Compacta)"), 0.85}},
                              QStringLiteral("aspectPortrait"), [this](double x) { _aspectPortrait = x; }));
        col->addWidget(_buildCard(QStringLiteral("Proporción de Tarjetas de Producto (Aspect Ratio)"), w));
    }
    // Landscape dimensions.
    {
        auto *w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(explain(QStringLiteral("En pantallas panorámicas (1920x1080 o televisores), optimiza la altura del encabezado para dejar mayor espacio a los productos:")));
        v->addWidget(_chipRow(QStringLiteral("Altura de Banner en Horizontal:"),
                              {{QStringLiteral("Oculto (0px)"), 0}, {QStringLiteral("Compacto (110px)"), 110},
                               {QStringLiteral("Normal (140px)"), 140}, {QStringLiteral("Completo (200px)"), 200}},
                              QStringLiteral("banner"), [this](double x) { _bannerHeightLandscape = x; }));
        v->addWidget(_chipRow(QStringLiteral("Ancho de Barra de Categorías:"),
                              {{QStringLiteral("180 px"), 180}, {QStringLiteral("200 px (Normal)"), 200}, {QStringLiteral("230 px (Ancho)"), 230}},
                              QStringLiteral("categoryWidth"), [this](double x) { _categoryWidthLandscape = x; }));
        col->addWidget(_buildCard(QStringLiteral("Dimensiones en Pantallas Horizontales"), w));
    }
    // Actions.
    {
        auto *w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(8);
        auto action = [&](const QString &text, const char *name, std::function<void()> run, bool danger = false) {
            auto *b = new QPushButton(text);
            b->setObjectName(QString::fromLatin1(name));
            b->setStyleSheet(danger ? QStringLiteral("QPushButton { background:#DC2626; color:white; border:none; border-radius:10px;"
                                                     " padding:12px 16px; font-size:15px; font-weight:700; text-align:left; }")
                                    : kActionStyle);
            connect(b, &QPushButton::clicked, this, [run = std::move(run)] { run(); });
            v->addWidget(b);
        };
        action(QStringLiteral("Probar POS Transbank (TestTrk)"), "actionTestTrk", [] {
            if (Navigator *nav = Navigator::instance())
                nav->push(new TestTrk);
        });
        action(QStringLiteral("Configurar Sucursal e Impresora"), "actionConfigs", [] {
            if (Navigator *nav = Navigator::instance())
                nav->push(new ConfigsPage(/*autoAdvance=*/false));
        });
        action(QStringLiteral("Sincronizar Catálogo Ahora"), "actionSync", [this] { _forzarRecargaCatalogo(); });
        action(QStringLiteral("Cambiar PIN de Admin"), "actionPin", [this] { _showChangePinDialog(); });
        action(QStringLiteral("Cerrar Sesión"), "actionLogout", [this] { _confirmLogout(); }, true);
        col->addWidget(_buildCard(QStringLiteral("Acciones del Sistema y Mantenimiento"), w));
    }
    // What the kiosk has open with a peer (shown only when there is some).
    {
        auto *w = new QWidget;
        w->setObjectName(QStringLiteral("openPaymentsCard"));
        _openList = new QVBoxLayout(w);
        _openList->setContentsMargins(0, 0, 0, 0);
        _openList->setSpacing(8);
        _openCard = _buildCard(QStringLiteral("Cobros abiertos con los medios de pago"), w);
        col->addWidget(_openCard);
        connect(&OpenPayments::instance(), &OpenPayments::changed, this, &AdminSettingsPage::_renderOpenPayments);
        _renderOpenPayments();
    }
    _saveBottom = new QPushButton(QStringLiteral("Guardar y Aplicar Cambios"));
    _saveBottom->setObjectName(QStringLiteral("adminSaveBottom"));
    _saveBottom->setMinimumHeight(56);
    _saveBottom->setStyleSheet(QStringLiteral("QPushButton { background:#16A34A; color:white; border:none; border-radius:12px;"
                                              " font-size:18px; font-weight:700; } QPushButton:disabled { background:#86EFAC; }"));
    connect(_saveBottom, &QPushButton::clicked, this, [this] { _saveSettings(); });
    col->addWidget(_saveBottom);
    col->addStretch();
}

void AdminSettingsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _refresh();
}

void AdminSettingsPage::_refresh()
{
    _uuidValue->setText(_deviceId.isEmpty() ? QStringLiteral("Generando...") : _deviceId);
    _branchValue->setText(_branchLabel + QStringLiteral(" (") + _kioskName + u')');
    const QWidget *win = window();
    _resolutionValue->setText(QStringLiteral("%1 x %2 px").arg(win->width()).arg(win->height()));
    _orientationValue->setText(win->width() > win->height() ? QStringLiteral("Horizontal (Landscape)") : QStringLiteral("Vertical (Portrait)"));
    _urlValue->setText(AppConfig::baseUrl());
    for (QLabel *l : {_uuidValue, _branchValue, _urlValue}) {
        l->setToolTip(l->text());
        if (l->width() > 20)
            l->setText(l->fontMetrics().elidedText(l->text(), Qt::ElideRight, l->width()));
    }

    for (const auto &[mode, card] : _choiceCards) {
        auto *b = static_cast<QPushButton *>(card);
        const bool on = mode == _orientationMode;
        b->setChecked(on);
        b->setText(b->property("title").toString() + u'\n' + b->property("subtitle").toString());
        // The chosen card carries a green check mark.
        b->setIcon(on ? KioskIcons::icon(KioskIcons::Kind::Check, Theme::color(Theme::kGreen600), 22) : QIcon());
        b->setIconSize(QSize(22, 22));
    }
    for (const auto &[group, value, chip] : _chips) {
        bool on = false;
        if (group == QLatin1String("colsLandscape"))
            on = int(value) == _columnsLandscape;
        else if (group == QLatin1String("colsPortrait"))
            on = int(value) == _columnsPortrait;
        else if (group == QLatin1String("aspectLandscape"))
            on = std::abs(value - _aspectLandscape) < 0.02;
        else if (group == QLatin1String("aspectPortrait"))
            on = std::abs(value - _aspectPortrait) < 0.02;
        else if (group == QLatin1String("banner"))
            on = std::abs(value - _bannerHeightLandscape) < 5;
        else if (group == QLatin1String("categoryWidth"))
            on = std::abs(value - _categoryWidthLandscape) < 5;
        chip->setChecked(on);
    }
}

void AdminSettingsPage::_setLoading(bool loading)
{
    _loading = loading;
    _body->setCurrentIndex(loading ? 0 : 1);
}

void AdminSettingsPage::_setSaving(bool saving)
{
    _saving = saving;
    _saveTop->setEnabled(!saving);
    _saveBottom->setEnabled(!saving);
    // While saving the check mark gives way to a white working mark.
    _saveTop->setIcon(saving ? KioskIcons::icon(KioskIcons::Kind::Refresh, Qt::white, 18)
                             : KioskIcons::icon(KioskIcons::Kind::Check, Qt::white, 18));
}

// ---------------------------------------------------------------- loading and saving

QCoro::Task<> AdminSettingsPage::_loadSettings()
{
    QPointer<AdminSettingsPage> self(this);
    _setLoading(true);
    // Each setting on its own: reading the whole store would also open the
    // catalogue's megabytes, which this screen never shows.
    auto get = [](const char *key) { return Storage::read(QString::fromLatin1(key)); };
    _orientationMode = get("kiosk_orientation_mode").value_or(QString::fromLatin1(kDefaultOrientation));
    _columnsPortrait = integer(get("kiosk_columns_portrait")).value_or(kDefaultColumnsPortrait);
    _columnsLandscape = integer(get("kiosk_columns_landscape")).value_or(kDefaultColumnsLandscape);
    _aspectPortrait = number(get("kiosk_aspect_portrait")).value_or(kDefaultAspectPortrait);
    _aspectLandscape = number(get("kiosk_aspect_landscape")).value_or(kDefaultAspectLandscape);
    _bannerHeightLandscape = number(get("kiosk_banner_height_landscape")).value_or(kDefaultBannerHeightLandscape);
    _categoryWidthLandscape = number(get("kiosk_category_width_landscape")).value_or(kDefaultCategoryWidthLandscape);
    const QString pin = get("kiosk_admin_pin").value_or(QString()).trimmed();
    _adminPin = pin.isEmpty() ? AdminPin::defaultAdminPin() : pin;

    _deviceId = DeviceService::instance().getOrCreateUuid();
    if (!self)
        co_return;
    // The name chosen at setup is the one the kiosk enrolled under.
    const QString setupName = get("device_nombre").value_or(QString());
    _kioskName = !setupName.isEmpty() ? setupName : get("totem_nombre").value_or(QStringLiteral("Tótem 1"));

    _branchLabel = QStringLiteral("No configurada");
    if (const auto s = get("selectedSucursal"); s && !s->isEmpty())
        _branchLabel = QStringLiteral("Sucursal #") + *s;
    if (const auto c = get("configuraciones")) {
        const auto configs = JsonUtil::parse(*c);
        if (configs && configs->is_array() && !configs->empty() && configs->at(0).is_object()) {
            const Json &empresa = JsonUtil::member(configs->at(0), "Empresa");
            if (!empresa.is_null())
                _branchLabel = JsonUtil::textForm(empresa);
        }
    }
    _setLoading(false);
    _refresh();
    emit loaded();
}

void AdminSettingsPage::_applyOrientation(const QString &mode)
{
    using O = SystemChrome::Orientation;
    QList<O> wanted;
    if (mode == QLatin1String("portrait"))
        wanted = {O::PortraitUp, O::PortraitDown};
    else if (mode == QLatin1String("landscape"))
        wanted = {O::LandscapeLeft, O::LandscapeRight};
    else
        wanted = {O::PortraitUp, O::PortraitDown, O::LandscapeLeft, O::LandscapeRight};
    SystemChrome::setPreferredOrientations(wanted);
}

QCoro::Task<> AdminSettingsPage::_saveSettings()
{
    if (_saving)
        co_return;
    QPointer<AdminSettingsPage> self(this);
    _setSaving(true);
    QString error;
    const QList<QPair<QString, QString>> writes{
        {QStringLiteral("kiosk_orientation_mode"), _orientationMode},
        {QStringLiteral("kiosk_columns_portrait"), QString::number(_columnsPortrait)},
        {QStringLiteral("kiosk_columns_landscape"), QString::number(_columnsLandscape)},
        {QStringLiteral("kiosk_aspect_portrait"), QString::number(_aspectPortrait, 'f', 2)},
        {QStringLiteral("kiosk_aspect_landscape"), QString::number(_aspectLandscape, 'f', 2)},
        {QStringLiteral("kiosk_banner_height_landscape"), QString::number(_bannerHeightLandscape, 'f', 0)},
        {QStringLiteral("kiosk_category_width_landscape"), QString::number(_categoryWidthLandscape, 'f', 0)},
        {kPinKey, _adminPin},
    };
    for (const auto &[key, value] : writes) {
        if (!Storage::write(key, value)) {
            error = QStringLiteral("no se pudo guardar ") + key;
            break;
        }
    }
    if (error.isEmpty()) {
        try {
            _applyOrientation(_orientationMode);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
    }
    if (!self)
        co_return;
    _setSaving(false);
    if (!error.isEmpty()) {
        Notices::error(QStringLiteral("Error al guardar configuraciones: ") + error, 4000);
        co_return;
    }
    // The new stack first: replacing it clears the notices shown over the
    // old one, and this one is for the new screen to show.
    if (Navigator *nav = Navigator::instance())
        nav->pushAndRemoveAll(g_homeFactory ? g_homeFactory(_cart, /*refresh=*/true) : new WelcomePage);
    Notices::success(QStringLiteral("Configuraciones guardadas y aplicadas con éxito"), 2000);
}

// ---------------------------------------------------------------- actions

QCoro::Task<> AdminSettingsPage::_showChangePinDialog()
{
    QPointer<AdminSettingsPage> self(this);
    const auto pin = co_await KioskInputDialog::show(this, QStringLiteral("••••"), QColor(0x1E, 0x29, 0x3B),
                                                     QStringLiteral("Ingresa el nuevo PIN numérico (mínimo 4 dígitos):"),
                                                     QStringLiteral("Cambiar PIN de Administrador"), _adminPin, true,
                                                     KioskKeyboardType::numeric);
    if (!self || !pin)
        co_return;
    if (pin->size() < 4) {
        Notices::show(QStringLiteral("El PIN debe tener al menos 4 dígitos"), Notices::Kind::Info, 4000);
        co_return;
    }
    if (!Storage::write(kPinKey, *pin)) {
        Notices::error(QStringLiteral("No se pudo guardar el PIN de Administrador"), 4000);
        co_return;
    }
    _adminPin = *pin;
    Notices::success(QStringLiteral("PIN de Administrador actualizado"), 4000);
}

QCoro::Task<> AdminSettingsPage::_forzarRecargaCatalogo()
{
    QPointer<AdminSettingsPage> self(this);
    // Queued sales go out before the catalogue they were sold from changes.
    co_await OfflineSyncService::instance().processPendingQueue();
    if (!self)
        co_return;
    const QString token = Storage::readOr(QStringLiteral("auth_token"));
    const auto branch = Storage::read(QStringLiteral("selectedSucursal"));
    bool stored = false;
    QString error;
    if (branch) {
        const HttpHeaders headers{{"authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}};
        Json body = Json::object();
        body["IdSucursal"] = branch->toStdString();
        const QUrl url(AppConfig::baseUrl() + QStringLiteral("/api/refreshProductosPorSucursal"));
        const HttpResult r = co_await Http::postJson(url, headers, body, {.timeout = ConfigsPage::kDownloadTimeout,
                                                                                 .maxBodyBytes = Http::catalogueMaxBodyBytes()});
        if (!self)
            co_return;
        if (!r.answered()) {
            qDebug().noquote() << "[AdminSettingsPage] Sin respuesta al sincronizar: " + r.describe();
            error = QStringLiteral("sin conexión con el servidor: ") + HttpText::failure(r);
        } else if (r.status == 401) {
            AuthGuard::handleUnauthorized();
            co_return;
        } else if (r.status != 200) {
            error = QStringLiteral("el servidor respondió %1").arg(r.status);
        } else {
            const auto reply = r.json();
            if (!reply || !reply->is_object()) {
                error = QStringLiteral("la respuesta no es un objeto JSON");
            } else {
                // Every list is checked before anything is written; a list the
                // reply leaves out keeps what is stored (an absent configuration
                // must not turn the kiosk into an unconfigured one).
                StoreChange change;
                using Pair = std::pair<const char *, const char *>;
                for (const auto &[key, storeKey] : {Pair{"Configuraciones", "configuraciones"}, Pair{"impresoras", "impresoras"},
                                                    Pair{"categorias", "categoriasProductos"}}) {
                    const Json &v = JsonUtil::member(*reply, key);
                    if (v.is_null())
                        continue;
                    if (!v.is_array()) {
                        error = QStringLiteral("'%1' no es una lista").arg(QString::fromLatin1(key));
                        break;
                    }
                    change.write(QString::fromLatin1(storeKey), JsonUtil::dump(v));
                }
                if (error.isEmpty()) {
                    if (!change.commit())
                        error = QStringLiteral("no se pudo guardar el catálogo");
                    else
                        stored = !change.isEmpty();
                }
            }
        }
    }
    co_await _loadSettings();
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        qDebug().noquote() << "[AdminSettingsPage] Error al sincronizar: " + error;
        Notices::error(QStringLiteral("Error al sincronizar: ") + error, 4000);
    } else if (stored) {
        Notices::success(QStringLiteral("Catálogo y configuraciones sincronizadas correctamente"), 4000);
    }
}

void AdminSettingsPage::_renderOpenPayments()
{
    while (QLayoutItem *item = _openList->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QList<OpenPayments::Entry> entries = OpenPayments::instance().entries();
    _openCard->setVisible(!entries.isEmpty());
    if (!entries.isEmpty()) {
        auto *intro = new QLabel(QStringLiteral("Revise cada cobro en su medio de pago (pasarela, máquina o terminal) antes "
                                                "de marcarlo resuelto: mientras esté abierto, su pedido no se cobra de nuevo."));
        intro->setWordWrap(true);
        intro->setStyleSheet(QStringLiteral("color:#475569; font-size:14px;"));
        _openList->addWidget(intro);
    }
    int i = 0;
    for (const OpenPayments::Entry &e : entries) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("openPayment_%1").arg(i));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto *text = new QLabel(QStringLiteral("%1 · pedido %2 · $%3 · iniciado %4\n%5 · %6")
                                    .arg(OpenPayments::routeName(e.route), e.ventaId.value_or(QStringLiteral("sin id")))
                                    .arg(e.amount)
                                    .arg(e.started.isEmpty() ? QStringLiteral("?") : e.started, e.state, e.id));
        text->setObjectName(QStringLiteral("openPaymentText_%1").arg(i));
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("color:#0F172A; font-size:14px;"));
        h->addWidget(text, 1);
        auto *settle = new QPushButton(QStringLiteral("Marcar resuelto"));
        settle->setObjectName(QStringLiteral("openPaymentSettle_%1").arg(i));
        settle->setStyleSheet(kActionStyle);
        connect(settle, &QPushButton::clicked, this, [this, e] { _confirmSettled(e); });
        h->addWidget(settle);
        _openList->addWidget(row);
        ++i;
    }
}

namespace {

struct StaffAnswer
{
    QString text;
    QString name;
    QString colour;
};

// A staff question with "Cancelar" (cancelName) and one confirming button;
// true when confirmed.
QCoro::Task<bool> askStaff(DialogCard::Card card, QString cancelName, StaffAnswer ok)
{
    auto *cancel = DialogCard::textButton(QStringLiteral("Cancelar"), cancelName);
    auto *confirm = DialogCard::filledButton(ok.text, ok.name, ok.colour);
    card.addButtons({cancel, confirm});
    auto *overlay = new ModalOverlay(card.box, /*dismissible=*/true);
    QObject::connect(cancel, &QPushButton::clicked, overlay, &ModalOverlay::dismiss);
    QObject::connect(confirm, &QPushButton::clicked, overlay, [overlay] { overlay->done(true); });
    const auto answer = co_await overlay->exec();
    co_return answer.has_value();
}

} // namespace

QCoro::Task<> AdminSettingsPage::_confirmSettled(OpenPayments::Entry entry)
{
    const DialogCard::Card card = DialogCard::build(QStringLiteral("openPaymentDialog"),
        QStringLiteral("¿Marcar el cobro como resuelto?"),
        QStringLiteral("%1, pedido %2, $%3. Confírmelo solo después de revisar el cobro en su medio de pago: el kiosco "
                       "deja de seguirlo.")
            .arg(OpenPayments::routeName(entry.route), entry.ventaId.value_or(QStringLiteral("sin id")))
            .arg(entry.amount),
        {.width = 520});
    const StaffAnswer ok {QStringLiteral("Marcar resuelto"), QStringLiteral("openPaymentConfirm"), QStringLiteral("#1E293B")};
    if (!co_await askStaff(card, QStringLiteral("openPaymentCancel"), ok))
        co_return;
    if (!OpenPayments::instance().markSettled(entry.route, entry.id))
        qDebug().noquote() << "[AdminSettingsPage] El cobro " + entry.id + " ya no estaba abierto";
}

QCoro::Task<> AdminSettingsPage::_confirmLogout()
{
    QPointer<AdminSettingsPage> self(this);
    const DialogCard::Card card = DialogCard::build(
        QStringLiteral("logoutDialog"), QStringLiteral("¿Cerrar Sesión del Tótem?"),
        QStringLiteral("Esto desvinculará la sesión local y volverá a la pantalla de inicio de sesión."), {.width = 460});
    const StaffAnswer ok {QStringLiteral("Cerrar Sesión"), QStringLiteral("logoutConfirm"), QStringLiteral("#DC2626")};
    if (!co_await askStaff(card, QStringLiteral("logoutCancel"), ok))
        co_return;

    // Everything goes but the unsent sales, what is open with a peer (a
    // cloud charge, a cash sale, a card sale) and what paid sales still owe
    // the printers and the backend: each still has to be settled, whoever
    // logs in next.
    KeyValueStore &store = Storage::store();
    for (const QString &key : store.readAll().keys()) {
        if (key.startsWith(OfflineSyncService::kQueueKey) || key == OpenPayments::kCloudKey
            || key == OpenPayments::kCashKey || key == OpenPayments::kCardKey || key == PrintsOwed::kStoreKey)
            continue;
        if (!store.remove(key))
            qDebug().noquote() << "[AdminSettingsPage] No se pudo borrar la clave " + key;
    }
    PaymentService::instance().clearCache();
    qDebug() << "[AdminSettingsPage] Sesión del tótem cerrada";
    if (!self)
        co_return;
    if (Navigator *nav = Navigator::instance())
        nav->pushAndRemoveAll(new LoginPage);
}
