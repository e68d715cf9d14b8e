#include "utils/precise_pause.h"

#include <QCoroTimer>
#include <QTimer>

QCoro::Task<> precisePause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}
