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

// Whether the control is the window under the point (screen coordinates).
static inline bool IsUnder(HWND control, POINT p)
{
    HWND under = WindowFromPoint(p);
    return under == control || IsChild(control, under);
}

// presses: 1 for a click, 2 for a double-click; at: in the control's client
// coordinates, or its centre when NULL. A window of the control's own
// program that stays above it (one its window owns) is moved aside until
// the point is clear, as a user would move it (moved: that window and where
// it was, for the caller to put back); a control pushed off the screen
// that way is brought back first.
struct Moved {
    HWND window = NULL;
    RECT was = {};
};
static inline void RealClickAt(HWND control, const POINT* at = NULL, int presses = 1, Moved* moved = NULL)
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
    POINT local = p;
    const UINT async = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS;
    bool movedAside = false;
    for (int tries = 0; tries < 60; ++tries) {
        p = local;
        ClientToScreen(control, &p);
        int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
        RECT outer;
        GetWindowRect(top, &outer);
        if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) {
            int dx = p.x < 0 ? 8 - p.x : p.x >= width ? width - 8 - p.x : 0;
            int dy = p.y < 0 ? 8 - p.y : p.y >= height ? height - 8 - p.y : 0;
            SetWindowPos(top, NULL, outer.left + dx, outer.top + dy, 0, 0, async);
        } else if (IsUnder(control, p)) {
            break;
        } else if (tries >= 9 && !movedAside) {
            // Once: the point is found clear only when the move has landed.
            HWND cover = GetAncestor(WindowFromPoint(p), GA_ROOT);
            RECT c;
            if (cover && cover != top && GetWindowRect(cover, &c)) {
                movedAside = true;
                if (moved && !moved->window) {
                    moved->window = cover;
                    moved->was = c;
                }
                SetWindowPos(cover, NULL, p.x + 2, c.top, 0, 0, async);
            }
        } else {
            // Not waited for: the window's thread may be busy or held.
            SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS);
            SetForegroundWindow(top);
        }
        Sleep(50);
    }
    MoveAndPress(p, presses);
}
