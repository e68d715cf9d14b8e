#pragma once
// Where the application is found: the folder "data" beside the executable
// (never the working directory, which a kiosk's launcher may set anywhere),
// holding the application library "app.so" and its assets.
#include <QString>

namespace Host {

inline constexpr char kDataFolderName[] = "data";
inline constexpr char kApplicationLibraryName[] = "app.so";
inline constexpr char kApplicationEntryPoint[] = "orvanta_app_start";

struct DataFolder
{
    QString path;               // <executable's folder>/data
    QString applicationLibrary; // <executable's folder>/data/app.so
    QString error;              // what is missing; empty when both are there
    bool ok() const { return error.isEmpty(); }
};

DataFolder resolveDataFolder(const QString &executableDir);

} // namespace Host
