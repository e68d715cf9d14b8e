#pragma once
// Taps that reach the application long after they were made.
//
// While the UI thread is held, a customer's taps wait in the window system's
// queue; delivered afterwards one after another, each would act on a screen
// the one before it opened, screens the customer has not seen. A tap is acted
// on only when its press is delivered within the limit of its making. A late
// press is dropped with its moves and its release (even ones delivered in
// time), and a press that was acted on keeps its release however late that
// comes: a widget never sees half a tap.
//
// An event's timestamp has no known clock base (the X server's time, or Qt's
// own), so its wait is (now - timestamp) minus the least such offset seen so
// far: the offset of an event delivered at once. The first event seeds it, a
// lower offset (a wait below zero: the base moved on) replaces it, and a wait
// far longer than the time since the previous event, which no queue can
// build up, is a base that wrapped or restarted: that event seeds it again.
// Mice and touch screens may stamp in different bases, so each keeps its own.
#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>

class LateTaps
{
public:
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;
    // How long after its making a press is still acted on.
    static constexpr qint64 kLimitMs = 1000;
    // How much longer than the time since the previous event a wait must be to
    // be taken for a change of clock base: longer than any stall.
    static constexpr qint64 kBaseJumpMs = 60000;

    // Where an event comes from. A touch and the mouse events made from it
    // share the touch's clock base, each with its own press and release.
    enum class Pointer { Mouse, Touch, TouchAsMouse };

    // A clock of none: the process's clock (setProcessClock) at each event.
    explicit LateTaps(Clock clock = {}, qint64 limitMs = kLimitMs);

    // The first button down, or the first finger: true when it is late, and
    // it and every event of that pointer until its release are to be dropped.
    bool press(Pointer pointer, ulong timestamp);
    // Any other event of that pointer (a move, another button, a release, a
    // touch's update or end); ends: the last one of its press (every button
    // up, every finger lifted). True when it is to be dropped.
    bool follow(Pointer pointer, ulong timestamp, bool ends);

    // The taps dropped since the last call and the longest wait among them;
    // nullopt when none was.
    struct Stall
    {
        int taps = 0;
        qint64 waitedMs = 0;
    };
    std::optional<Stall> takeStall();

    // The clock of every LateTaps given none: a monotonic one until set
    // (tests give the simulated clock their input events are stamped with).
    static void setProcessClock(Clock clock);

private:
    struct Base
    {
        bool seeded = false;
        qint64 offset = 0;
        qint64 lastSeenAt = 0;
    };
    struct Stream
    {
        bool pressed = false;
        bool dropping = false;
    };
    qint64 _wait(Pointer pointer, ulong timestamp);
    qint64 _now() const;

    Clock _clock;
    qint64 _limitMs;
    std::array<Base, 2> _bases;     // mouse, touch
    std::array<Stream, 3> _streams; // one per Pointer
    Stall _stall;
    int _lastDroppedBase = -1;
    ulong _lastDroppedAt = 0;
};
