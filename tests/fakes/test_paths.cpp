#include "test_paths.h"

namespace TestPaths {
QString source() { return QStringLiteral(ORVANTA_SOURCE_DIR); }
QString data() { return QStringLiteral(ORVANTA_DATA_DIR); }
QString screenshots() { return QStringLiteral(ORVANTA_SCREENSHOT_DIR); }
} // namespace TestPaths
