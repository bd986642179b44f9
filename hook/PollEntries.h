// The entries through which a process reads the state of the keys, hooked
// beside the reads and the hook setters (rows of SENTRY_ENTRIES, after
// them): X(name, module, shape, reachedVia) as there. A keylogger that
// polls them reads the keys as they are typed; msgsentry counts the calls
// of its process and tells the guard when they come many times a second
// (ResidentPolls.inc). Wine 8's (and Windows 10's) user32 entries call
// win32u's: a user32 entry counts nothing itself while the win32u entry
// under it leads to our detour.
#pragma once
#include <windows.h>

#define SENTRY_POLL_ENTRIES(X)                                          \
    X(GetAsyncKeyState, "user32.dll", Poll, None)                       \
    X(GetKeyState, "user32.dll", Poll, None)                            \
    X(GetKeyboardState, "user32.dll", Poll, None)                       \
    X(NtUserGetAsyncKeyState, "win32u.dll", Poll, None)                 \
    X(NtUserGetKeyState, "win32u.dll", Poll, None)                      \
    X(NtUserGetKeyboardState, "win32u.dll", Poll, None)

typedef SHORT(WINAPI* KeyStateFn)(int);
typedef BOOL(WINAPI* KeyboardStateFn)(BYTE*);
