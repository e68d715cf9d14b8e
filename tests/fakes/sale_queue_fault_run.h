#pragma once
// The sale queue under faults, counted, shared by its test and its benchmark.
//
// A kiosk process (the calling executable started again in a child mode)
// registers paid sales one after another, queued on failure, while it is
// killed with SIGKILL at random moments and started again; the backend (a
// FakeBackend in the calling process) answers each request at random with its
// acceptance, 500, a web page with status 200, a dropped connection, no answer
// at all (the last two sometimes after it kept the sale) or a slow good
// answer; the kiosk's store refuses every write for short spells (a full
// disk). At the end the faults stop and one more start of the kiosk drains
// its queue. The run reports what the backend kept of every sale.
//
// main() of the executable: `if (SaleQueueFaultRun::isChild()) return
// SaleQueueFaultRun::childMain(argc, argv);` before anything else.
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>

namespace SaleQueueFaultRun {

struct Figures
{
    quint32 seed = 0;
    int sales = 0;          // sales made
    int withResult = 0;     // whose registration gave its result before a kill
    int kept = 0;           // of those, "registered" or "queued"
    int notKept = 0;        // of those, not kept (the store full all along)
    QMap<QString, int> faults; // injected failures by kind
    int storeFullSpells = 0;
    int kills = 0;
    int starts = 0;
    int inFlightAtKill = 0;  // sales whose registration was under way at a kill
    int inFlightArrived = 0; // of those, kept by the backend in the end
    int inFlightBeforeFirstAttempt = 0; // of those, killed before anything of the sale was kept or sent
    int mostCopies = 0;      // the most times the backend kept one sale
    qint64 elapsedMs = 0;

    QStringList lostKept;     // "registered" or "queued", never kept by the backend
    QStringList lostInFlight; // under way at a kill, queued before its first attempt, never kept
    QStringList unmade;       // neither a result nor under way at a kill
    QString error;            // the run itself went wrong (a kiosk process that would not start or end)

    int faultCount() const;
    QString summary() const;
    bool sound() const { return error.isEmpty() && lostKept.isEmpty() && lostInFlight.isEmpty() && unmade.isEmpty(); }
};

// The kiosk process's queue timing: the run's period, and the ceiling of the
// waits between attempts in periods (the kiosk's own ratio, 30 min to 45 s).
constexpr std::chrono::milliseconds kChildQueueInterval{120};
constexpr int kChildCeilingPeriods = 40;

struct Options
{
    // The backend keeps every sale and never answers (a lost reply), until
    // the final start that drains the queue.
    bool lostReplies = false;
    // Once every sale is made, the kiosk goes on being started and killed
    // (selling nothing, its queue running) until this many kills.
    int minKills = 0;
};

// Runs the whole scenario; workDir holds the kiosk's store and the logs of
// its processes (child-<n>.log).
Figures run(int sales, quint32 seed, const QString &workDir, const Options &options = {});

bool isChild();
int childMain(int argc, char **argv);

} // namespace SaleQueueFaultRun
