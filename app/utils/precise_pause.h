#pragma once
#include <QCoroTask>
#include <chrono>

// A wait of the given length on a precise timer, which never fires early (a
// coarse one may by up to 5 %). The timer lives in the waiting coroutine's
// frame: when the coroutine is destroyed while waiting, so is the timer.
QCoro::Task<> precisePause(std::chrono::milliseconds duration);
