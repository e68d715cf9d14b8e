#pragma once
// Every test's QTRY_* wait, with a limit that a starved machine does not
// reach. A wait ends the moment its condition holds, so its limit costs a
// passing test nothing: it only says how long a failing one takes to say so.
// Many conditions are brought about by another thread or process (Qt's
// network thread, a peer served from the test, a child kiosk), and on a
// machine of two busy CPUs those take longer than QtTest's 5 s default, or
// than a test's own guess of 10 s. So no wait gives up before kFloorMs, and
// a failed wait fails at once rather than waiting twice as long again to
// report how late the condition would have come.
//
// Included through the tests' precompiled header (or on every test's
// command line where that header is off), after <QTest>, whose macros it
// replaces.
#include <QTest>
#include <QTimer>

#include <chrono>

namespace TestWaits {
inline constexpr int kFloorMs = 60000;
constexpr int limit(int requestedMs) { return requestedMs > kFloorMs ? requestedMs : kFloorMs; }

// Brings every running timer of this length under the object due at once: a
// limit given a length no real one has, which the test ends at the moment it
// chooses, so that a busy machine's pauses cannot bring it sooner. False when
// none runs.
inline bool bringDue(QObject *owner, std::chrono::milliseconds length)
{
    bool found = false;
    if (!owner)
        return false;
    for (QTimer *t : owner->findChildren<QTimer *>())
        if (t->isActive() && t->intervalAsDuration() == length) {
            t->start(0);
            found = true;
        }
    return found;
}
} // namespace TestWaits

#define ORVANTA_TRY_IMPL(expr, timeout)                                                                                \
    const int qt_test_step = 50;                                                                                       \
    const int qt_test_timeoutValue = TestWaits::limit(timeout);                                                        \
    {                                                                                                                  \
        QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step)                                                       \
    }

#undef QTRY_VERIFY_WITH_TIMEOUT
#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                                                        \
    do {                                                                                                               \
        ORVANTA_TRY_IMPL(expr, timeout)                                                                                \
        QVERIFY(expr);                                                                                                 \
    } while (false)
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 0)

#undef QTRY_VERIFY2_WITH_TIMEOUT
#define QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, timeout)                                                   \
    do {                                                                                                               \
        ORVANTA_TRY_IMPL(expr, timeout)                                                                                \
        QVERIFY2(expr, messageExpression);                                                                             \
    } while (false)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 0)

#undef QTRY_COMPARE_WITH_TIMEOUT
#define QTRY_COMPARE_WITH_TIMEOUT(expr, expected, timeout)                                                            \
    do {                                                                                                               \
        ORVANTA_TRY_IMPL((expr) == (expected), timeout)                                                                \
        QCOMPARE(expr, expected);                                                                                      \
    } while (false)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 0)
