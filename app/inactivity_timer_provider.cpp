#include "inactivity_timer_provider.h"

#include "main_app.h"

InactivityTimerProvider *InactivityTimerProvider::instance() { return MainApp::inactivityTimerProvider(); }

void InactivityTimerProvider::startInactivityTimer(QWidget *) {}

void InactivityTimerProvider::stopInactivityTimer() {}
