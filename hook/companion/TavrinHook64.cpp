// TavrinHook64: the 64-bit half of protection. A 32-bit program's window
// hook reaches only 32-bit programs, so on 64-bit Windows the guard starts
// this windowless program beside it. It loads msgsentry64.dll from its own
// folder, sets the hook with SetHook, waits for the guard's stop request,
// removes the hook with UnHook and ends.
//
// Command line (handle values inherited from the guard, as decimal text):
//   TavrinHook64.exe READY STOP GUARD
//   READY  event set once SetHook has returned
//   STOP   event the guard sets to stop protection
//   GUARD  the guard's process, watched when the guard could not put this
//          program into a job that ends it with the guard; 0 otherwise
#include "CompanionExit.h"
#include <windows.h>
#include <stdlib.h>

typedef void(WINAPI* HookSwitch)();

static HANDLE HandleArgument(char** cursor)
{
    char* end;
    unsigned long long value = strtoull(*cursor, &end, 10);
    if (end == *cursor) return INVALID_HANDLE_VALUE;
    *cursor = end;
    return (HANDLE)(ULONG_PTR)value;
}

// Handles messages until the stop event is set, the guard ends or WM_QUIT comes.
static void WaitForStop(HANDLE stop, HANDLE guard)
{
    HANDLE waits[2] = {stop, guard};
    DWORD count = guard ? 2 : 1;
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(count, waits, FALSE, INFINITE, QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + count) return;
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return;
            DispatchMessageA(&msg);
        }
    }
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    char* cursor = commandLine;
    HANDLE ready = HandleArgument(&cursor);
    HANDLE stop = HandleArgument(&cursor);
    HANDLE guard = HandleArgument(&cursor);
    if (ready == INVALID_HANDLE_VALUE || stop == INVALID_HANDLE_VALUE || guard == INVALID_HANDLE_VALUE || !stop)
        return CompanionBadArguments;

    char library[MAX_PATH + 32];
    DWORD length = GetModuleFileNameA(NULL, library, MAX_PATH);
    while (length && library[length - 1] != '\\') --length;
    lstrcpyA(library + length, "msgsentry64.dll");
    HMODULE sentry = LoadLibraryA(library);
    if (!sentry) return CompanionNoLibrary;
    HookSwitch setHook = (HookSwitch)(void*)GetProcAddress(sentry, "SetHook");
    HookSwitch unHook = (HookSwitch)(void*)GetProcAddress(sentry, "UnHook");
    if (!setHook || !unHook) return CompanionNoExport;

    setHook();
    if (ready) SetEvent(ready);
    WaitForStop(stop, guard);
    unHook();
    return CompanionStopped;
}
