#pragma once
// The one reaction of the kiosk to an HTTP 401 from the backend: end the
// session and bring every screen back to the login.
#include <QCoroTask>
#include <chrono>

class AuthGuard
{
public:
    AuthGuard() = delete;

    // A forced logout is ignored while one runs and for this long after it.
    static constexpr std::chrono::milliseconds kQuietWindow{3000};

    // Callers start it and do not wait for it.
    static void handleUnauthorized() { handleUnauthorizedTask(); }
    static QCoro::Task<> handleUnauthorizedTask();

    static bool isHandling() { return _isHandling; }
    // Seam for tests: a shorter quiet window.
    static void setQuietWindow(std::chrono::milliseconds window) { _quietWindow = window; }

private:
    static inline bool _isHandling = false;
    static inline std::chrono::milliseconds _quietWindow = kQuietWindow;
};
