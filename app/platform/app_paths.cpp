#include "app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace AppPaths {

QString dataDir()
{
    static const QString dir = [] {
        // The library's own location, so that the host, the tests and the
        // simulator (which link the same app.so) all find the same assets.
#ifdef _WIN32
        HMODULE module = nullptr;
        wchar_t path[MAX_PATH] = {};
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(&dataDir), &module) &&
            GetModuleFileNameW(module, path, MAX_PATH) > 0)
            return QFileInfo(QString::fromWCharArray(path)).absolutePath();
#else
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(&dataDir), &info) && info.dli_fname)
            return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
        return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
    }();
    return dir;
}

QString asset(const QString &relative) { return QDir(dataDir()).filePath(QStringLiteral("assets/") + relative); }

} // namespace AppPaths
