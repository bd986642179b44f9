// The guard's decision on a hook announcement (RequestHook): a program is
// about to set a window hook that brings its library into other programs or
// watches input system-wide, or to register a raw-input sink. Nothing here
// touches a window; what happened goes to the event sink (Events.h).
#pragma once
#include "GuardContract.h"
#include <windows.h>

// Decides one announcement while protection is on. path: the hook
// library's full path (NUL-ended; empty: none); sender and process as the
// pipe named and opened it (the decision takes the handle over); name: the
// sender's name as the process list shows it. The verdict the reply
// carries: HookRefused, or 0 when the call may go on (a part of the guard,
// a trusted program). With auto-kill on the sender is ended here, inside
// its call.
uint32_t DecideHook(const GuardRequest& request, const wchar_t* path, DWORD sender, HANDLE process, const char* name);

// Whether the process is the guard itself or its companion, by the file it
// runs from: their own hooks and reads are none of a stealer's.
bool GuardOwnProcess(HANDLE process, DWORD processId);

// The history's name of a hook kind (HookKinds.h), in code page 936; a
// kind the table does not know is named by its number into `buffer`.
const char* HookKindName(uint32_t kind, char* buffer, int size);
