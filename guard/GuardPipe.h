// The report pipe that GuardContract.h describes. The guard's threads serve
// its instances, one each. For each client an instance names the sender by
// what the system says (GetNamedPipeClientProcessId), opens that process
// once, reads one request within a bound and has it decided on its own
// thread (Reports.h, one decision at a time), then replies with the
// protection state, the main window and the exit token. No reply waits for
// a window.
#pragma once
#include "GuardContract.h"
#include <windows.h>

// Makes the pipe: the first thing the guard does, before any window or
// wait. Its name takes a key of 64 random bits (drawKey, or the system's
// generator); a name another program has taken is passed over for a new
// key. Also draws the exit token, whose check the replies carry. False when no name
// could be made.
bool MakeGuardPipe(ULONGLONG (*drawKey)() = 0);
// How many names were found taken; the exit token (whose check the replies
// carry: GuardReply::exitCheck).
DWORD PipeNamesTaken();
DWORD GuardExitToken();

// Starts serving the pipe made before (one thread per instance); replies
// name window as the guard's main window, and the pipe's key is published
// in its class's extra bytes (which no other process can change). False when the pipe could not be served.
bool StartGuardPipe(HWND window);
