#pragma once
// The welcome screen the kiosk rests on between orders. This first form only
// invites the customer; the catalogue work gives it its video and its tap.
#include <QWidget>

class WelcomePage : public QWidget
{
    Q_OBJECT
public:
    explicit WelcomePage(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
