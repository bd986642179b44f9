#include "HookLayer.h"
#include "Freeze.h"
#include "ResidentMemory.h"
#include "Trampoline.h"
#include <string.h>

struct Hook {
    uint8_t* entry;
    uint8_t* trampoline;
    Trampoline moved;
    uint8_t original[MaxPatchedSize];
    uint8_t patch[MaxPatchedSize];
};

enum { MaxHooks = 16 };
// The batch being collected and the hooks in place: module state, no heap.
static Hook Pending[MaxHooks];
static int PendingCount;
static bool Collecting;
static Hook Installed[MaxHooks];
static int InstalledCount;

const char* HookStatusText(HookStatus status)
{
    switch (status) {
    case HookOk: return "hooked";
    case HookNoFunction: return "module or function not found";
    case HookNotMovable: return "first instructions cannot be moved";
    case HookNoMemory: return "no memory for the trampoline";
    case HookTooMany: return "too many hooks";
    case HookNotFrozen: return "other threads could not be stopped";
    case HookNoBatch: return "no batch started";
    }
    return "?";
}

void WINAPI CollectHooks()
{
    PendingCount = 0;
    Collecting = true;
}

// An import thunk (jmp [address]) leads to the real function.
static uint8_t* FollowThunks(uint8_t* code)
{
    for (int i = 0; i < 4 && code[0] == 0xFF && code[1] == 0x25; ++i) {
        uint8_t* target = **(uint8_t***)(code + 2);
        if (!target) break;
        code = target;
    }
    return code;
}

HookStatus HookCode(void* function, void* detour, void** next)
{
    if (!Collecting) return HookNoBatch;
    if (!function || !detour || !next) return HookNoFunction;
    if (PendingCount == MaxHooks || InstalledCount + PendingCount == MaxHooks) return HookTooMany;
    Hook* h = &Pending[PendingCount];
    memset(h, 0, sizeof *h);
    h->entry = FollowThunks((uint8_t*)function);
    h->trampoline = ReserveResidentCode(TrampolineCapacity);
    if (!h->trampoline) return HookNoMemory;
    if (!BuildTrampoline(h->entry, h->trampoline, &h->moved)) return HookNotMovable;
    if (!WriteResidentCode(h->trampoline, h->moved.code, h->moved.codeSize)) return HookNoMemory;
    memcpy(h->original, h->entry, h->moved.patchedSize);
    memset(h->patch, 0xCC, sizeof h->patch);
    h->patch[0] = 0xE9;
    int32_t rel = (int32_t)((uintptr_t)detour - ((uintptr_t)h->entry + 5));
    memcpy(h->patch + 1, &rel, 4);
    *next = h->trampoline;
    ++PendingCount;
    return HookOk;
}

HookStatus WINAPI HookAPI(const char* module, const char* function, void* detour, void** next, DWORD flags)
{
    HMODULE m = GetModuleHandleA(module);
    if (!m) m = LoadLibraryA(module);
    if (!m) return HookNoFunction;
    return HookCode((void*)GetProcAddress(m, function), detour, next);
}

// Writes `bytes` over each hook's entry with the other threads stopped;
// threads stopped inside the written range are moved by `move`.
typedef void (*MoveThread)(const Hook& h, CONTEXT* context);

static HookStatus Rewrite(Hook* hooks, int count, bool install, MoveThread move)
{
    DWORD oldProtect[MaxHooks];
    // Everything that may use the loader or the heap happens before the freeze.
    PrepareFreezing();
    FrozenThreads* list = NewThreadList();
    if (!list) return HookNoMemory;
    for (int i = 0; i < count; ++i)
        if (!VirtualProtect(hooks[i].entry, hooks[i].moved.patchedSize, PAGE_EXECUTE_READWRITE, &oldProtect[i])) {
            for (int j = 0; j < i; ++j) VirtualProtect(hooks[j].entry, hooks[j].moved.patchedSize, oldProtect[j], &oldProtect[j]);
            FreeThreadList(list);
            return HookNoMemory;
        }

    FreezeOtherThreads(list);
    HookStatus status = HookOk;
    if (!list->complete) {
        status = HookNotFrozen;
    } else {
        for (int i = 0; i < count; ++i) {
            const Hook& h = hooks[i];
            memcpy(h.entry, install ? h.patch : h.original, h.moved.patchedSize);
            for (DWORD t = 0; t < list->count; ++t) {
                CONTEXT* c = &list->threads[t].context;
                DWORD eip = c->Eip;
                move(h, c);
                if (c->Eip != eip) SetThreadContext(list->threads[t].handle, c);
            }
        }
        FlushInstructionCache(GetCurrentProcess(), NULL, 0);
    }
    ThawThreads(list);

    for (int i = 0; i < count; ++i) {
        DWORD ignored;
        VirtualProtect(hooks[i].entry, hooks[i].moved.patchedSize, oldProtect[i], &ignored);
    }
    FreeThreadList(list);
    return status;
}

// Into the trampoline: a thread stopped at a boundary of the replaced instructions.
static void MoveIntoTrampoline(const Hook& h, CONTEXT* c)
{
    if (c->Eip < (DWORD)h.entry || c->Eip >= (DWORD)h.entry + h.moved.patchedSize) return;
    int to = MovedOffset(h.moved, c->Eip - (DWORD)h.entry);
    if (to >= 0) c->Eip = (DWORD)h.trampoline + to;
}

// Out of the trampoline: a thread stopped in a moved instruction goes back to
// its original place (it could stay, as the trampoline is never freed, but
// then it would still be on its way through the hook).
static void MoveOutOfTrampoline(const Hook& h, CONTEXT* c)
{
    if (c->Eip < (DWORD)h.trampoline || c->Eip >= (DWORD)h.trampoline + h.moved.codeSize) return;
    DWORD at = c->Eip - (DWORD)h.trampoline;
    for (size_t i = 0; i < h.moved.boundaries; ++i)
        if (h.moved.newOffset[i] == at) c->Eip = (DWORD)h.entry + h.moved.oldOffset[i];
}

HookStatus WINAPI FlushHooks()
{
    if (!Collecting) return HookNoBatch;
    Collecting = false;
    if (!PendingCount) return HookOk;
    HookStatus status = Rewrite(Pending, PendingCount, true, MoveIntoTrampoline);
    if (status == HookOk) {
        memcpy(&Installed[InstalledCount], Pending, PendingCount * sizeof(Hook));
        InstalledCount += PendingCount;
    }
    PendingCount = 0;
    return status;
}

HookStatus RemoveHooks()
{
    if (!InstalledCount) return HookOk;
    HookStatus status = Rewrite(Installed, InstalledCount, false, MoveOutOfTrampoline);
    if (status == HookOk) InstalledCount = 0;
    return status;
}
