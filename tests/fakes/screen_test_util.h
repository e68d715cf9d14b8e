#pragma once
// What every screen test needs before it can look at a screen: the kiosk's
// fonts, and a way to save what a widget shows.
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QString>
#include <QWidget>

namespace ScreenTest {

// The application's fonts, added once per test run.
inline void loadFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QDir dir(QStringLiteral(ORVANTA_SOURCE_DIR "/app/assets/fonts"));
    for (const QString &f : dir.entryList({QStringLiteral("*.ttf")}))
        QFontDatabase::addApplicationFont(dir.filePath(f));
}

// Saves what w shows as <name>.png in the screenshot folder.
inline void shot(QWidget *w, const QString &name)
{
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(ORVANTA_SCREENSHOT_DIR));
    w->grab().save(QStringLiteral(ORVANTA_SCREENSHOT_DIR "/%1.png").arg(name));
}

} // namespace ScreenTest
