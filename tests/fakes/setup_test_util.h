#pragma once
// Small helpers shared by the setup, idle and administrator screen tests.
#include "platform/navigator.h"
#include "platform/secure_storage.h"
#include "screen_test_util.h"

#include <QCoroTask>
#include <QDir>
#include <QFontDatabase>
#include <QtTest>
#include <memory>
#include <optional>

namespace SetupTest {

// Runs a task to its end on the event loop (arguments, not captures: the
// captures of a coroutine lambda die with the temporary lambda). The limit is
// generous for a busy machine; a task that outlives it writes its result into
// shared state the caller has let go of, never into a finished stack frame.
template<typename T>
std::optional<T> await(QCoro::Task<T> task, int timeoutMs = 120000)
{
    auto out = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o) -> QCoro::Task<> {
        *o = co_await std::move(t);
    }(std::move(task), out);
    if (!QTest::qWaitFor([&] { return out->has_value(); }, timeoutMs))
        qWarning("task did not finish in time");
    return *out;
}
inline bool await(QCoro::Task<> task, int timeoutMs = 120000)
{
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await std::move(t);
        *d = true;
    }(std::move(task), done);
    return QTest::qWaitFor([&] { return *done; }, timeoutMs);
}

using ScreenTest::loadFonts;
using ScreenTest::shot;

// A 1280 x 720 window with the navigator in it.
struct Window
{
    QWidget window;
    Navigator *nav;
    Window()
    {
        loadFonts();
        window.resize(1280, 720);
        nav = new Navigator(&window);
        nav->resize(window.size());
        window.show();
    }
    QString topName() const { return nav->top() ? nav->top()->objectName() : QString(); }
};

// A store whose write of one key fails.
class FailingStore final : public KeyValueStore
{
public:
    std::optional<QString> read(const QString &key) override { return inner.read(key); }
    bool write(const QString &key, const QString &value) override
    {
        if (key == failKey)
            return false;
        return inner.write(key, value);
    }
    bool remove(const QString &key) override { return inner.remove(key); }
    QMap<QString, QString> readAll() override { return inner.readAll(); }
    bool removeAll() override { return inner.removeAll(); }
    MemoryStore inner;
    QString failKey;
};

} // namespace SetupTest
