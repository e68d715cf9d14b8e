#include "product_provider.h"

#include "main_app.h"

ProductProviderDelayed *ProductProviderDelayed::instance() { return MainApp::productProvider(); }
