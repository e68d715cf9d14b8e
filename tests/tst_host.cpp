// The host program: window geometry under scaling, the UTF-16 to UTF-8 step
// of the Windows command line, finding "data" beside the executable, the
// plug-in order, the window shown only with its first frame, full screen for
// the application's immersive mode, and the exit
// codes of the real `orvanta` run as a child process.
#include "data_folder.h"
#include "host_app.h"
#include "host_window.h"
#include "native_plugins.h"
#include "platform/system_chrome.h"
#include "wide_text.h"
#include "window_geometry.h"
#include "test_paths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <string>

namespace {

// The scale every in-process window test runs at: a 120 DPI monitor, where
// the origin's 12.5 device pixels show truncation (12) apart from rounding (13).
constexpr double kTestScale = 1.25;

// Behaves like WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, ...) on
// Windows: -1 as the length takes the text up to and including its zero
// (which is then written as well), a null target asks for the size, and 0
// comes back for invalid UTF-16 or a target that is too small.
int fakeWideCharToMultiByte(const char16_t *source, int length, char *target, int size)
{
    std::u16string text = length < 0 ? std::u16string(source) + u'\0' : std::u16string(source, length);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return 0; // lone high surrogate
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return 0; // lone low surrogate
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    if (!target || size == 0)
        return int(out.size());
    if (int(out.size()) > size)
        return 0; // ERROR_INSUFFICIENT_BUFFER
    std::copy(out.begin(), out.end(), target);
    return int(out.size());
}

QString orvantaPath() { return QDir(TestPaths::data() + QStringLiteral("/..")).absoluteFilePath("orvanta"); }

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

Run runOrvanta(const QString &program, const QStringList &arguments, const QString &workingDir,
               const QMap<QString, QString> &env = {})
{
    QTemporaryDir store;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A screen larger than the window, as the other tests have (the default
    // offscreen screen is smaller than the kiosk's window, which then ends at
    // its edge).
    environment.insert("QT_QPA_PLATFORM",
                       QStringLiteral("offscreen:configfile=") + TestPaths::source() + QStringLiteral("/tests/data/offscreen_screen.json"));
    environment.insert("ORVANTA_STORE_DIR", store.path());
    environment.insert("ORVANTA_EXIT_AFTER_FIRST_FRAME_MS", "0");
    for (auto it = env.begin(); it != env.end(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = "timed out";
        return run;
    }
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TstHost : public QObject
{
    Q_OBJECT
private slots:
    void windowRectForDpi_data();
    void windowRectForDpi();
    void windowFitsItsScreen_data();
    void windowFitsItsScreen();
    void utf8FromWide_data();
    void utf8FromWide();
    void dataFolder_data();
    void dataFolder();
    void pluginsRegisterInOrder();
    void windowTitlePositionAndScaledSize();
    void windowWaitsForFirstScreen();
    void windowShownAnywayWhenNothingIsDrawn();
    void immersiveModeFillsTheMonitor_data();
    void immersiveModeFillsTheMonitor();
    void programRunsAndExitsZeroWhenClosed();
    void programStartedThroughALinkUsesItsOwnFolder();
    void programFailsWithExitCodeOne_data();
    void programFailsWithExitCodeOne();
};

void TstHost::windowRectForDpi_data()
{
    QTest::addColumn<double>("dpi");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("96 dpi, 1.0") << 96.0 << QRect(10, 10, 1280, 720);
    QTest::newRow("120 dpi, 1.25: 12.5 truncated, not rounded to 13") << 120.0 << QRect(12, 12, 1600, 900);
    QTest::newRow("144 dpi, 1.5") << 144.0 << QRect(15, 15, 1920, 1080);
    QTest::newRow("192 dpi, 2.0") << 192.0 << QRect(20, 20, 2560, 1440);
    // 110 / 96 = 1.1458...: 11.46, 1466.67 and 825 are truncated, not rounded.
    QTest::newRow("110 dpi truncates") << 110.0 << QRect(11, 11, 1466, 825);
    QTest::newRow("unknown dpi counts as 96") << 0.0 << QRect(10, 10, 1280, 720);
}

void TstHost::windowRectForDpi()
{
    QFETCH(double, dpi);
    QFETCH(QRect, expected);
    const HostGeometry::PixelRect r = HostGeometry::kioskWindowRect(dpi);
    QCOMPARE(QRect(r.x, r.y, r.width, r.height), expected);
}

void TstHost::windowFitsItsScreen_data()
{
    QTest::addColumn<QRect>("avail"); // the monitor's usable area
    QTest::addColumn<QRect>("expected");
    QTest::newRow("a landscape monitor takes it whole") << QRect(0, 0, 1920, 1080) << QRect(10, 10, 1280, 720);
    QTest::newRow("exactly wide enough") << QRect(0, 0, 1290, 730) << QRect(10, 10, 1280, 720);
    QTest::newRow("a portrait stand: ends at the right edge") << QRect(0, 0, 1080, 1920) << QRect(10, 10, 1070, 720);
    QTest::newRow("a short screen: ends at the bottom") << QRect(0, 0, 1366, 600) << QRect(10, 10, 1280, 590);
    QTest::newRow("a second monitor left of the first keeps the size") << QRect(-1080, 0, 1080, 1920) << QRect(10, 10, 1280, 720);
    QTest::newRow("no usable area known") << QRect() << QRect(10, 10, 1280, 720);
}

void TstHost::windowFitsItsScreen()
{
    QFETCH(QRect, avail);
    QFETCH(QRect, expected);
    const HostGeometry::PixelRect r =
        HostGeometry::fittedTo(HostGeometry::kioskWindowRect(96.0), avail.x() + avail.width(), avail.y() + avail.height());
    QCOMPARE(QRect(r.x, r.y, r.width, r.height), expected);
}

void TstHost::utf8FromWide_data()
{
    QTest::addColumn<QString>("wide");
    QTest::addColumn<bool>("null");
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("ascii") << QStringLiteral("--kiosk") << false << QByteArray("--kiosk");
    QTest::newRow("accents") << QStringLiteral("Peñalolén") << false << QByteArray("Pe\xc3\xb1" "alol\xc3\xa9n");
    QTest::newRow("surrogate pair") << QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x8d\x94") << false
                                    << QByteArray("caf\xc3\xa9 \xf0\x9f\x8d\x94");
    QTest::newRow("one character") << QStringLiteral("x") << false << QByteArray("x");
    QTest::newRow("empty") << QString() << false << QByteArray();
    QTest::newRow("null") << QString() << true << QByteArray();
    QTest::newRow("lone high surrogate") << (QStringLiteral("ab") + QChar(0xD83C) + QStringLiteral("c")) << false
                                         << QByteArray();
    QTest::newRow("lone low surrogate") << (QChar(0xDF54) + QStringLiteral("ab")) << false << QByteArray();
}

void TstHost::utf8FromWide()
{
    QFETCH(QString, wide);
    QFETCH(bool, null);
    QFETCH(QByteArray, utf8);
    const std::u16string text(reinterpret_cast<const char16_t *>(wide.utf16()), wide.size());
    const std::string converted =
        WideText::utf8FromWide(null ? static_cast<const char16_t *>(nullptr) : text.c_str(), fakeWideCharToMultiByte);
    QCOMPARE(QByteArray::fromStdString(converted), utf8);
}

void TstHost::dataFolder_data()
{
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("errorNames"); // empty: found
    QTest::newRow("data with app.so") << QStringList{"data"} << QStringList{"data/app.so"} << QString();
    QTest::newRow("no data folder") << QStringList{} << QStringList{} << QStringLiteral("\"data\" is missing");
    QTest::newRow("data is a file") << QStringList{} << QStringList{"data"} << QStringLiteral("\"data\" is missing");
    QTest::newRow("no app.so") << QStringList{"data", "data/assets"} << QStringList{"data/other.so"}
                               << QStringLiteral("\"app.so\" is missing");
    QTest::newRow("app.so is a folder") << QStringList{"data", "data/app.so"} << QStringList{}
                                        << QStringLiteral("\"app.so\" is missing");
}

void TstHost::dataFolder()
{
    QFETCH(QStringList, dirs);
    QFETCH(QStringList, files);
    QFETCH(QString, errorNames);
    QTemporaryDir exeDir;
    for (const QString &d : dirs)
        QVERIFY(QDir(exeDir.path()).mkpath(d));
    for (const QString &f : files) {
        QFile file(exeDir.filePath(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const Host::DataFolder folder = Host::resolveDataFolder(exeDir.path());
    QCOMPARE(folder.path, exeDir.filePath("data"));
    QCOMPARE(folder.applicationLibrary, exeDir.filePath("data/app.so"));
    if (errorNames.isEmpty()) {
        QVERIFY2(folder.ok(), qPrintable(folder.error));
    } else {
        QVERIFY(!folder.ok());
        QVERIFY2(folder.error.contains(errorNames), qPrintable(folder.error));
        QVERIFY2(folder.error.contains(exeDir.path()), qPrintable(folder.error)); // says where it looked
    }
}

void TstHost::pluginsRegisterInOrder()
{
    const QStringList order{"web_view", "secure_storage", "permission_handler", "usb"};
    QCOMPARE(Host::NativePlugins::names(), order);
    QWidget window;
    QCOMPARE(Host::NativePlugins::registerAll(&window), order);
    QCOMPARE(qApp->property(Host::kPluginsProperty).toStringList(), order);
    // Where the build has a web engine, its attribute must already be in
    // force: Qt reads it only when the application object is created (main()
    // below prepares it the way the program does).
    QCOMPARE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts), Host::NativePlugins::webEngineBuilt());
}

void TstHost::windowTitlePositionAndScaledSize()
{
    Host::HostWindow window;
    QVERIFY(window.createNativeWindow());
    window.showWhenFirstFrameReady();
    new QLabel(QStringLiteral("login"), window.contentArea());
    QTRY_VERIFY(window.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("orvanta"));
    // 1280 x 720 is the outer rectangle, frame included; the content area is
    // what the frame leaves of it (all of it here, where windows have none).
    QCOMPARE(window.frameGeometry(), QRect(10, 10, 1280, 720));
    const QMargins frame = window.windowHandle()->frameMargins();
    QCOMPARE(window.contentArea()->size(), QSize(1280 - frame.left() - frame.right(), 720 - frame.top() - frame.bottom()));
    // 1.25 stays 1.25 (not rounded to 1): the window covers 1600 x 900 device
    // pixels from (12, 12), as on a 120 DPI monitor.
    QCOMPARE(window.windowHandle()->devicePixelRatio(), kTestScale);
    const HostGeometry::PixelRect device = HostGeometry::scaledRect(
        window.frameGeometry().x(), window.frameGeometry().y(), window.frameGeometry().width(),
        window.frameGeometry().height(), window.windowHandle()->devicePixelRatio() * HostGeometry::kBaseDpi);
    QCOMPARE(QRect(device.x, device.y, device.width, device.height), QRect(12, 12, 1600, 900));
}

void TstHost::windowWaitsForFirstScreen()
{
    Host::HostWindow window;
    QVERIFY(window.createNativeWindow());
    QSignalSpy ready(&window, &Host::HostWindow::firstFrameReady);
    QSignalSpy painted(&window, &Host::HostWindow::firstFramePainted);
    // Shown anyway after a limit of its own (a test below): here no busy
    // machine's pause reaches it.
    window.showWhenFirstFrameReady(std::chrono::hours(1));

    // The application's start-up may take a while before its root appears;
    // a layout alone is not a screen.
    new QVBoxLayout(window.contentArea());
    QTest::qWait(50);
    QVERIFY(!window.isVisible());
    QCOMPARE(ready.count(), 0);

    // The root and its first screen arrive in one step: shown once, after it.
    auto *root = new QWidget;
    window.contentArea()->layout()->addWidget(root);
    new QLabel(QStringLiteral("login"), root);
    QVERIFY(!window.isVisible()); // not in the middle of the application's step
    QTRY_VERIFY(window.isVisible());
    QCOMPARE(ready.count(), 1);
    QTRY_COMPARE(painted.count(), 1);
    QVERIFY(window.isFirstFramePainted());

    window.contentArea()->layout()->addWidget(new QLabel(QStringLiteral("next screen")));
    QTest::qWait(20);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(painted.count(), 1);
}

void TstHost::windowShownAnywayWhenNothingIsDrawn()
{
    Host::HostWindow window;
    QVERIFY(window.createNativeWindow());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("showed nothing within 30 ms"));
    window.showWhenFirstFrameReady(std::chrono::milliseconds(30));
    QTRY_VERIFY(window.isVisible());
}

void TstHost::immersiveModeFillsTheMonitor_data()
{
    QTest::addColumn<QByteArray>("windowed");
    QTest::addColumn<bool>("beforeFirstFrame");
    QTest::addColumn<bool>("fullScreen");
    QTest::newRow("kiosk") << QByteArray() << false << true;
    QTest::newRow("asked before the first frame") << QByteArray() << true << true;
    QTest::newRow("ORVANTA_WINDOWED=0") << QByteArray("0") << false << true;
    QTest::newRow("ORVANTA_WINDOWED=1") << QByteArray("1") << false << false;
}

void TstHost::immersiveModeFillsTheMonitor()
{
    QFETCH(QByteArray, windowed);
    QFETCH(bool, beforeFirstFrame);
    QFETCH(bool, fullScreen);
    if (windowed.isNull())
        qunsetenv("ORVANTA_WINDOWED");
    else
        qputenv("ORVANTA_WINDOWED", windowed);
    Host::HostWindow window;
    QVERIFY(window.createNativeWindow());
    SystemChrome::setKioskWindow(window.contentArea());
    QCOMPARE(SystemChrome::kioskWindow(), &window);
    window.showWhenFirstFrameReady();
    if (beforeFirstFrame)
        SystemChrome::setImmersiveSticky();
    new QLabel(QStringLiteral("setup"), window.contentArea());
    QTRY_VERIFY(window.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (!beforeFirstFrame)
        SystemChrome::setImmersiveSticky();
    QVERIFY(SystemChrome::requests().endsWith(QStringLiteral("immersiveSticky")));
    const QRect monitor = window.screen()->geometry();
    if (fullScreen) {
        QTRY_VERIFY(window.isFullScreen());
        QTRY_COMPARE(window.geometry(), monitor);
        QTRY_COMPARE(window.contentArea()->size(), monitor.size());
        // Asked again (the ordering screen does on every opening), it stays.
        SystemChrome::setImmersiveSticky();
        QVERIFY(window.isFullScreen());
    } else {
        QVERIFY(!window.isFullScreen());
        QCOMPARE(window.frameGeometry(), QRect(10, 10, 1280, 720));
    }
    SystemChrome::setKioskWindow(nullptr);
    qunsetenv("ORVANTA_WINDOWED");
}

void TstHost::programRunsAndExitsZeroWhenClosed()
{
    // Started from a folder with a "data" of its own whose app.so is no
    // library: the program must use the one beside itself.
    QTemporaryDir cwd;
    QVERIFY(QDir(cwd.path()).mkpath("data"));
    QFile decoy(cwd.filePath("data/app.so"));
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    decoy.write("not a library");
    decoy.close();

    const Run run = runOrvanta(orvantaPath(), {"--some-argument", QString::fromUtf8("Peñalolén")}, cwd.path(),
                               {{"QT_SCALE_FACTOR", "1.25"}});
    QVERIFY2(run.status == QProcess::NormalExit && run.exitCode == 0, qPrintable(run.err + run.out));

    const QStringList lines = run.out.split('\n');
    QStringList pluginLines;
    for (const QString &line : lines)
        if (line.startsWith("[Host] plug-in registered: "))
            pluginLines << line.mid(27);
    QCOMPARE(pluginLines, (QStringList{"web_view", "secure_storage", "permission_handler", "usb"}));

    const qsizetype shown = lines.indexOf(
        "[Host] window \"orvanta\" at (10, 10), 1280 x 720 logical pixels, scale 1.25: at (12, 12), 1600 x 900 "
        "device pixels");
    const qsizetype painted = lines.indexOf("[Host] first frame painted");
    QVERIFY2(shown >= 0, qPrintable(run.out));
    QVERIFY2(painted > shown, qPrintable(run.out));
}

void TstHost::programStartedThroughALinkUsesItsOwnFolder()
{
    // A launcher's link elsewhere (no "data" beside the link) still finds
    // the folder beside the program itself.
    QTemporaryDir elsewhere;
    const QString link = elsewhere.filePath("orvanta");
    QVERIFY(QFile::link(orvantaPath(), link));
    const Run run = runOrvanta(link, {}, elsewhere.path());
    QVERIFY2(run.status == QProcess::NormalExit && run.exitCode == 0, qPrintable(run.err + run.out));
    QVERIFY2(run.out.contains("[Host] first frame painted"), qPrintable(run.out));
}

void TstHost::programFailsWithExitCodeOne_data()
{
    QTest::addColumn<QString>("setup");     // what lies beside the copied program
    QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM
    QTest::addColumn<QString>("message");   // what standard error must name
    QTest::newRow("no data folder") << "none" << "offscreen" << "the folder \"data\" is missing";
    QTest::newRow("no app.so") << "empty" << "offscreen" << "the application \"app.so\" is missing";
    QTest::newRow("app.so not a library") << "junk" << "offscreen" << "cannot load the application";
    QTest::newRow("no entry point") << "other-library" << "offscreen" << "has no entry point \"orvanta_app_start\"";
    QTest::newRow("no window system") << "real" << "no-such-platform" << "cannot open the window";
}

void TstHost::programFailsWithExitCodeOne()
{
    QFETCH(QString, setup);
    QFETCH(QString, platform);
    QFETCH(QString, message);
    QTemporaryDir exeDir;
    const QString program = exeDir.filePath("orvanta");
    QVERIFY(QFile::copy(orvantaPath(), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(orvantaPath())));
    const QString data = exeDir.filePath("data");
    if (setup != "none")
        QVERIFY(QDir().mkpath(data));
    const QString appSo = data + "/app.so";
    if (setup == "junk") {
        QFile junk(appSo);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("\x7f" "ELF but not really");
    } else if (setup == "other-library") {
        // A genuine shared library that is not the application.
        const QString plugin =
            QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqminimal.so";
        QVERIFY2(QFile::copy(plugin, appSo), qPrintable(plugin));
    } else if (setup == "real") {
        QVERIFY(QFile::link(TestPaths::data() + QStringLiteral("/app.so"), appSo));
    }

    const Run run = runOrvanta(program, {}, exeDir.path(), {{"QT_QPA_PLATFORM", platform}});
    QCOMPARE(run.status, QProcess::NormalExit); // a clear exit, never a crash or an abort
    QCOMPARE(run.exitCode, Host::kExitFailure);
    QVERIFY2(run.err.contains("orvanta: ") && run.err.contains(message), qPrintable(run.err));
    QVERIFY2(!run.out.contains("[Host] window"), qPrintable(run.out)); // no window was shown
}

int main(int argc, char **argv)
{
    // As the program does: whatever Qt reads only at start-up is set first.
    qputenv("QT_SCALE_FACTOR", QByteArray::number(kTestScale));
    Host::NativePlugins::prepareBeforeApplication();
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    TstHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_host.moc"
