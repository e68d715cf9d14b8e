#pragma once
// Generated pictures for the demo branch, one look per picture folder of the
// backend: round logos, wide banners, category-column backgrounds, screen
// backgrounds and product pictures. Each is drawn from its name, so every
// name gives its own picture and the same name always the same one.
#include <QByteArray>
#include <QString>

namespace DemoPictures {

// The five folders the backend serves pictures from.
inline constexpr const char *kFolders[] = {"logos", "productos", "leftBars", "banners", "backgrounds"};

// A PNG for a picture name in a folder ("productos", "logos", ...); an
// unknown folder gives a product picture.
QByteArray picture(const QString &folder, const QString &name);

// The product picture (320 x 240).
QByteArray productPicture(const QString &name);

} // namespace DemoPictures
