#pragma once
// Where the application's files lie at run time: the folder that holds app.so
// (the host's "data" folder) and its "assets" beside it.
#include <QString>

namespace AppPaths {
// The folder of the loaded application library.
QString dataDir();
// dataDir()/assets/<relative>.
QString asset(const QString &relative);
} // namespace AppPaths
