#include "welcome_page.h"

#include "admin_settings_page.h"
#include "platform/navigator.h"
#include "services/kiosk_accessibility_service.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

WelcomePage::WelcomePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WelcomePage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#WelcomePage { background:#0F172A; }"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    auto *title = new QLabel(QStringLiteral("¡Bienvenido!"));
    title->setObjectName(QStringLiteral("welcomeTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color:white; font-family:Poppins; font-size:56px; font-weight:800;"));
    auto *hint = new QLabel(QStringLiteral("Toca la pantalla para comenzar tu pedido"));
    hint->setObjectName(QStringLiteral("welcomeHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color:#CBD5E1; font-family:Poppins; font-size:24px;"));
    layout->addWidget(title);
    layout->addWidget(hint);
    layout->addStretch();
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(24 - layout->contentsMargins().left(), 0, 0, 24 - layout->contentsMargins().bottom());
    bottom->addWidget(new KioskAccessibilityButton);
    bottom->addStretch();
    layout->addLayout(bottom);
}

void WelcomePage::mousePressEvent(QMouseEvent *event)
{
    // The order itself starts here once the ordering screen exists.
    event->accept();
    if (_adminOpening)
        return;
    if (!_lastTap.isValid() || _lastTap.elapsed() > kAdminTapGapMs)
        _adminTaps = 0;
    _lastTap.start();
    if (++_adminTaps >= kAdminTaps) {
        _adminTaps = 0;
        _openAdmin();
    }
}

QCoro::Task<> WelcomePage::_openAdmin()
{
    _adminOpening = true;
    QPointer<WelcomePage> self(this);
    const bool granted = co_await AdminSettingsPage::promptAdminPin(this);
    if (!self)
        co_return;
    _adminOpening = false;
    if (granted)
        if (Navigator *nav = Navigator::instance(); nav && nav->isTop(this))
            nav->push(new AdminSettingsPage);
}
