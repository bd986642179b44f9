// The window and the message loop of a fixture program: a class of its own
// registered with its procedure, a top-level window of that class, and the
// loop that runs until WM_QUIT.
#pragma once
#include <windows.h>

static inline void RegisterFixtureClass(const char* name, WNDPROC proc, int classExtraBytes = 0)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = proc;
    wc.cbClsExtra = classExtraBytes;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}

static inline HWND MakeFixtureWindow(const char* cls, WNDPROC proc, const char* title, int width, int height,
                                     int classExtraBytes = 0)
{
    RegisterFixtureClass(cls, proc, classExtraBytes);
    return CreateWindowExA(0, cls, title, WS_OVERLAPPEDWINDOW, 0, 0, width, height, NULL, NULL, GetModuleHandleA(NULL), NULL);
}

static inline void RunMessages()
{
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0) DispatchMessageA(&m);
}
