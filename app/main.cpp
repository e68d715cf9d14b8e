// The application's entry point, called by the host with the window's content
// area. The start-up sequence itself lives in MainApp.
#include "app_export.h"
#include "main_app.h"
#include "platform/ui_probe.h"

#include <QWidget>

extern "C" APP_EXPORT int orvanta_app_start(QWidget *contentArea, int argc, char **argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv); // the application takes no arguments of its own
    if (!contentArea)
        return 1;
    MainApp::start(contentArea);
    UiProbe::startFromEnvironment(contentArea); // only with ORVANTA_UI_PROBE set (scripts/demo-check)
    return 0;
}
