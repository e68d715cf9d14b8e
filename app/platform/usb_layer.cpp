/*
 * Finds USB devices through a libusb resolved at run time, opens one, and pushes print jobs to its
 * bulk OUT endpoint in chunks, as coroutines that let the event loop run between blocking calls.
 * Listing yields entries whose identifier, vendor and product connect() matches against a fresh
 * list; connect() then stores the open handle, interface and endpoint that send() uses, so a
 * connect must succeed before a send. A second implementation carries the same calls to a TCP host
 * instead. Which of the two serves the process is decided once, on first use, unless an override
 * has been set.
 */
#include "usb_layer.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLibrary>
#include <QTimer>
#include <QCoroAbstractSocket>
#include <QCoroTimer>
#include <QTcpSocket>

#include <libusb.h> // types and signatures only; the library is resolved at run time

using namespace std::chrono_literals;

namespace {

// Hands the event loop a turn so that the screen stays alive between blocking
// libusb calls.
QCoro::Task<> yieldToEventLoop(std::chrono::milliseconds delay = 0ms)
{
    // The timer lives in the coroutine's frame, so it survives the suspension. Even a delay of 0
    // ms returns through the event loop, which is what lets pending events be handled.
    QTimer t;
    t.setSingleShot(true);
    t.start(delay);
    co_await qCoro(t).waitForTimeout();
}

} // namespace

// Holds the resolved library, its context and the one open connection. The members below carry the
// same names as the libusb functions and hide them, so a plain call such as libusb_close(h) in
// here goes through the resolved pointer and needs no link to the library.
struct LibUsbLayer::Impl
{
    QStringList names;
    Limits limits;
    QLibrary lib;
    // Loading is attempted once: tried is set whatever the outcome, while ok is set only after
    // libusb_init succeeded. No function pointer may be used for device work unless ok is true.
    bool tried = false;
    bool ok = false;
    libusb_context *ctx = nullptr;

    // These three belong together: connect() fills them only after the interface is claimed and
    // closeHandle() resets them. A null handle means that nothing is connected.
    libusb_device_handle *handle = nullptr;
    int claimedInterface = -1;
    unsigned char outEndpoint = 0;

// Takes each pointer's type from the header's declaration, so signature and calling convention
// match the library's.
#define USB_FN(name) decltype(&::name) name = nullptr
    USB_FN(libusb_init);
    USB_FN(libusb_exit);
    USB_FN(libusb_get_device_list);
    USB_FN(libusb_free_device_list);
    USB_FN(libusb_get_device_descriptor);
    USB_FN(libusb_get_device_address);
    USB_FN(libusb_open);
    USB_FN(libusb_close);
    USB_FN(libusb_control_transfer);
    USB_FN(libusb_get_active_config_descriptor);
    USB_FN(libusb_get_config_descriptor);
    USB_FN(libusb_free_config_descriptor);
    USB_FN(libusb_kernel_driver_active);
    USB_FN(libusb_detach_kernel_driver);
    USB_FN(libusb_claim_interface);
    USB_FN(libusb_release_interface);
    USB_FN(libusb_bulk_transfer);
    USB_FN(libusb_error_name);
#undef USB_FN

    QString err(int code) const
    {
        // Falls back to the bare number while the name function is not resolved.
        return libusb_error_name ? QString::fromLatin1(libusb_error_name(code)) : QString::number(code);
    }

    // Tries the library names in order, resolves the functions, then creates the context. Later
    // calls return the first outcome without touching the disk again, so a library installed
    // afterwards is picked up only by a new layer object.
    bool load()
    {
        if (tried)
            return ok;
        tried = true;
        for (const QString &name : names) {
            lib.setFileName(name);
            if (lib.load())
                break;
        }
        if (!lib.isLoaded()) {
            qDebug().noquote() << "[UsbLayer] libusb no disponible:" << names.join(QStringLiteral(", ")) << "-" << lib.errorString();
            return false;
        }
        // Resolution goes on after a missing symbol, so the log names each one that is absent and
        // not just the first.
        bool all = true;
        auto resolve = [&](auto &fn, const char *symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib.resolve(symbol));
            if (!fn) {
                qDebug().noquote() << "[UsbLayer] libusb sin la función" << symbol;
                all = false;
            }
        };
#define RESOLVE(name) resolve(name, #name)
        RESOLVE(libusb_init);
        RESOLVE(libusb_exit);
        RESOLVE(libusb_get_device_list);
        RESOLVE(libusb_free_device_list);
        RESOLVE(libusb_get_device_descriptor);
        RESOLVE(libusb_get_device_address);
        RESOLVE(libusb_open);
        RESOLVE(libusb_close);
        RESOLVE(libusb_control_transfer);
        RESOLVE(libusb_get_active_config_descriptor);
        RESOLVE(libusb_get_config_descriptor);
        RESOLVE(libusb_free_config_descriptor);
        RESOLVE(libusb_claim_interface);
        RESOLVE(libusb_release_interface);
        RESOLVE(libusb_bulk_transfer);
        RESOLVE(libusb_error_name);
#undef RESOLVE
        // Kernel-driver calls exist everywhere but only matter on Linux; not required.
        libusb_kernel_driver_active = reinterpret_cast<decltype(libusb_kernel_driver_active)>(lib.resolve("libusb_kernel_driver_active"));
        libusb_detach_kernel_driver = reinterpret_cast<decltype(libusb_detach_kernel_driver)>(lib.resolve("libusb_detach_kernel_driver"));
        // With a required function missing, ok stays false and the callers stop at load() or at
        // their own check of ok, so the pointers already filled in are not called after the
        // unload.
        if (!all) {
            lib.unload();
            return false;
        }
        const int rc = libusb_init(&ctx);
        if (rc != 0) {
            qDebug().noquote() << "[UsbLayer] libusb_init falló:" << err(rc);
            ctx = nullptr;
            return false;
        }
        ok = true;
        return true;
    }

    // Does nothing without an open handle, so it can be called at any time. The interface is
    // released before the handle it was claimed on is closed.
    void closeHandle()
    {
        if (!handle)
            return;
        if (claimedInterface >= 0)
            libusb_release_interface(handle, claimedInterface);
        libusb_close(handle);
        handle = nullptr;
        claimedInterface = -1;
        outEndpoint = 0;
    }

    // A string descriptor in the device's first language; nullopt when the
    // device has none or does not answer in time.
    std::optional<QString> stringDescriptor(libusb_device_handle *h, uint8_t index, uint16_t lang)
    {
        // Index 0 is how a USB descriptor says that it has no such string, so no transfer is spent
        // on it.
        if (index == 0)
            return std::nullopt;
        unsigned char buf[256] = {};
        const int n = libusb_control_transfer(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                              uint16_t((LIBUSB_DT_STRING << 8) | index), lang, buf, sizeof buf,
                                              unsigned(limits.descriptorTimeout.count()));
        if (n < 2 || buf[1] != LIBUSB_DT_STRING)
            return std::nullopt;
        // The first byte is the descriptor's own length and n is what really arrived; the smaller
        // bounds the loop. Text starts at byte 2 as little-endian UTF-16: the bytes 6, 3, 'A', 0,
        // 'B', 0 give a length of 6 and the string "AB". An odd last byte is dropped.
        const int len = std::min<int>(n, buf[0]);
        QString s;
        for (int i = 2; i + 1 < len; i += 2)
            s.append(QChar(char16_t(buf[i] | (buf[i + 1] << 8))));
        s = s.trimmed();
        if (s.isEmpty())
            return std::nullopt;
        return s;
    }

    // String descriptor 0 holds the list of supported languages instead of text. Its first entry
    // sits in bytes 2 and 3, low byte first: 0x0A, 0x0C gives 0x0C0A.
    uint16_t firstLanguage(libusb_device_handle *h)
    {
        unsigned char buf[8] = {};
        const int n = libusb_control_transfer(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR, uint16_t(LIBUSB_DT_STRING << 8), 0,
                                              buf, sizeof buf, unsigned(limits.descriptorTimeout.count()));
        if (n >= 4)
            return uint16_t(buf[2] | (buf[3] << 8));
        // US English, the language devices most commonly offer, is tried when the list cannot be
        // read.
        return 0x0409;
    }

    // The printer interface (class 7) with a bulk OUT endpoint, else any
    // interface with one.
    bool findOutEndpoint(libusb_device *dev, int &interfaceNumber, unsigned char &endpoint)
    {
        libusb_config_descriptor *cfg = nullptr;
        // A device that is not configured has no active configuration, so its first one is read
        // instead.
        if (libusb_get_active_config_descriptor(dev, &cfg) != 0 && libusb_get_config_descriptor(dev, 0, &cfg) != 0)
            return false;
        int bestScore = -1;
        for (int i = 0; i < cfg->bNumInterfaces; ++i) {
            const libusb_interface &itf = cfg->interface[i];
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor &alt = itf.altsetting[a];
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor &ep = alt.endpoint[e];
                    const bool bulkOut = (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK
                                         && (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT;
                    if (!bulkOut)
                        continue;
                    // A printer interface scores 2 and another one 1. Only a strictly higher score
                    // replaces the choice, so among equals the first endpoint found stays: scores
                    // 1, 2, 2 pick the second.
                    const int score = alt.bInterfaceClass == LIBUSB_CLASS_PRINTER ? 2 : 1;
                    if (score > bestScore) {
                        bestScore = score;
                        interfaceNumber = alt.bInterfaceNumber;
                        endpoint = ep.bEndpointAddress;
                    }
                }
            }
        }
        libusb_free_config_descriptor(cfg);
        // The output arguments have been set only when this is true.
        return bestScore > 0;
    }
};

QStringList LibUsbLayer::defaultLibraryNames()
{
#if defined(Q_OS_WIN)
    return {QStringLiteral("libusb-1.0.23.dll")};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("libusb-1.0.0.dylib"), QStringLiteral("libusb-1.0.dylib")};
#else
    // The versioned name comes first because the plain one is usually installed only with
    // development packages.
    return {QStringLiteral("libusb-1.0.so.0"), QStringLiteral("libusb-1.0.so")};
#endif
}

// Loads nothing yet; that waits for init(), a listing or a connect.
LibUsbLayer::LibUsbLayer(QStringList libraryNames, Limits limits) : d(std::make_unique<Impl>())
{
    d->names = libraryNames.isEmpty() ? defaultLibraryNames() : libraryNames;
    d->limits = limits;
}

// The handle has to be closed before the context it belongs to is destroyed. If loading never
// succeeded there is neither.
LibUsbLayer::~LibUsbLayer()
{
    if (d->ok) {
        d->closeHandle();
        d->libusb_exit(d->ctx);
    }
}

// Does not trigger loading, so it is false until the first call that does.
bool LibUsbLayer::isLoaded() const { return d->ok; }

// Runs to its end without suspending, so the caller is held while the library loads.
QCoro::Task<bool> LibUsbLayer::init() { co_return d->load(); }

QCoro::Task<QList<UsbDeviceEntry>> LibUsbLayer::getDevicesWithDescription()
{
    QList<UsbDeviceEntry> out;
    if (!d->load())
        co_return out;
    libusb_device **list = nullptr;
    // The list holds a reference on each device, which keeps the dev pointers valid across the
    // suspensions below until the list is freed. A negative result is an error code, not a count.
    const ssize_t n = d->libusb_get_device_list(d->ctx, &list);
    if (n < 0) {
        qDebug().noquote() << "[UsbLayer] No se pudo listar dispositivos USB:" << d->err(int(n));
        co_return out;
    }
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device *dev = list[i];
        libusb_device_descriptor desc{};
        if (d->libusb_get_device_descriptor(dev, &desc) != 0)
            continue;
        UsbDeviceEntry e;
        // connect() compares this text with the address of the devices present at that time, so an
        // entry goes stale once its device is plugged in again under another address.
        e.identifier = QString::number(d->libusb_get_device_address(dev));
        e.vendorId = desc.idVendor;
        e.productId = desc.idProduct;
        if (desc.iManufacturer || desc.iProduct) {
            libusb_device_handle *h = nullptr;
            // A device that cannot be opened, for lack of permission for instance, is still
            // listed, with its manufacturer and product left unset.
            if (d->libusb_open(dev, &h) == 0) {
                // At most three transfers per device: the language and two strings. With the
                // default limit of 300 ms, a mute device holds the thread for about 900 ms.
                const uint16_t lang = d->firstLanguage(h);
                e.manufacturer = d->stringDescriptor(h, desc.iManufacturer, lang);
                e.product = d->stringDescriptor(h, desc.iProduct, lang);
                d->libusb_close(h);
            }
            // Each device costs at most a few bounded control transfers; the
            // screen gets its turn before the next one.
            co_await yieldToEventLoop();
        }
        out << e;
    }
    // The 1 also drops the reference held on each device.
    d->libusb_free_device_list(list, 1);
    co_return out;
}

QCoro::Task<bool> LibUsbLayer::connect(const UsbDeviceEntry &device)
{
    if (!d->load())
        co_return false;
    // The previous connection goes first, so a failed connect leaves nothing connected rather than
    // the old device.
    d->closeHandle();
    libusb_device **list = nullptr;
    const ssize_t n = d->libusb_get_device_list(d->ctx, &list);
    if (n < 0) {
        qDebug().noquote() << "[UsbLayer] No se pudo listar dispositivos USB:" << d->err(int(n));
        co_return false;
    }
    bool connected = false;
    bool found = false;
    for (ssize_t i = 0; i < n && !connected && !found; ++i) {
        libusb_device *dev = list[i];
        libusb_device_descriptor desc{};
        if (d->libusb_get_device_descriptor(dev, &desc) != 0)
            continue;
        // The address alone may have been given to another device since the listing, so vendor and
        // product must agree too.
        if (QString::number(d->libusb_get_device_address(dev)) != device.identifier || desc.idVendor != device.vendorId
            || desc.idProduct != device.productId)
            continue;
        // Set before the steps that can fail, so that the closing message about an absent device
        // is logged only when no entry matched.
        found = true;
        int itf = -1;
        unsigned char ep = 0;
        if (!d->findOutEndpoint(dev, itf, ep)) {
            qDebug().noquote() << "[UsbLayer] El dispositivo" << device.identifier << "no tiene salida de datos (bulk OUT).";
            break;
        }
        libusb_device_handle *h = nullptr;
        int rc = d->libusb_open(dev, &h);
        if (rc != 0) {
            qDebug().noquote() << "[UsbLayer] No se pudo abrir el dispositivo" << device.identifier << ":" << d->err(rc);
            break;
        }
        // Has to happen between opening and claiming. Both functions are optional, hence the null
        // checks, and 1 means that a driver is attached. The result of detaching is not looked at:
        // if it failed, the claim below reports it.
        if (d->libusb_kernel_driver_active && d->libusb_detach_kernel_driver && d->libusb_kernel_driver_active(h, itf) == 1)
            d->libusb_detach_kernel_driver(h, itf); // the system's printer driver would hold the interface
        rc = d->libusb_claim_interface(h, itf);
        if (rc != 0) {
            qDebug().noquote() << "[UsbLayer] No se pudo reclamar la interfaz" << itf << ":" << d->err(rc);
            // The handle is not stored yet, so closeHandle() would not find it.
            d->libusb_close(h);
            break;
        }
        d->handle = h;
        d->claimedInterface = itf;
        d->outEndpoint = ep;
        connected = true;
    }
    // Freeing the list does not affect the stored handle, since an open handle keeps its own
    // reference to its device.
    d->libusb_free_device_list(list, 1);
    if (!found)
        qDebug().noquote() << "[UsbLayer] Dispositivo" << device.identifier << "no está conectado.";
    co_return connected;
}

// Does not load or connect by itself. An empty job on a connected device returns true without a
// transfer.
QCoro::Task<bool> LibUsbLayer::send(const QByteArray &bytes)
{
    if (!d->ok || !d->handle) {
        qDebug() << "[UsbLayer] Sin dispositivo conectado para enviar.";
        co_return false;
    }
    QElapsedTimer clock;
    clock.start();
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        if (!d->handle) // another connect replaced the device while we waited
            co_return false;
        // With the default 4096, a job of 10000 bytes goes out as 4096, 4096 and 1808 when each
        // transfer completes.
        const int len = int(std::min<qsizetype>(d->limits.chunkSize, bytes.size() - offset));
        int written = 0;
        // libusb takes one non-const buffer type for both directions; an OUT transfer only reads
        // it, which is why the const can be cast away.
        const int rc = d->libusb_bulk_transfer(d->handle, d->outEndpoint,
                                               reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.constData() + offset)), len,
                                               &written, unsigned(d->limits.chunkTimeout.count()));
        // A transfer that timed out may still have moved part of its chunk. Counting those bytes
        // before looking at rc makes the next round continue after them instead of printing them
        // twice.
        offset += written;
        if (rc != 0 && rc != LIBUSB_ERROR_TIMEOUT) {
            qDebug().noquote() << "[UsbLayer] Error enviando a la impresora:" << d->err(rc);
            co_return false;
        }
        // Ends the retries of a printer that keeps timing out. The limit is checked after a
        // transfer, not during it, so a job can run somewhat past it.
        if (clock.elapsed() > d->limits.jobTimeout.count()) {
            qDebug().noquote() << "[UsbLayer] La impresora no recibió el trabajo a tiempo (" << offset << "de" << bytes.size() << "bytes).";
            co_return false;
        }
        // A busy printer (buffer full) answers with a time-out: give it and
        // the screen a moment, then go on with what is left.
        co_await yieldToEventLoop(rc == LIBUSB_ERROR_TIMEOUT ? 20ms : 0ms);
    }
    co_return true;
}

// A receipt printer reached over TCP in place of USB, for running the kiosk
// against the simulator on a machine without the printer: ORVANTA_SIM_USB_PRINTER
// holds "host:port". It lists one device and sends each job as one connection.
SimulatedUsbPrinter::SimulatedUsbPrinter(QString host, quint16 port) : _host(std::move(host)), _port(port) {}

UsbDeviceEntry SimulatedUsbPrinter::device()
{
    return {QStringLiteral("1"), 0x0416, 0x5011, QStringLiteral("Orvanta"), QStringLiteral("Impresora simulada")};
}

QCoro::Task<QList<UsbDeviceEntry>> SimulatedUsbPrinter::getDevicesWithDescription()
{
    QList<UsbDeviceEntry> out{device()};
    co_return out;
}

QCoro::Task<bool> SimulatedUsbPrinter::connect(const UsbDeviceEntry &d)
{
    // Only the identifier is compared and the network is not touched; an unreachable host shows up
    // in send().
    _connected = d.identifier == device().identifier;
    co_return _connected;
}

QCoro::Task<bool> SimulatedUsbPrinter::send(const QByteArray &bytes)
{
    if (!_connected)
        co_return false;
    // The argument is a reference, and the coroutine suspends before writing; the copy keeps the
    // job's bytes alive and unchanged until then.
    const QByteArray job = bytes;
    QTcpSocket socket;
    socket.connectToHost(_host, _port);
    if (!co_await qCoro(socket).waitForConnected(3000ms)) {
        qDebug().noquote() << "[UsbLayer] Impresora simulada no responde en" << _host << _port;
        co_return false;
    }
    socket.write(job);
    // write() only queues the bytes, so the loop waits until the socket has handed all of them on.
    // The 5 s limit applies to each wait, not to the whole job.
    while (socket.bytesToWrite() > 0)
        if (!co_await qCoro(socket).waitForBytesWritten(5000ms)) {
            socket.abort();
            co_return false;
        }
    socket.disconnectFromHost();
    // The socket may have closed at once, and then there is nothing to wait for. A slow close does
    // not fail the job, whose bytes have already left the queue.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(socket).waitForDisconnected(3000ms);
    co_return true;
}

namespace {
// Null means that the default layer is in use.
UsbLayer *g_layer = nullptr;

UsbLayer &defaultLayer()
{
    // Built on the first call and kept until the process ends, so a later change of the
    // environment variable has no effect.
    static std::unique_ptr<UsbLayer> layer = []() -> std::unique_ptr<UsbLayer> {
        const QString sim = qEnvironmentVariable("ORVANTA_SIM_USB_PRINTER").trimmed();
        // Splits at the last colon, so a host may contain colons itself. "localhost:9100" gives
        // colon 9, host "localhost" and port 9100; ":9100" has no host, leaves ok false and
        // selects the real layer.
        const qsizetype colon = sim.lastIndexOf(u':');
        bool ok = false;
        const uint port = colon > 0 ? sim.mid(colon + 1).toUInt(&ok) : 0;
        if (ok && port > 0 && port < 65536) {
            qDebug().noquote() << "[UsbLayer] Usando la impresora simulada en" << sim;
            return std::make_unique<SimulatedUsbPrinter>(sim.left(colon), quint16(port));
        }
        return std::make_unique<LibUsbLayer>();
    }();
    return *layer;
}
} // namespace

// The override is looked up on each call, so setting it takes effect at once, and the default
// layer is not even created while one is set.
UsbLayer &UsbLayer::instance() { return g_layer ? *g_layer : defaultLayer(); }

void UsbLayer::setInstance(UsbLayer *layer) { g_layer = layer; }
