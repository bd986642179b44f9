// The SendMessageA detour of msgsentry.
//
// Its pass-through part lives in resident memory that stays when msgsentry
// leaves the process: every thread that is blocked in the system's
// SendMessageA (a send to a hung window, or the report send itself) has its
// return address there, not in msgsentry, and returns safely after the
// library is gone. Only the examination of a WM_GETTEXT call runs in
// msgsentry's own code, counted, and only while the library is present; the
// report is then sent from the resident part.
#pragma once
#include <windows.h>

typedef LRESULT(WINAPI* SendMessageFn)(HWND, UINT, WPARAM, LPARAM);

// What the examination hands back to the resident part: the report's record
// and the name it points to, in the resident part's stack frame.
struct SuspectReport {
    COPYDATASTRUCT data;
    char name[MAX_PATH];
};

// Builds the detour; null when no memory could be had. `sendMessage` is
// user32's SendMessageA itself, through which the report goes (and so
// passes the detour once more).
SendMessageFn BuildSendMessageDetour(SendMessageFn sendMessage);
// Copies the system's entry into the detour once the layer has filled it.
void SetDetourNext(SendMessageFn next);
// Stops the detour from entering msgsentry and waits until no thread is in
// it. Called when the library leaves the process, after the hook is removed.
void RetireDetour();

// The examination, run after the system's call: the guard window to report
// to, with the report filled in, or null when the call is not suspect.
HWND WINAPI InspectGetText(HWND target, SuspectReport* report);
