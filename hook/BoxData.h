// What the resident code that guards this process's password boxes works
// with (ResidentBoxes.h): one block per process beside SentryData, reached
// through SentryData::boxes. The library fills it at every load; the
// resident code reaches Win32 only through the pointers held here.
#pragma once
#include <windows.h>
#include <stdint.h>

struct SentryData;
typedef LONG_PTR(WINAPI* WindowLongFn)(HWND, int);
typedef LONG_PTR(WINAPI* SetWindowLongFn)(HWND, int, LONG_PTR);
typedef LRESULT(WINAPI* CallWindowProcFn)(WNDPROC, HWND, UINT, WPARAM, LPARAM);
typedef LRESULT(WINAPI* DefWindowProcFn)(HWND, UINT, WPARAM, LPARAM);

// One guarded box: the window, the procedure our subclass passes its
// messages on to, and what is known of it. `window` is 0 for a slot never
// used and FreedBox for one given back; a slot is claimed by a compare and
// exchange on it, so threads never wait for each other.
struct BoxSlot {
    volatile LONG_PTR window;
    void* volatile previous;
    volatile LONG flags;
};
// Has carried bit 0x20; its previous procedure is plain code, called
// without CallWindowProc.
enum : LONG { BoxSeen = 2, BoxDirect = 4 };
static const LONG_PTR FreedBox = -1;

enum { BoxSlots = 512, HookedThreadSlots = 64 };

struct BoxData {
    WindowLongFn getWindowLongPtrA, getWindowLongPtrW;
    SetWindowLongFn setWindowLongPtrA, setWindowLongPtrW;
    CallWindowProcFn callWindowProcA, callWindowProcW;
    DefWindowProcFn defWindowProcA, defWindowProcW;
    BOOL(WINAPI* isWindowUnicode)(HWND);
    DWORD(WINAPI* inSendMessageEx)(LPVOID);
    HHOOK(WINAPI* setWindowsHookExW)(int, HOOKPROC, HINSTANCE, DWORD);
    LRESULT(WINAPI* callNextHookEx)(HHOOK, int, WPARAM, LPARAM);
    SIZE_T(WINAPI* virtualQuery)(LPCVOID, PMEMORY_BASIC_INFORMATION, SIZE_T);

    // The resident copies of the subclass procedures and of the creation
    // hook (ResidentBoxes.h), where this process runs them.
    WNDPROC boxProcA, boxProcW;
    HOOKPROC creationHook;
    void (*guardBox)(SentryData*, HWND);
    void (*learnState)(SentryData*);   // LearnState (ResidentGuard.h)

    // Threads of this process that carry our creation hook (64-bit only: the
    // 32-bit library's global hook sees every window made).
    volatile LONG hookedThreads[HookedThreadSlots];
    volatile DWORD lastScan;   // tick of the last look over the process's windows
    BoxSlot boxes[BoxSlots];
};
