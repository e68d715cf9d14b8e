#pragma once
// Translated texts of the shared input widgets (keyboard, text-entry dialog,
// accessibility sheet), looked up through the kiosk's translation table.
#include <QString>

QString kioskTr(const char *key);
