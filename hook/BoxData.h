// What the resident code that guards this process's password boxes works
// with (ResidentBoxes.inc): one block per process beside SentryData, reached
// through SentryData::boxes. The library fills it at every load; the
// resident code reaches Win32 only through the pointers held here.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "ResidentCalls.h"

struct SentryData;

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
    // The Windows entries the box side calls (ResidentCalls.h).
    RESIDENT_CALL_FIELDS(Box)

    // The resident copies of the subclass procedures and of the creation
    // hook (ResidentBoxes.inc), where this process runs them.
    WNDPROC boxProcA, boxProcW;
    HOOKPROC creationHook;
    void (*guardBox)(SentryData*, HWND);
    void (*learnState)(SentryData*);   // LearnState (ResidentGuard.inc)

    // Threads of this process that carry our creation hook (64-bit only: the
    // 32-bit library's global hook sees every window made).
    volatile LONG hookedThreads[HookedThreadSlots];
    volatile DWORD lastScan;   // tick of the last look over the process's windows
    BoxSlot boxes[BoxSlots];
};
