#include "stream_resolver.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <unistd.h>
#endif

QCoro::Task<std::optional<StreamManifest>> NoMuxedStreamResolver::getManifest(const QString &, QString *)
{
    co_return StreamManifest {};
}

namespace {

void resolverLog(const QString &line)
{
    qDebug().noquote() << QStringLiteral("[StreamResolver] ") + line;
}

// Tells a coroutine that the process ended, or never started.
class ProcessEnd final : public QObject
{
    Q_OBJECT
public:
    explicit ProcessEnd(QProcess *process)
    {
        connect(process, &QProcess::finished, this, &ProcessEnd::ended);
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                emit ended();
        });
    }
signals:
    void ended();
};

// Ends every process of the group a run started in: yt-dlp and whatever it
// started (ffmpeg, a shell, a stand-in's sleep). Its children inherit the
// group, so they go with it even once yt-dlp itself has gone.
void endGroup(qint64 group)
{
#if defined(Q_OS_UNIX)
    if (group > 0)
        ::kill(-pid_t(group), SIGKILL);
#else
    Q_UNUSED(group);
#endif
}

QString firstLine(const QByteArray &text)
{
    const QString all = QString::fromUtf8(text).trimmed();
    const QString line = all.section(QLatin1Char('\n'), -1).trimmed();
    return line.left(300);
}

} // namespace

YtDlpStreamResolver::YtDlpStreamResolver(Settings settings) : _settings(std::move(settings)) { }

YtDlpStreamResolver::~YtDlpStreamResolver()
{
    close();
}

void YtDlpStreamResolver::close()
{
    // The run under way hears of the end from the process itself. The group
    // is named only while its leader runs: its id is not free for another
    // process before then.
    if (_process && _process->state() != QProcess::NotRunning) {
        endGroup(_group);
        _process->kill();
    }
}

QString YtDlpStreamResolver::findProgram()
{
    if (qEnvironmentVariableIsSet("ORVANTA_YTDLP"))
        return qEnvironmentVariable("ORVANTA_YTDLP");
    QStringList candidates;
#if defined(Q_OS_WIN)
    candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("yt-dlp.exe"));
#else
    candidates << QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/orvanta/yt-dlp/bin/yt-dlp");
#endif
    for (const QString &c : candidates)
        if (QFileInfo(c).isExecutable())
            return c;
    return QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
}

QStringList YtDlpStreamResolver::arguments(const QString &videoId)
{
    // No user or system configuration file: nothing but these options, so a
    // stray config cannot make it run commands or write files. "--" ends the
    // options before the address.
    return {QStringLiteral("-J"), QStringLiteral("--ignore-config"), QStringLiteral("--no-playlist"),
            QStringLiteral("--no-warnings"), QStringLiteral("--no-progress"), QStringLiteral("--"),
            QStringLiteral("https://www.youtube.com/watch?v=") + videoId};
}

std::optional<StreamManifest> YtDlpStreamResolver::parseManifest(const QByteArray &json, QString *error)
{
    QJsonParseError parseError {};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    const QJsonValue formats = root.value(QLatin1String("formats"));
    if (!formats.isArray()) {
        *error = QStringLiteral("no formats");
        return std::nullopt;
    }
    StreamManifest manifest;
    for (const QJsonValue &v : formats.toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject f = v.toObject();
        const QString vcodec = f.value(QLatin1String("vcodec")).toString();
        const QString acodec = f.value(QLatin1String("acodec")).toString();
        if (vcodec.isEmpty() || acodec.isEmpty() || vcodec == QLatin1String("none") || acodec == QLatin1String("none"))
            continue;
        // Only streams fetched whole with one GET; playlists and segmented
        // streams are not a file.
        const QString protocol = f.value(QLatin1String("protocol")).toString(QStringLiteral("https"));
        if (protocol != QLatin1String("https") && protocol != QLatin1String("http"))
            continue;
        const QUrl url(f.value(QLatin1String("url")).toString(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            continue;
        MuxedStreamInfo s;
        s.width = std::max(0, f.value(QLatin1String("width")).toInt());
        s.height = std::max(0, f.value(QLatin1String("height")).toInt());
        s.frameRate = std::max(0.0, f.value(QLatin1String("fps")).toDouble());
        s.qualityLabel = f.value(QLatin1String("format_note")).toString();
        if (s.qualityLabel.isEmpty())
            s.qualityLabel = s.height > 0 ? QStringLiteral("%1p").arg(s.height) : f.value(QLatin1String("format_id")).toString();
        double size = f.value(QLatin1String("filesize")).toDouble();
        if (size <= 0)
            size = f.value(QLatin1String("filesize_approx")).toDouble();
        s.totalBytes = size > 0 && size < 9.0e15 ? qint64(size) : 0;
        s.url = url;
        manifest.muxed.append(s);
    }
    std::stable_sort(manifest.muxed.begin(), manifest.muxed.end(), [](const MuxedStreamInfo &a, const MuxedStreamInfo &b) {
        if (a.width != b.width)
            return a.width > b.width;
        if (a.height != b.height)
            return a.height > b.height;
        return a.frameRate > b.frameRate;
    });
    return manifest;
}

QCoro::Task<std::optional<StreamManifest>> YtDlpStreamResolver::getManifest(const QString &videoId, QString *)
{
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]{11}$"));
    if (!idPattern.match(videoId).hasMatch()) {
        resolverLog(QStringLiteral("id de video no válido"));
        co_return StreamManifest {};
    }
    const QString program = _settings.program.isEmpty() ? findProgram() : _settings.program;
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        resolverLog(QStringLiteral("yt-dlp no está instalado") + (program.isEmpty() ? QString() : QStringLiteral(" (") + program + QLatin1Char(')')));
        co_return StreamManifest {};
    }
    close();
    const Settings settings = _settings; // the resolver may go while the program runs
    auto *process = new QProcess;
    _process = process;
    qint64 group = 0;
    // The process and its group end with the run, however it ends.
    auto dispose = [&group](QProcess *p) {
        endGroup(group);
        delete p;
    };
    std::unique_ptr<QProcess, decltype(dispose)> owner(process, dispose);
#if defined(Q_OS_UNIX)
    // A process group of its own, led by yt-dlp: ending the group ends
    // everything it started.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    QByteArray out;
    QByteArray err;
    bool tooLong = false;
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [&] {
        out += process->readAllStandardOutput();
        if (out.size() > settings.maxOutputBytes && !tooLong) {
            tooLong = true;
            endGroup(group);
            process->kill();
        }
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [&] {
        err += process->readAllStandardError();
        if (err.size() > 64 * 1024)
            err = err.right(16 * 1024);
    });
    ProcessEnd end(process);
    process->start(program, arguments(videoId), QIODevice::ReadOnly);
    group = process->processId();
    _group = group;
    const auto got = co_await qCoro(&end, &ProcessEnd::ended, settings.timeLimit);
    if (!got) {
        endGroup(group);
        process->kill();
        resolverLog(QStringLiteral("yt-dlp no terminó en %1 s").arg(settings.timeLimit.count() / 1000.0));
        // Its end is awaited (a killed process goes at once), never blocked on.
        if (process->state() != QProcess::NotRunning)
            co_await qCoro(&end, &ProcessEnd::ended, std::chrono::milliseconds(5000));
        if (process->state() == QProcess::NotRunning)
            group = 0; // ended; its id may be another's before long
        co_return StreamManifest {};
    }
    // Whatever yt-dlp left running goes with it.
    endGroup(group);
    group = 0;
    if (process->error() == QProcess::FailedToStart) {
        resolverLog(QStringLiteral("yt-dlp no se pudo iniciar: ") + process->errorString());
        co_return StreamManifest {};
    }
    out += process->readAllStandardOutput();
    if (tooLong || out.size() > settings.maxOutputBytes) {
        resolverLog(QStringLiteral("la salida de yt-dlp excede %1 bytes").arg(settings.maxOutputBytes));
        co_return StreamManifest {};
    }
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        resolverLog(QStringLiteral("yt-dlp falló (código %1): %2").arg(process->exitCode()).arg(firstLine(err)));
        co_return StreamManifest {};
    }
    QString why;
    std::optional<StreamManifest> manifest = parseManifest(out, &why);
    if (!manifest) {
        resolverLog(QStringLiteral("la salida de yt-dlp no es un manifiesto: ") + why);
        co_return StreamManifest {};
    }
    co_return *manifest;
}

#include "stream_resolver.moc"
