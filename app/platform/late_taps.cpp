#include "late_taps.h"

#include <chrono>
#include <utility>

namespace {
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LateTaps::Clock &lateTapsProcessClock()
{
    static LateTaps::Clock clock = steadyMs;
    return clock;
}

int baseOf(LateTaps::Pointer pointer) { return pointer == LateTaps::Pointer::Mouse ? 0 : 1; }
} // namespace

LateTaps::LateTaps(Clock clock, qint64 limitMs) : _clock(std::move(clock)), _limitMs(limitMs) {}

void LateTaps::setProcessClock(Clock clock) { lateTapsProcessClock() = clock ? std::move(clock) : Clock(steadyMs); }

qint64 LateTaps::_now() const { return _clock ? _clock() : lateTapsProcessClock()(); }

qint64 LateTaps::_wait(Pointer pointer, ulong timestamp)
{
    // An event with no time of its own has not waited, as far as anyone knows.
    if (timestamp == 0)
        return 0;
    Base &base = _bases[size_t(baseOf(pointer))];
    const qint64 now = _now();
    const qint64 offset = now - qint64(timestamp);
    if (!base.seeded || offset < base.offset) {
        base.seeded = true;
        base.offset = offset;
        base.lastSeenAt = now;
        return 0;
    }
    qint64 wait = offset - base.offset;
    if (wait > now - base.lastSeenAt + kBaseJumpMs) {
        base.offset = offset;
        wait = 0;
    }
    base.lastSeenAt = now;
    return wait;
}

bool LateTaps::press(Pointer pointer, ulong timestamp)
{
    const qint64 wait = _wait(pointer, timestamp);
    Stream &stream = _streams[size_t(pointer)];
    stream.pressed = true;
    stream.dropping = wait > _limitMs;
    if (stream.dropping) {
        // A touch and the mouse press made from it are one tap.
        const int base = baseOf(pointer);
        if (base != _lastDroppedBase || timestamp != _lastDroppedAt)
            ++_stall.taps;
        _lastDroppedBase = base;
        _lastDroppedAt = timestamp;
        _stall.waitedMs = qMax(_stall.waitedMs, wait);
    }
    return stream.dropping;
}

bool LateTaps::follow(Pointer pointer, ulong timestamp, bool ends)
{
    _wait(pointer, timestamp); // it teaches the offset all the same
    Stream &stream = _streams[size_t(pointer)];
    const bool drop = stream.pressed && stream.dropping;
    if (ends)
        stream = Stream{};
    return drop;
}

std::optional<LateTaps::Stall> LateTaps::takeStall()
{
    if (_stall.taps == 0)
        return std::nullopt;
    return std::exchange(_stall, Stall{});
}
