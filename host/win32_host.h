// The Windows-only part of the host, kept free of Qt (and of <windows.h> in
// this header, so that the Qt side can include it): console, COM apartment,
// command line, title bar theme, window icon and the top-level window
// messages the host reacts to.
#pragma once

#ifdef _WIN32

#include <string>
#include <vector>

namespace Win32Host {

// Diagnostic output: attach to the console of the process that started us
// (a command prompt), else, under a debugger, open a console of our own.
// Started by double-click without a debugger there is no console at all.
void attachConsole();
// Allocates a console and points stdout and stderr at it; false when no
// console could be had.
bool openDebugConsole();

// Apartment-threaded COM for the thread that runs the window, for as long as
// this object lives.
class ComApartment
{
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

private:
    bool m_initialised = false;
};

// The arguments after the program's own name, as UTF-8; one that is not valid
// UTF-16 comes through as an empty text.
std::vector<std::string> commandLineArgumentsUtf8();
// The running program's own path as UTF-8 (for argv[0]).
std::string programPathUtf8();
std::string utf8FromWide(const wchar_t *text);

// Dark or light title bar after the user's "AppsUseLightTheme" setting; an
// unreadable setting leaves the system's default.
void applyTitleBarTheme(void *window);
// The program's icon (resource 101) on the window's caption and task bar.
void applyWindowIcon(void *window);
// Puts the window where the kiosk's window goes, in device pixels: its outer
// rectangle (frame included) at (10, 10) and 1280 x 720, each times the DPI
// of the monitor at that origin over 96, truncated to whole pixels.
void placeWindow(void *window);

struct WindowHooks
{
    void *context = nullptr;
    void (*focusContent)(void *context) = nullptr; // the window became active
    void (*reloadFonts)(void *context) = nullptr;  // the system's fonts changed
};

// Offered every message (a MSG*) that reaches one of the program's windows;
// reacts to those meant for `hostWindow`. It never consumes a message: the
// UI toolkit needs each of them as well.
void onWindowMessage(const void *message, void *hostWindow, const WindowHooks &hooks);

} // namespace Win32Host

#endif // _WIN32
