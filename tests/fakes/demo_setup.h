#pragma once
// What the setup and administrator screens call on the backend, with a demo
// branch: the branches (sent with the login), the gateways, the setup
// download and catalogue refresh with a small catalogue whose pictures are
// served under "/img/productos/", and the enrolment.
#include "fake_backend.h"

namespace DemoSetup {
// The login reply's branch list.
Json sucursales();
// The gateways assigned to the kiosk for a branch.
Json pasarelas(long long sucursalId);
// The setup download's reply: configuration, kitchen printers, catalogue,
// branch data, flash-offer and cross-selling settings.
Json listaProductos();
// A generated PNG for a product picture name.
QByteArray productPicture(const QString &name);
// Installs the gateways, the setup download, the catalogue refresh and the
// pictures (a later on()/set() for the same path overrides them). With
// withLogin, "/api/login" (any e-mail and password) and the enrolment too;
// the simulator takes those from the shell's demo.
void install(FakeBackend &backend, bool withLogin = false);
} // namespace DemoSetup
