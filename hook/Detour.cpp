#include "Detour.h"
#include "SentryBlock.h"
#include "Boxes.h"
#include "Arrivals.h"
#include "GuardPart.h"
#include "hooklayer/HookLayer.h"
#include <string.h>
#include <wchar.h>

// Which entries are hooked (SENTRY_ENTRIES). On Wine 8 (i386 and x86_64
// alike, read from the disassembly of its user32.dll) SendMessageA,
// SendMessageW, SendMessageTimeoutA and SendMessageTimeoutW each go straight
// to win32u's NtUserMessageCall, which is hooked too, so that a program that
// calls it directly is caught; a user32 read passes both hooks and the
// per-thread read chain keeps it to one examination. SendDlgItemMessageA/W
// call GetDlgItem and then SendMessageA/W through their (patched) starts, so
// they are already covered. Other systems may differ: a SendDlgItemMessage
// entry is hooked unless its code calls or jumps to the matching SendMessage
// entry directly (Reaches below); NtUserMessageCall only where win32u.dll
// is mapped.
struct EntryInfo {
    const char* name;
    const char* module;
    int reachedVia;   // the entry that covers it when it calls that one, or EntryNone
};
#define ENTRY_INFO(name, module, shape, via) {#name, module, Entry##via},
static const EntryInfo Entries[EntryCount] = {SENTRY_ENTRIES(ENTRY_INFO)};
#undef ENTRY_INFO

// This load's hooks and the block the copy works with.
static SentryData* Data;
static bool Hooked[EntryCount];

// The copy is assembled here before it is written to resident memory.
// (One write of resident code spans at most eight pages,
// ResidentMemory.cpp's MaxOpenPages.)
enum { ImageCapacity = 32768 };
static uint8_t Image[ImageCapacity];

static bool FindSection(HMODULE module, const char* name, uint8_t** start, size_t* size)
{
    uint8_t* base = (uint8_t*)module;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s)
        if (!strncmp((const char*)s->Name, name, IMAGE_SIZEOF_SHORT_NAME)) {
            *start = base + s->VirtualAddress;
            *size = s->Misc.VirtualSize;
            return true;
        }
    return false;
}

#ifdef _WIN64
// Appends the unwind data of the section's functions to the image, re-based
// to the copy, and the table of them last; the table's place and length.
static bool AppendUnwind(HMODULE module, uint8_t* section, size_t sectionSize, size_t* used, size_t* table, DWORD* count)
{
    uint8_t* base = (uint8_t*)module;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
    RUNTIME_FUNCTION* all = (RUNTIME_FUNCTION*)(base + dir.VirtualAddress);
    DWORD rva = (DWORD)(section - base);
    enum { MaxFunctions = 128 };
    RUNTIME_FUNCTION mine[MaxFunctions];
    DWORD n = 0;
    size_t at = (*used + 3) & ~(size_t)3;
    for (DWORD i = 0; i < dir.Size / sizeof(RUNTIME_FUNCTION); ++i) {
        const RUNTIME_FUNCTION& f = all[i];
        if (f.BeginAddress < rva || f.BeginAddress >= rva + sectionSize) continue;
        const uint8_t* info = base + f.UnwindData;
        // Version and flags, prologue size, count of codes, frame register.
        if (info[0] >> 3) return false;   // a handler or a chain: not made by this section's code
        size_t infoSize = 4 + 2 * ((info[2] + 1) & ~1);
        if (n == MaxFunctions || at + infoSize > ImageCapacity) return false;
        memcpy(Image + at, info, infoSize);
        mine[n].BeginAddress = f.BeginAddress - rva;
        mine[n].EndAddress = f.EndAddress - rva;
        mine[n].UnwindData = (DWORD)at;
        ++n;
        at += infoSize;
    }
    at = (at + 3) & ~(size_t)3;
    if (at + n * sizeof(RUNTIME_FUNCTION) > ImageCapacity) return false;
    memcpy(Image + at, mine, n * sizeof(RUNTIME_FUNCTION));
    *table = at;
    *count = n;
    *used = at + n * sizeof(RUNTIME_FUNCTION);
    return true;
}
#endif

// Where each entry's detour starts in the section, checked against it.
static bool DetourStarts(uint8_t* section, size_t size, size_t starts[EntryCount])
{
    size_t slot = (size_t)(SentryDataSlot - (char*)section);
    for (int i = 0; i < EntryCount; ++i) {
        const DetourPlace& p = SentryDetours[i];
        if (slot + p.start >= size || slot + p.next + sizeof(void*) > size) return false;
        starts[i] = slot + p.start;
    }
    return true;
}

// The resident copy of the section, made at the first load in the process
// and found again at later ones; null when it cannot be had. The copy holds
// the address of `data` in its slot and, in each detour's jump, that of the
// entry's `next`.
static uint8_t* ResidentCopy(HMODULE self, SentryData* data, uint8_t* section, size_t size)
{
    if (size > ImageCapacity) return NULL;
    memcpy(Image, section, size);
    uint8_t* slot = Image + (SentryDataSlot - (char*)section);
    memcpy(slot, &data, sizeof data);
    for (int i = 0; i < EntryCount; ++i) {
        uintptr_t next = (uintptr_t)&data->next[i];
        memcpy(slot + SentryDetours[i].next, &next, sizeof next);
    }
    size_t used = size;
#ifdef _WIN64
    size_t table = 0;
    DWORD count = 0;
    if (!AppendUnwind(self, section, size, &used, &table, &count)) return NULL;
#endif
    bool fresh = false;
    uint8_t* copy = ResidentCodeBlock(section, size, used, NULL, &fresh);
    if (!copy) return NULL;
    if (fresh) {
        bool written = WriteResidentCode(copy, Image, used);
        SealResidentCode();
        if (!written) return NULL;
#ifdef _WIN64
        // Exceptions and stack walks pass through the detours (a window
        // procedure of the caller runs inside the system's call).
        RegisterResidentUnwind(copy, (RUNTIME_FUNCTION*)(copy + table), count);
#endif
    }
    return copy;
}

static void* Procedure(HMODULE module, const char* name) { return (void*)GetProcAddress(module, name); }

// The guard's image: Tavrin.exe in the folder of this library; empty when
// the path does not fit.
static void GuardPath(HMODULE self, WCHAR* path)
{
    WCHAR own[MAX_PATH];
    DWORD n = GetModuleFileNameW(self, own, MAX_PATH);
    path[0] = 0;
    if (!n || n >= MAX_PATH) return;
    while (n && own[n - 1] != '\\') --n;
    if (!n || n + wcslen(GUARD_FILE_NAME_W) >= MAX_PATH) return;
    own[n] = 0;
    wcscpy(path, own);
    wcscat(path, GUARD_FILE_NAME_W);
}

static void FillData(SentryData* d, HMODULE self, bool fresh)
{
    if (fresh) d->tlsIndex = TlsAlloc();
    d->processId = GetCurrentProcessId();
    // The entries of SentryData's table (ResidentCalls.h); without one that
    // the guard needs, no guard is looked for.
    bool guardCalls = true;
#define BIND_SENTRY(block, need, module, field, Entry) BIND_SENTRY_##block(need, module, field, Entry)
#define BIND_SENTRY_Box(need, module, field, Entry)
#define BIND_SENTRY_Sentry(need, module, field, Entry)                                       \
    d->field = (decltype(d->field))Procedure(GetModuleHandleA(module), RESIDENT_CALL_NAME(Entry)); \
    if (Need##need == NeedGuard && !d->field) guardCalls = false;
    RESIDENT_CALLS(BIND_SENTRY)
#undef BIND_SENTRY
#undef BIND_SENTRY_Box
#undef BIND_SENTRY_Sentry
    // "\\.\pipe\..." as the NT path "\??\pipe\...".
    static_assert(sizeof GUARD_PIPE_PREFIX_W / sizeof(WCHAR) <= sizeof d->pipePrefix / sizeof(WCHAR), "the pipe prefix fits");
    wcscpy(d->pipePrefix, L"\\??\\");
    wcscat(d->pipePrefix, GUARD_PIPE_PREFIX_W + 4);
    static_assert(sizeof FRMMAIN_CLASS_W / sizeof(WCHAR) <= sizeof d->guardClass / sizeof(WCHAR), "the class fits");
    wcscpy(d->guardClass, FRMMAIN_CLASS_W);
    // A load from another folder belongs to another guard: the cached one is dropped.
    WCHAR path[MAX_PATH];
    GuardPath(self, path);
    if (wcscmp(path, d->guardPath)) {
        InterlockedExchange(&d->guardId, 0);
        InterlockedExchange(&d->looked, 0);
        wcscpy(d->guardPath, path);
    }
    if (!guardCalls) d->guardPath[0] = 0;
    // Once a part of the guard, always: a library of another folder loaded
    // since (another guard's copy, brought by its hook) must not have the
    // guard's own hooks asked about, nor refused, by that other guard.
    if (IsGuardPart(d->guardPath)) InterlockedExchange(&d->guardPart, 1);
    // The standard controls of user32 and comctl32 for which style bit 0x20
    // means something else than ES_PASSWORD does for an edit box. Edit and the
    // rich edit classes honour it as the password flag; Static, ScrollBar and
    // the controls whose styles leave it undefined are not listed, nor is any
    // class of a program's own: a read of those is still reported.
    static const char PlainClasses[] =
        "button\0"               // BS_LEFTTEXT
        "listbox\0"              // LBS_OWNERDRAWVARIABLE
        "combolbox\0"            // the list of a combo box: the same
        "combobox\0"             // CBS_OWNERDRAWVARIABLE
        "systreeview32\0"        // TVS_SHOWSELALWAYS
        "syslistview32\0"        // LVS_SORTDESCENDING
        "systabcontrol32\0"      // TCS_FORCELABELLEFT
        "msctls_trackbar32\0"    // TBS_ENABLESELRANGE
        "msctls_updown32\0"      // UDS_ARROWKEYS
        "sysdatetimepick32\0"    // DTS_RIGHTALIGN
        "syslink\0"              // LWS_RIGHT
        "tooltips_class32\0"     // TTS_NOFADE
        "nativefontctl\0"        // NFS_USEFONTASSOC
        "toolbarwindow32\0"      // CCS_ADJUSTABLE, the common controls' style
        "rebarwindow32\0"        //   that toolbars, rebars, status bars and
        "msctls_statusbar32\0"   //   headers take
        "sysheader32\0";         // (the literal's own NUL ends the list)
    static_assert(sizeof PlainClasses <= sizeof(SentryData::plainClasses), "the class list fits its place");
    memcpy(d->plainClasses, PlainClasses, sizeof PlainClasses);
    d->boxQuestion = RegisterWindowMessageA(BOX_QUESTION_NAME);
}

// Whether the code at `from` calls or jumps to `to` directly within its
// first bytes (the whole range readable, or no answer).
static bool Reaches(const uint8_t* from, const uint8_t* to)
{
    enum { Span = 160 };
    MEMORY_BASIC_INFORMATION mbi;
    if (!from || !to || !VirtualQuery(from, &mbi, sizeof mbi) || mbi.State != MEM_COMMIT ||
        from + Span > (const uint8_t*)mbi.BaseAddress + mbi.RegionSize)
        return false;
    for (int i = 0; i + 5 <= Span; ++i) {
        if (from[i] != 0xE8 && from[i] != 0xE9) continue;
        int32_t rel;
        memcpy(&rel, from + i + 1, 4);
        if (from + i + 5 + rel == to) return true;
    }
    return false;
}

bool InstallDetours(HMODULE self)
{
    HMODULE user32 = GetModuleHandleA("user32.dll");
    uint8_t* section;
    size_t size;
    size_t starts[EntryCount];
    if (!user32 || !FindSection(self, ".rsdnt", &section, &size) || !DetourStarts(section, size, starts)) return false;

    bool fresh = false;
    SentryData* d = (SentryData*)SentryBlock("msgsentry resident data", sizeof(SentryData), &fresh);
    if (!d) return false;
    FillData(d, self, fresh);
    uint8_t* copy = ResidentCopy(self, d, section, size);
    if (!copy) return false;
    bool boxes = PrepareBoxes(d, copy, section);
    WatchArrivals(d, self, copy, section, size);

    // An entry of a module that is not mapped here is left alone.
    void* entry[EntryCount];
    for (int i = 0; i < EntryCount; ++i) {
        HMODULE module = GetModuleHandleA(Entries[i].module);
        entry[i] = module ? Procedure(module, Entries[i].name) : NULL;
    }
    bool queued[EntryCount] = {};
    CollectHooks();
    for (int i = 0; i < EntryCount; ++i) {
        // An entry that leads to the copy already (hooked by another load of
        // msgsentry in this process, from another file, or left by an earlier
        // one) is used as it is: hooking it again would make its trampoline
        // lead back to the copy.
        if (d->routed[i] || !entry[i]) continue;
        if (Entries[i].reachedVia >= 0 && Reaches((uint8_t*)entry[i], (uint8_t*)entry[Entries[i].reachedVia])) continue;
        // A user32 name that the system forwards to win32u's entry is that
        // entry: it is hooked once, by its own row.
        bool same = false;
        for (int j = 0; j < EntryCount && !same; ++j) same = j != i && entry[j] == entry[i] && Entries[j].module[0] == 'w';
        if (same && Entries[i].module[0] != 'w') continue;
        queued[i] = HookAPI(Entries[i].module, Entries[i].name, copy + starts[i], (void**)&d->next[i]) == HookOk;
    }
    // The box side's class procedures go in the same batch.
    if (boxes) QueueClassPatches();
    bool ok = FlushHooks() == HookOk;
    if (boxes) ClassPatchesDone(ok);
    for (int i = 0; i < EntryCount; ++i) {
        Hooked[i] = ok && queued[i];
        if (Hooked[i]) InterlockedExchange(&d->routed[i], 1);
    }
    Data = d;
    InterlockedIncrement(&d->users);
    InterlockedExchange(&d->present, 1);
    // The boxes are guarded once the process's own reads are marked.
    if (ok && boxes) GuardBoxesOfProcess();
    return ok;
}

void WithdrawDetours()
{
    if (!Data) return;
    SentryData* d = Data;
    Data = NULL;
    // Another load of ours goes on with the hooks in place, this one's too.
    if (InterlockedDecrement(&d->users) > 0) return;
    InterlockedExchange(&d->present, 0);
    RemoveHooks();
    ForgetClassPatches();
    // An entry that got its own bytes back is free for the next load; one
    // still hooked (the threads could not be stopped) or covered by another
    // hooker's patch (which may lead to ours) stays routed.
    for (int i = 0; i < EntryCount; ++i)
        if (Hooked[i] && !HookInPlace((void* const*)&d->next[i])) InterlockedExchange(&d->routed[i], 0);
}
