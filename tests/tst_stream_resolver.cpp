// The video site's stream resolver through yt-dlp, with a stand-in program
// that prints recorded manifests: the muxed streams it keeps and their
// order, what it does with a manifest without them, with broken output, a
// failing or hanging program and a missing one, and the cache downloading
// the best stream it names.
#include "fake_backend.h"
#include "mp4_body.h"
#include "platform/stream_resolver.h"
#include "task_wait.h"
#include "video_cache_service.h"
#include "test_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
// Eleven characters with hyphens among them. The rejected ids in argumentsAndId() are built around
// this form.
const QString kId = QStringLiteral("aqz-KE-bpKQ");
const QString kStandIn = TestPaths::source() + QStringLiteral("/tests/data/yt-dlp/stand-in.sh");
QString recorded(const QString &name)
{
    return TestPaths::source() + QStringLiteral("/tests/data/yt-dlp/") + name;
}

void standIn(const QString &manifest, const QByteArray &mode = {}, const QString &base = QStringLiteral("http://127.0.0.1:9"))
{
    qputenv("YTDLP_STANDIN_MANIFEST", manifest.toUtf8());
    qputenv("YTDLP_STANDIN_MODE", mode);
    qputenv("YTDLP_STANDIN_BASE", base.toUtf8());
}

// An empty optional means that no answer came within 60 seconds. A resolver that found nothing
// still answers, with a manifest whose muxed list is empty, and the tests keep the two cases
// apart.
std::optional<StreamManifest> resolve(YtDlpStreamResolver &resolver, const QString &id = kId)
{
    QString error;
    auto got = TaskWait::result(resolver.getManifest(id, &error), 60000);
    if (!got)
        return std::nullopt;
    return *got;
}
} // namespace

class TstStreamResolver : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void manifests_data();
    void manifests();
    void argumentsAndId();
    void hangingProgramIsEnded_data();
    void hangingProgramIsEnded();
    void missingProgramFindsNothing();
    void cacheDownloadsTheBestStream();
};

void TstStreamResolver::cleanup()
{
    qunsetenv("YTDLP_STANDIN_ARGS");
    qunsetenv("YTDLP_STANDIN_CHILD");
    standIn({});
}

void TstStreamResolver::manifests_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QStringList>("labels"); // the muxed streams, best first

    QTest::newRow("several formats") << recorded("several.json") << QByteArray()
                                     << QStringList{"720p60", "720p", "360p"};
    QTest::newRow("none muxed") << recorded("none-muxed.json") << QByteArray() << QStringList{};
    QTest::newRow("broken JSON") << recorded("broken.json") << QByteArray() << QStringList{};
    QTest::newRow("not a manifest") << recorded("not-a-manifest.txt") << QByteArray() << QStringList{};
    // This row and the next use the manifest that gives three streams in the first row, so an
    // empty result here comes from how the program behaves and not from what it was given to
    // print.
    QTest::newRow("program fails") << recorded("several.json") << QByteArray("fail") << QStringList{};
    QTest::newRow("endless output") << recorded("several.json") << QByteArray("flood") << QStringList{};
}

void TstStreamResolver::manifests()
{
    QFETCH(QString, manifest);
    QFETCH(QByteArray, mode);
    QFETCH(QStringList, labels);
    standIn(manifest, mode, QStringLiteral("https://cdn.example"));
    YtDlpStreamResolver::Settings settings;
    settings.program = kStandIn;
    // The limit that the "endless output" row runs into. The recorded manifests have to stay below
    // it, or their rows would come back empty as well.
    settings.maxOutputBytes = 1024 * 1024;
    YtDlpStreamResolver resolver(settings);
    const std::optional<StreamManifest> got = resolve(resolver);
    QVERIFY2(got, "the resolver gave no answer");
    QStringList seen;
    // The labels are collected in the manifest's own order, so the comparison checks the sorting
    // as well as the selection: 720p60 has to come before 720p.
    for (const MuxedStreamInfo &s : got->muxed)
        seen << s.qualityLabel;
    QCOMPARE(seen, labels);
    // The values below belong to several.json. A new row with labels from another recording would
    // need its own expected values.
    if (!labels.isEmpty()) {
        const MuxedStreamInfo &best = got->muxed.first();
        QCOMPARE(best.width, 1280);
        QCOMPARE(best.height, 720);
        QCOMPARE(best.frameRate, 60.0);
        QCOMPARE(best.totalBytes, 90000);
        QCOMPARE(best.url, QUrl(QStringLiteral("https://cdn.example/streams/22-60")));
        QCOMPARE(got->muxed.at(1).totalBytes, 80000); // only an estimate of its size
    }
}

void TstStreamResolver::argumentsAndId()
{
    QTemporaryDir dir;
    const QString argsFile = dir.filePath(QStringLiteral("args"));
    qputenv("YTDLP_STANDIN_ARGS", argsFile.toUtf8());
    standIn(recorded("several.json"));
    YtDlpStreamResolver::Settings settings;
    settings.program = kStandIn;
    YtDlpStreamResolver resolver(settings);
    QVERIFY(resolve(resolver));
    QFile args(argsFile);
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QStringList given = QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(given, YtDlpStreamResolver::arguments(kId));
    QVERIFY(given.contains(QStringLiteral("--ignore-config")));
    QCOMPARE(given.last(), QStringLiteral("https://www.youtube.com/watch?v=") + kId);
    // By command-line convention "--" ends the options, so it has to stand directly before the
    // link for the link to be read as an operand, whatever it starts with.
    QCOMPARE(given.at(given.size() - 2), QStringLiteral("--"));

    // What is not a video id never reaches the program.
    QFile::remove(argsFile);
    // One id looks like an option, one has ten characters instead of eleven, and one has the right
    // length but blanks in place of the hyphens.
    for (const QString &bad : {QStringLiteral("--exec=rm -rf"), QStringLiteral("aqz-KE-bpK"), QStringLiteral("aqz KE bpKQ")}) {
        const std::optional<StreamManifest> got = resolve(resolver, bad);
        QVERIFY(got && got->muxed.isEmpty());
    }
    QVERIFY(!QFile::exists(argsFile));
}

void TstStreamResolver::hangingProgramIsEnded_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("found"); // the manifest's streams are had
    QTest::newRow("never ends") << QByteArray("hang") << false;
    QTest::newRow("waits on a child that never ends") << QByteArray("hang-child") << false;
    QTest::newRow("ends, leaving a child behind") << QByteArray("leave-child") << true;
}

void TstStreamResolver::hangingProgramIsEnded()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, found);
    QTemporaryDir dir;
    const QString childFile = dir.filePath(QStringLiteral("child"));
    qputenv("YTDLP_STANDIN_CHILD", childFile.toUtf8());
    standIn(recorded("several.json"), mode, QStringLiteral("https://cdn.example"));
    YtDlpStreamResolver::Settings settings;
    settings.program = kStandIn;
    // The long limit still lies below the 60 seconds that resolve() waits, so the resolver's own
    // limit would strike first.
    settings.timeLimit = found ? 30s : 300ms; // a hanging program never ends, whatever the machine's speed
    YtDlpStreamResolver resolver(settings);
    // An announced message that does not arrive fails the test, so this also proves that the run
    // was ended by the time limit and not for some other reason.
    if (!found)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("yt-dlp no terminó")));
    const std::optional<StreamManifest> got = resolve(resolver);
    QVERIFY(got);
    QCOMPARE(got->muxed.isEmpty(), !found);
    if (mode == "hang")
        return;
    // Nothing the program started is left running: the child's process is
    // gone (reaped by the system once its group was ended).
    QFile file(childFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 child = file.readAll().trimmed().toLongLong();
    // Unreadable text converts to 0. Without this check running() would look for a process that
    // does not exist, and the test would pass without having watched the child.
    QVERIFY(child > 0);
    auto running = [child] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // The program's name stands in parentheses and may itself contain blanks or parentheses,
        // so the last ")" is the one that counts. In "412 (sh) S 1" it is at 7, and the state
        // letter follows at 9.
        const qsizetype close = line.lastIndexOf(')');
        return close > 0 && line.mid(close + 2, 1) != "Z"; // a zombie has ended
    };
    // Ending a process and reaping it take a moment after the resolver has answered, so the state
    // is polled for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!running(), 10000);
}

void TstStreamResolver::missingProgramFindsNothing()
{
    YtDlpStreamResolver::Settings settings;
    settings.program = TestPaths::source() + QStringLiteral("/tests/data/yt-dlp/no-such-program");
    YtDlpStreamResolver resolver(settings);
    const std::optional<StreamManifest> got = resolve(resolver);
    QVERIFY(got && got->muxed.isEmpty());
    // The tests' environment names a missing program, so the kiosk's own
    // resolver finds nothing either.
    QVERIFY(!QFileInfo(YtDlpStreamResolver::findProgram()).exists());
}

void TstStreamResolver::cacheDownloadsTheBestStream()
{
    FakeBackend backend;
    QVERIFY(backend.start());
    const QByteArray best = Mp4Body::make(90000, 'b');
    backend.set("GET", QStringLiteral("/streams/22-60"), FakeReply::raw(200, best));
    // The lesser stream is served too, with other bytes. A wrong choice would then download
    // without error and be caught by the comparison of the contents and by the request count.
    backend.set("GET", QStringLiteral("/streams/22"), FakeReply::raw(200, Mp4Body::make(80000, 'w')));
    // With the backend's address as base, the links in the printed manifest lead to the fake
    // server.
    standIn(recorded("several.json"), {}, backend.baseUrl());
    QTemporaryDir cache;
    VideoCacheService &service = VideoCacheService::instance();
    service.setCacheDirectory(cache.path());
    service.setStreamResolverFactory([] {
        YtDlpStreamResolver::Settings settings;
        settings.program = kStandIn;
        return std::make_unique<YtDlpStreamResolver>(settings);
    });
    const QString link = QStringLiteral("https://youtu.be/") + kId;
    const auto file = TaskWait::result(service.downloadAndCacheVideo(link), 60000);
    // The service is shared by the whole process, so it is reset before the first check: a failing
    // QVERIFY returns at once and would leave it with a directory that is about to be deleted.
    service.setStreamResolverFactory({});
    service.setCacheDirectory({});
    // The outer value says that the task finished in time, the inner one that it produced a file.
    QVERIFY(file && *file);
    QCOMPARE(QFileInfo(**file).fileName(), QStringLiteral("yt_") + kId + QStringLiteral(".mp4"));
    QFile copy(**file);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), best);
    QCOMPARE(backend.countTo(QStringLiteral("/streams/22")), 0);

    // None muxed: nothing is fetched and nothing cached.
    standIn(recorded("none-muxed.json"), {}, backend.baseUrl());
    // A directory of its own is needed because the first one already holds a copy for the same
    // link.
    QTemporaryDir empty;
    service.setCacheDirectory(empty.path());
    service.setStreamResolverFactory([] {
        YtDlpStreamResolver::Settings settings;
        settings.program = kStandIn;
        return std::make_unique<YtDlpStreamResolver>(settings);
    });
    QTest::ignoreMessage(QtDebugMsg,
        QRegularExpression(QStringLiteral("No se encontraron streams muxed para ") + kId));
    const auto none = TaskWait::result(service.downloadAndCacheVideo(link), 60000);
    service.setStreamResolverFactory({});
    service.setCacheDirectory({});
    QVERIFY(none && !*none);
    QCOMPARE(QDir(empty.path()).entryList(QDir::Files).size(), 0);
}

QTEST_GUILESS_MAIN(TstStreamResolver)
#include "tst_stream_resolver.moc"
