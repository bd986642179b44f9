// The protection switch of the guard, or of a stand-in, for the benchmarks
// that measure with it on and off.
#pragma once
#include "bench_common.h"
#include "ControlIds.h"

// Protection on or off: the guard's buttons, clicked as its user would
// (only one of them is enabled at a time), or, for a stand-in (guard
// false), its messages WM_APP + 1 (on) and WM_APP (off). False when the
// switch did not answer.
static inline bool SwitchProtection(HWND window, bool guard, bool on)
{
    if (guard) {
        HWND button = GetDlgItem(window, on ? IDC_COMMANDSTART : IDC_COMMANDSTOP);
        if (IsWindowEnabled(button) && ClickAndWait(button) < 0) return false;
        return !IsWindowEnabled(button);
    }
    DWORD_PTR r;
    return SendMessageTimeoutA(window, on ? WM_APP + 1 : WM_APP, 0, 0, SMTO_ABORTIFHUNG, 10000, &r) != 0;
}
