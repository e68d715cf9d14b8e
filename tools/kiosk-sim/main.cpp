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
// It also runs a card terminal on a pseudo-terminal that approves every sale;
// the kiosk finds it when started with the printed ORVANTA_EXTRA_SERIAL_PORTS.
#include "demo_backend.h"
#include "demo_sales.h"
#include "demo_welcome.h"
#include "demo_setup.h"
#include "fake_backend.h"
#include "fake_terminal.h"
#include "platform/secure_storage.h"
#include "print_capture.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>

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

    PrintCapture::startDefault(&app);

    FakeTerminal terminal;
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
        if (!store.write(QStringLiteral("custom_base_url"), backend.baseUrl())) {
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
    }
    std::printf("KIOSK_SIM_URL=%s\n", qPrintable(backend.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
