// Our in-process API hooking layer. A hook is an inline patch: the first
// instructions of the function are replaced by a jump to the detour (on x64
// a jump to a relay near the function, which jumps on to the detour), and
// the entry returned to the caller (the trampoline) runs the moved
// instructions and goes on in the function. So every caller arrives at the
// detour, however it found the function's address.
//
//   CollectHooks();                                  // start a batch
//   HookAPI("user32.dll", "SendMessageA", Detour, (void**)&Next);
//   FlushHooks();                                    // patch the batch at once
//
// All other threads of the process are stopped while the entries are
// written; a thread stopped inside the replaced bytes goes on at the same
// place in the trampoline, and one stopped in the middle of an instruction
// there fails the batch. Trampolines and relays are resident memory, never
// freed and reused by later loads, so a thread that is still in one when its
// hook is removed keeps running correctly. The detour must be resident too.
#pragma once
#include <windows.h>

enum HookStatus {
    HookOk,
    HookNoFunction,      // the module or the function was not found
    HookNotMovable,      // the first instructions cannot be moved: left unpatched
    HookNoMemory,
    HookTooMany,         // the batch or the table of hooks is full
    HookNotFrozen,       // the other threads could not all be stopped: nothing written
    HookNoBatch,         // HookAPI without CollectHooks
    HookThreadInside     // a thread stopped within an instruction to be replaced: nothing written
};
const char* HookStatusText(HookStatus status);

void WINAPI CollectHooks();
// Queues the hook; FlushHooks patches the function and sets *next to the
// trampoline just before (left as it was when the batch fails).
HookStatus WINAPI HookAPI(const char* module, const char* function, void* detour, void** next);
// Same for a function given by address.
HookStatus HookCode(void* function, void* detour, void** next);
// Patches every queued hook; the status of the batch.
HookStatus WINAPI FlushHooks();
// Gives back every hook made so far, with the other threads stopped: an
// entry that still holds our jump gets its original bytes again; one that
// another hooker has patched since is left as it is (its jump leads through
// our resident relay, detour and trampoline, which stay valid).
HookStatus RemoveHooks();
// Whether the hook made with this `next` is still in place (not yet removed,
// or left by RemoveHooks under another hooker's patch).
bool HookInPlace(void* const* next);
