// The entries through which a process sets a window hook or registers raw
// input, hooked beside the read entries (they are rows of SENTRY_ENTRIES,
// after the reads): X(name, module, shape, reachedVia) as there. The
// shapes and their paths are in ResidentHooks.inc; a call of them is rare,
// so each detour goes straight to its path. Wine 8's (and Windows 10's)
// user32 entries call win32u's, where a direct caller is caught too: a
// user32 entry announces nothing itself while the win32u entry under it
// leads to our detour.
#pragma once
#include <windows.h>
#include <winternl.h>

#define SENTRY_HOOK_ENTRIES(X)                                        \
    X(SetWindowsHookExA, "user32.dll", SetHook, None)                 \
    X(SetWindowsHookExW, "user32.dll", SetHook, None)                 \
    X(NtUserSetWindowsHookEx, "win32u.dll", NtSetHook, None)          \
    X(RegisterRawInputDevices, "user32.dll", RawInput, None)          \
    X(NtUserRegisterRawInputDevices, "win32u.dll", NtRawInput, None)

typedef HHOOK(WINAPI* SetHookFn)(int, HOOKPROC, HINSTANCE, DWORD);
// NtUserSetWindowsHookEx(module, its file's full path, thread, kind,
// procedure, ansi): the path is what the system loads into other programs.
typedef HHOOK(WINAPI* NtSetHookFn)(HINSTANCE, UNICODE_STRING*, DWORD, int, HOOKPROC, BOOL);
typedef BOOL(WINAPI* RawInputFn)(const RAWINPUTDEVICE*, UINT, UINT);
