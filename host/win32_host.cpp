// The Windows layer of the host. No Qt in here: it is compiled and linked on
// its own with the MinGW-w64 cross compiler in CI, so that a mistake in it
// fails there and not first on a kiosk.
#ifdef _WIN32

#include "win32_host.h"

#include "host_entry.h"
#include "wide_text.h"
#include "window_geometry.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <iostream>

namespace {

constexpr int kIconResource = 101;
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";

// Points a standard stream at the console; when that fails, its descriptor
// becomes a copy of standard output's so that writes still go somewhere.
void reopenOnConsole(FILE *stream, int descriptor)
{
    FILE *reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0)
        _dup2(_fileno(stdout), descriptor);
}

void bindStandardStreams(bool always)
{
    // A stream that already has a descriptor was redirected by whoever started
    // us (a file, a pipe): keep it there rather than steal it for the console.
    if (always || _fileno(stdout) < 0)
        reopenOnConsole(stdout, 1);
    if (always || _fileno(stderr) < 0)
        reopenOnConsole(stderr, 2);
    // The C++ streams buffer on their own; have them follow the C streams again.
    std::ios::sync_with_stdio();
}

} // namespace

namespace Win32Host {

void attachConsole()
{
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        bindStandardStreams(false);
        return;
    }
    if (::IsDebuggerPresent())
        openDebugConsole();
}

bool openDebugConsole()
{
    if (!::AllocConsole())
        return false;
    bindStandardStreams(true);
    return true;
}

ComApartment::ComApartment()
{
    // S_FALSE (already initialised on this thread) must be balanced too;
    // RPC_E_CHANGED_MODE must not be, or we would undo someone else's.
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_initialised = SUCCEEDED(result);
}

ComApartment::~ComApartment()
{
    if (m_initialised)
        ::CoUninitialize();
}

std::string utf8FromWide(const wchar_t *text)
{
    return WideText::utf8FromWide(text, [](const wchar_t *source, int length, char *target, int size) {
        return ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, source, length, target, size, nullptr,
                                     nullptr);
    });
}

std::vector<std::string> commandLineArgumentsUtf8()
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    // The first one is the program's own name.
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

std::string programPathUtf8()
{
    // Long paths exceed MAX_PATH; grow until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return "orvanta.exe";
        if (length < path.size()) {
            path.resize(length);
            return utf8FromWide(path.c_str());
        }
        path.resize(path.size() * 2);
    }
}

void applyTitleBarTheme(void *window)
{
    DWORD lightTheme = 1;
    DWORD size = sizeof(lightTheme);
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue, RRF_RT_REG_DWORD,
                                          nullptr, &lightTheme, &size);
    if (status != ERROR_SUCCESS)
        return;
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    ::DwmSetWindowAttribute(static_cast<HWND>(window), kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
}

void applyWindowIcon(void *window)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const auto load = [instance](int metricX, int metricY) {
        return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                               ::GetSystemMetrics(metricX), ::GetSystemMetrics(metricY),
                                               LR_DEFAULTCOLOR));
    };
    const HWND hwnd = static_cast<HWND>(window);
    if (HICON big = load(SM_CXICON, SM_CYICON))
        ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON small = load(SM_CXSMICON, SM_CYSMICON))
        ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

namespace {
// The effective DPI of a monitor (Shcore's GetDpiForMonitor, Windows 8.1 on),
// else the system's.
UINT monitorDpi(HMONITOR monitor)
{
    using GetDpiForMonitorFn = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
    UINT dpi = 0;
    if (HMODULE shcore = ::LoadLibraryW(L"Shcore.dll")) {
        FARPROC proc = ::GetProcAddress(shcore, "GetDpiForMonitor");
        GetDpiForMonitorFn getDpi = nullptr;
        static_assert(sizeof(getDpi) == sizeof(proc));
        std::memcpy(&getDpi, &proc, sizeof(getDpi)); // a function pointer of another type
        UINT x = 0, y = 0;
        constexpr int kEffectiveDpi = 0; // MDT_EFFECTIVE_DPI
        if (getDpi && SUCCEEDED(getDpi(monitor, kEffectiveDpi, &x, &y)))
            dpi = x;
        ::FreeLibrary(shcore);
    }
    if (dpi == 0) {
        HDC screen = ::GetDC(nullptr);
        dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSX));
        ::ReleaseDC(nullptr, screen);
    }
    return dpi;
}
} // namespace

void placeWindow(void *window)
{
    HWND hwnd = static_cast<HWND>(window);
    if (!hwnd)
        return;
    // The origin is taken unscaled to find its monitor.
    const POINT origin{HostGeometry::kOriginX, HostGeometry::kOriginY};
    const UINT dpi = monitorDpi(::MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST));
    const HostGeometry::PixelRect r = HostGeometry::kioskWindowRect(dpi);
    ::SetWindowPos(hwnd, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void onWindowMessage(const void *message, void *hostWindow, const WindowHooks &hooks)
{
    const MSG *msg = static_cast<const MSG *>(message);
    if (!msg || !hostWindow || msg->hwnd != static_cast<HWND>(hostWindow))
        return;
    switch (msg->message) {
    case WM_ACTIVATE:
        // Typing goes to the kiosk's screens as soon as the window is active.
        if (LOWORD(msg->wParam) != WA_INACTIVE && hooks.focusContent)
            hooks.focusContent(hooks.context);
        break;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        // The user switched between light and dark app mode (or the accent
        // colour changed): the only moment the setting is read again.
        applyTitleBarTheme(msg->hwnd);
        break;
    case WM_FONTCHANGE:
        if (hooks.reloadFonts)
            hooks.reloadFonts(hooks.context);
        break;
    // WM_DPICHANGED is left to the toolkit: it moves the window to the
    // rectangle Windows suggests and rescales its widgets in one go; moving it
    // here first would resize the window while the toolkit still works at the
    // old scale.
    default:
        break;
    }
}

} // namespace Win32Host

// The program's entry point on Windows: a graphical program with a wide
// command line. Everything after the console and COM is the portable host.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    Win32Host::attachConsole();
    Win32Host::ComApartment com;

    std::vector<std::string> arguments = Win32Host::commandLineArgumentsUtf8();
    arguments.insert(arguments.begin(), Win32Host::programPathUtf8());
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // COM is released when `com` goes, after the host (and the toolkit with
    // its own OLE use) has shut down.
    return orvantaHostMain(static_cast<int>(arguments.size()), argv.data());
}

#endif // _WIN32
