#include "configs_page.h"

#include "app_config.h"
#include "login_page.h"
#include "platform/http_client.h"
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/backend_replies.h"
#include "platform/system_chrome.h"
#include "services/payment_service.h"
#include "platform/serial_link.h"
#include "services/device_service.h"
#include "services/pos_service.h"
#include "services/ticket_printer_service.h"
#include "utils/auth_guard.h"
#include "utils/store_change.h"
#include "welcome_page.h"
#include "widgets/dialog_card.h"
#include "widgets/kiosk_icons.h"
#include "widgets/kiosk_input_dialog.h"
#include "widgets/kiosk_theme.h"
#include "widgets/touch_scroll.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <climits>

namespace {
ConfigsPage::SerialLister g_serialLister;
std::chrono::milliseconds g_restoreDelay{1000};
std::function<void(const std::optional<QString> &)> g_precache;

const QString kDefaultName = QStringLiteral("Tótem 1");
const QString kAutoDetect = QStringLiteral("Auto-detectar terminal (Recomendado)");
const QStringList kPosKeys{QStringLiteral("connectedPOS"), QStringLiteral("selectedPOS"), QStringLiteral("connectedPOS_identifier"),
                           QStringLiteral("connectedPOS_vid"), QStringLiteral("connectedPOS_pid")};

std::optional<long long> wholeNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const long long v = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<long long>(v) : std::nullopt;
}

QString terminalLabel(const UsbDeviceEntry &d)
{
    const QString label = (d.manufacturer.value_or(QString()) + u' ' + d.product.value_or(QString())).trimmed();
    return label.isEmpty() ? QStringLiteral("Dispositivo USB ") + d.identifier : label;
}

QString assetPath(const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString &p : {QStringLiteral(":/assets/") + name, dir + QStringLiteral("/data/assets/") + name,
                             dir + QStringLiteral("/../data/assets/") + name, dir + QStringLiteral("/assets/") + name})
        if (QFile::exists(p))
            return p;
    return {};
}

class CardIcon : public QWidget
{
public:
    CardIcon() { setFixedSize(26, 20); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x33, 0x41, 0x55), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1, 2, 24, 16), 3, 3);
        p.fillRect(QRectF(1.5, 6, 23, 3), QColor(0x33, 0x41, 0x55));
        p.fillRect(QRectF(5, 12, 7, 2), QColor(0x33, 0x41, 0x55));
    }
};

class DottedLine : public QWidget
{
public:
    DottedLine() { setFixedHeight(8); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QPen pen(QColor(0xCB, 0xD5, 0xE1), 1, Qt::DotLine);
        p.setPen(pen);
        p.drawLine(0, height() / 2, width(), height() / 2);
    }
};

const char *kComboStyle = "QComboBox { background:white; border:1px solid #CBD5E1; border-radius:8px; padding:10px 12px;"
                          " font-size:15px; color:#0F172A; min-height:24px; }"
                          " QComboBox::drop-down { border:none; width:30px; }"
                          " QComboBox QAbstractItemView { font-size:15px; }";

// A small turning arc while the gateways are being asked for.
class Spinner : public QWidget
{
public:
    Spinner()
    {
        setFixedSize(18, 18);
        _timer.setInterval(60);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            _angle = (_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *) override { _timer.start(); }
    void hideEvent(QHideEvent *) override { _timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x33, 0x41, 0x55), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(2, 2, 14, 14), -_angle * 16, 270 * 16);
    }

private:
    QTimer _timer;
    int _angle = 0;
};
} // namespace

// ---------------------------------------------------------------- seams

void ConfigsPage::setSerialPortLister(SerialLister lister) { g_serialLister = std::move(lister); }
void ConfigsPage::setRestoreDelay(std::chrono::milliseconds delay) { g_restoreDelay = delay; }
void ConfigsPage::setVideoPrecacher(std::function<void(const std::optional<QString> &)> precache) { g_precache = std::move(precache); }

QList<UsbDeviceEntry> ConfigsPage::listSerialPorts()
{
    if (g_serialLister)
        return g_serialLister();
    // The same list the terminal service chooses from, so a saved choice names
    // a device it can find again.
    QList<UsbDeviceEntry> out;
    for (const SerialDeviceInfo &info : PosService::instance().link()->listDevices()) {
        UsbDeviceEntry e;
        e.identifier = info.deviceName;
        e.vendorId = info.vendorId.value_or(0);
        e.productId = info.productId.value_or(0);
        if (!info.manufacturerName.isEmpty())
            e.manufacturer = info.manufacturerName;
        if (!info.productName.isEmpty())
            e.product = info.productName;
        out.append(e);
    }
    return out;
}

// ---------------------------------------------------------------- building

ConfigsPage::ConfigsPage(bool autoAdvance, QWidget *parent) : QWidget(parent), _autoAdvance(autoAdvance)
{
    setObjectName(QStringLiteral("ConfigsPage"));
    _build();
    _refresh();
    // The opening runs after the first frame, as a screen's post-frame work.
    QTimer::singleShot(0, this, [this] { _open(); });
}

QString ConfigsPage::nombre() const { return _nombreController->text(); }

QWidget *ConfigsPage::_buildTextField(QLineEdit *controller)
{
    auto *box = new QWidget;
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto *label = new QLabel(QStringLiteral("Nombre de este Tótem"));
    label->setStyleSheet(QStringLiteral("font-size:13px; color:#475569;"));
    controller->setStyleSheet(QStringLiteral("QLineEdit { background:white; border:1px solid #CBD5E1; border-radius:8px;"
                                             " padding:10px 12px; font-size:15px; color:#0F172A; }"));
    // A touch opens the on-screen keyboard; a physical keyboard types as usual.
    controller->installEventFilter(this);
    v->addWidget(label);
    v->addWidget(controller);
    return box;
}

void ConfigsPage::_build()
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ConfigsPage { background:#F1F5F9; } QLabel { font-family:Poppins; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background:transparent; }"));
    scroll->setObjectName(QStringLiteral("configsScroll"));
    TouchScroll::enable(scroll);
    outer->addWidget(scroll);
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("configsScrollBody"));
    page->setStyleSheet(QStringLiteral("#configsScrollBody { background:#F1F5F9; }"));
    scroll->setWidget(page);
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(16, 24, 16, 24);

    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("configsCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#configsCard { background:white; border-radius:16px; border:1px solid #E2E8F0; }"));
    card->setMaximumWidth(500);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pageLayout->addStretch();
    pageLayout->addWidget(card, 1);
    pageLayout->addStretch();
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(24, 18, 24, 24);
    col->setSpacing(10);

    // 1. Server bar.
    auto *server = new QHBoxLayout;
    auto *serverTexts = new QVBoxLayout;
    serverTexts->setSpacing(0);
    auto *caption = new QLabel(QStringLiteral("Servidor Backend:"));
    caption->setStyleSheet(QStringLiteral("font-size:12px; color:#64748B;"));
    _serverUrl = new QLabel;
    _serverUrl->setObjectName(QStringLiteral("serverUrl"));
    _serverUrl->setStyleSheet(QStringLiteral("font-size:14px; color:#0F172A; font-weight:600;"));
    _serverUrl->setMinimumWidth(10);
    _serverUrl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    serverTexts->addWidget(caption);
    serverTexts->addWidget(_serverUrl);
    server->addLayout(serverTexts, 1);
    // Drawn symbols: no font is needed for them.
    auto *edit = new QPushButton;
    edit->setObjectName(QStringLiteral("editServerButton"));
    edit->setToolTip(QStringLiteral("Cambiar Servidor"));
    edit->setIcon(KioskIcons::icon(KioskIcons::Kind::Pencil, QColor(0x33, 0x41, 0x55), 20));
    auto *logout = new QPushButton;
    logout->setObjectName(QStringLiteral("logoutButton"));
    logout->setToolTip(QStringLiteral("Cerrar Sesión"));
    logout->setIcon(KioskIcons::icon(KioskIcons::Kind::Exit, QColor(0x33, 0x41, 0x55), 20));
    for (QPushButton *b : {edit, logout}) {
        b->setFixedSize(40, 40);
        b->setIconSize(QSize(20, 20));
        b->setStyleSheet(QStringLiteral("QPushButton { border:none; border-radius:20px; background:#F1F5F9; font-size:18px; color:#334155; }"));
        server->addWidget(b);
    }
    col->addLayout(server);
    connect(edit, &QPushButton::clicked, this, [this] { _mostrarDialogoServidor(); });
    connect(logout, &QPushButton::clicked, this, [this] { _logout(); });

    // 2. Logo, version and instruction.
    auto *logo = new QLabel;
    logo->setObjectName(QStringLiteral("configsLogo"));
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap pm(assetPath(QStringLiteral("logo.png")));
    if (!pm.isNull())
        logo->setPixmap(pm.scaledToWidth(100, Qt::SmoothTransformation));
    else
        logo->setFixedHeight(8);
    col->addWidget(logo);
    auto *version = new QLabel(QStringLiteral("Versión 1.0.15"));
    version->setAlignment(Qt::AlignCenter);
    version->setStyleSheet(QStringLiteral("font-size:12px; color:#94A3B8;"));
    col->addWidget(version);
    auto *instruction = new QLabel(QStringLiteral("Seleccione las configuraciones necesarias del totem. Si tiene dudas contacte a soporte."));
    instruction->setWordWrap(true);
    instruction->setAlignment(Qt::AlignCenter);
    instruction->setStyleSheet(QStringLiteral("font-size:14px; color:#334155;"));
    col->addWidget(instruction);
    col->addWidget(new DottedLine);

    auto heading = [col](const QString &text) {
        auto *h = new QLabel(text);
        h->setStyleSheet(QStringLiteral("font-size:15px; font-weight:700; color:#0F172A; margin-top:6px;"));
        col->addWidget(h);
    };

    // 3. Branch.
    heading(QStringLiteral("Seleccione sucursal: "));
    _branchCombo = new QComboBox;
    _branchCombo->setObjectName(QStringLiteral("branchCombo"));
    _branchCombo->setPlaceholderText(QStringLiteral("Seleccione la sucursal"));
    _branchCombo->setStyleSheet(QString::fromLatin1(kComboStyle));
    col->addWidget(_branchCombo);
    connect(_branchCombo, &QComboBox::activated, this, [this](int index) {
        const QString id = _branchCombo->itemData(index).toString();
        _selectedSucursalId = id;
        _actualizarPasarelasSucursal(id);
    });

    // 4. Kiosk name.
    _nombreController = new QLineEdit(kDefaultName);
    _nombreController->setObjectName(QStringLiteral("nameField"));
    col->addSpacing(4);
    col->addWidget(_buildTextField(_nombreController));

    // 5. Printer.
    heading(QStringLiteral("Seleccione impresora: "));
    _printerCombo = new QComboBox;
    _printerCombo->setObjectName(QStringLiteral("printerCombo"));
    _printerCombo->setPlaceholderText(QStringLiteral("Seleccione la impresora"));
    _printerCombo->setStyleSheet(QString::fromLatin1(kComboStyle));
    col->addWidget(_printerCombo);
    connect(_printerCombo, &QComboBox::activated, this, [this](int index) {
        const QString id = _printerCombo->itemData(index).toString();
        for (const UsbDeviceEntry &d : _devices)
            if (d.identifier == id && d.product)
                _selectedPrinter = d;
        _refresh();
    });

    // 6. Card terminal.
    _posSection = new QWidget;
    _posSection->setObjectName(QStringLiteral("posSection"));
    auto *posCol = new QVBoxLayout(_posSection);
    posCol->setContentsMargins(0, 0, 0, 0);
    posCol->setSpacing(10);
    auto *posHeading = new QLabel(QStringLiteral("Terminal POS USB (Transbank / BancoEstado): "));
    posHeading->setWordWrap(true);
    posHeading->setStyleSheet(QStringLiteral("font-size:15px; font-weight:700; color:#0F172A; margin-top:6px;"));
    posCol->addWidget(posHeading);
    _posCombo = new QComboBox;
    _posCombo->setObjectName(QStringLiteral("posCombo"));
    _posCombo->setPlaceholderText(QStringLiteral("Seleccione el terminal POS"));
    _posCombo->setStyleSheet(QString::fromLatin1(kComboStyle));
    posCol->addWidget(_posCombo);
    col->addWidget(_posSection);
    connect(_posCombo, &QComboBox::activated, this, [this](int index) {
        _posChoiceTouched = true;
        const QString id = _posCombo->itemData(index).toString();
        _selectedPosDevice.reset();
        for (const UsbDeviceEntry &d : _posDevices)
            if (!id.isEmpty() && d.identifier == id)
                _selectedPosDevice = d;
        _refresh();
    });

    // 7. Gateways.
    auto *gw = new QWidget;
    gw->setObjectName(QStringLiteral("gatewaysBox"));
    gw->setAttribute(Qt::WA_StyledBackground);
    gw->setStyleSheet(QStringLiteral("#gatewaysBox { background:#F8FAFC; border:1px solid #E2E8F0; border-radius:12px; }"));
    auto *gwCol = new QVBoxLayout(gw);
    gwCol->setContentsMargins(14, 12, 14, 12);
    auto *gwHead = new QHBoxLayout;
    gwHead->addWidget(new CardIcon);
    auto *gwTitle = new QLabel(QStringLiteral("Pasarelas y Medios de Pago"));
    gwTitle->setStyleSheet(QStringLiteral("font-size:15px; font-weight:700; color:#0F172A;"));
    gwHead->addWidget(gwTitle, 1);
    gwCol->addLayout(gwHead);
    auto *gwBody = new QHBoxLayout;
    auto *spinner = new Spinner;
    _gatewaysSpinner = spinner;
    gwBody->addWidget(spinner);
    _gatewaysText = new QLabel;
    _gatewaysText->setObjectName(QStringLiteral("gatewaysText"));
    _gatewaysText->setWordWrap(true);
    gwBody->addWidget(_gatewaysText, 1);
    gwCol->addLayout(gwBody);
    col->addSpacing(6);
    col->addWidget(gw);

    // 8. Save.
    _saveButton = new QPushButton(QStringLiteral("Guardar"));
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _saveButton->setMinimumHeight(50);
    _saveButton->setStyleSheet(QStringLiteral("QPushButton { background:#1E293B; color:white; border:none; border-radius:12px;"
                                              " font-family:Poppins; font-size:17px; font-weight:700; }"));
    col->addSpacing(8);
    col->addWidget(_saveButton);
    connect(_saveButton, &QPushButton::clicked, this, [this] { _saveSelection(); });
}

bool ConfigsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _nombreController && event->type() == QEvent::MouseButtonRelease) {
        _editName();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ConfigsPage::_refresh()
{
    _serverUrl->setText(_serverUrl->fontMetrics().elidedText(AppConfig::baseUrl(), Qt::ElideRight, qMax(120, _serverUrl->width())));
    _serverUrl->setToolTip(AppConfig::baseUrl());

    const QSignalBlocker b1(_branchCombo), b2(_printerCombo), b3(_posCombo);
    _branchCombo->clear();
    for (const Json &s : _sucursales)
        _branchCombo->addItem(JsonUtil::textForm(JsonUtil::member(s, "Nombre")), JsonUtil::textForm(JsonUtil::member(s, "Id")));
    _branchCombo->setCurrentIndex(_selectedSucursalId ? _branchCombo->findData(*_selectedSucursalId) : -1);

    _printerCombo->clear();
    for (const UsbDeviceEntry &d : _devices)
        if (d.product)
            _printerCombo->addItem(*d.product, d.identifier);
    _printerCombo->setCurrentIndex(_selectedPrinter ? _printerCombo->findData(_selectedPrinter->identifier) : -1);

    bool serialGateway = false;
    for (const Json &p : _pasarelas) {
        const QString g = JsonUtil::stringOr(p, "gateway");
        serialGateway = serialGateway || g == QLatin1String("transbank_pos") || g == QLatin1String("bancoestado_pos");
    }
    _posSection->setVisible(!_posDevices.isEmpty() || !_devices.isEmpty() || serialGateway);
    _posCombo->clear();
    _posCombo->addItem(kAutoDetect, QString());
    for (const UsbDeviceEntry &d : _posDevices)
        if (d.product)
            _posCombo->addItem(terminalLabel(d), d.identifier);
    const int posIndex = _selectedPosDevice ? _posCombo->findData(_selectedPosDevice->identifier) : 0;
    _posCombo->setCurrentIndex(posIndex < 0 ? 0 : posIndex);

    _gatewaysSpinner->setVisible(_loadingPasarelas);
    if (_loadingPasarelas) {
        _gatewaysText->setText(QStringLiteral("Consultando configuración remota..."));
        _gatewaysText->setStyleSheet(QStringLiteral("font-size:13px; color:#64748B;"));
    } else if (!_pasarelas.isEmpty()) {
        QStringList names;
        for (const Json &p : _pasarelas) {
            const Json &n = JsonUtil::member(p, "nombre");
            names << (n.is_null() ? JsonUtil::textForm(JsonUtil::member(p, "gateway")) : JsonUtil::textForm(n));
        }
        _gatewaysText->setText(QStringLiteral("Asignadas en la web: ") + names.join(QStringLiteral(", ")) + u'.');
        _gatewaysText->setStyleSheet(QStringLiteral("font-size:13px; color:#15803D; font-weight:600;"));
    } else {
        _gatewaysText->setText(QStringLiteral("Las pasarelas y medios de pago se gestionan centralizadamente desde la web (Sucursales > Terminales > Tótems)."));
        _gatewaysText->setStyleSheet(QStringLiteral("font-size:13px; color:#64748B;"));
    }
}

bool ConfigsPage::_isShown() const
{
    Navigator *nav = Navigator::instance();
    return nav && nav->isTop(this);
}

void ConfigsPage::_goWelcome()
{
    // The terminal link comes up on its own time; the welcome screen does not wait for it.
    PosService::instance().connect();
    if (Navigator *nav = Navigator::instance())
        nav->pushReplacement(new WelcomePage);
}

// ---------------------------------------------------------------- opening

QCoro::Task<> ConfigsPage::_open()
{
    _loadSucursales();
    SystemChrome::setImmersiveSticky(); // the kiosk's window full screen
    UsbLayer::instance().init(); // started, not awaited: the scan below waits for the list itself
    _scan();
    co_await _loadSavedSelections();
}

QCoro::Task<> ConfigsPage::_loadSucursales()
{
    QPointer<ConfigsPage> self(this);
    if (const auto stored = Storage::read(QStringLiteral("sucursales"))) {
        const auto list = JsonUtil::parse(*stored);
        if (list && list->is_array()) {
            _sucursales.clear();
            for (const Json &s : *list)
                if (s.is_object())
                    _sucursales.append(s);
            if (!_selectedSucursalId && !_sucursales.isEmpty())
                _selectedSucursalId = JsonUtil::textForm(JsonUtil::member(_sucursales.first(), "Id"));
        } else {
            qDebug() << "[ConfigsPage] Lista de sucursales ilegible; se ignora";
        }
        _refresh();
    }
    co_await _actualizarPasarelasSucursal(_selectedSucursalId);
}

QCoro::Task<> ConfigsPage::_scan()
{
    QPointer<ConfigsPage> self(this);
    _devices.clear();
    _scanDone = false;
    const QList<UsbDeviceEntry> devices = co_await UsbLayer::instance().getDevicesWithDescription();
    if (!self)
        co_return;
    _devices = devices;
    _posDevices = listSerialPorts();
    _scanDone = true;
    _refresh();
}

QCoro::Task<> ConfigsPage::_waitForScan()
{
    QPointer<ConfigsPage> self(this);
    while (self && !_scanDone)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

QCoro::Task<> ConfigsPage::_actualizarPasarelasSucursal(std::optional<QString> id)
{
    QPointer<ConfigsPage> self(this);
    const int request = ++_pasarelasRequest;
    _loadingPasarelas = true;
    _refresh();
    std::optional<long long> branch = wholeNumber(id);
    if (branch && *branch < 1)
        branch.reset();
    const QList<Json> list = co_await PaymentService::instance().obtenerPasarelasDisponibles(branch, /*forceRefresh=*/true);
    if (!self || request != _pasarelasRequest)
        co_return; // a later branch choice owns the box now
    _pasarelas = list;
    _loadingPasarelas = false;
    _refresh();
}

QCoro::Task<> ConfigsPage::_loadSavedSelections()
{
    QPointer<ConfigsPage> self(this);
    const auto s = Storage::read(QStringLiteral("selectedSucursal"));
    const auto p = Storage::read(QStringLiteral("connectedPrinter"));
    const auto n = Storage::read(QStringLiteral("device_nombre"));
    if (n && !n->isEmpty())
        _nombreController->setText(*n);

    // The terminal choice is matched only once the devices are known, so a
    // save made right after opening cannot mistake "not scanned yet" for
    // "auto-detect" and delete it.
    if (const auto t = Storage::read(QStringLiteral("connectedPOS"))) {
        co_await _waitForScan();
        if (!self)
            co_return;
        for (const UsbDeviceEntry &d : _posDevices) {
            if (d.identifier == *t || (d.product && *d.product == *t)) {
                _selectedPosDevice = d;
                break;
            }
        }
        _refresh();
    }

    if (s) {
        _selectedSucursalId = *s;
        _refresh();
        co_await _actualizarPasarelasSucursal(*s);
        if (!self)
            co_return;
    }

    if (s && p) {
        co_await QCoro::sleepFor(g_restoreDelay);
        if (!self)
            co_return;
        co_await _waitForScan();
        if (!self)
            co_return;
        for (const UsbDeviceEntry &d : _devices) {
            if (d.identifier != *p)
                continue;
            _selectedPrinter = d;
            _refresh();
            const bool connected = co_await TicketPrinterService::connectPrinter(d);
            if (!self)
                co_return;
            if (!connected)
                _showReconnectionError();
            break;
        }
        if (_autoAdvance && _selectedSucursalId && _selectedPrinter && Storage::read(QStringLiteral("configuraciones"))
            && Storage::read(QStringLiteral("categoriasProductos")) && Storage::read(QStringLiteral("dataSucursal")) && _isShown()) {
            _restoreFinished = true;
            emit restoreDone();
            _goWelcome();
            co_return;
        }
    }
    _restoreFinished = true;
    emit restoreDone();
}

void ConfigsPage::_showReconnectionError()
{
    Notices::warning(QStringLiteral("No se pudo reconectar con la impresora automáticamente. Por favor seleccione de nuevo."), 4000);
}

// ---------------------------------------------------------------- saving

QCoro::Task<> ConfigsPage::_saveSelection()
{
    // One save at a time: a second press would enrol and download twice.
    if (_saving)
        co_return;
    if (!_selectedSucursalId || !_selectedPrinter) {
        Notices::error(QStringLiteral("Seleccione una sucursal y una impresora antes de guardar"), 4000);
        co_return;
    }
    QPointer<ConfigsPage> self(this);
    _saving = true;
    _saveButton->setEnabled(false);
    auto done = [&self] {
        if (self) {
            self->_saving = false;
            self->_saveButton->setEnabled(true);
        }
    };

    const QString sucursalId = *_selectedSucursalId;
    const UsbDeviceEntry printer = *_selectedPrinter;
    const std::optional<UsbDeviceEntry> pos = _selectedPosDevice;
    const bool posTouched = _posChoiceTouched;
    QString nombre = _nombreController->text().trimmed();
    if (nombre.isEmpty())
        nombre = kDefaultName;

    // Every key of the save, the enrolment's included, goes in this one
    // change, written only once the download has been checked: a save that
    // fails leaves the previous setup whole (never the old branch under the
    // new name).
    StoreChange change;
    if (const auto branch = wholeNumber(sucursalId)) {
        bool enrolled = false;
        if (*branch < INT_MIN || *branch > INT_MAX) {
            qDebug() << "[ConfigsPage] Id de sucursal fuera de rango; no se registra";
        } else {
            enrolled = co_await DeviceService::instance().registrarDispositivo(nombre, int(*branch), &change);
            if (!self)
                co_return;
        }
        if (!enrolled) {
            const QString why = DeviceService::instance().lastError().value_or(QString());
            Notices::error(why.isEmpty() ? QStringLiteral("No se pudo registrar el Tótem en el servidor.") : why, 5000,
                           Theme::color(Theme::kNoticeDarkRed));
            done();
            co_return;
        }
    }

    const QString token = Storage::readOr(QStringLiteral("auth_token"));
    const QString uuid = DeviceService::instance().getOrCreateUuid();
    const Json body{{"IdSucursal", sucursalId.toStdString()}, {"deviceName", nombre.toStdString()}, {"device_uuid", uuid.toStdString()}};
    const HttpHeaders headers{{"authorization", "Bearer " + token.toUtf8()},
                              {"Content-Type", "application/json"},
                              {"X-Device-UUID", uuid.toUtf8()}};
    const HttpResult r = co_await Http::postJson(QUrl(AppConfig::listaProductosPorSucursalUrl()), headers, body,
                                                 {.timeout = kDownloadTimeout, .maxBodyBytes = Http::catalogueMaxBodyBytes()});
    if (!self)
        co_return;
    auto fail = [&](const QString &why) {
        qDebug().noquote() << "Error saving selection: " + why;
        if (_isShown())
            Notices::error(QStringLiteral("Error al guardar los datos"), 4000);
        done();
    };
    if (!r.answered()) {
        fail(r.errorText);
        co_return;
    }
    if (r.status != 200) {
        qDebug().noquote() << QStringLiteral("Error de servidor en listaProductos: %1 - %2").arg(r.status).arg(QString::fromUtf8(r.body.left(500)));
        done();
        if (r.status == 401) {
            AuthGuard::handleUnauthorized();
            co_return;
        }
        if (_isShown())
            Notices::error(QStringLiteral("Error del servidor (%1). Intente nuevamente.").arg(r.status), 4000);
        co_return;
    }

    // Every part is checked before anything is stored.
    const SetupReply::Read read = SetupReply::read(r.body);
    if (read.error) {
        fail(*read.error);
        co_return;
    }
    const std::optional<Json> &reply = read.reply;
    const QString &impresoras = read.impresoras, &configuraciones = read.configuraciones, &categorias = read.categorias;
    const Json &user = JsonUtil::member(*reply, "user");

    change.write(QStringLiteral("selectedSucursal"), sucursalId);
    if (pos) {
        const QString name = pos->product.value_or(pos->identifier);
        change.write(QStringLiteral("connectedPOS"), name);
        change.write(QStringLiteral("selectedPOS"), name);
        change.write(QStringLiteral("connectedPOS_identifier"), pos->identifier);
        change.write(QStringLiteral("connectedPOS_vid"), QString::number(pos->vendorId));
        change.write(QStringLiteral("connectedPOS_pid"), QString::number(pos->productId));
    } else if (posTouched) {
        // Staff chose auto-detect: the terminal service finds the terminal itself.
        for (const QString &k : kPosKeys)
            change.remove(k);
    }
    change.write(QStringLiteral("impresoras"), impresoras);
    change.write(QStringLiteral("configuraciones"), configuraciones);
    change.write(QStringLiteral("categoriasProductos"), categorias);
    change.write(QStringLiteral("dataSucursal"), user.is_null() ? QStringLiteral("{}") : JsonUtil::dump(user));
    for (const auto &[store, key] : {std::pair{"rescateConfig", "rescate_config"}, std::pair{"sugeridosConfig", "sugeridos_config"}}) {
        const Json &v = JsonUtil::member(*reply, key);
        if (v.is_object())
            change.write(QString::fromLatin1(store), JsonUtil::dump(v));
        else
            change.remove(QString::fromLatin1(store));
    }
    // Stored whether or not the printer answers below.
    change.write(QStringLiteral("connectedPrinter"), printer.identifier);
    if (!change.commit()) {
        fail(QStringLiteral("no se pudo escribir en el almacenamiento; se mantiene la configuración anterior"));
        co_return;
    }

    const Json &configs = JsonUtil::member(*reply, "Configuraciones");
    if (configs.is_array() && !configs.empty() && g_precache) {
        const Json &video = JsonUtil::member(configs.at(0), "WelcomePage");
        g_precache(video.is_null() ? std::nullopt : std::optional<QString>(JsonUtil::textForm(video)));
    }

    const bool connected = co_await TicketPrinterService::connectPrinter(printer);
    if (!self)
        co_return;
    done();
    if (!_isShown())
        co_return;
    if (connected)
        Notices::success(QStringLiteral("Todo guardado exitosamente"), 4000);
    else
        Notices::warning(QStringLiteral("Configuración guardada. Verifique la conexión de la impresora."), 4000);
    _goWelcome();
}

QCoro::Task<> ConfigsPage::_editName()
{
    QPointer<ConfigsPage> self(this);
    const auto text = co_await KioskInputDialog::show(this, QStringLiteral("Tótem 1"), QColor(0x1E, 0x29, 0x3B),
                                                      QStringLiteral("Nombre con el que se registra este tótem:"),
                                                      QStringLiteral("Nombre de este Tótem"), _nombreController->text());
    if (self && text)
        _nombreController->setText(*text);
}

// ---------------------------------------------------------------- logout and server

void ConfigsPage::_logout()
{
    Storage::remove(QStringLiteral("auth_token"));
    Storage::remove(QStringLiteral("selectedSucursal"));
    PaymentService::instance().clearCache();
    if (Navigator *nav = Navigator::instance(); nav && nav->screens().contains(this))
        nav->pushReplacement(new LoginPage);
}

QCoro::Task<> ConfigsPage::_mostrarDialogoServidor()
{
    QPointer<ConfigsPage> self(this);
    const DialogCard::Card card = DialogCard::build(
        QStringLiteral("serverDialog"), QStringLiteral("Cambiar Servidor Backend"),
        QStringLiteral("Al cambiar de servidor se cerrará la sesión actual para que inicie sesión con el nuevo backend."),
        {.width = 480});
    auto *col = card.column;
    auto *field = new QLineEdit(AppConfig::baseUrl());
    field->setObjectName(QStringLiteral("configsServerField"));
    field->setPlaceholderText(AppConfig::localPresetUrl());
    field->setStyleSheet(QStringLiteral("QLineEdit { border:1px solid #CBD5E1; border-radius:8px; padding:10px; font-size:15px; }"));
    col->addWidget(field);
    auto *chips = new QHBoxLayout;
    auto *cloud = new QPushButton(QStringLiteral("Nube"));
    cloud->setObjectName(QStringLiteral("chipCloud"));
    auto *local = new QPushButton(QStringLiteral("Local (PC)"));
    local->setObjectName(QStringLiteral("chipLocal"));
    for (QPushButton *c : {cloud, local}) {
        c->setStyleSheet(QStringLiteral("QPushButton { background:#E2E8F0; border:none; border-radius:14px; padding:6px 14px; font-size:13px; }"));
        chips->addWidget(c);
    }
    chips->addStretch();
    col->addLayout(chips);
    auto *cancel = DialogCard::textButton(QStringLiteral("Cancelar"), QStringLiteral("serverCancel"));
    auto *save = DialogCard::filledButton(QStringLiteral("Guardar y Cambiar"), QStringLiteral("serverSave"), QStringLiteral("#1E293B"));
    card.addButtons({cancel, save});

    auto *overlay = new ModalOverlay(card.box, /*dismissible=*/true);
    connect(cloud, &QPushButton::clicked, field, [field] { field->setText(AppConfig::defaultBaseUrl()); });
    connect(local, &QPushButton::clicked, field, [field] { field->setText(AppConfig::localPresetUrl()); });
    connect(cancel, &QPushButton::clicked, overlay, &ModalOverlay::dismiss);
    connect(save, &QPushButton::clicked, overlay, [overlay, field] {
        const QString url = field->text().trimmed();
        if (!url.isEmpty())
            overlay->done(url);
    });
    const auto result = co_await overlay->exec();
    if (!self || !result)
        co_return;
    if (!AppConfig::setBaseUrl(result->toString()))
        qDebug() << "[ConfigsPage] No se pudo guardar la dirección del servidor";
    _refresh();
    _logout();
}
