#pragma once
// The welcome screen the kiosk rests on between orders. This first form only
// invites the customer; the catalogue work gives it its video and its tap.
// Until the ordering screen exists it also holds the administrator's way in:
// five taps, each within 3 s of the one before, then the PIN.
#include <QCoroTask>
#include <QElapsedTimer>
#include <QWidget>

class WelcomePage : public QWidget
{
    Q_OBJECT
public:
    explicit WelcomePage(QWidget *parent = nullptr);

    static constexpr int kAdminTaps = 5;
    static constexpr int kAdminTapGapMs = 3000;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QCoro::Task<> _openAdmin();

    int _adminTaps = 0;
    QElapsedTimer _lastTap;
    bool _adminOpening = false;
};
