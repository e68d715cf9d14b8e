/*
 * Fetches a translated text by key from the shared KioskLocalization instance.
 */
#include "kiosk_texts.h"

#include "services/kiosk_localization.h"

QString kioskTr(const char *key) { return KioskLocalization::instance().tr(QString::fromLatin1(key)); }
