#include "pos_service.h"

#include "platform/secure_storage.h"
#include "terminal_frame.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <exception>

namespace {

void log(const QString &text) { qDebug().noquote() << text; }

QString idText(const std::optional<int> &id) { return id ? QString::number(*id) : QStringLiteral("null"); }
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Never a terminal: the kiosk's own scanners and printers.
constexpr int kNonPosVendors[] = {0xAF99, 0x1FC9};
const char *const kNonPosKeywords[] = {"tot2d",   "totinfo", "scanner",   "barcode", "escaner",
                                       "codigo",  "printer", "impresora", "thermal", "receipt"};
// Likely terminals (and the USB-serial bridges they are built on).
const char *const kPosKeywords[] = {"pax",  "im30", "nexgo", "un20",   "un6",   "prolific", "ingenico", "verifone",
                                    "lane", "move", "ipp",   "xgd",    "ch340", "cp210",    "ftdi"};
constexpr int kPosVendors[] = {0x0403, 0x067B, 0x10C4, 0x1A86, 0x1F3A, 0x2E46, 0x2FB8};

bool containsAny(const SerialDeviceInfo &d, const auto &keywords)
{
    const QString product = d.productName.toLower();
    const QString maker = d.manufacturerName.toLower();
    for (const char *k : keywords) {
        const QLatin1StringView kw(k);
        if (product.contains(kw) || maker.contains(kw))
            return true;
    }
    return false;
}

QString describe(const SerialDeviceInfo &d)
{
    return QStringLiteral("'%1' (%2), port: '%3', VID: %4, PID: %5")
        .arg(d.productName, d.manufacturerName, d.deviceName, idText(d.vendorId), idText(d.productId));
}

} // namespace

// The pause before a connection, on a timer the service owns. A pause on a
// timer of its own (QCoro::sleepFor) belongs to nobody: it is left suspended
// at the end of the process, and outlives a service deleted while it waits.
// This one is the service's, like its other timers, and when the service is
// deleted first it ends at once, with the service already gone for the
// connect() that waits (children are deleted after QPointers are cleared).
class PosService::SettleTimer : public QTimer
{
public:
    explicit SettleTimer(QObject *parent) : QTimer(parent)
    {
        setSingleShot(true);
        QObject::connect(this, &QTimer::timeout, this, &SettleTimer::_resume);
    }
    ~SettleTimer() override { _resume(); }

    struct Awaiter
    {
        SettleTimer *timer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { timer->_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter sleep(std::chrono::milliseconds duration)
    {
        start(duration);
        return Awaiter{this};
    }

private:
    void _resume()
    {
        if (auto waiter = std::exchange(_waiter, {}))
            waiter.resume();
    }
    std::coroutine_handle<> _waiter;
};

PosService &PosService::instance()
{
    // Lives for the whole process, like its timers.
    static PosService *s = new PosService;
    return *s;
}

PosService::PosService() : PosService(new SerialLink, Durations{}) { _link->setParent(this); }

PosService::PosService(SerialLink *link, Durations durations, QObject *parent)
    : QObject(parent), _link(link), _durations(durations)
{
    _watchdog = new QTimer(this);
    _keepAlive = new QTimer(this);
    _settle = new SettleTimer(this);
    QObject::connect(_watchdog, &QTimer::timeout, this, &PosService::_onWatchdogTick);
    QObject::connect(_keepAlive, &QTimer::timeout, this, &PosService::_onKeepAliveTick);
}

void PosService::setDurations(const Durations &d)
{
    _durations = d;
    if (_watchdog->isActive())
        _startWatchdog();
}

void PosService::init()
{
    QObject::disconnect(_bytesSub);
    QObject::disconnect(_stateSub);
    _bytesSub = QObject::connect(_link, &SerialLink::bytesReceived, this, [this](const QByteArray &chunk) {
        _notifyMessage(chunk);
    });
    _stateSub = QObject::connect(_link, &SerialLink::connectionChanged, this, [this](bool connected) {
        log(QStringLiteral("[PosService] Estado nativo de conexión cambiado: ") + boolText(connected));
        _isConnected = connected;
        if (!connected)
            _currentDevice.reset();
        _notifyConnection(connected);
    });
    _startWatchdog();
    log(QStringLiteral("[PosService] Inicializado correctamente."));
}

// Listeners hear of bytes and connection changes after the current step, in
// order, so that one may call back into the service (connect, write,
// disconnect) from its slot without running inside the step that told it.
void PosService::_notifyMessage(const QByteArray &chunk)
{
    QMetaObject::invokeMethod(this, [this, chunk] { emit onMessage(chunk); }, Qt::QueuedConnection);
}

void PosService::_notifyConnection(bool connected)
{
    QMetaObject::invokeMethod(this, [this, connected] { emit connectionChanged(connected); }, Qt::QueuedConnection);
}

void PosService::_startWatchdog()
{
    _watchdog->start(_durations.watchdog);
    _startKeepAlive();
}

void PosService::_startKeepAlive() { _keepAlive->start(_durations.keepAlive); }

void PosService::_onWatchdogTick()
{
    if (_isConnected || _isConnecting)
        return;
    if (StoredSelection::read().name.isEmpty())
        return; // nothing was ever chosen: never connect on our own
    log(QStringLiteral("[PosService Watchdog] POS desconectado. Intentando auto-reconexión silenciosa..."));
    connect();
}

void PosService::_onKeepAliveTick()
{
    if (_isConnected && !_isConnecting && isProcessingSale()) {
        ++_withheld.keepAlives;
        return;
    }
    if (!_isConnected || _isConnecting)
        return;
    if (isBancoEstado()) {
        log(QStringLiteral("[PosService KeepAlive] Enviando polling 0100 de mantenimiento (BancoEstado)..."));
        sendCommand(TerminalMessages::PollingRequest);
    } else {
        log(QStringLiteral("[PosService KeepAlive] Enviando polling 0070 de mantenimiento..."));
        sendCommand(TerminalMessages::InitRequest);
    }
}

void PosService::_handshake()
{
    if (_isConnected && isProcessingSale()) {
        ++_withheld.greetings;
        return;
    }
    if (!_isConnected)
        return;
    if (isBancoEstado()) {
        log(QStringLiteral("[PosService] Enviando Pooling inicial 0100 (BancoEstado UN20)..."));
        sendCommand(TerminalMessages::PollingRequest);
    } else {
        log(QStringLiteral("[PosService] Enviando handshake inicial 0070 POS..."));
        sendCommand(TerminalMessages::InitRequest);
    }
}

void PosService::setProcessingSale(bool busy)
{
    _isProcessingSale = busy;
    log(QStringLiteral("[PosService] isProcessingSale: ") + boolText(busy));
    if (!busy && !_saleHolds.isEmpty())
        log(QStringLiteral("[PosService] Una venta con tarjeta sigue en el terminal; el mantenimiento sigue en pausa."));
    _busyChanged(true);
}

void PosService::holdSale(QObject *holder)
{
    if (!holder || _saleHolds.contains(holder))
        return;
    const bool wasBusy = isProcessingSale();
    // A holder deleted without releasing (its flow torn down) must not keep
    // the terminal silent for ever.
    _saleHolds.insert(holder, QObject::connect(holder, &QObject::destroyed, this, [this, holder] { releaseSale(holder); }));
    if (!wasBusy)
        log(QStringLiteral("[PosService] isProcessingSale: true"));
    _busyChanged(wasBusy);
}

void PosService::releaseSale(QObject *holder)
{
    const auto it = _saleHolds.find(holder);
    if (it == _saleHolds.end())
        return;
    QObject::disconnect(*it);
    _saleHolds.erase(it);
    if (!isProcessingSale())
        log(QStringLiteral("[PosService] isProcessingSale: false"));
    _busyChanged(true);
}

void PosService::_busyChanged(bool wasBusy)
{
    // During a sale the keep-alive's ticks fall due and are withheld; once
    // it ends the next one comes a full period from then.
    if (!isProcessingSale() && wasBusy)
        _startKeepAlive();
}

void PosService::setActiveGateway(const QString &gateway)
{
    if (gateway == _activeGateway)
        return;
    _activeGateway = gateway;
    log(QStringLiteral("[PosService] Gateway serial activo cambiado a: ") + gateway);
}

bool PosService::isBancoEstado() const
{
    if (_activeGateway.toLower().contains(u"bancoestado"))
        return true;
    if (!_currentDevice)
        return false;
    if (_currentDevice->vendorId == 0x067B)
        return true;
    const QString product = _currentDevice->productName.toLower();
    return product.contains(u"un20") || product.contains(u"un6") || product.contains(u"nexgo");
}

bool PosService::isNonPosDevice(const SerialDeviceInfo &device)
{
    for (int v : kNonPosVendors)
        if (device.vendorId == v)
            return true;
    return containsAny(device, kNonPosKeywords);
}

bool PosService::isLikelyPosDevice(const SerialDeviceInfo &device)
{
    if (containsAny(device, kPosKeywords))
        return true;
    for (int v : kPosVendors)
        if (device.vendorId == v)
            return true;
    return false;
}

bool PosService::mayBeGuessed(const SerialDeviceInfo &device)
{
    if (device.vendorId || device.productId)
        return true;
    // The paths of ORVANTA_EXTRA_SERIAL_PORTS ("path|product|vid|pid;...").
    const QString extra = qEnvironmentVariable("ORVANTA_EXTRA_SERIAL_PORTS");
    for (const QString &entry : extra.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString path = entry.section(QLatin1Char('|'), 0, 0).trimmed();
        if (!path.isEmpty() && (path == device.deviceName || path == device.systemLocation))
            return true;
    }
    return false;
}

PosService::StoredSelection PosService::StoredSelection::read()
{
    StoredSelection s;
    const auto connected = Storage::read(QStringLiteral("connectedPOS"));
    s.name = connected ? *connected : Storage::readOr(QStringLiteral("selectedPOS"));
    s.vid = Storage::readOr(QStringLiteral("connectedPOS_vid"));
    s.pid = Storage::readOr(QStringLiteral("connectedPOS_pid"));
    s.identifier = Storage::readOr(QStringLiteral("connectedPOS_identifier"));
    return s;
}

PosService::Choice PosService::chooseDevice(const QList<SerialDeviceInfo> &candidates, const StoredSelection &stored)
{
    Choice c;
    if (candidates.isEmpty())
        return c;
    auto pick = [&](auto &&pred, ChoiceReason why) {
        for (int i = 0; i < candidates.size(); ++i)
            if (pred(candidates.at(i))) {
                c.index = i;
                c.reason = why;
                return true;
            }
        return false;
    };
    if (!stored.vid.isEmpty() && !stored.pid.isEmpty()) {
        const bool found = pick(
            [&](const SerialDeviceInfo &d) { return idText(d.vendorId) == stored.vid && idText(d.productId) == stored.pid; },
            ChoiceReason::VidPid);
        if (found)
            return c;
        c.forgetVidPid = true;
    }
    // The stored port is compared whole, never as a piece of another port's
    // name: "COM1" must not pick "COM10".
    if (!stored.identifier.isEmpty()
        && pick(
            [&](const SerialDeviceInfo &d) {
                return d.deviceName == stored.identifier
                       || (!d.systemLocation.isEmpty() && d.systemLocation == stored.identifier);
            },
            ChoiceReason::Identifier))
        return c;
    if (!stored.name.isEmpty()) {
        const QString lower = stored.name.toLower();
        if (pick(
                [&](const SerialDeviceInfo &d) {
                    return d.productName == stored.name || d.deviceName == stored.name
                           || d.productName.toLower().contains(lower);
                },
                ChoiceReason::Name))
            return c;
    }
    // The guesses take only USB serial devices and announced ports: a
    // motherboard's ttyS0 or a Bluetooth port would open, report the kiosk
    // connected and keep the watchdog from ever looking for the terminal.
    if (pick([](const SerialDeviceInfo &d) { return mayBeGuessed(d) && isLikelyPosDevice(d); }, ChoiceReason::Kind))
        return c;
    if (pick([](const SerialDeviceInfo &d) { return mayBeGuessed(d); }, ChoiceReason::First))
        return c;
    return c;
}

QCoro::Task<bool> PosService::connect(int baudRate) { return connect(std::nullopt, baudRate); }

QCoro::Task<bool> PosService::connect(std::optional<SerialDeviceInfo> device, int baudRate)
{
    if (_isConnecting) {
        log(QStringLiteral("[PosService] Conexión ya en curso. Omitiendo llamada duplicada."));
        co_return _isConnected;
    }
    _isConnecting = true;
    const bool wasConnected = _isConnected;
    QPointer<PosService> self(this);
    try {
        log(QStringLiteral("[PosService] Ejecutando desconexión preventiva antes de conectar (wasConnected: %1)...")
                .arg(boolText(wasConnected)));
        _link->close();
        _isConnected = false;
        if (wasConnected) {
            // The port is closed now: whoever shows or uses the link must know.
            _currentDevice.reset();
            _notifyConnection(false);
        }

        co_await _settle->sleep(wasConnected ? _durations.settleAfterConnected : _durations.settleAfterIdle);
        if (!self)
            co_return false;

        if (device && isNonPosDevice(*device)) {
            log(QStringLiteral("[PosService] Dispositivo especificado es un periférico ignorado (%1). Omitiendo.")
                    .arg(device->productName));
            device.reset();
        }

        if (!device) {
            const QList<SerialDeviceInfo> all = getAvailableDevices();
            log(QStringLiteral("[PosService] Dispositivos USB seriales encontrados: %1").arg(all.size()));
            QList<SerialDeviceInfo> candidates;
            for (const SerialDeviceInfo &d : all) {
                const bool ignored = isNonPosDevice(d);
                log(QStringLiteral("[PosService] -> ") + describe(d)
                    + (ignored ? QStringLiteral(" [IGNORADO - NO POS]") : QStringLiteral(" [CANDIDATO POS]")));
                if (!ignored)
                    candidates << d;
            }
            if (candidates.isEmpty()) {
                log(QStringLiteral("[PosService] No se detectaron terminales POS compatibles (solo dispositivos "
                                   "periféricos ignorados)."));
                _isConnecting = false;
                co_return false;
            }
            const Choice choice = chooseDevice(candidates, StoredSelection::read());
            if (choice.forgetVidPid) {
                Storage::remove(QStringLiteral("connectedPOS_vid"));
                Storage::remove(QStringLiteral("connectedPOS_pid"));
            }
            if (choice.index < 0) {
                log(QStringLiteral("[PosService] No se detectó ningún terminal USB: solo puertos serie integrados o "
                                   "Bluetooth, que se usan únicamente si son el puerto guardado."));
                _isConnecting = false;
                co_return false;
            }
            const SerialDeviceInfo &chosen = candidates.at(choice.index);
            switch (choice.reason) {
            case ChoiceReason::VidPid:
                log(QStringLiteral("[PosService] Coincidencia por VID/PID guardado: ") + chosen.productName);
                break;
            case ChoiceReason::Identifier:
                log(QStringLiteral("[PosService] Coincidencia por identifier guardado: ") + chosen.productName);
                break;
            case ChoiceReason::Name:
                log(QStringLiteral("[PosService] Coincidencia por nombre guardado: ") + chosen.productName);
                break;
            case ChoiceReason::Kind:
                log(QStringLiteral("[PosService] Detectado terminal POS compatible: %1 (%2) VID:%3")
                        .arg(chosen.productName, chosen.manufacturerName, idText(chosen.vendorId)));
                break;
            default: break;
            }
            if (choice.reason == ChoiceReason::Kind || choice.reason == ChoiceReason::First)
                log(QStringLiteral("[PosService] Seleccionado candidato POS: ") + chosen.productName);
            device = chosen;
        }

        const int baud = baudRate > 0 ? baudRate : kDefaultBaudRate;
        log(QStringLiteral("[PosService] Conectando a %1 (%2) a %3 baud...")
                .arg(device->productName, device->deviceName)
                .arg(baud));
        const bool opened = _link->open(device->deviceName, baud);
        log(QStringLiteral("[PosService] Resultado connect(): ") + boolText(opened));
        if (!opened) // why the port refused, on a line of its own
            log(QStringLiteral("[PosService] Error al abrir el puerto: ") + _link->lastError());

        if (opened) {
            _isConnected = true;
            _currentDevice = device;
            _notifyConnection(true);
            if (!self)
                co_return true;

            // Many terminals only talk once DTR/RTS are up; a line that
            // refuses them (a pty, some bridges) still carries bytes.
            if (auto e = _link->setDataTerminalReady(true))
                log(QStringLiteral("[PosService] Aviso al configurar DTR/RTS: ") + *e);
            else if (auto e2 = _link->setRequestToSend(true))
                log(QStringLiteral("[PosService] Aviso al configurar DTR/RTS: ") + *e2);
            if (auto e = _link->purge())
                log(QStringLiteral("[PosService] Aviso al purgar buffers USB: ") + *e);

            // A port without USB ids (a built-in COM port, a pty) leaves no
            // ids behind: an old terminal's ids must not outlive it, and a
            // placeholder text would later be taken for a real id.
            auto idValue = [](const std::optional<int> &id) {
                return id ? std::optional<QString>(QString::number(*id)) : std::nullopt;
            };
            const std::pair<const char *, std::optional<QString>> keys[] = {
                {"connectedPOS", device->productName},
                {"selectedPOS", device->productName},
                {"connectedPOS_vid", idValue(device->vendorId)},
                {"connectedPOS_pid", idValue(device->productId)},
                {"connectedPOS_identifier", device->deviceName},
            };
            for (const auto &[key, value] : keys) {
                const QString name = QString::fromLatin1(key);
                if (!(value ? Storage::write(name, *value) : Storage::remove(name)))
                    log(QStringLiteral("[PosService] Aviso: no se pudo guardar ") + name);
            }

            QTimer::singleShot(_durations.handshake, this, &PosService::_handshake);
        } else {
            _isConnected = false;
            _currentDevice.reset();
            _notifyConnection(false);
        }
        if (self)
            _isConnecting = false;
        co_return opened;
    } catch (const std::exception &e) {
        log(QStringLiteral("[PosService] Excepción durante connect(): ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return false;
    _isConnected = false;
    _currentDevice.reset();
    _notifyConnection(false);
    _isConnecting = false;
    co_return false;
}

void PosService::disconnect()
{
    _link->close();
    _isConnected = false;
    _currentDevice.reset();
    _notifyConnection(false);
}

bool PosService::write(const QByteArray &bytes)
{
    const bool ok = _link->write(bytes);
    if (!ok)
        log(QStringLiteral("[PosService] Error escribiendo en serial: ") + _link->lastError());
    return ok;
}

bool PosService::sendCommand(const QString &message)
{
    const bool ok = _link->write(TerminalFrame::build(message));
    if (!ok)
        log(QStringLiteral("[PosService] Error enviando comando \"%1\": %2").arg(message, _link->lastError()));
    return ok;
}

QList<SerialDeviceInfo> PosService::getAvailableDevices()
{
    try {
        return _link->listDevices();
    } catch (const std::exception &e) {
        log(QStringLiteral("[PosService] Error al obtener dispositivos disponibles: ") + QString::fromUtf8(e.what()));
        return {};
    }
}
