// Every test and benchmark program measures how long a tap waited against
// QTest's simulated clock, the one QTest stamps the events it gives a window
// with. Those stamps run ahead of the real clock by the pause QTest puts
// after each click (so that two clicks never make a double click) and fall
// behind it while a test waits: against the real clock a tap would read as
// late.
#include "platform/late_taps.h"

#include <QCoreApplication>
#include <QTest>

static void useSimulatedPointerClock()
{
    LateTaps::setProcessClock([] { return qint64(QTest::lastMouseTimestamp); });
}
Q_COREAPP_STARTUP_FUNCTION(useSimulatedPointerClock)
