// The guard's own libraries, bound by name at their first call and kept
// loaded until the program ends.
#pragma once

// msgsentry.dll. A library or export that cannot be bound ends the program
// with a message that names it.
void SetHook();
void UnHook();
// msgsentry's HookRunning: 1 while its hook thread runs with its hook set (and the system calls it),
// 0 when it has stopped, -1 when the library has no such export (an older
// msgsentry.dll; then nothing can be told).
int SentryHookRunning();
// Whether msgsentry's last look found its hook removed from outside (its
// thread running, the hook no longer called); false when it cannot tell.
bool SentryHookRemoved();
// What a failed binding undoes before it ends the program (the tray icon).
void SetBindingFailureCleanup(void (*cleanup)());

// impcheck.dll. Check tells whether the module mapped under the given name
// imports FindWindowA (1) and releases one reference to it. Returns NULL
// when the library or its export cannot be bound; the next call tries again.
#include <windows.h>
typedef int(WINAPI* CheckRoutine)(const char* name);
CheckRoutine BindCheck();
