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
// messages on to (null for a box that is not subclassed, whose class
// procedure is patched), and what is known of it. `window` is 0 for a slot
// never used and FreedBox for one given back; a slot is claimed by a compare
// and exchange on it, so threads never wait for each other. A slot counts
// once it has a procedure or has seen the password flag.
struct BoxSlot {
    volatile LONG_PTR window;
    void* volatile previous;
    volatile LONG flags;
    volatile LONG thread;   // the window's thread, 0 until known
};
// Has carried bit 0x20; its previous procedure is plain code, called
// without CallWindowProc.
enum : LONG { BoxSeen = 2, BoxDirect = 4 };
static const LONG_PTR FreedBox = -1;

enum { BoxSlots = 512, HookedThreadSlots = 64, ClassProcSlots = 6 };

// A patched class procedure of the system's edit or rich edit: every box of
// that class has its messages screened there, whatever its subclasses.
struct ClassProc {
    void* volatile entry;   // the procedure (null: slot free); set once the patch is in place
    void* volatile next;    // its trampoline: the procedure's own code
    volatile LONG ansi;     // an ANSI procedure
};

// The keystroke shield's side in this process (ResidentShield.inc): the
// box whose entry the guard shields now, and the entry's secret and count
// of keys (ShieldChannel.h).
struct ShieldData {
    UINT message;                // the registered SHIELD_KEY_MESSAGE_W
    volatile LONG_PTR window;    // the shielded box, 0: none
    volatile DWORD secret;
    volatile DWORD next;         // the number of the entry's next key
};

struct BoxData {
    // The Windows entries the box side calls (ResidentCalls.h).
    RESIDENT_CALL_FIELDS(Box)

    // The resident copies of the subclass procedures and of the creation
    // hook (ResidentBoxes.inc), where this process runs them.
    WNDPROC boxProcA, boxProcW;
    HOOKPROC creationHook;
    void (*guardBox)(SentryData*, HWND);
    WNDPROC classDetours[ClassProcSlots];   // where each patched class procedure leads

    ClassProc classProcs[ClassProcSlots];
    void (*learnState)(SentryData*);   // LearnState (ResidentGuard.inc)

    // DefWindowProcA and W, patched so that a box's caption is emptied
    // after each change (DefCall); where each leads.
    ClassProc defProcs[2];
    WNDPROC defDetours[2];

    // Threads of this process that carry our creation hook (64-bit only: the
    // 32-bit library's global hook sees every window made).
    volatile LONG hookedThreads[HookedThreadSlots];
    volatile DWORD lastScan;   // tick of the last look over the process's windows
    BoxSlot boxes[BoxSlots];
    ShieldData shield;
};
