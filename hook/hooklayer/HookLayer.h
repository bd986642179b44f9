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
// hook is removed keeps running correctly. The detour must be resident too
// (ResidentCodeBlock below).
//
// Every entry here is WINAPI.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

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
const char* WINAPI HookStatusText(HookStatus status);

void WINAPI CollectHooks();
// Queues the hook; FlushHooks patches the function and sets *next to the
// trampoline just before (left as it was when the batch fails).
HookStatus WINAPI HookAPI(const char* module, const char* function, void* detour, void** next);
// Same for a function given by address.
HookStatus WINAPI HookCode(void* function, void* detour, void** next);
// Patches every queued hook; the status of the batch.
HookStatus WINAPI FlushHooks();
// Gives back every hook made so far, with the other threads stopped: an
// entry that still holds our jump gets its original bytes again; one that
// another hooker has patched since is left as it is (its jump leads through
// our resident relay, detour and trampoline, which stay valid).
HookStatus WINAPI RemoveHooks();
// Whether the hook made with this `next` is still in place (not yet removed,
// or left by RemoveHooks under another hooker's patch).
bool WINAPI HookInPlace(void* const* next);

// Resident memory: for trampolines and other code or data that must outlive
// the module that asked for it (a thread may still return into it after
// that module is gone). It is never given back, and it is shared by every
// load of every library of the process that uses this layer: one
// reservation per process (on x64 one per +-2 GB neighbourhood), found again
// at each load, so a library loaded and unloaded again and again reuses what
// it wrote the first time. Code pages are executable and read-only outside a
// run of writes; data pages are read-write.
//
// The code block made before under this identity (any bytes that determine
// the block's content), or a new zeroed one of `size` bytes; *fresh tells
// which. closeTo (x64 only): the block lies within +-2 GB of it (null:
// anywhere). Null when no memory can be had.
uint8_t* WINAPI ResidentCodeBlock(const void* identity, size_t identitySize, size_t size, const void* closeTo, bool* fresh);
// The same for a read-write data block.
void* WINAPI ResidentDataBlock(const void* identity, size_t identitySize, size_t size, bool* fresh);
// Copies bytes into resident code. The pages written stay writable (and
// executable) until SealResidentCode, which a run of writes must end with.
bool WINAPI WriteResidentCode(uint8_t* at, const void* bytes, size_t size);
// Makes every resident code page written since the last seal read-only again.
void WINAPI SealResidentCode();

#ifdef _WIN64
// Registers unwind data for resident code: `functions` (begin/end/unwind
// addresses relative to base, kept in resident memory by the caller) for
// code at base. Registering the same table again is harmless. False when the
// system has no way to register it.
bool WINAPI RegisterResidentUnwind(uint8_t* base, RUNTIME_FUNCTION* functions, DWORD count);
#endif
