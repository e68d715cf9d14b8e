/*
 * Drives a touch screen for trying out a serial payment terminal and the network kitchen printers,
 * with controls on the left and a live log on the right. Opening it builds the widgets, subscribes
 * to the serial service, looks for a terminal and connects to it. Commands are framed and written
 * to the port, and the write does not wait for an answer: replies arrive later in pieces, which
 * are joined in one buffer until an end-of-text byte completes a frame. The handlers change member
 * state first and then redraw the screen from it, rebuilding the device and kitchen cards. Long
 * operations are coroutines that may outlive the screen, so they check that it still exists after
 * a wait and before they touch a member.
 */
#include "TestTrk.h"

#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "services/payment_flow.h"
#include "services/pos_service.h"
#include "services/terminal_frame.h"
#include "services/ticket_printer_service.h"
#include "widgets/kiosk_icons.h"
#include "widgets/touch_scroll.h"

#include <QDebug>
#include <QEasingCurve>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Passed as the origin argument with each kitchen test ticket.
const QString kOrigin = QStringLiteral("TestTrk (Tótem)");
// Counted in characters of decoded text (65536), not in bytes from the port, because it limits
// _rxBuffer, which holds a QString.
constexpr qsizetype kMaxRxBuffer = 64 * 1024;

// Decides only how a device is drawn: colours, icon and badge. Automatic connection asks
// PosService::isNonPosDevice instead, so a device drawn as Other can still be chosen there.
enum class DeviceKind { Peripheral, Terminal, Other };

// The peripheral test comes first and wins: a scanner that shares a vendor id or a product word
// with the terminals listed below is still drawn as a peripheral.
DeviceKind kindOf(const SerialDeviceInfo &d)
{
    if (PosService::isNonPosDevice(d))
        return DeviceKind::Peripheral;
    const QString product = d.productName.toLower();
    if (product.contains(u"im30") || d.manufacturerName.toLower().contains(u"pax") || d.vendorId == 0x2FB8
        || d.vendorId == 0x067B || product.contains(u"nexgo") || product.contains(u"un20"))
        return DeviceKind::Terminal;
    return DeviceKind::Other;
}

// Ids appear in decimal although the code compares them in hexadecimal: vendor 0x2FB8 is shown as
// 12216 and 0x067B as 1659. A device without an id shows "null".
QString idText(const std::optional<int> &id) { return id ? QString::number(*id) : QStringLiteral("null"); }

// Keeps only 0x20 to 0x7E, so framing and control bytes vanish from the logged text. Accented
// letters go too, as do the replacement characters left by bytes that were not valid UTF-8.
QString printableAscii(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7E)
            out.append(c);
    return out;
}

// A small turning arc, shown beside a busy button's text.
class Spinner : public QWidget
{
public:
    explicit Spinner(QColor colour, QWidget *parent = nullptr) : QWidget(parent), _colour(colour)
    {
        // setBusy centres the spinner using this same 18, so the two must change together.
        setFixedSize(18, 18);
        // The timer is a child of the spinner, so deleting the spinner also stops the ticks.
        auto *t = new QTimer(this);
        t->setInterval(60);
        QObject::connect(t, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 60 ms make a full turn in about 720 ms. The modulo
            // keeps the angle between 0 and 330.
            _angle = (_angle + 30) % 360;
            update();
        });
        t->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_colour, 2.5, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, counter-clockwise. Negating the start makes
        // the arc turn clockwise, and 270 * 16 draws three quarters of a circle. The 3 pixel inset
        // keeps the 2.5 pixel pen inside the widget.
        p.drawArc(rect().adjusted(3, 3, -3, -3), -_angle * 16, 270 * 16);
    }

private:
    QColor _colour;
    int _angle = 0;
};

// Card icons drawn here so that they look the same on every kiosk, whatever
// fonts it has.
QPixmap deviceIcon(DeviceKind kind, QColor colour)
{
    // The same size as the label in the device card, so the icon is shown without cropping or a
    // margin.
    QPixmap pm(36, 36);
    // A new QPixmap holds undefined pixels, so it has to be cleared before painting or rubbish
    // would show around the drawing.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case DeviceKind::Terminal: // a card terminal: screen and keypad
        p.drawRoundedRect(QRectF(8, 3, 20, 30), 3, 3);
        p.fillRect(QRectF(11, 6, 14, 8), colour);
        // Nine keys of 3 by 3 pixels, 5 apart: columns start at x 11.5, 16.5 and 21.5, rows at y
        // 17, 22 and 27, just under the screen drawn above.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                p.fillRect(QRectF(11.5 + c * 5, 17 + r * 5, 3, 3), colour);
        break;
    case DeviceKind::Peripheral: // a barcode
        // Every third bar is 3 wide and the others 1, with a gap of 2 after each. The bars
        // therefore start at x 6, 11, 14, 17, 22, 25 and 28; the next would start at 33, which
        // ends the loop.
        for (int i = 0, x = 6; x < 30; ++i) {
            const int w = (i % 3 == 0) ? 3 : 1;
            p.fillRect(QRectF(x, 8, w, 20), colour);
            x += w + 2;
        }
        break;
    case DeviceKind::Other: { // a USB trident
        p.drawLine(QPointF(18, 4), QPointF(18, 30));
        p.drawLine(QPointF(18, 22), QPointF(9, 15));
        p.drawLine(QPointF(18, 18), QPointF(27, 12));
        p.drawEllipse(QPointF(18, 30), 3, 3);
        p.drawEllipse(QPointF(9, 13), 2.5, 2.5);
        p.fillRect(QRectF(25, 8, 5, 5), colour);
        QPainterPath tip;
        tip.moveTo(18, 1);
        tip.lineTo(14, 7);
        tip.lineTo(22, 7);
        tip.closeSubpath();
        p.fillPath(tip, colour);
        break;
    }
    }
    return pm;
}

// The button has no parent yet: the caller must put it in a layout, whose widget then owns it. The
// grey disabled style is part of the sheet, so callers need only setEnabled to change the look.
QPushButton *makeButton(const QString &text, const QString &name, const QString &bg, const QString &fg = "white")
{
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(44);
    b->setStyleSheet(QStringLiteral("QPushButton { background:%1; color:%2; border:none; border-radius:8px; "
                                    "font-size:15px; font-weight:600; padding:8px 14px; }"
                                    "QPushButton:disabled { background:#CBD5E1; color:#64748B; }")
                         .arg(bg, fg));
    return b;
}

// Returned without a parent, like the buttons; adding it to a layout gives it an owner. The object
// name lets it be found later with findChild.
QLabel *heading(const QString &text, const QString &name)
{
    auto *l = new QLabel(text);
    l->setObjectName(name);
    l->setStyleSheet(QStringLiteral("font-size:17px; font-weight:700; color:#0F172A; margin-top:6px;"));
    l->setWordWrap(true);
    return l;
}

// A button with a spinner that shows while busy.
void setBusy(QPushButton *b, bool busy, const QString &idleText, const QString &busyText)
{
    // The leading spaces keep the busy text clear of the spinner, which is laid over the button's
    // left edge and is not part of its layout.
    b->setText(busy ? QStringLiteral("      ") + busyText : idleText);
    // The spinner is found again by its object name, so no pointer to it has to be stored.
    // _refresh calls this function on each redraw, and a second call with the same state adds no
    // second spinner and removes nothing.
    auto *spin = b->findChild<QWidget *>(QStringLiteral("spinner"));
    if (busy && !spin) {
        spin = new Spinner(QColor("#475569"), b);
        spin->setObjectName(QStringLiteral("spinner"));
        spin->move(14, (b->height() - 18) / 2);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        spin->show();
    } else if (!busy && spin) {
        spin->setObjectName(QString()); // a new one may start before this one goes
        // Hidden at once because deleteLater acts only when control returns to the event loop, and
        // until then the arc would still be drawn over the idle text.
        spin->hide();
        spin->deleteLater();
    }
}

} // namespace

TestTrk::TestTrk(QWidget *parent) : TestTrk(&PosService::instance(), parent) {}

// The service must not be null, because _initListeners connects to it and reads its state during
// construction.
TestTrk::TestTrk(PosService *pos, QWidget *parent) : QWidget(parent), _pos(pos)
{
    setObjectName(QStringLiteral("TestTrk"));
    // Arguments are name, origin, address. _probarImpresoraCocina takes its own in the other
    // order, address before name, so take care when passing values between the two.
    _kitchenTester = [](QString name, QString origin, QString address) {
        return TicketPrinterService::instance().imprimirPruebaCocinaRed(name, origin, address);
    };
    // Has to run before the other steps: _log writes to the console list and _refresh sets labels
    // and buttons, and those pointers are filled in here.
    _build();
    // Opening: listen first, then detect and connect, and read the printers.
    _initListeners();
    _refresh();
    // The task is not awaited. It runs up to its first real wait, then the constructor carries on,
    // so the kitchen printers may be loaded before the connection has been decided.
    _autoDetectAndConnect();
    _loadKitchenPrinters();
}

TestTrk::~TestTrk()
{
    // Whatever was sent from here, the keep-alive may resume.
    if (_pos)
        _pos->setProcessingSale(false);
}

// ------------------------------------------------------------------ layout

void TestTrk::_build()
{
    // A QWidget subclass does not paint a style sheet background unless this attribute is set. The
    // plain containers below that have a coloured background set it for the same reason.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#TestTrk { background:#F1F5F9; }"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // App bar
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#appBar { background:#1E293B; } QLabel { color:white; font-size:20px; "
                                      "font-weight:700; } QPushButton { background:transparent; color:white; "
                                      "border:none; font-size:24px; padding:6px 12px; } QPushButton:disabled "
                                      "{ color:#64748B; }"));
    bar->setFixedHeight(60);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 8, 0);
    // The bar's symbols are drawn: no font is needed for them.
    auto *back = new QPushButton;
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(KioskIcons::icon(KioskIcons::Kind::ArrowBack, Qt::white, 26));
    back->setIconSize(QSize(26, 26));
    back->setToolTip(QStringLiteral("Volver"));
    QObject::connect(back, &QPushButton::clicked, this, [] {
        // Without a navigator there is nothing to go back to, and the button does nothing.
        if (Navigator *nav = Navigator::instance())
            nav->pop();
    });
    auto *title = new QLabel(QStringLiteral("Pruebas POS Transbank (TestTrk)"));
    title->setObjectName(QStringLiteral("title"));
    _refreshButton = new QPushButton;
    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    _refreshButton->setIcon(KioskIcons::icon(KioskIcons::Kind::Refresh, Qt::white, 26));
    _refreshButton->setIconSize(QSize(26, 26));
    _refreshButton->setToolTip(QStringLiteral("Buscar dispositivos"));
    QObject::connect(_refreshButton, &QPushButton::clicked, this, [this] { _detectDevices(); });
    barRow->addWidget(back);
    barRow->addWidget(title, 1);
    barRow->addWidget(_refreshButton);
    root->addWidget(bar);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(16);
    root->addLayout(body, 1);

    // Left half: the control panel.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("controlPanel"));
    scroll->setWidgetResizable(true);
    TouchScroll::enable(scroll);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background:transparent; }"));
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("panel"));
    // Naming the panel in the selector keeps the transparent background from spreading to the
    // buttons and cards inside it.
    panel->setStyleSheet(QStringLiteral("#panel { background:transparent; }"));
    auto *col = new QVBoxLayout(panel);
    col->setContentsMargins(0, 0, 8, 0);
    col->setSpacing(12);

    // Only the frame is made here. Colours, status text and device name come from _refresh, which
    // the constructor calls once the listeners have read the service's state.
    _statusCard = new QWidget;
    _statusCard->setObjectName(QStringLiteral("statusCard"));
    _statusCard->setAttribute(Qt::WA_StyledBackground);
    auto *statusCol = new QVBoxLayout(_statusCard);
    statusCol->setContentsMargins(18, 14, 18, 14);
    _statusLabel = new QLabel;
    _statusLabel->setObjectName(QStringLiteral("statusLabel"));
    _deviceLabel = new QLabel;
    _deviceLabel->setObjectName(QStringLiteral("deviceLabel"));
    _deviceLabel->setWordWrap(true);
    statusCol->addWidget(_statusLabel);
    statusCol->addWidget(_deviceLabel);
    col->addWidget(_statusCard);

    _detectButton = makeButton(QStringLiteral("Detectar iM30 / Dispositivos USB"), QStringLiteral("detectButton"),
                               QStringLiteral("#2563EB"));
    QObject::connect(_detectButton, &QPushButton::clicked, this, [this] { _detectDevices(); });
    col->addWidget(_detectButton);
    // Not kept in a member and not disabled while disconnected: _sendVenta100 tries to reconnect
    // by itself before it sends.
    auto *venta = makeButton(QStringLiteral("Probar Venta por $100"), QStringLiteral("ventaButton"),
                             QStringLiteral("#16A34A"));
    QObject::connect(venta, &QPushButton::clicked, this, [this] { _sendVenta100(); });
    col->addWidget(venta);

    _devicesHeading = heading(QString(), QStringLiteral("devicesHeading"));
    col->addWidget(_devicesHeading);
    // Emptied and refilled by _rebuildDevices, so only widgets that may be thrown away on a redraw
    // belong in it. The kitchen box further down works the same way.
    _devicesBox = new QVBoxLayout;
    _devicesBox->setSpacing(8);
    col->addLayout(_devicesBox);

    col->addWidget(heading(QStringLiteral("Comandos POS (BancoEstado UN20 / Transbank):"), QStringLiteral("commandsHeading")));
    auto *grid = new QGridLayout;
    grid->setSpacing(8);
    // One row per command button: label, object name and handler. Handlers must take no arguments
    // and return void. Table order sets the position, two to a line: entry 5 (Cierre) goes to row
    // 2, column 1.
    struct Cmd
    {
        const char *text;
        const char *name;
        void (TestTrk::*run)();
    };
    const Cmd cmds[] = {
        {"Pooling BE (0100)", "cmdPolling", &TestTrk::_sendPollingBE},
        {"Init TBK (0070)", "cmdInit", &TestTrk::_sendInit},
        {"Init2 (0080)", "cmdInit2", &TestTrk::_sendInit2},
        {"Carga Llaves (0800)", "cmdLoadKeys", &TestTrk::_sendLoadKeys},
        {"Última Venta (0250|1)", "cmdLastSale", &TestTrk::_sendLastSale},
        {"Cierre (0500|1)", "cmdCierre", &TestTrk::_sendCierre},
        {"Enviar ACK (06)", "cmdAck", &TestTrk::_sendAck},
        {"Desconectar", "cmdDisconnect", &TestTrk::_disconnect},
    };
    int i = 0;
    for (const Cmd &c : cmds) {
        // The disconnect entry is recognised by its handler. It must stay in the table, because
        // this loop is the only place that sets _disconnectButton, and _refresh uses that pointer
        // without a check.
        const bool isDisconnect = c.run == &TestTrk::_disconnect;
        auto *b = makeButton(QString::fromUtf8(c.text), QString::fromLatin1(c.name),
                             isDisconnect ? QStringLiteral("#DC2626") : QStringLiteral("#334155"));
        // Copied out of the table because cmds is local to _build: a reference captured by the
        // lambda would dangle by the time the button is pressed.
        const auto run = c.run;
        QObject::connect(b, &QPushButton::clicked, this, [this, run] { (this->*run)(); });
        if (isDisconnect)
            _disconnectButton = b;
        grid->addWidget(b, i / 2, i % 2);
        ++i;
    }
    col->addLayout(grid);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:#CBD5E1;"));
    col->addWidget(divider);
    col->addWidget(heading(QStringLiteral("Impresoras de Cocina en Red (TCP 9100):"), QStringLiteral("kitchenHeading")));
    _kitchenAllButton = makeButton(QStringLiteral("Probar Impresoras Cocina"), QStringLiteral("kitchenAllButton"),
                                   QStringLiteral("#7C3AED"));
    QObject::connect(_kitchenAllButton, &QPushButton::clicked, this, [this] { _probarImpresoraCocina(); });
    col->addWidget(_kitchenAllButton);
    _kitchenBox = new QVBoxLayout;
    _kitchenBox->setSpacing(8);
    col->addLayout(_kitchenBox);
    col->addStretch(1);
    scroll->setWidget(panel);
    body->addWidget(scroll, 1);

    // Right half: the console.
    auto *console = new QWidget;
    console->setObjectName(QStringLiteral("consolePanel"));
    console->setAttribute(Qt::WA_StyledBackground);
    console->setStyleSheet(QStringLiteral("#consolePanel { background:#0F172A; border-radius:10px; }"));
    auto *consoleCol = new QVBoxLayout(console);
    consoleCol->setContentsMargins(12, 10, 12, 12);
    auto *consoleHead = new QHBoxLayout;
    auto *consoleTitle = new QLabel(QStringLiteral("Consola Serial / Logs en Tiempo Real"));
    consoleTitle->setStyleSheet(QStringLiteral("color:#E2E8F0; font-size:15px; font-weight:700;"));
    auto *clear = new QPushButton;
    clear->setObjectName(QStringLiteral("clearLogsButton"));
    clear->setIcon(KioskIcons::icon(KioskIcons::Kind::Close, QColor(0xE2, 0xE8, 0xF0), 18));
    clear->setIconSize(QSize(18, 18));
    clear->setToolTip(QStringLiteral("Limpiar logs"));
    clear->setStyleSheet(QStringLiteral("QPushButton { background:#1E293B; color:#E2E8F0; border:none; "
                                        "border-radius:6px; font-size:16px; padding:4px 10px; }"));
    // _log adds each line to both the string list and the widget, so both are emptied together to
    // keep them in step.
    QObject::connect(clear, &QPushButton::clicked, this, [this] {
        _logLines.clear();
        _console->clear();
    });
    consoleHead->addWidget(consoleTitle, 1);
    consoleHead->addWidget(clear);
    consoleCol->addLayout(consoleHead);
    _console = new QListWidget;
    _console->setObjectName(QStringLiteral("console"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    _console->setFont(mono);
    _console->setWordWrap(true);
    _console->setSelectionMode(QAbstractItemView::NoSelection);
    _console->setFocusPolicy(Qt::NoFocus);
    TouchScroll::enable(_console);
    _console->setStyleSheet(QStringLiteral("QListWidget { background:#0F172A; border:none; }"));
    consoleCol->addWidget(_console, 1);
    body->addWidget(console, 1);
}

// Redraws the screen from the member state, so call it after changing _connected, _currentDevice,
// _scanning, _kitchenTesting or either list. It throws away and recreates the device and kitchen
// cards, so do not keep a pointer to one of them across a call.
void TestTrk::_refresh()
{
    // The QLabel rule here also colours the two labels inside the card. The status label's own
    // sheet sets just size and weight, so it still takes its green or red from this one.
    _statusCard->setStyleSheet(
        _connected ? QStringLiteral("#statusCard { background:#DCFCE7; border:2px solid #16A34A; border-radius:10px; }"
                                    "QLabel { color:#14532D; }")
                   : QStringLiteral("#statusCard { background:#FEE2E2; border:2px solid #DC2626; border-radius:10px; }"
                                    "QLabel { color:#7F1D1D; }"));
    _statusLabel->setText(_connected ? QStringLiteral("✔  ESTADO: CONECTADO") : QStringLiteral("✖  ESTADO: DESCONECTADO"));
    _statusLabel->setStyleSheet(QStringLiteral("font-size:19px; font-weight:800;"));
    // The name depends on _currentDevice and not on _connected, so it can be shown while the
    // status reads disconnected, for example after a failed attempt.
    _deviceLabel->setVisible(_currentDevice.has_value());
    if (_currentDevice)
        _deviceLabel->setText(QStringLiteral("POS: %1 (%2)").arg(_currentDevice->productName, _currentDevice->deviceName));

    _refreshButton->setEnabled(!_scanning);
    _detectButton->setEnabled(!_scanning);
    setBusy(_detectButton, _scanning, QStringLiteral("Detectar iM30 / Dispositivos USB"), QStringLiteral("Buscando..."));
    _disconnectButton->setEnabled(_connected);
    _kitchenAllButton->setEnabled(!_kitchenTesting);
    // Idle and busy texts are the same for this button; the spinner and the disabled colours tell
    // the two states apart.
    setBusy(_kitchenAllButton, _kitchenTesting, QStringLiteral("Probar Impresoras Cocina"),
            QStringLiteral("Probar Impresoras Cocina"));
    _devicesHeading->setText(QStringLiteral("Dispositivos USB Seriales (%1):").arg(_devices.size()));
    _rebuildDevices();
    _rebuildKitchens();
}

// Handles widgets placed directly in the box. A nested layout would lose its item but leave its
// widgets on screen, so wrap a row in a card widget before adding it.
static void clearBox(QVBoxLayout *box)
{
    // deleteLater: the button being clicked may be one of these.
    while (QLayoutItem *item = box->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop; hiding now keeps the old card from showing among
            // the new ones until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting it does not delete the widget
        // it refers to.
        delete item;
    }
}

void TestTrk::_rebuildDevices()
{
    // The cards are built afresh instead of updated, so the cards on screen match _devices in
    // number and order.
    clearBox(_devicesBox);
    if (_devices.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("No se han detectado dispositivos aún.\nPresione 'Detectar iM30' arriba."));
        empty->setObjectName(QStringLiteral("noDevices"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("background:white; border:1px dashed #94A3B8; border-radius:10px; "
                                            "color:#475569; font-size:14px; padding:18px;"));
        _devicesBox->addWidget(empty);
        return;
    }
    int n = 0;
    for (const SerialDeviceInfo &d : _devices) {
        const DeviceKind kind = kindOf(d);
        const QString bg = kind == DeviceKind::Terminal ? "#DBEAFE" : kind == DeviceKind::Peripheral ? "#FEF3C7" : "#FFFFFF";
        // The border colour is used again as the badge's background, while the ink colour below
        // serves both the icon and the connect button.
        const QString border = kind == DeviceKind::Terminal ? "#2563EB" : kind == DeviceKind::Peripheral ? "#D97706" : "#CBD5E1";
        const QColor ink(kind == DeviceKind::Terminal ? "#1D4ED8" : kind == DeviceKind::Peripheral ? "#B45309" : "#475569");
        auto *card = new QWidget;
        card->setObjectName(QStringLiteral("deviceCard%1").arg(n++));
        card->setAttribute(Qt::WA_StyledBackground);
        // The selector uses the card's own numbered name, such as #deviceCard0, so the border is
        // drawn round the card and not round the widgets inside it.
        card->setStyleSheet(QStringLiteral("#%1 { background:%2; border:1.5px solid %3; border-radius:10px; } "
                                           "QLabel { color:#0F172A; background:transparent; }")
                                .arg(card->objectName(), bg, border));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 12, 10);
        auto *icon = new QLabel;
        icon->setPixmap(deviceIcon(kind, ink));
        icon->setFixedSize(36, 36);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *text = new QVBoxLayout;
        text->setSpacing(3);
        auto *top = new QHBoxLayout;
        auto *name = new QLabel(d.productName.isEmpty() ? QStringLiteral("Dispositivo Serial") : d.productName);
        name->setObjectName(QStringLiteral("deviceName"));
        name->setStyleSheet(QStringLiteral("font-size:15px; font-weight:700;"));
        top->addWidget(name);
        // A device of unknown kind gets no badge but keeps its connect button, so the operator can
        // still try it by hand.
        if (kind != DeviceKind::Other) {
            auto *badge = new QLabel(kind == DeviceKind::Terminal ? QStringLiteral("POS DETECTADO")
                                                                  : QStringLiteral("PERIFÉRICO / ESCÁNER"));
            badge->setObjectName(QStringLiteral("deviceBadge"));
            badge->setStyleSheet(QStringLiteral("background:%1; color:white; font-size:11px; font-weight:700; "
                                                "border-radius:6px; padding:2px 8px;")
                                     .arg(border));
            top->addWidget(badge);
        }
        top->addStretch(1);
        text->addLayout(top);
        auto *maker = new QLabel(QStringLiteral("Fabricante: %1 | VID: %2 | PID: %3")
                                     .arg(d.manufacturerName, idText(d.vendorId), idText(d.productId)));
        maker->setStyleSheet(QStringLiteral("font-size:13px; color:#334155;"));
        maker->setWordWrap(true);
        auto *port = new QLabel(QStringLiteral("Puerto: ") + d.deviceName);
        port->setStyleSheet(QStringLiteral("font-size:13px; color:#334155;"));
        port->setWordWrap(true);
        text->addWidget(maker);
        text->addWidget(port);
        row->addLayout(text, 1);
        auto *connectButton = makeButton(QStringLiteral("Conectar"), QStringLiteral("connectButton"), ink.name());
        // The device is captured by copy: d refers to an element of _devices, and that list is
        // replaced at the next detection.
        QObject::connect(connectButton, &QPushButton::clicked, this, [this, d] { _connectToDevice(d); });
        row->addWidget(connectButton, 0, Qt::AlignVCenter);
        _devicesBox->addWidget(card);
    }
}

// Prefers cocina.nombre and otherwise builds a name from the id: an entry with id_cocina 7 and no
// kitchen object gives "Cocina #7", and one without an id gives just "Cocina #". Only a missing or
// null nombre falls back; an empty one is not replaced.
QString TestTrk::kitchenName(const Json &entry)
{
    const Json &cocina = JsonUtil::member(entry, "cocina");
    const Json &id = JsonUtil::member(entry, "id_cocina");
    const QString fallback = QStringLiteral("Cocina #") + (id.is_null() ? QString() : JsonUtil::textForm(id));
    if (!cocina.is_object())
        return fallback;
    const Json &nombre = JsonUtil::member(cocina, "nombre");
    if (nombre.is_null())
        return fallback;
    return JsonUtil::textForm(nombre);
}

// A missing or null address gives an empty string. The text is not trimmed here;
// _probarImpresoraCocina trims it before use.
static QString kitchenAddress(const Json &entry)
{
    const Json &ip = JsonUtil::member(entry, "direccion_ip");
    return ip.is_null() ? QString() : JsonUtil::textForm(ip);
}

void TestTrk::_rebuildKitchens()
{
    clearBox(_kitchenBox);
    if (_kitchenPrinters.empty()) {
        auto *none = new QLabel(QStringLiteral("No hay impresoras de cocina cargadas en esta sucursal."));
        none->setObjectName(QStringLiteral("noKitchens"));
        none->setStyleSheet(QStringLiteral("color:#475569; font-size:14px;"));
        none->setWordWrap(true);
        _kitchenBox->addWidget(none);
        return;
    }
    int n = 0;
    for (const Json &entry : _kitchenPrinters) {
        // Skipped before the counter moves, so the card numbers run without gaps and may differ
        // from the positions in the stored list.
        if (!entry.is_object())
            continue;
        const QString name = kitchenName(entry);
        const QString address = kitchenAddress(entry);
        auto *card = new QWidget;
        card->setObjectName(QStringLiteral("kitchenCard%1").arg(n++));
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(QStringLiteral("#%1 { background:white; border:1px solid #CBD5E1; border-radius:10px; } "
                                           "QLabel { background:transparent; }")
                                .arg(card->objectName()));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 8, 12, 8);
        auto *text = new QVBoxLayout;
        auto *title = new QLabel(name);
        title->setObjectName(QStringLiteral("kitchenName"));
        title->setStyleSheet(QStringLiteral("font-size:15px; font-weight:700; color:#0F172A;"));
        auto *ip = new QLabel(QStringLiteral("IP: %1:9100").arg(address));
        ip->setStyleSheet(QStringLiteral("font-size:13px; color:#334155;"));
        text->addWidget(title);
        text->addWidget(ip);
        row->addLayout(text, 1);
        auto *probar = makeButton(QStringLiteral("Probar"), QStringLiteral("kitchenTestButton"), QStringLiteral("#7C3AED"));
        // The cards are recreated on each refresh, so the state is set at creation.
        // _probarImpresoraCocina refreshes after changing the flag, which is how these buttons are
        // locked and released.
        probar->setEnabled(!_kitchenTesting);
        // Address and name are copied, so the button does not depend on the JSON entry, which may
        // be replaced when the list is loaded again.
        QObject::connect(probar, &QPushButton::clicked, this, [this, address, name] {
            _probarImpresoraCocina(address, name);
        });
        row->addWidget(probar);
        _kitchenBox->addWidget(card);
    }
}

// ------------------------------------------------------------------ behaviour

void TestTrk::_initListeners()
{
    // Bound to this screen: closing it ends both subscriptions.
    QObject::connect(_pos, &PosService::onMessage, this, &TestTrk::_handleResponse);
    // Reports changes that did not start on this screen as well. Only the flag changes, not
    // _currentDevice, so after a drop the card still names the last device.
    QObject::connect(_pos, &PosService::connectionChanged, this, [this](bool connected) {
        _connected = connected;
        _log(QStringLiteral("Estado de conexión USB Serial: ")
             + (connected ? QStringLiteral("CONECTADO") : QStringLiteral("DESCONECTADO")));
        _refresh();
    });
    // The signal tells only of later changes. A connection that was already open when the screen
    // appeared has to be read here.
    _connected = _pos->isConnected();
    _currentDevice = _pos->currentDevice();
}

// Sends the text to the debug output, and a time-stamped copy to _logLines and the console widget.
void TestTrk::_log(const QString &text)
{
    qDebug().noquote() << "[TestTrk]" << text;
    const QString line = QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), text);
    _logLines << line;
    auto *item = new QListWidgetItem(line);
    QColor colour("#D1D5DB");
    // The colour depends on the wording of the message, with case respected, and the first match
    // wins. "Conexión exitosa a ..." turns green through "exitos", and "DESCONECTADO" turns red
    // while "Desconectado." stays grey. Changing a message can therefore change its colour.
    if (text.contains(u"¡VENTA APROBADA") || text.contains(u"exitos"))
        colour = QColor("#4ADE80");
    else if (text.contains(u"Error") || text.contains(u"Fallo") || text.contains(u"DESCONECTADO"))
        colour = QColor("#F87171");
    else if (text.contains(u"Enviando") || text.contains(u"HEX enviado"))
        colour = QColor("#FBBF24");
    else if (text.contains(u"PAX iM30 DETECTADO"))
        colour = QColor("#22D3EE");
    item->setForeground(colour);
    _console->addItem(item);
    QPointer<QListWidget> console(_console);
    // The delay gives the list time to lay out the new row, so that the scroll bar's maximum
    // includes it. With the console as context, the call is dropped if the console is destroyed
    // first.
    QTimer::singleShot(100, _console, [console] {
        if (!console)
            return;
        QScrollBar *bar = console->verticalScrollBar();
        // No start value is set, so the scroll begins wherever the bar is. The animation belongs
        // to the bar and deletes itself when it stops.
        auto *anim = new QPropertyAnimation(bar, "value", bar);
        anim->setDuration(200);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->setEndValue(bar->maximum());
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Fills _devices and logs the result but connects to nothing. There is no wait inside, so it has
// finished by the time it returns to its caller, and no check that the screen still exists is
// needed here.
QCoro::Task<> TestTrk::_detectDevices()
{
    _scanning = true;
    _refresh();
    _log(QStringLiteral("Buscando dispositivos USB seriales..."));
    _devices = _pos->getAvailableDevices();
    _scanning = false;
    _log(QStringLiteral("Dispositivos detectados: %1").arg(_devices.size()));
    // The tag follows isNonPosDevice alone, so a device that gets the neutral card with no badge
    // is still logged as [POS].
    for (const SerialDeviceInfo &d : _devices)
        _log(QStringLiteral(" -> '%1' (%2), Puerto: '%3', VID: %4, PID: %5")
                 .arg(d.productName, d.manufacturerName, d.deviceName, idText(d.vendorId), idText(d.productId))
             + (PosService::isNonPosDevice(d) ? QStringLiteral(" [PERIFÉRICO IGNORADO]") : QStringLiteral(" [POS]")));
    if (_devices.isEmpty()) {
        _log(QStringLiteral("No se encontraron dispositivos con driver serial estándar."));
    } else {
        // This loop and the next each report their first match only, but they run independently,
        // so one terminal of each family can be announced in the same scan.
        for (const SerialDeviceInfo &d : _devices)
            if (d.productName.toLower().contains(u"im30") || d.manufacturerName.toLower().contains(u"pax")
                || d.vendorId == 0x2FB8) {
                _log(QStringLiteral("¡PAX iM30 (Transbank) DETECTADO! (%1)").arg(d.productName));
                break;
            }
        for (const SerialDeviceInfo &d : _devices)
            if (d.vendorId == 0x067B || d.productName.toLower().contains(u"un20")
                || d.productName.toLower().contains(u"nexgo")) {
                _log(QStringLiteral("¡POS BancoEstado (Nexgo UN20 / Prolific) DETECTADO! (%1)").arg(d.productName));
                break;
            }
    }
    _refresh();
    // With no co_await in the body, this statement is what makes the function a coroutine; without
    // it, the function would end with no task to return.
    co_return;
}

// Asks the service and not the _connected member, and needs more than an open port: a scanner on
// the line counts as not connected to a terminal.
bool TestTrk::_connectedToTerminal() const
{
    const auto device = _pos->currentDevice();
    return _pos->isConnected() && device && !PosService::isNonPosDevice(*device);
}

// Scans, keeps a terminal that is already connected, and otherwise picks one and connects to it.
// It runs when the screen opens and again from _sendVenta100 when no terminal is connected.
QCoro::Task<> TestTrk::_autoDetectAndConnect()
{
    // The coroutine can go on after the screen is closed. This pointer then reads null, and it
    // must be checked after a wait before a member is used.
    QPointer<TestTrk> self(this);
    _log(QStringLiteral("Iniciando auto-detección..."));
    co_await _detectDevices();
    if (!self)
        co_return;
    if (_connectedToTerminal()) {
        const auto d = *_pos->currentDevice();
        _log(QStringLiteral("POS ya se encuentra conectado: %1 (%2)").arg(d.productName, d.deviceName));
        // The scan changed neither of these members, so they are brought into line with the
        // service before the redraw.
        _connected = true;
        _currentDevice = d;
        _refresh();
        co_return;
    }
    // Peripherals are left out here, so a scanner is not opened automatically even if its name is
    // the one stored.
    QList<SerialDeviceInfo> candidates;
    for (const SerialDeviceInfo &d : _devices)
        if (!PosService::isNonPosDevice(d))
            candidates << d;
    if (candidates.isEmpty()) {
        _log(QStringLiteral("No se detectaron terminales POS entre los dispositivos USB conectados."));
        co_return;
    }
    const auto connected = Storage::read(QStringLiteral("connectedPOS"));
    // "selectedPOS" is read only when "connectedPOS" does not exist. If "connectedPOS" exists but
    // is empty, the second key is not consulted and the first candidate is used.
    const QString stored = connected ? *connected : Storage::readOr(QStringLiteral("selectedPOS"));
    // Default for when nothing is stored or the stored device is not plugged in.
    SerialDeviceInfo target = candidates.first();
    // The stored text may be a product name or a port name. If two terminals share a product name,
    // the first one in the scan is taken.
    if (!stored.isEmpty())
        for (const SerialDeviceInfo &d : candidates)
            if (d.productName == stored || d.deviceName == stored) {
                target = d;
                break;
            }
    _log(QStringLiteral("Conectando automáticamente al terminal POS: %1 (%2)...").arg(target.productName, target.deviceName));
    co_await _connectToDevice(target);
}

// The device is taken by value because the coroutine outlives the call: a reference into _devices
// or into a button's lambda could be gone once the wait ends.
QCoro::Task<> TestTrk::_connectToDevice(SerialDeviceInfo device)
{
    QPointer<TestTrk> self(this);
    _log(QStringLiteral("Conectando a %1 (%2) a 115200 baud...").arg(device.productName, device.deviceName));
    const bool ok = co_await _pos->connect(device, 115200);
    if (!self)
        co_return;
    // Remembered even when the connection failed, so the status card names the device that was
    // tried.
    _currentDevice = device;
    _connected = ok;
    if (ok) {
        _log(QStringLiteral("Conexión exitosa a ") + device.productName);
        Notices::success(QStringLiteral("Conectado a ") + device.productName);
    } else {
        _log(QStringLiteral("Fallo al conectar con ") + device.productName);
        Notices::error(QStringLiteral("Falló la conexión al terminal POS"), 4000);
    }
    _refresh();
}

// Frames a message, writes it and reports the outcome. The result says only whether the write was
// accepted; the terminal's answer comes later through _handleResponse.
bool TestTrk::_sendCommand(const QString &message, const QString &label)
{
    // Drops what is left of an unfinished reply, which would otherwise be joined to the start of
    // the next one and read as a single frame.
    _rxBuffer.clear();
    _log(QStringLiteral("Enviando %1: '%2'").arg(label, message));
    const QByteArray frame = TerminalFrame::build(message);
    _log(QStringLiteral("HEX enviado: ") + TerminalFrame::toHex(frame));
    const bool ok = _pos->write(frame);
    _log(QStringLiteral("%1 enviado: %2").arg(label, ok ? QStringLiteral("true") : QStringLiteral("false")));
    if (ok)
        Notices::success(label + QStringLiteral(" enviado"), 2000);
    else
        Notices::error(QStringLiteral("Error al enviar"), 2000);
    return ok;
}

// Writes the bare byte without framing and leaves the receive buffer alone, unlike _sendCommand.
// Used by the command button and by _handleResponse after certain replies.
void TestTrk::_sendAck()
{
    _log(QStringLiteral("Enviando ACK (0x06) de confirmación al POS..."));
    _pos->write(QByteArray(1, TerminalBytes::ACK));
    _log(QStringLiteral("ACK (0x06) enviado."));
}

QCoro::Task<> TestTrk::_sendVenta100()
{
    const QString sale = TerminalMessages::saleRequest(100).value_or(QString());
    // The check asks for a real terminal, so with only a scanner connected the search is started
    // as well.
    if (!_connectedToTerminal()) {
        QPointer<TestTrk> self(this);
        _log(QStringLiteral("Reconectando al terminal POS antes de enviar venta..."));
        co_await _autoDetectAndConnect();
        if (!self)
            co_return;
    }
    // The sale is sent even when the terminal did not come up: the write's
    // result then tells the operator. Its reply is this screen's: a card
    // payment still listening for a late reply must not take the test's
    // approval as its own, so it is ended first (its sale left to staff).
    PaymentFlowService::instance().claimTerminal(this);
    // Raised before the write so that the keep-alive is already paused when the sale goes out. On
    // this screen it is lowered by the next complete frame, whatever that frame is, or by closing
    // the screen.
    _pos->setProcessingSale(true);
    _sendCommand(sale, QStringLiteral("Venta por $100"));
}

// These one-line handlers give the command table its void functions. They leave out the processing
// mark and the terminal claim that _sendVenta100 makes, and they do not try to reconnect first.
void TestTrk::_sendPollingBE() { _sendCommand(TerminalMessages::PollingRequest, QStringLiteral("Pooling BancoEstado (0100)")); }
void TestTrk::_sendInit() { _sendCommand(TerminalMessages::InitRequest, QStringLiteral("Init TBK (0070)")); }
void TestTrk::_sendInit2() { _sendCommand(TerminalMessages::Init2Request, QStringLiteral("Init2 TBK (0080)")); }
void TestTrk::_sendLoadKeys() { _sendCommand(TerminalMessages::LoadKeysRequest, QStringLiteral("Carga de Llaves (0800)")); }
void TestTrk::_sendLastSale() { _sendCommand(TerminalMessages::LastSaleRequest, QStringLiteral("Última Venta (0250|1)")); }
void TestTrk::_sendCierre() { _sendCommand(TerminalMessages::CloseRequest, QStringLiteral("Cierre (0500|1)")); }

void TestTrk::_disconnect()
{
    _log(QStringLiteral("Desconectando..."));
    _pos->disconnect();
    _connected = false;
    // Clearing the device hides the name on the status card. A failed connection, by contrast,
    // leaves the name in place.
    _currentDevice.reset();
    _log(QStringLiteral("Desconectado."));
    _refresh();
}

// Called with whatever bytes have arrived, which may be part of a frame. For example, a chunk
// ending in "0210|" and a later one with "00" and the ETX byte are joined into a frame that
// contains "0210|00".
void TestTrk::_handleResponse(const QByteArray &chunk)
{
    if (chunk.isEmpty()) {
        _log(QStringLiteral("Respuesta serial vacía."));
        return;
    }
    _log(QStringLiteral("RESPUESTA RECIBIDA (HEX): ") + TerminalFrame::toHex(chunk));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(chunk);
    const QString ascii = printableAscii(decoded);
    if (!ascii.isEmpty())
        _log(QStringLiteral("RESPUESTA (ASCII): ") + ascii);
    // ACK and NAK are looked for in the raw chunk, because they can arrive alone with no frame
    // around them. They also go into the buffer below, where printableAscii removes them once a
    // frame is complete.
    if (chunk.contains(TerminalBytes::ACK))
        _log(QStringLiteral("-> ACK (0x06) recibido del POS: Terminal operativo y listo."));
    if (chunk.contains(TerminalBytes::NAK))
        _log(QStringLiteral("-> NAK (0x15) recibido del POS: Comando o LRC rechazado."));

    _rxBuffer += decoded;
    // Until an ETX shows up the text is only collected. A lone ACK therefore stops here, and the
    // processing mark stays up while the real reply is awaited.
    if (!_rxBuffer.contains(QChar(TerminalBytes::ETX))) {
        // A line that never ends a frame must not grow the buffer for ever;
        // the newest bytes are the ones that may still complete one.
        if (_rxBuffer.size() > kMaxRxBuffer)
            _rxBuffer = _rxBuffer.right(kMaxRxBuffer);
        return;
    }
    // The whole buffer is taken as one frame, including anything that came after the ETX, and the
    // next reply starts from an empty buffer.
    const QString frame = printableAscii(_rxBuffer);
    _rxBuffer.clear();
    _pos->setProcessingSale(false);
    _log(QStringLiteral("TRAMA COMPLETA: ") + frame);

    using namespace TerminalMessages;
    // These replies are acknowledged whatever their result, so a declined sale gets its ACK too.
    // Other frames are only logged. The ACK goes out before the approval dialog is built.
    if (frame.contains(SaleResponse) || frame.contains(LastSaleResponse) || frame.contains(CloseResponse)
        || frame.contains(LoadKeysResponse))
        _sendAck();
    // The approved case is tested before the general one, since an approved frame may match the
    // sale response as well. A sale reply with a different result code reaches the second branch
    // and is only logged.
    if (frame.contains(u"0210|00")) {
        _log(QStringLiteral("¡VENTA APROBADA EXITOSAMENTE! (0210|00)"));
        _showApprovedDialog(frame);
    } else if (frame.contains(SaleResponse)) {
        _log(QStringLiteral("Respuesta de venta (No aprobada / Cancelada): ") + frame);
    }
}

// Shows the frame text as received, after printableAscii, with no fields picked out of it.
void TestTrk::_showApprovedDialog(const QString &frame)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("ventaAprobadaDialog"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#ventaAprobadaDialog { background:white; border-radius:16px; }"));
    box->setMinimumWidth(460);
    box->setMaximumWidth(640);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(24, 20, 24, 20);
    auto *title = new QLabel(QStringLiteral("<span style='color:#16A34A'>✔</span>&nbsp; Venta Aprobada"));
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setStyleSheet(QStringLiteral("font-size:22px; font-weight:800; color:#0F172A;"));
    col->addWidget(title);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A long frame scrolls inside this height and so does not push the OK button off the screen.
    scroll->setMaximumHeight(320);
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    TouchScroll::enable(scroll);
    auto *text = new QLabel(frame);
    text->setObjectName(QStringLiteral("dialogMessage"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setStyleSheet(QStringLiteral("font-family:monospace; font-size:13px; color:#1E293B;"));
    scroll->setWidget(text);
    col->addWidget(scroll);
    auto *ok = makeButton(QStringLiteral("OK"), QStringLiteral("dialogConfirm"), QStringLiteral("#16A34A"));
    col->addWidget(ok, 0, Qt::AlignRight);
    auto *overlay = new ModalOverlay(box);
    // The overlay is the context object, so the connection ends with it and the lambda cannot be
    // called on an overlay that is gone.
    QObject::connect(ok, &QPushButton::clicked, overlay, [overlay] { overlay->done(true); });
    overlay->exec(); // nothing waits for the operator's OK
}

// Reads the locally stored list. On missing, malformed or unexpected content it logs the reason
// and returns before the assignment, so a list loaded earlier stays in use.
void TestTrk::_loadKitchenPrinters()
{
    const auto stored = Storage::read(QStringLiteral("impresoras"));
    if (!stored || stored->isEmpty()) {
        _log(QStringLiteral("No hay impresoras de cocina almacenadas en caché local."));
        return;
    }
    const auto parsed = JsonUtil::parse(*stored);
    if (!parsed) {
        _log(QStringLiteral("Error cargando impresoras de cocina: el texto guardado no es JSON válido"));
        return;
    }
    // The rest of the screen walks this value as a list of entries, so valid JSON of another
    // shape, such as a single object, is refused here.
    if (!parsed->is_array()) {
        _log(QStringLiteral("Error cargando impresoras de cocina: se esperaba una lista"));
        return;
    }
    _kitchenPrinters = *parsed;
    _log(QStringLiteral("Impresoras de cocina configuradas en sucursal: %1").arg(_kitchenPrinters.size()));
    _refresh();
}

// Has two modes: with an address it tests that one printer, without one it goes through the stored
// list. Both arguments are taken by value because they are still needed after a wait.
QCoro::Task<> TestTrk::_probarImpresoraCocina(std::optional<QString> ipEspecifica, std::optional<QString> nombreCocina)
{
    QPointer<TestTrk> self(this);
    // Locks the test buttons through _refresh. Each way out must lower it and refresh again,
    // except when the screen is gone, or the buttons would stay disabled.
    _kitchenTesting = true;
    _refresh();
    // A local copy keeps the callable alive while its task is waiting, even if the screen and its
    // member are destroyed in the meantime.
    const KitchenTester tester = _kitchenTester;

    // An address that is absent, empty or only blanks selects the run over the whole list below.
    const QString ip = ipEspecifica.value_or(QString()).trimmed();
    if (!ip.isEmpty()) {
        const QString name = nombreCocina.value_or(QString());
        _log(QStringLiteral("Probando impresora de red %1 en %2:9100...").arg(name, ip));
        const bool ok = co_await tester(name, kOrigin, ip);
        if (!self)
            co_return;
        if (ok)
            _log(QStringLiteral("✅ Ticket de prueba enviado con éxito a %1 (%2:9100)").arg(name, ip));
        else
            _log(QStringLiteral("❌ Error al conectar con %1 (%2:9100)").arg(name, ip));
        // Lowered before the refresh, because _refresh reads the flag to enable the buttons and
        // remove the spinner.
        _kitchenTesting = false;
        _refresh();
        if (ok)
            Notices::success(QStringLiteral("Prueba impresa en %1 (%2)").arg(name, ip));
        else
            Notices::error(QStringLiteral("Fallo al conectar con %1 (%2:9100)").arg(name, ip));
        co_return;
    }

    // Tries the store once more, since the list may have been saved there after this screen was
    // opened.
    if (_kitchenPrinters.empty())
        _loadKitchenPrinters();
    if (_kitchenPrinters.empty()) {
        _log(QStringLiteral("Error: No hay impresoras de cocina configuradas para esta sucursal."));
        _kitchenTesting = false;
        _refresh();
        Notices::warning(QStringLiteral("No hay impresoras de cocina registradas en esta sucursal."), 4000);
        co_return;
    }
    int successes = 0;
    int failures = 0;
    const Json printers = _kitchenPrinters; // the list may be reloaded while we wait
    for (const Json &entry : printers) {
        if (!entry.is_object())
            continue;
        const QString address = kitchenAddress(entry).trimmed();
        // Entries without an address count as neither success nor failure: of three entries, one
        // without an address, one that prints and one that fails give "1 exitosas, 1 fallidas".
        if (address.isEmpty())
            continue;
        const QString name = kitchenName(entry);
        _log(QStringLiteral("Conectando a impresora %1 (%2:9100)...").arg(name, address));
        // Printers are tried one after another, so the log keeps the order of the list and a slow
        // printer delays the ones after it.
        const bool ok = co_await tester(name, kOrigin, address);
        if (!self)
            co_return;
        if (ok) {
            ++successes;
            _log(QStringLiteral("✅ Impresión exitosa en %1 (%2:9100)").arg(name, address));
        } else {
            ++failures;
            _log(QStringLiteral("❌ Fallo conexión a %1 (%2:9100)").arg(name, address));
        }
    }
    _kitchenTesting = false;
    _refresh();
    const QString text = QStringLiteral("Prueba cocinas finalizada: %1 exitosas, %2 fallidas.").arg(successes).arg(failures);
    // The notice depends on the mix: two printed and one failed gives a warning, none printed and
    // two failed gives an error.
    if (failures == 0)
        Notices::success(text);
    else if (successes > 0)
        Notices::warning(text);
    else
        Notices::error(text);
}
