// The guard's decisions when a library that a window hook brought has
// arrived: in a program with a password box (msgsentry's RequestLibrary on
// the pipe) or in the guard's own process (OwnProcess.h). Code inside a
// program reads its boxes as the program does, so the guard alerts, names
// the library and the program in its history, ends the hook's setter when
// a hook announcement named it (HookSetters.h) and otherwise brings
// msgsentry into every program, so that the setter is caught when it next
// reads or sets a hook. Nothing here touches a window.
#pragma once
#include <windows.h>

// A program (the pipe's client, as the system names it; its handle, which
// the decision closes) says the library at `path` arrived in it. Returns
// the protection state for the reply; with protection off nothing is done.
bool DecideLibrary(const wchar_t* path, DWORD sender, HANDLE process);
// The library at `path` arrived in the guard's own process.
void DecideOwnArrival(const wchar_t* path);

// Bring-in passes asked for by arrivals are this far apart at least.
enum { ArrivalBringInGapMs = 3000 };
