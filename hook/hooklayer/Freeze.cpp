#include "Freeze.h"

static FreezeCalls Calls;
static bool Prepared;

// Layouts of the native structures.
enum {
    ThreadBasicInformation = 0,
    SystemProcessInformation = 5,
#ifdef _WIN64
    ProcessId = 0x50, ProcessThreads = 0x100, ThreadEntrySize = 0x50, ThreadEntryId = 0x30,
#else
    ProcessId = 0x44, ProcessThreads = 0xB8, ThreadEntrySize = 0x40, ThreadEntryId = 0x24,
#endif
    ProcessNextOffset = 0, ProcessThreadCount = 4,
    StatusInfoLengthMismatch = (LONG)0xC0000004,
    StatusNoMoreEntries = (LONG)0x8000001A
};
struct ThreadBasic {
    LONG exitStatus;
    void* teb;
    HANDLE process;   // the client id
    HANDLE thread;
    ULONG_PTR affinity;
    LONG priority, basePriority;
};
static const DWORD ThreadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION;

void PrepareFreezing()
{
    if (Prepared) return;
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return;
    Calls.nextThread = (NtGetNextThreadFn)(void*)GetProcAddress(ntdll, "NtGetNextThread");
    Calls.querySystem = (NtQuerySystemInformationFn)(void*)GetProcAddress(ntdll, "NtQuerySystemInformation");
    Calls.queryThread = (NtQueryInformationThreadFn)(void*)GetProcAddress(ntdll, "NtQueryInformationThread");
    Calls.openThread = OpenThread;
    Calls.suspendThread = SuspendThread;
    Prepared = true;
}

FreezeCalls* FreezeCallsForTests()
{
    PrepareFreezing();
    return &Calls;
}

// The thread's id when it belongs to this process, else 0.
static DWORD OwnThreadId(HANDLE thread)
{
    ThreadBasic info = {};
    if (!Calls.queryThread || Calls.queryThread(thread, ThreadBasicInformation, &info, sizeof info, NULL) < 0) return 0;
    if ((ULONG_PTR)info.process != GetCurrentProcessId()) return 0;
    return (DWORD)(ULONG_PTR)info.thread;
}

// Walks the process's threads with NtGetNextThread, on from the cursor (the
// last thread met, null at first); found() returns true when it keeps the
// handle (and closes it later). The walk meets only this process's threads,
// each once; the one to tell apart is the calling thread, so ids are read
// only until it has been met (the threads after it are passed with id 0).
enum WalkMet { MetSelf, MetOther, MetUnknown };   // unknown: its id could not be read
typedef bool (*WalkStep)(WalkMet met, DWORD id, HANDLE handle, void* cookie);
enum WalkResult { WalkUnavailable, WalkDone, WalkFailed };
struct Walk {
    HANDLE cursor;
    bool cursorOwned;   // else found() kept it
    bool sawSelf;
};

static WalkResult WalkOn(Walk* w, WalkStep found, void* cookie)
{
    if (!Calls.nextThread || !Calls.queryThread) return WalkUnavailable;
    const DWORD self = GetCurrentThreadId();
    LONG status;
    for (;;) {
        HANDLE next = NULL;
        status = Calls.nextThread(GetCurrentProcess(), w->cursor, ThreadAccess, 0, 0, &next);
        if (status < 0) break;
        if (w->cursorOwned) CloseHandle(w->cursor);
        w->cursor = next;
        DWORD id = w->sawSelf ? 0 : OwnThreadId(next);
        WalkMet met = w->sawSelf ? MetOther : id == self ? MetSelf : id ? MetOther : MetUnknown;
        w->sawSelf |= met == MetSelf;
        w->cursorOwned = !found(met, id, next, cookie);
    }
    // A walk that did not end normally has not seen every thread.
    return status == StatusNoMoreEntries ? WalkDone : WalkFailed;
}

static void EndWalk(Walk* w)
{
    if (w->cursorOwned) CloseHandle(w->cursor);
}

// The buffer for the system's process table: virtual memory, grown as needed
// while threads are being stopped, and given back with the thread list.
static BYTE* SystemBuffer;
static ULONG SystemBufferSize;

static bool ListBySystemInformation(ThreadFound found, void* cookie)
{
    if (!Calls.querySystem) return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!SystemBuffer) {
            SystemBufferSize = SystemBufferSize ? SystemBufferSize * 2 : 256 * 1024;
            SystemBuffer = (BYTE*)VirtualAlloc(NULL, SystemBufferSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            if (!SystemBuffer) return false;
        }
        LONG status = Calls.querySystem(SystemProcessInformation, SystemBuffer, SystemBufferSize, NULL);
        if (status == StatusInfoLengthMismatch) {
            VirtualFree(SystemBuffer, 0, MEM_RELEASE);
            SystemBuffer = NULL;
            continue;
        }
        if (status < 0) return false;
        ULONG_PTR self = GetCurrentProcessId();
        for (BYTE* p = SystemBuffer;; ) {
            if (*(ULONG_PTR*)(p + ProcessId) == self) {
                DWORD n = *(DWORD*)(p + ProcessThreadCount);
                for (DWORD i = 0; i < n; ++i)
                    found((DWORD)*(ULONG_PTR*)(p + ProcessThreads + i * ThreadEntrySize + ThreadEntryId), NULL, cookie);
                return true;
            }
            DWORD next = *(DWORD*)(p + ProcessNextOffset);
            if (!next) return false;   // this process is missing from the table
            p += next;
        }
    }
    return false;
}

struct Listing {
    ThreadFound found;
    void* cookie;
};
static bool ListStep(WalkMet, DWORD id, HANDLE handle, void* cookie)
{
    Listing* l = (Listing*)cookie;
    l->found(id, handle, l->cookie);
    return false;
}

bool ListThreadsByNextThread(ThreadFound found, void* cookie)
{
    Listing l = {found, cookie};
    Walk w = {};
    WalkResult r = WalkOn(&w, ListStep, &l);
    EndWalk(&w);
    return r == WalkDone && w.sawSelf;
}

bool ListThreadsBySystemInformation(ThreadFound found, void* cookie)
{
    return ListBySystemInformation(found, cookie);
}

FrozenThreads* NewThreadList()
{
    return (FrozenThreads*)VirtualAlloc(NULL, sizeof(FrozenThreads), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreeThreadList(FrozenThreads* list)
{
    if (list) VirtualFree(list, 0, MEM_RELEASE);
    if (SystemBuffer) VirtualFree(SystemBuffer, 0, MEM_RELEASE);
    SystemBuffer = NULL;
    SystemBufferSize = 0;
}

struct FreezeRound {
    FrozenThreads* list;
    DWORD self;
    DWORD read;   // threads whose context has been read
};

// Suspends the thread `own` (a handle of ours, kept in the list); false when
// it could not be.
static bool Suspend(FreezeRound* round, DWORD id, HANDLE own)
{
    FrozenThreads* list = round->list;
    if (list->count == MaxFrozenThreads || Calls.suspendThread(own) == (DWORD)-1) return false;
    FrozenThread* t = &list->threads[list->count++];
    t->handle = own;
    t->id = id;
    return true;
}

// Reads where every thread suspended since the last call stopped. The
// suspension takes effect asynchronously; reading the context waits until
// the thread has really stopped, so suspending them all first lets them
// stop side by side.
static void ReadContexts(FreezeRound* round)
{
    FrozenThreads* list = round->list;
    CONTEXT c;
    for (; round->read < list->count; ++round->read) {
        FrozenThread* t = &list->threads[round->read];
        c.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(t->handle, &c)) {
            t->at = InstructionPointer(c);
        } else {
            t->at = 0;
            list->complete = false;
        }
    }
}

bool MoveThread(FrozenThread* thread, ULONG_PTR to)
{
    CONTEXT c;
    c.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread->handle, &c) || InstructionPointer(c) != thread->at) return false;
    SetInstructionPointer(c, to);
    if (!SetThreadContext(thread->handle, &c)) return false;
    thread->at = to;
    return true;
}

// A thread met by the NtGetNextThread walk: the walk's handle is kept.
static bool FreezeWalked(WalkMet met, DWORD id, HANDLE handle, void* cookie)
{
    FreezeRound* round = (FreezeRound*)cookie;
    if (met == MetSelf) return false;
    if (met == MetUnknown || !Suspend(round, id, handle)) {
        round->list->complete = false;
        return false;
    }
    return true;
}

// A thread id from the process table: opened, and checked to be ours (the id
// may have been reused by a thread of another process meanwhile).
static void FreezeListed(DWORD id, HANDLE, void* cookie)
{
    FreezeRound* round = (FreezeRound*)cookie;
    FrozenThreads* list = round->list;
    if (id == round->self) return;
    for (DWORD i = 0; i < list->count; ++i)
        if (list->threads[i].id == id) return;
    HANDLE own = id ? Calls.openThread(ThreadAccess, FALSE, id) : NULL;
    if (own && OwnThreadId(own) == id && Suspend(round, id, own)) return;
    if (own) CloseHandle(own);
    list->complete = false;
}

void FreezeOtherThreads(FrozenThreads* list)
{
    list->count = 0;
    list->complete = true;
    FreezeRound round = {list, GetCurrentThreadId(), 0};
    Walk walk = {};
    WalkResult result = WalkOn(&walk, FreezeWalked, &round);
    if (result != WalkUnavailable) {
        // Both Windows and Wine add a new thread at the end of the list that
        // NtGetNextThread follows: once the threads met have really stopped,
        // going on from the last one finds any that they started meanwhile.
        // With no other thread met, there is none that could have.
        for (int pass = 0; result == WalkDone && list->complete && list->count; ++pass) {
            DWORD before = list->count;
            ReadContexts(&round);
            if (pass == 16) result = WalkFailed;
            else if ((result = WalkOn(&walk, FreezeWalked, &round)) == WalkDone && list->count == before) break;
        }
        if (result != WalkDone || !walk.sawSelf) list->complete = false;
        ReadContexts(&round);
        EndWalk(&walk);
        return;
    }
    // The process table is a snapshot: go round until a pass finds no new thread.
    for (int pass = 0; pass < 16 && list->complete; ++pass) {
        DWORD before = list->count;
        if (!ListBySystemInformation(FreezeListed, &round)) list->complete = false;
        ReadContexts(&round);
        if (list->count == before) return;
    }
    list->complete = false;
}

void ThawThreads(FrozenThreads* list)
{
    for (DWORD i = 0; i < list->count; ++i) {
        ResumeThread(list->threads[i].handle);
        CloseHandle(list->threads[i].handle);
    }
    list->count = 0;
}
