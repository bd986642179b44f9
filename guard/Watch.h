// The guard's watcher: TavrinWatch.exe, which starts the guard again when it
// is ended other than by its user's confirmed exit (see GuardContract.h).
// The guard in turn starts the watcher again when it ends. Neither takes
// orders from anyone: the watcher knows only the handles it inherits, and
// the guard acts only on what the system says of the watcher's process.
#pragma once
#include <windows.h>

// Takes over the watcher that started this guard, when the command line's
// arguments name a running watcher of this folder and its block after
// GUARD_RESTARTED_SWITCH. Called first thing: the handles on the command
// line can then only be inherited ones.
void TakeOverWatch(const char* arguments);

// Once the main window is loaded: says in the history and the activity log
// that the guard was ended and started again, when it took a watcher over;
// otherwise starts a watcher. A watcher that cannot be started is said the
// same way.
void StartWatch();

// What the guard's loop waits on: the watcher's process while one runs, a
// timer while a new start is due; NULL when there is neither.
HANDLE WatchWaitHandle();

// Called when that handle is signalled: a watcher that ended is started
// again (with a line in the history and the log), at once, or a second
// later when it lived less than a second; after five such quick ends in a
// row it is not started again, which is said.
void KeepWatch();

// The user's confirmed exit: tells the watcher, which ends when it sees
// the guard end with exitToken and starts nothing. Returns exitToken.
DWORD EndWatch(DWORD exitToken);
