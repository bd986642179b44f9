// The guard's pipe name as the contract gives it (GuardContract.h), for the
// test programs: those that ask a guard (the key read from its main window,
// as msgsentry reads it) and those that stand in for one (a key drawn and
// published in their own main window, which is then of the guard's class).
#pragma once
#include <windows.h>
#include <wchar.h>
#include "GuardContract.h"

static inline void GuardPipeNameFor(DWORD guard, const FILETIME& created, ULONGLONG key, wchar_t* name, int size)
{
    _snwprintf(name, size - 1, GUARD_PIPE_NAME_FORMAT_W, (unsigned long)guard, created.dwHighDateTime,
               created.dwLowDateTime, (unsigned long)(key >> 32), (unsigned long)key);
    name[size - 1] = 0;
}

// The key a process published in its main window (0: none yet).
static inline ULONGLONG PublishedGuardKey(DWORD guard)
{
    for (HWND w = FindWindowExA(NULL, NULL, FRMMAIN_CLASS, NULL); w; w = FindWindowExA(NULL, w, FRMMAIN_CLASS, NULL)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner != guard) continue;
        return ((ULONGLONG)(DWORD)GetClassLongW(w, GuardKeyHighOffset) << 32) | (DWORD)GetClassLongW(w, GuardKeyLowOffset);
    }
    return 0;
}

// The name of the pipe that process serves now; false while it has
// published no key or cannot be opened.
static inline bool GuardPipeNameOf(DWORD guard, wchar_t* name, int size)
{
    HANDLE process = OpenProcess(0x1000 /* PROCESS_QUERY_LIMITED_INFORMATION */, FALSE, guard);
    FILETIME created, exited, kernel, user;
    bool known = process && GetProcessTimes(process, &created, &exited, &kernel, &user);
    if (process) CloseHandle(process);
    ULONGLONG key = known ? PublishedGuardKey(guard) : 0;
    if (!key) return false;
    GuardPipeNameFor(guard, created, key, name, size);
    return true;
}

// A stand-in's own pipe: one instance under a fresh key, which is then
// published in `window` (whose class has GuardClassExtraBytes).
static inline HANDLE MakeStandInPipe(HWND window, DWORD inBuffer, DWORD outBuffer)
{
    FILETIME created, e, k, u;
    GetProcessTimes(GetCurrentProcess(), &created, &e, &k, &u);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    ULONGLONG key = ((ULONGLONG)counter.QuadPart * 0x9E3779B97F4A7C15ull) ^ GetCurrentProcessId() ^ 1;
    wchar_t name[128];
    GuardPipeNameFor(GetCurrentProcessId(), created, key, name, 128);
    HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, outBuffer, inBuffer, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) return pipe;
    SetClassLongW(window, GuardKeyHighOffset, (LONG)(DWORD)(key >> 32));
    SetClassLongW(window, GuardKeyLowOffset, (LONG)(DWORD)key);
    return pipe;
}
