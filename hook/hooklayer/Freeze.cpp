#include "Freeze.h"

typedef LONG(NTAPI* NtGetNextThreadFn)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                       ULONG flags, HANDLE* next);
typedef LONG(NTAPI* NtQuerySystemInformationFn)(ULONG cls, void* buffer, ULONG size, ULONG* needed);
typedef LONG(NTAPI* NtQueryInformationThreadFn)(HANDLE thread, ULONG cls, void* buffer, ULONG size, ULONG* needed);

static NtGetNextThreadFn NextThread;
static NtQuerySystemInformationFn QuerySystem;
static NtQueryInformationThreadFn QueryThread;

// Layouts of the native structures on 32-bit Windows.
enum {
    ThreadBasicInformation = 0,
    SystemProcessInformation = 5,
    ProcessNextOffset = 0, ProcessThreadCount = 4, ProcessId = 0x44, ProcessThreads = 0xB8,
    ThreadEntrySize = 0x40, ThreadEntryId = 0x24,
    ThreadBasicId = 12,
    StatusInfoLengthMismatch = (LONG)0xC0000004
};
static const DWORD ThreadAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION;

void PrepareFreezing()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll) return;
    NextThread = (NtGetNextThreadFn)(void*)GetProcAddress(ntdll, "NtGetNextThread");
    QuerySystem = (NtQuerySystemInformationFn)(void*)GetProcAddress(ntdll, "NtQuerySystemInformation");
    QueryThread = (NtQueryInformationThreadFn)(void*)GetProcAddress(ntdll, "NtQueryInformationThread");
}

static DWORD ThreadIdOf(HANDLE thread)
{
    DWORD info[7] = {0};   // exit status, TEB, client id (process, thread), affinity, priorities
    if (!QueryThread || QueryThread(thread, ThreadBasicInformation, info, sizeof info, NULL) < 0) return 0;
    return info[ThreadBasicId / 4];
}

bool ListThreadsByNextThread(ThreadFound found, void* cookie)
{
    if (!NextThread || !QueryThread) return false;
    HANDLE thread = NULL, next = NULL;
    while (NextThread(GetCurrentProcess(), thread, ThreadAccess, 0, 0, &next) >= 0) {
        if (thread) CloseHandle(thread);
        thread = next;
        found(ThreadIdOf(thread), thread, cookie);
    }
    if (thread) CloseHandle(thread);
    return true;
}

// The buffer for the system's process table: virtual memory, grown as needed
// while threads are being stopped, and given back with the thread list.
static BYTE* SystemBuffer;
static ULONG SystemBufferSize;

bool ListThreadsBySystemInformation(ThreadFound found, void* cookie)
{
    if (!QuerySystem) return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!SystemBuffer) {
            SystemBufferSize = SystemBufferSize ? SystemBufferSize * 2 : 256 * 1024;
            SystemBuffer = (BYTE*)VirtualAlloc(NULL, SystemBufferSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            if (!SystemBuffer) return false;
        }
        LONG status = QuerySystem(SystemProcessInformation, SystemBuffer, SystemBufferSize, NULL);
        if (status == StatusInfoLengthMismatch) {
            VirtualFree(SystemBuffer, 0, MEM_RELEASE);
            SystemBuffer = NULL;
            continue;
        }
        if (status < 0) return false;
        DWORD self = GetCurrentProcessId();
        for (BYTE* p = SystemBuffer;; ) {
            if (*(DWORD*)(p + ProcessId) == self) {
                DWORD n = *(DWORD*)(p + ProcessThreadCount);
                for (DWORD i = 0; i < n; ++i) found(*(DWORD*)(p + ProcessThreads + i * ThreadEntrySize + ThreadEntryId), NULL, cookie);
                return true;
            }
            DWORD next = *(DWORD*)(p + ProcessNextOffset);
            if (!next) return true;
            p += next;
        }
    }
    return false;
}

FrozenThreads* NewThreadList()
{
    FrozenThreads* list = (FrozenThreads*)VirtualAlloc(NULL, sizeof(FrozenThreads), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    return list;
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

static void FreezeOne(DWORD id, HANDLE handle, void* cookie)
{
    FreezeRound* round = (FreezeRound*)cookie;
    FrozenThreads* list = round->list;
    if (!id || id == round->self) return;
    for (DWORD i = 0; i < list->count; ++i)
        if (list->threads[i].id == id) return;
    if (list->count == MaxFrozenThreads) { list->complete = false; return; }
    HANDLE own = NULL;
    if (handle) DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS);
    else own = OpenThread(ThreadAccess, FALSE, id);
    if (!own) return;   // it has ended
    if (SuspendThread(own) == (DWORD)-1) { CloseHandle(own); return; }
    FrozenThread* t = &list->threads[list->count];
    t->handle = own;
    t->id = id;
    t->context.ContextFlags = CONTEXT_CONTROL;
    // Reading the context waits until the thread has really stopped.
    if (!GetThreadContext(own, &t->context)) {
        t->context.ContextFlags = 0;
        list->complete = false;
    }
    ++list->count;
    ++round->added;
}

void FreezeOtherThreads(FrozenThreads* list)
{
    list->count = 0;
    list->complete = true;
    FreezeRound round = {list, GetCurrentThreadId(), 0};
    // Threads that are still running may start new ones: go round until a pass finds none.
    for (int pass = 0; pass < 16; ++pass) {
        round.added = 0;
        if (!ListThreadsByNextThread(FreezeOne, &round) && !ListThreadsBySystemInformation(FreezeOne, &round)) {
            list->complete = false;
            return;
        }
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
