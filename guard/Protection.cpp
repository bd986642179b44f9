/*
 * Holds two process-wide flags behind interlocked calls; protection starts off, auto-kill on.
 */
#include "Protection.h"
#include <windows.h>

static volatile LONG Protection;
static volatile LONG AutoKill = 1;

// Exchanging 0 for 0 reads the flag atomically without changing it.
bool ProtectionOn() { return InterlockedCompareExchange(&Protection, 0, 0) != 0; }
void SetProtectionOn(bool on) { InterlockedExchange(&Protection, on ? 1 : 0); }
bool AutoKillOn() { return InterlockedCompareExchange(&AutoKill, 0, 0) != 0; }
void SetAutoKillOn(bool on) { InterlockedExchange(&AutoKill, on ? 1 : 0); }
