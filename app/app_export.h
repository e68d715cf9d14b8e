#pragma once
#include <QtGlobal>
#if defined(ORVANTA_APP_LIBRARY)
#define APP_EXPORT Q_DECL_EXPORT
#else
#define APP_EXPORT Q_DECL_IMPORT
#endif
