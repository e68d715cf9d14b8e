#pragma once
// Waiting for a coroutine's result in a test, with a time limit, without
// capturing anything in a lambda coroutine (a lambda's captures die with the
// temporary lambda while the coroutine is still suspended).
#include <QCoroTask>
#include <QTest>
#include <memory>
#include <optional>

namespace TaskWait {
namespace detail {
template <typename T>
QCoro::Task<> storeInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    *out = co_await std::move(task);
}
inline QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}
} // namespace detail

// A limit that only a test that has failed reaches: the peers a task waits
// for (sockets, other processes, the HTTP layer's own thread) may be
// starved for a long time on a busy machine.
inline constexpr int kGenerousMs = 120000;

// The task's value, or nullopt when it did not finish within ms.
template <typename T>
std::optional<T> result(QCoro::Task<T> task, int ms = kGenerousMs)
{
    auto out = std::make_shared<std::optional<T>>();
    detail::storeInto<T>(std::move(task), out);
    (void)QTest::qWaitFor([&] { return out->has_value(); }, ms);
    return *out;
}

// Whether the task finished within ms.
inline bool finished(QCoro::Task<> task, int ms = kGenerousMs)
{
    auto done = std::make_shared<bool>(false);
    detail::markDone(std::move(task), done);
    return QTest::qWaitFor([&] { return *done; }, ms);
}
} // namespace TaskWait
