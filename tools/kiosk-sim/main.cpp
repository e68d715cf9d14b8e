// Starts the fake backend with the demo branch so that the kiosk can be run
// and used on one machine without real peers.
//
//   KIOSK_SIM_PORT=<port>          listen there (default: any free port)
//   KIOSK_SIM_PRESET_STORE=<dir>   point the kiosk store in <dir> at this
//                                  backend ("custom_base_url"), so the kiosk
//                                  started with ORVANTA_STORE_DIR=<dir> uses it
//   KIOSK_SIM_PRINT_DIR=<dir>      where the simulated printers write what
//                                  they receive (see print_capture.h)
//   KIOSK_SIM_WELCOME_CLIP=<file>  the welcome video served at
//                                  /videos/welcome.mp4 (default: the clip
//                                  scripts/setup makes in
//                                  ${XDG_CACHE_HOME:-~/.cache}/orvanta/welcome.mp4)
//   KIOSK_SIM_WELCOME_VIDEO=<addr> the branch's welcome video (default: that
//                                  clip); scripts/demo gives a video-site link
//                                  and points the kiosk's web player at the
//                                  stand-in embed page served at /embed/<id>
//                                  (ORVANTA_VIDEO_SITE_EMBED_URL=<base>/embed/)
//
// A kiosk started with ORVANTA_STORE_DIR=<dir> keeps its downloaded welcome
// video in <dir>/kiosk_welcome_videos (or in ORVANTA_VIDEO_CACHE_DIR), never
// in the user's real documents folder.
//   KIOSK_SIM_CATALOGUE=<file>     serve this catalogue in place of the demo
//                                  branch's: a JSON file in the backend's own
//                                  reply format, with its pictures in the
//                                  folder "img" beside it (img/productos/,
//                                  img/logos/, img/banners/, ...)
//
//   KIOSK_SIM_RECEIPT_PORT=<port> the receipt printer's port (default 9199)
//   KIOSK_SIM_KITCHEN_ADDRESS=<a>  the kitchen printer's loopback address
//                                  (default 127.0.0.1; port 9100, or
//                                  KIOSK_SIM_KITCHEN_PORT), which the demo
//                                  branch's catalogue names
//
// It also runs a card terminal on a pseudo-terminal that approves every sale
// unless told otherwise; the kiosk finds it when started with the printed
// ORVANTA_EXTRA_SERIAL_PORTS. Keys typed on the simulator's console (or
// written into the FIFO "terminal.keys" in KIOSK_SIM_PRINT_DIR, for a
// simulator started in the background) decide how the terminal answers the
// next sale:
//   a  approve   d  decline (code 01)   s  stay silent (the kiosk's limit ends it)
//   l  approve late (after the kiosk's 120 s limit)
//   u  unplug the terminal during the next sale (gone for the rest of the run)
//   x  unplug the terminal now (gone for the rest of the run)
//   ?  show the keys
// and, in upper case, how the next cloud card charge ends (sim_cloud.h).
#include "demo_backend.h"
#include "demo_sales.h"
#include "demo_welcome.h"
#include "demo_setup.h"
#include "fake_backend.h"
#include "fake_terminal.h"
#include "platform/secure_storage.h"
#include "print_capture.h"
#include "sim_cash_machine.h"
#include "sim_cloud.h"
#include "sim_group.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How the simulated terminal answers the next sale; after that sale it
// approves again.
class TerminalKeys : public QObject
{
public:
    explicit TerminalKeys(FakeTerminal *terminal) : QObject(terminal), _terminal(terminal)
    {
        connect(terminal, &FakeTerminal::frameReceived, this, [this](const QString &text) {
            if (!text.startsWith(QLatin1String("0200|")) || _next == 'a')
                return;
            // The fake answers right after this signal: go back to approving then.
            QMetaObject::invokeMethod(this, [this] { apply('a', /*quiet=*/true); }, Qt::QueuedConnection);
        });
    }

    // Reads keys from fd (the console, or a FIFO opened for reading and writing).
    void listen(int fd)
    {
        auto *n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(n, &QSocketNotifier::activated, this, [this, n, fd] {
            char buf[256];
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got <= 0) {
                n->setEnabled(false); // end of input: no more keys from here
                return;
            }
            if (SimGroup::command(QByteArray(buf, int(got))))
                return; // a group order's "/" command, not terminal keys
            for (ssize_t i = 0; i < got; ++i)
                apply(buf[i], false);
        });
    }

    static void printHelp()
    {
        std::printf("kiosk-sim: terminal keys (then Enter): a = next sale approved, d = declined, s = silent, "
                    "l = approved after the kiosk's limit, u = terminal unplugged during the sale, x = unplugged now, ? = these keys\n");
        std::fflush(stdout);
    }

private:
    void apply(char key, bool quiet)
    {
        const char *what = nullptr;
        switch (key) {
        case 'a':
            _terminal->setSaleReply(FakeTerminal::SaleReply::Approve);
            _terminal->setSaleReplyDelay(0);
            what = "approved";
            break;
        case 'd':
            _terminal->setSaleReply(FakeTerminal::SaleReply::Decline);
            _terminal->setSaleReplyDelay(0);
            what = "declined (code 01)";
            break;
        case 's':
            _terminal->setSaleReply(FakeTerminal::SaleReply::Silent);
            what = "silent";
            break;
        case 'l':
            _terminal->setSaleReply(FakeTerminal::SaleReply::Approve);
            _terminal->setSaleReplyDelay(125000);
            what = "approved after 125 s";
            break;
        case 'u':
            _terminal->setSaleReply(FakeTerminal::SaleReply::UnplugMidSale);
            what = "cut off: the terminal is unplugged right after its ACK";
            break;
        case 'x':
            _terminal->unplug();
            std::printf("kiosk-sim: the card terminal was unplugged (restart the simulator to plug it in again)\n");
            std::fflush(stdout);
            return;
        case '?':
            printHelp();
            SimCloud::printHelp();
            SimCashMachine::printHelp();
            return;
        default:
            // The cloud gateway's keys (upper case), the cash machine's notes;
            // Enter and anything else do nothing.
            SimCloud::key(key);
            if (other)
                other(key);
            return;
        }
        _next = key;
        if (!quiet || key != 'a') {
            std::printf("kiosk-sim: the next card sale will be %s\n", what);
            std::fflush(stdout);
        }
    }

    FakeTerminal *_terminal;
    char _next = 'a';

public:
    std::function<bool(char)> other;
};

} // namespace

int main(int argc, char **argv)
{
    // The simulator shows no window; a GUI application (offscreen unless told
    // otherwise) lets the receipt printer render its tickets as pictures.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    FakeBackend backend;
    if (!backend.start(quint16(qEnvironmentVariableIntValue("KIOSK_SIM_PORT")))) {
        std::fprintf(stderr, "kiosk-sim: cannot listen\n");
        return 1;
    }
    // Layered: the shell's login, enrolment and heartbeat; then sale
    // registration; then every area that registered routes of its own, the
    // setup screen's branch data among them (gateways, the catalogue with its
    // pictures), which takes over the setup download.
    DemoBackend::installShell(backend);
    const auto ledger = DemoSales::install(backend); // lives as long as the simulator
    DemoBackend::installAll(backend, /*withShell=*/false); // the setup area among them
    SimCloud::attach(backend);

    // A real branch's catalogue, for staff to preview it and for benchmarks.
    const QString catalogueFile = qEnvironmentVariable("KIOSK_SIM_CATALOGUE");
    if (!catalogueFile.isEmpty()) {
        QString why;
        if (!DemoSetup::installCatalogueFile(backend, catalogueFile, &why)) {
            std::fprintf(stderr, "kiosk-sim: %s\n", qPrintable(why));
            return 1;
        }
        std::printf("kiosk-sim: catalogue from %s\n", qPrintable(catalogueFile));
    }

    DemoBackend::setKitchenAddress(qEnvironmentVariable("KIOSK_SIM_KITCHEN_ADDRESS", QStringLiteral("127.0.0.1")));
    PrintCapture::startDefault(&app);
    SimGroup::start(backend, &app);
    SimCashMachine cash(backend);
    if (!cash.start())
        std::fprintf(stderr, "kiosk-sim: the cash machine did not start\n");

    FakeTerminal terminal;
    auto *keys = new TerminalKeys(&terminal);
    keys->other = [&cash](char k) { return cash.key(k); };
    if (::isatty(STDIN_FILENO))
        keys->listen(STDIN_FILENO);
    const QString printDir = qEnvironmentVariable("KIOSK_SIM_PRINT_DIR");
    QString keysFifo;
    if (!printDir.isEmpty() && QDir().mkpath(printDir)) {
        keysFifo = QDir(printDir).filePath(QStringLiteral("terminal.keys"));
        const QByteArray path = QFile::encodeName(keysFifo);
        struct stat st{};
        if (::stat(path.constData(), &st) == 0 && !S_ISFIFO(st.st_mode))
            ::unlink(path.constData());
        if (::stat(path.constData(), &st) != 0)
            ::mkfifo(path.constData(), 0600);
        // Read and write: the FIFO never reports an end when a writer closes.
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            keys->listen(fd);
        else
            keysFifo.clear();
    }
    QString terminalPort;
    if (terminal.isOpen()) {
        const SerialDeviceInfo d = terminal.deviceInfo();
        terminalPort = QStringLiteral("%1|%2|%3|%4")
                           .arg(d.deviceName, d.productName)
                           .arg(d.vendorId.value_or(0), 4, 16, QLatin1Char('0'))
                           .arg(d.productId.value_or(0), 4, 16, QLatin1Char('0'));
    }

    const QString preset = qEnvironmentVariable("KIOSK_SIM_PRESET_STORE");
    if (!preset.isEmpty()) {
        SecureStorage store(preset);
        if (!store.write(QStringLiteral("custom_base_url"), backend.baseUrl()) || !cash.presetStore(preset)) {
            std::fprintf(stderr, "kiosk-sim: cannot write the kiosk store in %s\n", qPrintable(preset));
            return 1;
        }
    }

    QObject::connect(&backend, &FakeBackend::requestReceived, &app, [](const RecordedRequest &r) {
        if (r.path.endsWith(QLatin1String("/heartbeat")))
            return; // every 5 s; too chatty to show
        std::printf("kiosk-sim: %s %s\n", r.method.constData(), qPrintable(r.path));
        std::fflush(stdout);
    });

    std::printf("kiosk-sim: backend at %s\n", qPrintable(backend.baseUrl()));
    std::printf("kiosk-sim: demo login  %s / %s\n", DemoBackend::kEmail, DemoBackend::kPassword);
    const QStringList areas = DemoBackend::registered();
    std::printf("kiosk-sim: demo areas  shell, sales%s%s\n", areas.isEmpty() ? "" : ", ", qPrintable(areas.join(", ")));
    const QFileInfo clip(DemoWelcome::clipPath());
    if (clip.isFile())
        std::printf("kiosk-sim: welcome video %s%s (%s, %.1f MB)\n", qPrintable(backend.baseUrl()), DemoWelcome::kPath,
                    qPrintable(clip.filePath()), double(clip.size()) / 1048576.0);
    else
        std::printf("kiosk-sim: welcome video missing (%s; scripts/setup makes it)\n", qPrintable(clip.filePath()));
    if (!preset.isEmpty())
        std::printf("kiosk-sim: the kiosk caches it in %s/kiosk_welcome_videos\n", qPrintable(preset));
    if (!terminalPort.isEmpty()) {
        std::printf("kiosk-sim: card terminal \"%s\" on %s\n", qPrintable(terminal.deviceInfo().productName),
                    qPrintable(terminal.path()));
        std::printf("KIOSK_SIM_SERIAL=%s\n", qPrintable(terminalPort));
        TerminalKeys::printHelp();
        SimCloud::printHelp();
        SimCashMachine::printHelp();
        if (!keysFifo.isEmpty())
            std::printf("kiosk-sim: or from another console: echo d > %s\n", qPrintable(keysFifo));
    }
    std::printf("KIOSK_SIM_URL=%s\n", qPrintable(backend.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
