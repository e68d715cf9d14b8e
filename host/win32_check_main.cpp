// Stands in for the Qt side of the host when the Windows layer is cross-built
// on its own (scripts/windows-check): a bare Win32 window that goes through
// every call the Qt side makes, so that compiling and linking this with
// win32_host.cpp and the resources proves the whole layer builds.
#ifdef _WIN32

#include "host_entry.h"
#include "win32_host.h"
#include "window_geometry.h"

#include <windows.h>

#include <cstdio>

namespace {

HWND g_window = nullptr;

LRESULT CALLBACK checkWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    Win32Host::WindowHooks hooks;
    hooks.focusContent = [](void *) { ::SetFocus(g_window); };
    hooks.reloadFonts = [](void *) {};
    Win32Host::onWindowMessage(&msg, g_window, hooks);
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

int orvantaHostMain(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        std::printf("argument %d: %s\n", i, argv[i]);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = checkWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ORVANTA_WINDOWS_CHECK";
    if (!::RegisterClassW(&windowClass))
        return 1;
    const UINT dpi = ::GetDpiForSystem();
    const HostGeometry::PixelRect rect = HostGeometry::kioskWindowRect(dpi);
    g_window = ::CreateWindowExW(0, windowClass.lpszClassName, L"orvanta", WS_OVERLAPPEDWINDOW, rect.x, rect.y,
                                 rect.width, rect.height, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!g_window)
        return 1;
    Win32Host::applyTitleBarTheme(g_window);
    Win32Host::applyWindowIcon(g_window);
    Win32Host::placeWindow(g_window);
    ::ShowWindow(g_window, SW_SHOWNORMAL);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}

#endif // _WIN32
