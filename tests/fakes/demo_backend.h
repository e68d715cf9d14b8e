#pragma once
// The demo branch served by the simulator (and usable by tests): a demo user,
// two branches, a small catalogue, enrolment and the heartbeat.
//
// Each area of the kiosk adds its own routes in a demo_<area>.cpp of its own
// with a registrar at file scope:
//
//     static DemoBackend::Registrar reg("payments", [](FakeBackend &b) { b.on(...); });
//
// DemoBackend::installAll runs every registered installer (the simulator
// links the fakes whole, so every registrar is present there).
#include "fake_backend.h"

#include <QString>
#include <functional>

namespace DemoBackend {

inline constexpr const char *kEmail = "demo@orvanta.cl";
inline constexpr const char *kPassword = "demo1234";

using Installer = std::function<void(FakeBackend &)>;

struct Registrar
{
    Registrar(const char *name, Installer installer);
};

// The shell's routes: login, setup download, enrolment, heartbeat and the
// printer-test result.
void installShell(FakeBackend &backend);
// The shell's routes (unless withShell is false) and every registered area's routes.
void installAll(FakeBackend &backend, bool withShell = true);
// The names of the registered areas, in registration order.
QStringList registered();

// The demo records, for tests that compare against them.
Json sucursales();
Json configuraciones();
Json categorias();
Json impresoras();
// Where the demo's kitchen printer is ("direccion_ip" in the catalogue and
// the heartbeat, port 9100): 127.0.0.1 unless set, so that two simulators on
// one machine can each have a loopback address of their own.
QString kitchenAddress();
void setKitchenAddress(const QString &address);
Json dataSucursal();

} // namespace DemoBackend
