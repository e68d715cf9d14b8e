// The host program: opens the window, loads the application library from the
// folder "data" beside the executable and hands it the window's content area.
#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QMainWindow>
#include <cstdio>

using AppStart = int (*)(QWidget *contentArea, int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication engine(argc, argv);
    const QString dataDir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
    QLibrary library(QDir(dataDir).filePath(QStringLiteral("app.so")));
    auto start = reinterpret_cast<AppStart>(library.resolve("orvanta_app_start"));
    if (!start) {
        std::fprintf(stderr, "orvanta: cannot load the application from %s: %s\n",
                     qPrintable(dataDir), qPrintable(library.errorString()));
        return 1;
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("orvanta"));
    window.setGeometry(10, 10, 1280, 720);
    auto *content = new QWidget(&window);
    window.setCentralWidget(content);
    if (start(content, argc, argv) != 0) {
        std::fprintf(stderr, "orvanta: the application could not start\n");
        return 1;
    }
    window.show();
    return engine.exec();
}
