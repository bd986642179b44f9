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

// Walks the process's threads with NtGetNextThread; found() returns true
// when it keeps the handle (and closes it later).
typedef bool (*WalkStep)(DWORD id, HANDLE handle, void* cookie);
enum WalkResult { WalkUnavailable, WalkDone, WalkFailed };

static WalkResult WalkByNextThread(WalkStep found, void* cookie)
{
    if (!Calls.nextThread || !Calls.queryThread) return WalkUnavailable;
    const DWORD self = GetCurrentThreadId();
    HANDLE thread = NULL;
    bool kept = false, sawSelf = false;
    LONG status;
    for (;;) {
        HANDLE next = NULL;
        status = Calls.nextThread(GetCurrentProcess(), thread, ThreadAccess, 0, 0, &next);
        if (thread && !kept) CloseHandle(thread);
        if (status < 0) break;
        thread = next;
        DWORD id = OwnThreadId(thread);
        sawSelf |= id == self;
        kept = found(id, thread, cookie);
    }
    // A walk that did not end normally, or missed the calling thread, has not seen every thread.
    return status == StatusNoMoreEntries && sawSelf ? WalkDone : WalkFailed;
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
static bool ListStep(DWORD id, HANDLE handle, void* cookie)
{
    Listing* l = (Listing*)cookie;
    l->found(id, handle, l->cookie);
    return false;
}

bool ListThreadsByNextThread(ThreadFound found, void* cookie)
{
    Listing l = {found, cookie};
    return WalkByNextThread(ListStep, &l) == WalkDone;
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
    DWORD added;
};

// Stops the thread `own` (a handle of ours, kept in the list) and reads its
// context; false when it could not be stopped.
static bool Stop(FreezeRound* round, DWORD id, HANDLE own)
{
    FrozenThreads* list = round->list;
    if (list->count == MaxFrozenThreads || Calls.suspendThread(own) == (DWORD)-1) return false;
    FrozenThread* t = &list->threads[list->count++];
    t->handle = own;
    t->id = id;
    t->context.ContextFlags = CONTEXT_CONTROL;
    ++round->added;
    // Reading the context waits until the thread has really stopped.
    if (!GetThreadContext(own, &t->context)) {
        t->context.ContextFlags = 0;
        list->complete = false;
    }
    return true;
}

// A thread met by the NtGetNextThread walk: the walk's handle is kept.
static bool FreezeWalked(DWORD id, HANDLE handle, void* cookie)
{
    FreezeRound* round = (FreezeRound*)cookie;
    if (id == round->self) return false;
    if (!id || !Stop(round, id, handle)) {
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
    if (own && OwnThreadId(own) == id && Stop(round, id, own)) return;
    if (own) CloseHandle(own);
    list->complete = false;
}

void FreezeOtherThreads(FrozenThreads* list)
{
    list->count = 0;
    list->complete = true;
    FreezeRound round = {list, GetCurrentThreadId(), 0};
    // One walk is enough: both Windows and Wine add a new thread at the end
    // of the list that NtGetNextThread follows, so a thread started by one
    // that was still running is met further on in the same walk.
    switch (WalkByNextThread(FreezeWalked, &round)) {
    case WalkDone: return;
    case WalkFailed: list->complete = false; return;
    case WalkUnavailable: break;
    }
    // The process table is a snapshot: go round until a pass finds no new thread.
    for (int pass = 0; pass < 16 && list->complete; ++pass) {
        round.added = 0;
        if (!ListBySystemInformation(FreezeListed, &round)) list->complete = false;
        if (!round.added) return;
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
