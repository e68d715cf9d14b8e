/*
 * Derives both paths from the executable's folder, then checks the disk and reports the first
 * missing piece as text, leaving the caller to stop.
 */
#include "data_folder.h"

#include <QDir>
#include <QFileInfo>

namespace Host {

DataFolder resolveDataFolder(const QString &executableDir)
{
    DataFolder folder;
    // A relative executableDir would resolve against the working directory, so pass an absolute
    // one; "/opt/bin/.." gives "/opt/data".
    folder.path = QDir::cleanPath(QDir(executableDir).absoluteFilePath(QLatin1String(kDataFolderName)));
    folder.applicationLibrary = QDir(folder.path).filePath(QLatin1String(kApplicationLibraryName));
    // Folder first, so the message names the outermost gap; a plain file called "data" counts as
    // missing too.
    if (!QFileInfo(folder.path).isDir()) {
        folder.error = QStringLiteral("the folder \"%1\" is missing beside the executable (looked for %2)")
                           .arg(QLatin1String(kDataFolderName), QDir::toNativeSeparators(folder.path));
    } else if (!QFileInfo(folder.applicationLibrary).isFile()) {
        folder.error = QStringLiteral("the application \"%1\" is missing from the folder \"%2\" (looked for %3)")
                           .arg(QLatin1String(kApplicationLibraryName), QLatin1String(kDataFolderName),
                                QDir::toNativeSeparators(folder.applicationLibrary));
    }
    return folder;
}

} // namespace Host
