#pragma once
// The root's idle supervisor. (Interface only; the setup work fills it in.)
#include <QObject>
#include <QPointer>

class QWidget;

class InactivityTimerProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The root's instance.
    static InactivityTimerProvider *instance();
    void startInactivityTimer(QWidget *screen);
    void stopInactivityTimer();
};
