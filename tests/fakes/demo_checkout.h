#pragma once
// The demo branch's checkout routes: the stock check against the demo
// catalogue's stock and the cross-selling settings.
#include "fake_backend.h"

namespace DemoCheckout {
// The settings "/api/sugeridos-config" answers with.
Json crossSellSettings();
// Installs "/api/verificarStock" and "/api/sugeridos-config".
void install(FakeBackend &backend);
} // namespace DemoCheckout
