// The guard's own process takes no stranger's code. On Windows it opts out
// of the legacy extension points (the mitigation policy that keeps window
// hooks' libraries, AppInit libraries and the like out of a process).
// Where that policy is not enforced (Wine accepts it and loads a hook's
// library all the same), the guard notices a library that a window hook
// brings into its process, names it in its history and ends the hook's
// setter when it knows it (LibraryReports.h).
#pragma once
#include <windows.h>

// The very first thing at start: takes the policy where the system has it
// (bound at run time; it makes no handle). Whether the system took it.
bool OptOutOfExtensionPoints();
// Before any window (a window hook's library comes with the first one):
// starts watching the libraries that arrive.
void WatchOwnArrivals();
