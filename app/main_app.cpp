#include "main_app.h"

#include "inactivity_timer_provider.h"
#include "platform/navigator.h"
#include "product_provider.h"
#include "platform/system_chrome.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

void MainApp::start(QWidget *contentArea) { run(contentArea); }

QCoro::Task<> MainApp::run(QWidget *contentArea)
{
    QPointer<QWidget> area(contentArea);
    SystemChrome::setTransparentSystemBars();
    // TODO(start-up): base address, sale queue, identity, heartbeat, terminal, orientation.
    if (!area)
        co_return;
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *navigator = new Navigator(area);
    layout->addWidget(navigator);
    navigator->pushAndRemoveAll(new QLabel(QStringLiteral("orvanta")));
    co_return;
}

Navigator *MainApp::navigatorKey() { return Navigator::instance(); }

InactivityTimerProvider *MainApp::inactivityTimerProvider()
{
    static auto *provider = new InactivityTimerProvider(qApp);
    return provider;
}

ProductProviderDelayed *MainApp::productProvider()
{
    static auto *provider = new ProductProviderDelayed(qApp);
    return provider;
}
