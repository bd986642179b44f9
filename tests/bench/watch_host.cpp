// The guard's watch for new programs on its own, for watch_bench: the
// guard's BringIn module in a program with a window of class "WatchHost",
// beside msgsentry.dll. A sent WM_APP+1 switches the watch on, WM_APP off.
#include "BringIn.h"
#include <windows.h>

static LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP || message == WM_APP + 1) {
        WatchNewProcesses(message == WM_APP + 1);
        return 1;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSA c = {};
    c.lpfnWndProc = HostProc;
    c.hInstance = instance;
    c.lpszClassName = "WatchHost";
    RegisterClassA(&c);
    if (!CreateWindowA("WatchHost", "watch host", WS_OVERLAPPED, 0, 0, 100, 50, NULL, NULL, instance, NULL)) return 1;
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0) DispatchMessageA(&m);
    return 0;
}
