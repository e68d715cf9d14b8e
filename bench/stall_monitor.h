#pragma once
// The longest stretch of UI-thread work: a 1 ms timer that cannot fire while
// the thread is busy; the longest gap between its ticks, less the period.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

class StallMonitor : public QObject
{
public:
    StallMonitor()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        connect(&_timer, &QTimer::timeout, this, [this] {
            if (_clock.isValid())
                longest = std::max(longest, double(_clock.nsecsElapsed()) / 1e6 - 1.0);
            _clock.start();
        });
        _timer.start();
    }
    // Forgets what was measured so far: the next stretch counts from now.
    void reset()
    {
        longest = 0;
        _clock.start();
    }
    void stop() { _timer.stop(); }
    double longest = 0;

private:
    QTimer _timer;
    QElapsedTimer _clock;
};
