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
// The setup download's (and the catalogue refresh's) reply: configuration,
// kitchen printers, catalogue, branch data, flash-offer and cross-selling
// settings. baseUrl is the backend's address, which the configuration's
// welcome video is served under (the kiosk's AppConfig::baseUrl() when empty).
// The catalogue has scheduled categories (breakfast closed now, whatever the
// time), barcodes, stock, wholesale prices and tiers, promotions, flash
// offers, products with variants and options, and pictures in all five
// picture folders.
Json listaProductos(const QString &baseUrl = {});
// What a simulated guest's phone may add to a group order: the simple
// products of listaProductos()'s catalogue (none with variants or options,
// none out of stock, none from a category closed by its schedule), so that
// the guest adds what the kiosk itself shows.
Json guestProducts();
// A generated PNG for a product picture name.
QByteArray productPicture(const QString &name);

// Serves a catalogue read from a JSON file in the backend's own reply format
// (an object with "Configuraciones", "impresoras", "categorias",
// "rescate_config", ...) as the setup download and the catalogue refresh,
// and its pictures from the folder "img" beside the file, in the backend's
// own folders (img/productos/, img/logos/, img/leftBars/, img/banners/,
// img/backgrounds/); a picture not there is a 404. false (and why) when the
// file cannot be read or is not such an object.
bool installCatalogueFile(FakeBackend &backend, const QString &path, QString *error = nullptr);
// Installs the gateways, the setup download, the catalogue refresh and the
// pictures (a later on()/set() for the same path overrides them). With
// withLogin, "/api/login" (any e-mail and password) and the enrolment too;
// the simulator takes those from the shell's demo.
void install(FakeBackend &backend, bool withLogin = false);
// A started backend with these routes that the app talks to; nullptr (and a
// warning saying why) when it cannot start or the address cannot be stored.
FakeBackend *start(bool withLogin = false);
} // namespace DemoSetup
