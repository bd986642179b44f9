// What msgsentry's resident code works with: one block of data per process
// that outlives the library, filled in at every load. The resident code
// reaches Win32 only through the pointers held here and finds this block
// through a slot of its own copy (see Resident.cpp).
#pragma once
#include <windows.h>
#include <stdint.h>
#include "GuardContract.h"
#include "BoxData.h"
#include "Resident.h"
#include "ResidentCalls.h"
#include "ArrivalCheck.h"
#include "TextRequests.h"
#include "HookEntries.h"
#include "PollEntries.h"

// The entries through which a process can read another's box, one row
// each: X(name, module, shape, reachedVia). Everything that lists the
// entries comes from this table and the hook setters' after it
// (SENTRY_ENTRIES): the ReadEntry enum, the names and modules that
// Detour.cpp hooks, the read paths of ResidentReads.inc (these rows only)
// and the detour rows of ResidentDetours.inc. The shape names the entry's arguments
// (see the Shape* macros in ResidentReads.inc); reachedVia, an entry that
// covers this one when its code calls that one directly (None: no entry).
// NtUserMessageCall(window, message, wParam, lParam, info, type, ansi) is
// where Wine 8's (and Windows 10's) user32 sends go; it is hooked only where
// win32u.dll is mapped, and a direct caller is caught there.
#define SENTRY_READ_ENTRIES(X)                                           \
    X(SendMessageA, "user32.dll", Send, None)                            \
    X(SendMessageW, "user32.dll", Send, None)                            \
    X(SendMessageTimeoutA, "user32.dll", Timeout, None)                  \
    X(SendMessageTimeoutW, "user32.dll", Timeout, None)                  \
    X(SendDlgItemMessageA, "user32.dll", DlgItem, SendMessageA)          \
    X(SendDlgItemMessageW, "user32.dll", DlgItem, SendMessageW)          \
    X(NtUserMessageCall, "win32u.dll", MessageCall, None)
// Every hooked entry: the reads, then the hook setters (HookEntries.h),
// then the key-state reads (PollEntries.h).
#define SENTRY_ENTRIES(X) SENTRY_READ_ENTRIES(X) SENTRY_HOOK_ENTRIES(X) SENTRY_POLL_ENTRIES(X)

#define SENTRY_ENTRY_ENUM(name, module, shape, via) Entry##name,
enum ReadEntry { EntryNone = -1, SENTRY_ENTRIES(SENTRY_ENTRY_ENUM) EntryCount };
#undef SENTRY_ENTRY_ENUM

typedef LRESULT(WINAPI* SendMessageFn)(HWND, UINT, WPARAM, LPARAM);
typedef LRESULT(WINAPI* SendMessageTimeoutFn)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
typedef LRESULT(WINAPI* SendDlgItemMessageFn)(HWND, int, UINT, WPARAM, LPARAM);
typedef LRESULT(WINAPI* MessageCallFn)(HWND, UINT, WPARAM, LPARAM, ULONG_PTR, DWORD, BOOL);

// NtUserMessageCall's kinds of call that send a message to a window (a
// send, a send with time-out); its other kinds run a window procedure in
// the caller's own process.
enum { MessageCallSend = 0x2b1, MessageCallSendTimeout = 0x2b3 };

// The box question's registered name and the answer of a password box.
#define BOX_QUESTION_NAME "msgsentry password box"
enum : LONG { BoxAnswer = 0x54627862 };

// Raises when the layout below changes, so that a library of another
// layout in the same process gets a block of its own.
enum { SentryDataLayout = 11 };

// How long the reader waits for the guard's handling of a report: the
// WM_COPYDATA send (SMTO_ABORTIFHUNG) after the pipe's reply.
enum { ReportTimeoutMs = 60000 };

// What AskGuard gives.
enum GuardAnswer {
    GuardOff = 0,           // the guard said protection is off
    GuardOn = 1,            // the guard said protection is on
    GuardUnreachable = 2,   // a verified guard lives but did not answer in time
    GuardAbsent = 3,        // no verified guard runs (or it is this process)
    GuardPass = 4,          // protection is on, and this read (of a reader the user trusts) passes
};

// Reads of the process's own windows that are under way: while a thread of
// the process sends a text request (TextRequests.h) to a window of the process
// (but a box of its own: the box knows that read by the thread's read
// record), one slot holds (its thread id, the window, the buffer of the call). The
// box side tells its own process's reads from another process's by it: a
// read that arrives from another thread is this process's own only when a
// slot names that window and the very buffer the read writes to. Another
// process's read never arrives with such a buffer: the system hands the box
// a buffer of its own making (seen under Wine 8: for a send from another
// process the receiving thread's stack or heap; for a send from another
// thread of the same process, the caller's own buffer when the caller's
// character set is the window's, and otherwise a converted copy on the
// box's thread's stack or heap, which is no caller's buffer either). On
// Windows the system likewise hands a cross-process WM_GETTEXT or EM_GETLINE
// a buffer of its own making (the requests that it does not marshal carry
// the sender's own pointer, into the box's process, which no thread of the
// box's process has open; a request with no buffer, WM_COPY or WM_CUT, is
// told by the window alone, so another process's copy passes only while
// another thread of the box's process has a copy of that very box open) in the receiver (it marshals the system's
// messages across processes), which is all the refusal relies on; should
// Windows hand a same-process send a copy too, such an own read is refused,
// never another process's passed.
// Fixed slots, claimed and freed with interlocked operations, no lock; a
// thread that finds every slot taken by live threads goes unregistered (its
// read then looks like another process's); slots of threads that ended
// inside a read are taken back. See EnterOwnRead / LeaveOwnRead / OwnReadOf.
enum { OwnReadSlots = 64 };
struct OwnRead {
    volatile LONG thread;        // 0: free
    volatile LONG_PTR window;    // the window read; 0 while the slot is being filled
    volatile LONG_PTR buffer;    // the call's lParam
};

// A library a window hook brought, noted by the loader's notification and
// reported by a thread of its own once the process has a password box.
// A slot is claimed by a compare and exchange on `state`.
enum { ArrivalSlots = 4 };
enum : LONG { ArrivalFree = 0, ArrivalFilling = 1, ArrivalPending = 2, ArrivalSending = 3 };
struct Arrival {
    volatile LONG state;
    LONG length;                    // UTF-16 units of path, at most GuardPathUnits
    WCHAR path[GuardPathUnits];
};

struct SentryData {
    volatile LONG present;   // 1 while msgsentry is loaded in the process
    volatile LONG users;     // loads of msgsentry in the process using this block
    DWORD tlsIndex;          // per thread: the innermost read being examined
    DWORD processId;
    // 1 once a load found this process to be the guard of its guardPath or
    // its companion (kept whatever loads later): their own hooks are never
    // announced.
    LONG guardPart;
    // The system's entries past each hook (the trampolines), null for an
    // entry never hooked; routed: the entry leads to our detour and next[]
    // (a hook in place, or one left under another hooker's patch), so no
    // load hooks it again.
    void* volatile next[EntryCount];
    volatile LONG routed[EntryCount];

    // The Windows entries the resident code calls (ResidentCalls.h).
    RESIDENT_CALL_FIELDS(Sentry)

    // The standard control classes whose style bit 0x20 is no password flag
    // (a check box's BS_LEFTTEXT, a list's LBS_OWNERDRAWVARIABLE, ...): in
    // lower case, each ended by a NUL, the list by an empty name. A read of
    // a window whose real class is one of them is no password read.
    char plainClasses[256];

    // The question a reader's msgsentry sends a window of another process
    // before a text request (a message registered under BOX_QUESTION_NAME):
    // the window's own msgsentry answers BoxAnswer when it takes the window
    // for a password box, as its refusal does (a box that ever carried the
    // bit). Only the window's own process can answer it, so no program can
    // make an innocent's window pass for a box, nor one of its boxes pass
    // for none. 0 when it could not be registered.
    UINT boxQuestion;

    // ---- The guard (ResidentGuard.inc)
    // The guard's image: <folder of the msgsentry library loaded last>\Tavrin.exe.
    WCHAR guardPath[MAX_PATH];
    WCHAR pipePrefix[24];   // the pipe names' start as an NT path: \??\pipe\Tavrin.
    WCHAR guardClass[24];   // the main window's class, which keeps the pipe's key

    // The verified guard, cached: guardId is written last when a thread
    // publishes one (under guardClaim, taken without waiting), so a thread
    // that reads it non-zero finds the handle and the creation time beside
    // it. A guard that has ended is replaced at the next look; its handle
    // is closed only when the one after it is published (a thread may still
    // be holding it).
    volatile LONG guardClaim;
    volatile LONG guardId;
    HANDLE guardProcess;        // SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
    HANDLE retiredProcess;
    ULONGLONG guardCreated;     // FILETIME, high part first, for the pipe names
    volatile LONG lastLook;     // tick count of the last look that found no guard
    volatile LONG looked;       // 1 once a look found no guard (lastLook holds)
    volatile LONG missed;       // requests not delivered since the last one delivered

    // What this process heard from a verified guard, which the boxes keep
    // to when no guard answers. Once a guard said protection is on, every
    // box refuses other processes' reads until a guard of the same image
    // says it is off, or until the guard that said on has ended with the
    // exit code its reply carried (its user's own exit). A guard killed or
    // crashed (any other exit code) leaves the record in place. heardGuard
    // is written last when a thread records a guard (under heardClaim,
    // taken without waiting); a handle replaced is closed only when the
    // one after it comes (a thread may still be holding it).
    volatile LONG heardClaim;
    volatile LONG heardGuard;   // the guard that said on; 0: none (never, or it said off since)
    HANDLE heardProcess;        // SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
    HANDLE heardRetired;
    volatile DWORD heardCheck;  // the check of its exit code for its user's exit (GuardExitCheck)
    WCHAR heardPath[MAX_PATH];  // its image (guardPath when it said on)
    // Whether the process has learnt the state since its boxes came (1),
    // is asking (2), or not (0); when it last asked.
    volatile LONG stateKnown;
    volatile DWORD lastLearn;

    OwnRead ownReads[OwnReadSlots];

    // The guarded boxes of the process (ResidentBoxes.inc); null until set up.
    BoxData* boxes;

    // ---- Libraries that a window hook brings (ResidentArrivals.inc)
    ArrivalImages arrivalImages;
    WCHAR systemFolder[MAX_PATH];   // the Windows folder, no trailing backslash: the system's libraries
    WCHAR ownLibrary[MAX_PATH];     // the msgsentry library loaded last
    void* arrivalCookie;            // the loader's notification, registered once per process
    LPTHREAD_START_ROUTINE arrivalReporter;   // the resident ReportArrivals
    void (*arrivalTrigger)(SentryData*);      // the resident StartArrivalReports
    volatile LONG reporting;        // 1 while a thread reports what arrived
    Arrival arrivals[ArrivalSlots];

    // ---- Reads of the key state (ResidentPolls.inc): the calls counted
    // (a plain count: a call lost between threads does not matter), the
    // tick count when the last batch of them began, when the guard was last
    // told (0: never), and 1 while a thread tells it.
    volatile LONG polls;
    volatile DWORD pollStart;
    volatile DWORD pollTold;
    volatile LONG pollTelling;
};

// Whether the thread has ended (or its id names no thread).
static inline __attribute__((always_inline)) bool ThreadEnded(SentryData* d, DWORD thread)
{
    HANDLE t = d->openThread ? d->openThread(SYNCHRONIZE, FALSE, thread) : 0;
    if (!t) return d->openThread != 0;
    bool ended = d->waitForSingleObject(t, 0) != WAIT_TIMEOUT;
    d->closeHandle(t);
    return ended;
}

// Frees the slot when its thread has ended inside its read; whether it did.
static inline __attribute__((always_inline)) bool DropEndedRead(SentryData* d, int i)
{
    LONG thread = d->ownReads[i].thread;
    if (!thread || thread == (LONG)SentryThreadId() || !ThreadEnded(d, (DWORD)thread)) return false;
    return __sync_bool_compare_and_swap(&d->ownReads[i].thread, thread, 0);
}

// Registers a read of the process's own window by this thread into
// `buffer`; the slot to give back to LeaveOwnRead, or -1 when every slot is
// taken by a live thread. The caller's last error may change.
static inline __attribute__((always_inline)) int EnterOwnRead(SentryData* d, HWND window, LPARAM buffer)
{
    DWORD thread = SentryThreadId();
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < OwnReadSlots; ++i)
            if (!d->ownReads[i].thread && __sync_bool_compare_and_swap(&d->ownReads[i].thread, 0, (LONG)thread)) {
                __atomic_store_n(&d->ownReads[i].buffer, (LONG_PTR)buffer, __ATOMIC_RELEASE);
                __atomic_store_n(&d->ownReads[i].window, (LONG_PTR)window, __ATOMIC_SEQ_CST);
                return i;
            }
        // Every slot taken: those of threads that ended inside a read are taken back.
        bool freed = false;
        for (int i = 0; pass == 0 && i < OwnReadSlots; ++i) freed = DropEndedRead(d, i) || freed;
        if (!freed) break;
    }
    return -1;
}

static inline __attribute__((always_inline)) void LeaveOwnRead(SentryData* d, int slot)
{
    if (slot < 0) return;
    __atomic_store_n(&d->ownReads[slot].window, 0, __ATOMIC_SEQ_CST);   // the buffer counts only beside its window
    __atomic_store_n(&d->ownReads[slot].thread, 0, __ATOMIC_SEQ_CST);
}

// Whether the read in hand, of the window into `buffer` (its lParam), is
// one that a live thread of this process has open (the box side's
// question, asked on the box's thread). The box's own thread counts: while
// it handles a message that another thread sent, a read it makes of its own
// box comes to the box as if from another thread. A mark of a thread that
// has ended is dropped. The caller's last error may change.
static inline __attribute__((always_inline)) bool OwnReadOf(SentryData* d, HWND window, LPARAM buffer)
{
    for (int i = 0; i < OwnReadSlots; ++i)
        if (d->ownReads[i].thread && d->ownReads[i].window == (LONG_PTR)window &&
            d->ownReads[i].buffer == (LONG_PTR)buffer && !DropEndedRead(d, i) && d->ownReads[i].window == (LONG_PTR)window)
            return true;
    return false;
}

// msgsentry's resident section (Resident.cpp), as compiled into the
// library; it runs only from its resident copy (see Detour.cpp). One row
// per entry, in the order of SENTRY_ENTRIES. Offsets are from the slot
// where the copy keeps the address of SentryData.
struct DetourPlace {
    int start;   // where the detour starts
    int next;    // where the address of SentryData::next[entry] goes
};
extern "C" {
extern const DetourPlace SentryDetours[EntryCount];
extern char SentryDataSlot[];
}
