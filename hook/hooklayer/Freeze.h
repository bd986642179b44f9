// Stopping every other thread of the process while code is rewritten.
// Nothing here takes the loader lock or a heap lock once the first thread is
// stopped: the thread list is a block of virtual memory allocated before,
// and the threads are found with native calls.
#pragma once
#include <windows.h>

enum { MaxFrozenThreads = 1000 };

struct FrozenThread {
    HANDLE handle;
    DWORD id;
    CONTEXT context;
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
void FreeThreadList(FrozenThreads* list);
// Stops all other threads of the process, including ones started meanwhile.
void FreezeOtherThreads(FrozenThreads* list);
// Lets the threads run again.
void ThawThreads(FrozenThreads* list);

// Ways of finding the process's own threads, for the benchmark: each calls
// found(id, handle-or-null, cookie) for every thread; false when not available.
typedef void (*ThreadFound)(DWORD id, HANDLE handle, void* cookie);
bool ListThreadsByNextThread(ThreadFound found, void* cookie);
bool ListThreadsBySystemInformation(ThreadFound found, void* cookie);
