// Which program set a window hook with which library, as far as the guard
// was told, and the one place where a library that arrived in a program
// (or in the guard) is matched to the program that set its hook. A hook
// announcement names the setter (the pipe's client, as the system names
// it) and the library; an arrival names only the library. Nothing here
// touches a window; any thread may call in.
#pragma once
#include <windows.h>

// Remembers that the process set a window hook with the library (its full
// path); the table takes the handle over (closed when the entry goes). The
// oldest entry, or one whose process has ended, makes room.
void RememberHookSetter(const wchar_t* library, DWORD setter, HANDLE process, const char* name);

enum SetterOutcome {
    SetterUnknown,    // no announced hook names the library
    SetterEnded,      // its setter was ended (auto-kill on)
    SetterLeft,       // its setter is known, and left running (auto-kill or protection off, or a part of the guard)
    SetterEndFailed,  // its setter could not be ended, or had ended already
    SetterTrusted,    // its setter is a program the user trusts: nothing is said or done
};
// The library arrived somewhere: the setter of a hook that named it, ended
// with protection and auto-kill on. Its name goes to `name` when one is known.
SetterOutcome DealWithSetterOf(const wchar_t* library, char* name, int size);

// Forgets every setter (a test between its cases).
void ForgetHookSetters();
