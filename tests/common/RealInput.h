// Clicks made with the mouse's own input (SendInput), as the user's are: the
// guard drops key and mouse-button messages that are posted to its windows.
// The control's top-level window is brought to the front and the click
// goes to the control's centre (or a point of its client area), where the
// system finds the window under the pointer. Other windows may cover the
// control for a moment: the click waits until the control is the one under
// that point, for up to a few seconds, and then goes anyway.
#pragma once
#include <windows.h>

static inline void MoveAndPress(POINT at, int presses)
{
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT in[5] = {};
    for (INPUT& i : in) {
        i.type = INPUT_MOUSE;
        // Rounded up: the system takes the pixel as absolute * size / 65536, rounded down.
        i.mi.dx = (at.x * 65536 + width - 1) / width;
        i.mi.dy = (at.y * 65536 + height - 1) / height;
        i.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    }
    for (int p = 0; p < presses; ++p) {
        in[1 + 2 * p].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
        in[2 + 2 * p].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    }
    SendInput(1 + 2 * presses, in, sizeof(INPUT));
}

// presses: 1 for a click, 2 for a double-click; at: in the control's client
// coordinates, or its centre when NULL.
static inline void RealClickAt(HWND control, const POINT* at = NULL, int presses = 1)
{
    if (!control) return;
    HWND top = GetAncestor(control, GA_ROOT);
    POINT p;
    if (at) {
        p = *at;
    } else {
        RECT r;
        GetClientRect(control, &r);
        p.x = (r.left + r.right) / 2;
        p.y = (r.top + r.bottom) / 2;
    }
    ClientToScreen(control, &p);
    for (int tries = 0; tries < 60; ++tries) {
        HWND under = WindowFromPoint(p);
        if (under == control || IsChild(control, under)) break;
        // Not waited for: the window's thread may be busy or held.
        SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS);
        SetForegroundWindow(top);
        Sleep(50);
    }
    MoveAndPress(p, presses);
}
