#include "HookLayer.h"
#include "Freeze.h"
#include "Trampoline.h"
#include <stddef.h>
#include <string.h>

struct Hook {
    uint8_t* entry;
    uint8_t* trampoline;
    void** next;        // where the caller wants the trampoline, once the entry is patched
    Trampoline moved;
    uint8_t original[MaxPatchedSize];
    uint8_t patch[MaxPatchedSize];
};

// msgsentry hooks 18 entries of user32 and win32u and up to 7 class procedures in one batch.
enum { MaxHooks = 40, MaxPages = 2 * MaxHooks, PageSize = 4096 };
// The batch being collected and the hooks in place: module state, no heap.
static Hook Pending[MaxHooks];
static int PendingCount;
static bool Collecting;
static Hook Installed[MaxHooks];
static int InstalledCount;

// What identifies a resident block of ours: its kind, the entry, and the
// bytes its content depends on.
enum BlockKind { TrampolineBlock = 1, RelayBlock = 2 };
struct BlockIdentity {
    uintptr_t kind;
    uint8_t* entry;
    uint8_t bytes[MaxPatchedSize];
};

const char* WINAPI HookStatusText(HookStatus status)
{
    switch (status) {
    case HookOk: return "hooked";
    case HookNoFunction: return "module or function not found";
    case HookNotMovable: return "first instructions cannot be moved";
    case HookNoMemory: return "no memory for the trampoline";
    case HookTooMany: return "too many hooks";
    case HookNotFrozen: return "other threads could not be stopped";
    case HookNoBatch: return "no batch started";
    case HookThreadInside: return "a thread is stopped inside the bytes to be replaced";
    }
    return "?";
}

void WINAPI CollectHooks()
{
    SealResidentCode();   // what a batch left unflushed wrote
    PendingCount = 0;
    Collecting = true;
}

#ifdef _WIN64
// After the trampoline's code, in the same block: unwind data for it. The
// moved instructions are the start of the function's prologue; where they
// keep their offsets (nothing in them was rewritten to another length), the
// function's own unwind codes describe them, so a stack walk or an exception
// dispatch that meets a thread stopped in them unwinds correctly.
struct TrampolineUnwind {
    RUNTIME_FUNCTION function;
    uint8_t info[4 + 2 * 64];   // UNWIND_INFO: header, then up to 64 codes
};
enum { TrampolineBlockSize = TrampolineCapacity + sizeof(TrampolineUnwind) };
typedef PRUNTIME_FUNCTION(NTAPI* LookupFunctionFn)(DWORD64 pc, PDWORD64 base, void* history);

// The unwind data for h's trampoline; false when the function's own codes
// do not describe it.
static bool DescribeTrampoline(const Hook* h, TrampolineUnwind* u)
{
    static LookupFunctionFn lookup;   // resolved once per load
    for (size_t i = 0; i < h->moved.boundaries; ++i)
        if (h->moved.oldOffset[i] != h->moved.newOffset[i]) return false;
    if (!lookup) {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        lookup = kernel ? (LookupFunctionFn)(void*)GetProcAddress(kernel, "RtlLookupFunctionEntry") : NULL;
    }
    DWORD64 base = 0;
    PRUNTIME_FUNCTION f = lookup ? lookup((DWORD64)h->entry, &base, NULL) : NULL;
    // No entry: a leaf function, which the unwinder handles without one.
    if (!f || base + f->BeginAddress != (DWORD64)h->entry) return false;
    const uint8_t* info = (const uint8_t*)(base + f->UnwindData);
    const uint8_t chained = 4;   // UNW_FLAG_CHAININFO
    size_t size = 4 + 2 * ((info[2] + 1) & ~1);
    if ((info[0] >> 3) & chained || size > sizeof(TrampolineUnwind::info)) return false;
    memset(u, 0, sizeof *u);
    // Only the moved instructions: the jump back after them starts no epilogue.
    u->function.BeginAddress = 0;
    u->function.EndAddress = (DWORD)h->moved.patchedSize;
    u->function.UnwindData = (DWORD)(TrampolineCapacity + offsetof(TrampolineUnwind, info));
    memcpy(u->info, info, size);
    u->info[0] &= 7;   // version; no handler runs for the moved prologue
    return true;
}
#else
enum { TrampolineBlockSize = TrampolineCapacity };
#endif

// The resident trampoline for the entry: the one made by an earlier load
// when the entry still has the same bytes. Code and unwind data are written
// at once.
static HookStatus MakeTrampoline(Hook* h)
{
    Trampoline probe;   // built in place first, to learn how many bytes it moves
    if (!BuildTrampoline(h->entry, h->entry, &probe)) return HookNotMovable;
    BlockIdentity id = {TrampolineBlock, h->entry, {}};
    memcpy(id.bytes, h->entry, probe.patchedSize);
    bool fresh;
    h->trampoline = ResidentCodeBlock(&id, offsetof(BlockIdentity, bytes) + probe.patchedSize, TrampolineBlockSize, h->entry, &fresh);
    if (!h->trampoline) return HookNoMemory;
    if (!BuildTrampoline(h->entry, h->trampoline, &h->moved) || h->moved.patchedSize != probe.patchedSize) return HookNotMovable;
    uint8_t block[TrampolineBlockSize] = {};
    memcpy(block, h->moved.code, h->moved.codeSize);
    size_t size = h->moved.codeSize;
#ifdef _WIN64
    TrampolineUnwind unwind;
    bool described = DescribeTrampoline(h, &unwind);
    if (described) {
        memcpy(block + TrampolineCapacity, &unwind, sizeof unwind);
        size = TrampolineBlockSize;
    }
#endif
    if (fresh && !WriteResidentCode(h->trampoline, block, size)) return HookNoMemory;
    // Threads may be running in it: it is only ever written once.
    if (!fresh && memcmp(h->trampoline, h->moved.code, h->moved.codeSize)) return HookNoMemory;
#ifdef _WIN64
    if (described) RegisterResidentUnwind(h->trampoline, (RUNTIME_FUNCTION*)(h->trampoline + TrampolineCapacity), 1);
#endif
    return HookOk;
}

// Where the entry jump leads: the detour itself on x86; on x64 a resident
// relay within reach of the entry that jumps on to the detour.
static uint8_t* JumpTarget(Hook* h, void* detour)
{
#ifdef _WIN64
    BlockIdentity id = {RelayBlock, h->entry, {}};
    memcpy(id.bytes, &detour, sizeof detour);
    bool fresh;
    uint8_t* relay = ResidentCodeBlock(&id, offsetof(BlockIdentity, bytes) + sizeof detour, 16, h->entry, &fresh);
    if (!relay || !fresh) return relay;
    uint8_t code[14] = {0xFF, 0x25, 0, 0, 0, 0};   // jmp [rip+0]; the address follows
    memcpy(code + 6, &detour, 8);
    return WriteResidentCode(relay, code, sizeof code) ? relay : NULL;
#else
    (void)h;
    return (uint8_t*)detour;
#endif
}

HookStatus WINAPI HookCode(void* function, void* detour, void** next)
{
    if (!Collecting) return HookNoBatch;
    if (!function || !detour || !next) return HookNoFunction;
    if (PendingCount == MaxHooks || InstalledCount + PendingCount == MaxHooks) return HookTooMany;
    Hook* h = &Pending[PendingCount];
    memset(h, 0, sizeof *h);
    h->entry = (uint8_t*)function;
    HookStatus status = MakeTrampoline(h);
    if (status != HookOk) return status;
    uint8_t* target = JumpTarget(h, detour);
    if (!target) return HookNoMemory;
    memcpy(h->original, h->entry, h->moved.patchedSize);
    memset(h->patch, 0xCC, sizeof h->patch);
    h->patch[0] = 0xE9;
    int32_t rel = (int32_t)((intptr_t)target - ((intptr_t)h->entry + 5));
    memcpy(h->patch + 1, &rel, 4);
    h->next = next;
    ++PendingCount;
    return HookOk;
}

HookStatus WINAPI HookAPI(const char* module, const char* function, void* detour, void** next)
{
    HMODULE m = GetModuleHandleA(module);
    if (!m) m = LoadLibraryA(module);
    if (!m) return HookNoFunction;
    return HookCode((void*)GetProcAddress(m, function), detour, next);
}

static bool Inside(ULONG_PTR at, const uint8_t* from, size_t size)
{
    return at >= (ULONG_PTR)from && at < (ULONG_PTR)from + size;
}

// With the other threads stopped: writes each hook's patch (install) or its
// original bytes (removal, only where the entry still holds our patch), and
// moves the threads stopped in the rewritten bytes.
static HookStatus WriteFrozen(Hook* hooks, int count, bool install, FrozenThreads* list)
{
    bool ours[MaxHooks];
    for (int i = 0; i < count; ++i) {
        const Hook& h = hooks[i];
        ours[i] = install || !memcmp(h.entry, h.patch, h.moved.patchedSize);
        if (!ours[i]) continue;
        // A thread stopped in the middle of an instruction that is about to
        // be overwritten could go on nowhere: nothing is written.
        for (DWORD t = 0; t < list->count; ++t) {
            ULONG_PTR at = list->threads[t].at;
            if (at != (ULONG_PTR)h.entry && Inside(at, h.entry, h.moved.patchedSize) &&
                (!install || MovedOffset(h.moved, at - (ULONG_PTR)h.entry) < 0))
                return HookThreadInside;
        }
    }
    if (!install) {
        // A thread in the trampoline stays there: it has passed the detour
        // already, and the trampoline is never freed. Where another hooker's
        // jump is there now, it stays.
        for (int i = 0; i < count; ++i)
            if (ours[i]) memcpy(hooks[i].entry, hooks[i].original, hooks[i].moved.patchedSize);
        FlushInstructionCache(GetCurrentProcess(), NULL, 0);
        return HookOk;
    }
    // A thread stopped at a later instruction of the replaced bytes goes on
    // at the same instruction in the trampoline. All of them are moved before
    // any entry changes; if one cannot be, nothing is written (the threads
    // moved so far run the trampoline, which does what the entry did).
    for (int i = 0; i < count; ++i) {
        const Hook& h = hooks[i];
        for (DWORD t = 0; t < list->count; ++t) {
            ULONG_PTR at = list->threads[t].at;
            if (at == (ULONG_PTR)h.entry || !Inside(at, h.entry, h.moved.patchedSize)) continue;
            if (!MoveThread(&list->threads[t], (ULONG_PTR)h.trampoline + MovedOffset(h.moved, at - (ULONG_PTR)h.entry)))
                return HookNotFrozen;
        }
    }
    // The caller's pointer to the trampoline is set just before the entry
    // leads to the detour, never while another hook may still use it.
    for (int i = 0; i < count; ++i) {
        *hooks[i].next = hooks[i].trampoline;
        memcpy(hooks[i].entry, hooks[i].patch, hooks[i].moved.patchedSize);
    }
    FlushInstructionCache(GetCurrentProcess(), NULL, 0);
    return HookOk;
}

// Pages to make writable, in runs: pages of one region (one protection)
// between the first and the last entry page in it are changed and given
// back by one call each.
struct PageRun {
    uint8_t* start;
    size_t size;
    uint8_t* regionEnd;
    DWORD protection;
};

// The runs of pages the hooks' patches touch, in address order; false when
// one of them is not committed memory.
static bool PageRuns(const Hook* hooks, int count, PageRun* runs, int* runCount)
{
    uintptr_t pages[MaxPages];
    int pageCount = 0;
    for (int i = 0; i < count; ++i) {
        uintptr_t first = (uintptr_t)hooks[i].entry & ~(uintptr_t)(PageSize - 1);
        uintptr_t last = ((uintptr_t)hooks[i].entry + hooks[i].moved.patchedSize - 1) & ~(uintptr_t)(PageSize - 1);
        for (uintptr_t p = first; p <= last; p += PageSize) {
            int k = pageCount;
            while (k > 0 && pages[k - 1] > p) --k;
            if (k > 0 && pages[k - 1] == p) continue;
            memmove(&pages[k + 1], &pages[k], (pageCount - k) * sizeof *pages);
            pages[k] = p;
            ++pageCount;
        }
    }
    *runCount = 0;
    for (int i = 0; i < pageCount; ++i) {
        uint8_t* page = (uint8_t*)pages[i];
        PageRun* run = *runCount ? &runs[*runCount - 1] : NULL;
        if (run && page < run->regionEnd) {
            run->size = page + PageSize - run->start;
            continue;
        }
        MEMORY_BASIC_INFORMATION m;
        if (!VirtualQuery(page, &m, sizeof m) || m.State != MEM_COMMIT) return false;
        runs[(*runCount)++] = {page, PageSize, (uint8_t*)m.BaseAddress + m.RegionSize, m.Protect};
    }
    return true;
}

// The list of stopped threads: module state, so that no memory is asked for
// at each batch.
static FrozenThreads Frozen;

// Writes with the other threads stopped. Each page's protection is read once
// before anything changes and given back afterwards; everything that may use
// the loader or the heap happens before the freeze.
static HookStatus Rewrite(Hook* hooks, int count, bool install)
{
    PrepareFreezing();
    PageRun runs[MaxPages];
    int runCount;
    if (!PageRuns(hooks, count, runs, &runCount)) return HookNoFunction;
    HookStatus status = HookOk;
    int writable = 0;
    for (; writable < runCount; ++writable) {
        DWORD old;
        if (!VirtualProtect(runs[writable].start, runs[writable].size, PAGE_EXECUTE_READWRITE, &old)) {
            status = HookNoMemory;
            break;
        }
    }
    if (status == HookOk) {
        FreezeOtherThreads(&Frozen);
        status = Frozen.complete ? WriteFrozen(hooks, count, install, &Frozen) : HookNotFrozen;
        ThawThreads(&Frozen);
    }
    for (int i = 0; i < writable; ++i) {
        DWORD ignored;
        VirtualProtect(runs[i].start, runs[i].size, runs[i].protection, &ignored);
    }
    FreeThreadList(NULL);
    return status;
}

HookStatus WINAPI FlushHooks()
{
    if (!Collecting) return HookNoBatch;
    Collecting = false;
    // The batch's trampolines and relays are written: their pages go back to
    // read-only before any entry leads there.
    SealResidentCode();
    if (!PendingCount) return HookOk;
    HookStatus status = Rewrite(Pending, PendingCount, true);
    if (status == HookOk) {
        memcpy(&Installed[InstalledCount], Pending, PendingCount * sizeof(Hook));
        InstalledCount += PendingCount;
    }
    PendingCount = 0;
    return status;
}

HookStatus WINAPI RemoveHooks()
{
    if (!InstalledCount) return HookOk;
    HookStatus status = Rewrite(Installed, InstalledCount, false);
    if (status != HookOk) return status;
    // Hooks that another hooker's patch covered were left: they stay listed.
    int kept = 0;
    for (int i = 0; i < InstalledCount; ++i)
        if (memcmp(Installed[i].entry, Installed[i].original, Installed[i].moved.patchedSize)) Installed[kept++] = Installed[i];
    InstalledCount = kept;
    return HookOk;
}

bool WINAPI HookInPlace(void* const* next)
{
    for (int i = 0; i < InstalledCount; ++i)
        if (Installed[i].next == next) return true;
    return false;
}
