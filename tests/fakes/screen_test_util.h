#pragma once
// What every screen test needs before it can look at a screen: the kiosk's
// fonts, a window holding a navigator as the kiosk's root does, and a way to
// save what a widget shows.
#include "platform/navigator.h"
#include "test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QSize>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace ScreenTest {

// The application's fonts, added once per test run.
inline void loadFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QDir dir(TestPaths::source() + QStringLiteral("/app/assets/fonts"));
    for (const QString &f : dir.entryList({QStringLiteral("*.ttf")}))
        QFontDatabase::addApplicationFont(dir.filePath(f));
}

// A shown window of the given size whose whole area is a navigator.
struct NavWindow
{
    QWidget window;
    Navigator *nav = nullptr;
    explicit NavWindow(QSize size)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        nav = new Navigator;
        layout->addWidget(nav);
        window.resize(size);
        window.show();
    }
    template <class Screen> Screen *top() const { return qobject_cast<Screen *>(nav->top()); }
};

// Saves what w shows as <name>.png in the screenshot folder.
inline void shot(QWidget *w, const QString &name)
{
    QCoreApplication::processEvents();
    QDir().mkpath(TestPaths::screenshots());
    w->grab().save((TestPaths::screenshots() + QStringLiteral("/%1.png")).arg(name));
}

} // namespace ScreenTest
