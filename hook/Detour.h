// Brings msgsentry's detours into a process and takes them out again.
//
// The detours, the examination of a read and the report run from a resident
// copy of the library's `.rsdnt` section (Resident.cpp); the library's
// own code only sets them up at load and withdraws the hooks at unload, and
// never waits for a thread: one still inside a detour when the library goes
// runs on in the copy.
#pragma once
#include <windows.h>

// Hooks the read entries (SENTRY_ENTRIES) in this process; false when nothing
// could be hooked (no resident memory, or the batch failed).
bool InstallDetours(HMODULE self);
// Takes the hooks out where they are still ours and makes the copy quiet.
void WithdrawDetours();
