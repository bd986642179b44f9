// Stopping every other thread of the process while code is rewritten.
// Nothing here takes the loader lock or a heap lock once the first thread is
// stopped: the thread list is a block of virtual memory allocated before,
// and the threads are found with native calls. Any failure (a thread that
// cannot be found, opened, identified or stopped) leaves the freeze
// incomplete, and the caller must write nothing.
#pragma once
#include <windows.h>

enum { MaxFrozenThreads = 1000 };

struct FrozenThread {
    HANDLE handle;
    DWORD id;   // 0 where the freeze did not need to read it
    ULONG_PTR at;   // where it stopped: the instruction pointer
};

struct FrozenThreads {
    DWORD count;
    bool complete;   // false when a thread could not be stopped or the list overflowed
    FrozenThread threads[MaxFrozenThreads];
};

// Resolves the native entry points; call before the first freeze (it uses the loader).
void PrepareFreezing();
// Allocates the list. Null when memory is short.
FrozenThreads* NewThreadList();
// Gives back the list (null: none) and the buffer that the freeze used for
// the process table, if any.
void FreeThreadList(FrozenThreads* list);
// Stops all other threads of the process, including ones started meanwhile.
void FreezeOtherThreads(FrozenThreads* list);
// Lets the threads run again.
void ThawThreads(FrozenThreads* list);

// The instruction pointer in a thread's context.
inline ULONG_PTR InstructionPointer(const CONTEXT& c)
{
#ifdef _WIN64
    return c.Rip;
#else
    return c.Eip;
#endif
}
inline void SetInstructionPointer(CONTEXT& c, ULONG_PTR at)
{
#ifdef _WIN64
    c.Rip = at;
#else
    c.Eip = at;
#endif
}
// Makes a stopped thread go on at another instruction; false when it cannot.
bool MoveThread(FrozenThread* thread, ULONG_PTR to);

// Ways of finding the process's own threads, for the benchmark: each calls
// found(id, handle-or-null, cookie) for every thread (the handle is closed
// after the call; the NtGetNextThread walk, as the freeze does, reads ids
// only until it has met the calling thread, and passes 0 after it); false
// when not available or failed.
typedef void (*ThreadFound)(DWORD id, HANDLE handle, void* cookie);
bool ListThreadsByNextThread(ThreadFound found, void* cookie);
bool ListThreadsBySystemInformation(ThreadFound found, void* cookie);

// The system calls the freeze makes, resolved by PrepareFreezing. Tests
// replace entries to make a call fail where it cannot be made to fail for
// real; nothing else touches them.
typedef LONG(NTAPI* NtGetNextThreadFn)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                       ULONG flags, HANDLE* next);
typedef LONG(NTAPI* NtQuerySystemInformationFn)(ULONG cls, void* buffer, ULONG size, ULONG* needed);
typedef LONG(NTAPI* NtQueryInformationThreadFn)(HANDLE thread, ULONG cls, void* buffer, ULONG size, ULONG* needed);
struct FreezeCalls {
    NtGetNextThreadFn nextThread;   // null where the system lacks it: the process table is used
    NtQuerySystemInformationFn querySystem;
    NtQueryInformationThreadFn queryThread;
    HANDLE(WINAPI* openThread)(DWORD access, BOOL inherit, DWORD id);
    DWORD(WINAPI* suspendThread)(HANDLE thread);
};
FreezeCalls* FreezeCallsForTests();
