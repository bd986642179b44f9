// TavrinHook64: the 64-bit half of protection. A 32-bit program's window
// hook reaches only 32-bit programs, so on 64-bit Windows the guard starts
// this windowless program beside it. It loads msgsentry64.dll from its own
// folder, sets the hook with SetHook, and then takes orders from the guard
// only: its stop request (UnHook, end), its bring-in requests, and its end.
// Messages posted to its thread (WM_QUIT among them) change nothing. While
// it runs it watches msgsentry64's hook thread (HookRunning): one that has
// stopped is started again with SetHook, and when that fails the companion
// ends with CompanionHookLost, which the guard sees.
//
// The command line it takes from the guard is given in GuardContract.h.
#include "BringLibrary.h"
#include "GuardContract.h"
#include <windows.h>
#include <stdlib.h>

typedef void(WINAPI* HookSwitch)();
typedef BOOL(WINAPI* HookQuery)();

// How often the hook thread is looked at.
static const DWORD HookCheckMs = 1000;

static HANDLE HandleArgument(char** cursor)
{
    char* end;
    unsigned long long value = strtoull(*cursor, &end, 10);
    if (end == *cursor) return INVALID_HANDLE_VALUE;
    *cursor = end;
    return (HANDLE)(ULONG_PTR)value;
}

struct Sentry {
    HookSwitch setHook, unHook;
    HookQuery hookRunning;   // null while the library has no such export
};

// Whether the hook is in place, set again when its thread has stopped.
static bool KeepHook(const Sentry& sentry)
{
    if (!sentry.hookRunning || sentry.hookRunning()) return true;
    sentry.setHook();
    return sentry.hookRunning() != FALSE;
}

// A pass on each request: the guard asks once for a box's refusal and at
// every tick of its watch for new programs. What the passes settled is
// remembered, so that a tick looks only at new programs.
static void BringIn(const wchar_t* library, HANDLE done, HANDLE report)
{
    static BringInMemory* memory = NewBringInMemory();
    BringInTally tally;
    BringLibraryIntoSession(library, &tally, memory);
    void* view = report ? MapViewOfFile(report, FILE_MAP_WRITE, 0, 0, sizeof tally) : NULL;
    if (view) {
        CopyMemory(view, &tally, sizeof tally);
        UnmapViewOfFile(view);
    }
    if (done) SetEvent(done);
}

// Runs until the stop event is set or the guard ends; CompanionStopped, or
// CompanionHookLost when the hook could not be kept.
static int Serve(const Sentry& sentry, HANDLE stop, HANDLE guard, HANDLE bring, HANDLE done, HANDLE report,
                 const wchar_t* library)
{
    HANDLE waits[3] = {stop};
    DWORD count = 1, bringAt = 0;
    if (guard) waits[count++] = guard;
    if (bring) waits[bringAt = count++] = bring;
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(count, waits, FALSE, HookCheckMs, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0 || (guard && r == WAIT_OBJECT_0 + 1)) return CompanionStopped;
        if (bringAt && r == WAIT_OBJECT_0 + bringAt) BringIn(library, done, report);
        // Whatever was posted to the thread is taken off the queue and left
        // unanswered, and so is a timer message with a callback: the
        // companion sets none, and dispatching one calls whatever address
        // it carries.
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
            if (msg.hwnd && !((msg.message == WM_TIMER || msg.message == 0x0118 /* WM_SYSTIMER */) && msg.lParam))
                DispatchMessageW(&msg);
        if (!KeepHook(sentry)) return CompanionHookLost;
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
    // The bring-in request is optional; given, it comes whole.
    HANDLE bring = HandleArgument(&cursor), done = NULL, report = NULL;
    if (bring == INVALID_HANDLE_VALUE) {
        bring = NULL;
    } else {
        done = HandleArgument(&cursor);
        report = HandleArgument(&cursor);
        if (done == INVALID_HANDLE_VALUE || report == INVALID_HANDLE_VALUE) return CompanionBadArguments;
    }

    wchar_t library[MAX_PATH + 32];
    DWORD length = GetModuleFileNameW(NULL, library, MAX_PATH);
    if (!length || length >= MAX_PATH) return CompanionNoLibrary;
    while (length && library[length - 1] != L'\\') --length;
    lstrcpyW(library + length, SENTRY64_FILE_NAME_W);
    HMODULE loaded = LoadLibraryW(library);
    if (!loaded) return CompanionNoLibrary;
    Sentry sentry;
    sentry.setHook = (HookSwitch)(void*)GetProcAddress(loaded, "SetHook");
    sentry.unHook = (HookSwitch)(void*)GetProcAddress(loaded, "UnHook");
    sentry.hookRunning = (HookQuery)(void*)GetProcAddress(loaded, "HookRunning");
    if (!sentry.setHook || !sentry.unHook) return CompanionNoExport;

    sentry.setHook();
    if (sentry.hookRunning && !sentry.hookRunning()) {
        sentry.unHook();
        return CompanionHookLost;
    }
    if (ready) SetEvent(ready);
    int result = Serve(sentry, stop, guard, bring, done, report, library);
    sentry.unHook();
    return result;
}
