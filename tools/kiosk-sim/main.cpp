// Starts the fake backend with a demo branch so that the kiosk can be run and
// used on one machine without real peers.
#include "fake_backend.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    FakeBackend backend;
    if (!backend.start(quint16(qEnvironmentVariableIntValue("KIOSK_SIM_PORT")))) {
        std::fprintf(stderr, "kiosk-sim: cannot listen\n");
        return 1;
    }
    std::printf("kiosk-sim: backend at %s\n", qPrintable(backend.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
