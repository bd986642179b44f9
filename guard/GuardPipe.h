// The report pipe. One thread of the guard serves the one pipe instance
// that GuardContract.h describes. For each client it names the sender by
// what the system says (GetNamedPipeClientProcessId), opens that process
// once, reads one request within a bound and has it decided on its own
// thread (Reports.h), then replies with the protection state and the main
// window. No reply waits for a window.
#pragma once
#include "GuardContract.h"
#include <windows.h>

// Makes the pipe (the first of the contract's names that can be made) and
// starts its thread; replies name window as the guard's main window. False
// when no pipe or thread could be made.
bool StartGuardPipe(HWND window);
