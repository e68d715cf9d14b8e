#pragma once
// Shared by the fuzz programs: a Qt application object for the readers that
// need one, a quiet log, and a way to cut the input into chunks.
#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace FuzzUtil {

inline void quietLog(QtMsgType, const QMessageLogContext &, const QString &) {}

// Creates the application object once; readers log a lot of bad input.
inline void init()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = nullptr;
    if (!app) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QCoreApplication(argc, argv);
        if (!qEnvironmentVariableIsSet("FUZZ_VERBOSE"))
            qInstallMessageHandler(quietLog);
    }
}

// A check that must hold whatever the input: a failure aborts, which the
// fuzzer reports as a crash with the input that caused it.
#define FUZZ_CHECK(cond)                                                                                    \
    do {                                                                                                    \
        if (!(cond)) {                                                                                      \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                  \
            std::abort();                                                                                   \
        }                                                                                                   \
    } while (0)

// The input after its first byte, cut into chunks whose sizes that first
// byte chooses (1 to 16 bytes, or one chunk for 0).
inline QList<QByteArray> chunks(const uint8_t *data, size_t size)
{
    QList<QByteArray> out;
    if (size == 0)
        return out;
    const int step = data[0] % 17;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (step == 0) {
        out.append(rest);
        return out;
    }
    for (qsizetype i = 0; i < rest.size(); i += step)
        out.append(rest.mid(i, step));
    return out;
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace FuzzUtil
