// What msgsentry's resident code works with: one block of data per process
// that outlives the library, filled in at every load. The resident code
// reaches Win32 only through the pointers held here and finds this block
// through a slot of its own copy (see ResidentDetours.cpp).
#pragma once
#include <windows.h>
#include "BoxData.h"

typedef LRESULT(WINAPI* SendMessageFn)(HWND, UINT, WPARAM, LPARAM);
typedef LRESULT(WINAPI* SendMessageTimeoutFn)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
typedef LRESULT(WINAPI* SendDlgItemMessageFn)(HWND, int, UINT, WPARAM, LPARAM);

// The user32 entries through which a process can read another's box.
enum ReadEntry {
    EntrySendMessageA,
    EntrySendMessageW,
    EntrySendMessageTimeoutA,
    EntrySendMessageTimeoutW,
    EntrySendDlgItemMessageA,
    EntrySendDlgItemMessageW,
    EntryCount
};

// Raises when the layout below changes, so that a library of another
// layout in the same process gets a block of its own.
enum { SentryDataLayout = 4 };

// A read is reported to the guard window only while a process holds this
// mutex: the guard's SetHook creates it and UnHook closes it. A library
// that stays mapped after protection went off (Wine never unmaps a hook
// library from other processes) stays quiet.
#define SENTRY_PROTECTION_NAME "TavrinProtectionOn"
#define SENTRY_GUARD_CAPTION "Tavrin v1.0"

// How long the reader waits for the guard to handle a report. The guard
// ends the reader by its id while the reader is blocked here, so the wait
// must outlast the guard's handling (a process list refill under emulation
// takes seconds); a hung guard is not waited for (SMTO_ABORTIFHUNG).
enum { ReportTimeoutMs = 60000 };

struct SentryData {
    volatile LONG present;   // 1 while msgsentry is loaded in the process
    volatile LONG users;     // loads of msgsentry in the process using this block
    DWORD tlsIndex;          // per thread: the innermost read being examined
    DWORD processId;
    // The system's entries past each hook (the trampolines), null for an
    // entry never hooked; routed: the entry leads to our detour and next[]
    // (a hook in place, or one left under another hooker's patch), so no
    // load hooks it again.
    void* volatile next[EntryCount];
    volatile LONG routed[EntryCount];

    LONG(WINAPI* getWindowLongA)(HWND, int);
    DWORD(WINAPI* getWindowThreadProcessId)(HWND, LPDWORD);
    HWND(WINAPI* getDlgItem)(HWND, int);
    HWND(WINAPI* findWindowA)(LPCSTR, LPCSTR);
    SendMessageTimeoutFn sendMessageTimeoutA;
    int(WINAPI* wideCharToMultiByte)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);
    BOOL(WINAPI* closeHandle)(HANDLE);
    HANDLE(WINAPI* openMutexA)(DWORD, BOOL, LPCSTR);
    DWORD(WINAPI* getLastError)();
    void(WINAPI* setLastError)(DWORD);
    LPVOID(WINAPI* tlsGetValue)(DWORD);
    BOOL(WINAPI* tlsSetValue)(DWORD, LPVOID);

    char guardCaption[16];
    char protectionName[32];

    // The standard control classes whose style bit 0x20 is no password flag
    // (a check box's BS_LEFTTEXT, a list's LBS_OWNERDRAWVARIABLE, ...): in
    // lower case, each ended by a NUL, the list by an empty name. A read of
    // a window whose real class is one of them is no password read.
    UINT(WINAPI* realGetWindowClassA)(HWND, LPSTR, UINT);
    char plainClasses[256];

    // The guarded boxes of the process (ResidentBoxes.h); null until set up.
    BoxData* boxes;
};

// msgsentry's resident section (ResidentDetours.cpp), as compiled into the
// library; it runs only from its resident copy (see Detour.cpp). Offsets are
// from the slot where the copy keeps the address of SentryData.
struct DetourPlace {
    int entry;   // the ReadEntry the detour is for
    int start;   // where the detour starts
    int next;    // where the address of SentryData::next[entry] goes
};
extern "C" {
extern const DetourPlace SentryDetours[EntryCount];
extern char SentryDataSlot[];
}
