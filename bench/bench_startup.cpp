// Cold start of the `orvanta` program: from starting the process to the first
// painted frame of its first screen (the login on an empty store), and the
// whole process's proportional set size (PSS) at that moment, on the
// offscreen platform. Each run is a new process with a fresh store; the figure
// is the median over the runs.
//
// Prints its figures as table rows: | what | figure | aim |
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDefaultRuns = 9;
// The program stays up this long after its first frame, so that its memory
// is read while the frame is on screen rather than while it shuts down.
constexpr int kLingerMs = 400;
constexpr int kTimeoutMs = 30000;

struct Sample
{
    double seconds = 0;
    double cpuSeconds = 0;
    double pssMb = 0;
    double rssMb = 0;
};

// A field of smaps_rollup ("Pss", "Rss") of the whole process in megabytes
// (1 MB = 1024 kB).
std::optional<double> rollupMb(const QByteArray &rollup, const QByteArray &field)
{
    for (const QByteArray &line : rollup.split('\n')) {
        if (line.startsWith(field + ':')) {
            bool ok = false;
            const double kb = line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble(&ok);
            if (ok)
                return kb / 1024.0;
        }
    }
    return std::nullopt;
}

// Processor time the process has used so far, all its threads included
// (user and system time from /proc/<pid>/stat). Less swayed by whatever else
// the machine runs than the wall-clock time.
std::optional<double> cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold spaces; fields count after it.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = fields[11].toDouble() + fields[12].toDouble(); // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
}

std::optional<Sample> runOnce(const QString &program, QString *error)
{
    QTemporaryDir store;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVANTA_STORE_DIR"), store.path());
    env.insert(QStringLiteral("ORVANTA_EXIT_AFTER_FIRST_FRAME_MS"), QString::number(kLingerMs));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);

    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    QByteArray out;
    std::optional<Sample> sample;
    while (!sample && clock.elapsed() < kTimeoutMs) {
        if (!process.waitForReadyRead(kTimeoutMs))
            break;
        out += process.readAllStandardOutput();
        if (out.contains("[Host] first frame painted")) {
            const double seconds = clock.nsecsElapsed() / 1e9;
            QFile rollupFile(QStringLiteral("/proc/%1/smaps_rollup").arg(process.processId()));
            const QByteArray rollup = rollupFile.open(QIODevice::ReadOnly) ? rollupFile.readAll() : QByteArray();
            const std::optional<double> cpu = cpuSeconds(process.processId());
            const std::optional<double> pss = rollupMb(rollup, "Pss");
            const std::optional<double> rss = rollupMb(rollup, "Rss");
            if (!pss || !rss || !cpu) {
                *error = QStringLiteral("cannot read the memory of process %1").arg(process.processId());
                break;
            }
            sample = Sample{seconds, *cpu, *pss, *rss};
        }
    }
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    if (!sample) {
        if (error->isEmpty())
            *error = QStringLiteral("no first frame: %1").arg(QString::fromUtf8(process.readAllStandardError()));
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("the program ended with %1: %2")
                     .arg(process.exitCode())
                     .arg(QString::fromUtf8(process.readAllStandardError()));
        return std::nullopt;
    }
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString program = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../orvanta"));
    bool ok = false;
    int runs = qEnvironmentVariableIntValue("ORVANTA_BENCH_RUNS", &ok);
    if (!ok || runs < 1)
        runs = kDefaultRuns;

    // One run first that is not counted: it brings the program and its
    // libraries into the page cache, as on a kiosk that restarts.
    QString error;
    if (!runOnce(program, &error)) {
        std::fprintf(stderr, "bench_startup: %s\n", qUtf8Printable(error));
        return 1;
    }
    std::vector<double> seconds, cpu, pss, rss;
    for (int i = 0; i < runs; ++i) {
        const std::optional<Sample> sample = runOnce(program, &error);
        if (!sample) {
            std::fprintf(stderr, "bench_startup: %s\n", qUtf8Printable(error));
            return 1;
        }
        seconds.push_back(sample->seconds);
        cpu.push_back(sample->cpuSeconds);
        pss.push_back(sample->pssMb);
        rss.push_back(sample->rssMb);
    }
    const auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
    const auto [smallest, largest] = std::minmax_element(pss.begin(), pss.end());
    std::printf("| orvanta cold start to first painted frame, offscreen (median of %d) | %.3f s (%.3f to %.3f) "
                "| under 0.25 s |\n",
                runs, median(seconds), *fastest, *slowest);
    std::printf("| orvanta processor time to first painted frame, all threads (median of %d) | %.2f s | |\n", runs,
                median(cpu));
    std::printf("| orvanta PSS at its first painted frame, offscreen (median of %d) | %.1f MB (%.1f to %.1f) "
                "| under 60 MB |\n",
                runs, median(pss), *smallest, *largest);
    std::printf("| orvanta RSS at its first painted frame, offscreen (median of %d) | %.1f MB | |\n", runs,
                median(rss));
    return 0;
}
