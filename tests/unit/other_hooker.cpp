// Another hooker, not us, beside which our layer must work: when loaded it
// patches hook_target's Shared with its own jump, and its detour adds 100 to
// the result; when unloaded it takes its jump back if the entry still holds
// it, and otherwise leaves it, its gate then passing calls straight on.
// It does what a careful hooker does: the entry is written with one atomic
// 8-byte exchange (Shared starts with a single 5-byte instruction, so no
// thread can be in the middle of it), and everything a thread may run after
// the library is gone - gate, detour, trampoline - is resident memory that
// is never freed.
#include <windows.h>
#include <stdint.h>
#include <string.h>

static uint8_t* Entry;
static LONG64 Saved, Patched;   // the entry's first 8 bytes before and after our jump
static uint8_t* Resident;

// The resident block: two slots, then the code.
enum { GateSlot = 0, TrampolineSlot = 8, Gate = 16, Detour = 32, Trampoline = 64, BlockSize = 4096 };

static uint8_t* NearAllocation(uint8_t* closeTo)
{
#ifdef _WIN64
    for (uintptr_t d = 0x10000; d < 0x70000000; d += 0x10000) {
        uintptr_t at = ((uintptr_t)closeTo & ~(uintptr_t)0xFFFF) - d;
        if (void* p = VirtualAlloc((void*)at, BlockSize, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE)) return (uint8_t*)p;
    }
    return NULL;
#else
    (void)closeTo;
    return (uint8_t*)VirtualAlloc(NULL, BlockSize, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
#endif
}

static uint8_t* Put(uint8_t* p, const char* bytes, size_t n)
{
    memcpy(p, bytes, n);
    return p + n;
}
template <typename T> static uint8_t* PutValue(uint8_t* p, T v)
{
    memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

// jmp/call [slot]: absolute on x86, RIP-relative on x64.
static uint8_t* PutIndirect(uint8_t* p, const char* opcode, uint8_t* slot)
{
    p = Put(p, opcode, 2);
#ifdef _WIN64
    return PutValue(p, (int32_t)(slot - (p + 4)));
#else
    return PutValue(p, (uint32_t)(uintptr_t)slot);
#endif
}

// An absolute jump to `to`.
static uint8_t* PutJump(uint8_t* p, uint8_t* to)
{
#ifdef _WIN64
    p = Put(p, "\xFF\x25\x00\x00\x00\x00", 6);
    return PutValue(p, (uint64_t)(uintptr_t)to);
#else
    p = Put(p, "\x68", 1);   // push to; ret
    p = PutValue(p, (uint32_t)(uintptr_t)to);
    return Put(p, "\xC3", 1);
#endif
}

static void Install()
{
    HMODULE target = GetModuleHandleA("hook_target.dll");
    Entry = target ? (uint8_t*)GetProcAddress(target, "Shared") : NULL;
    if (!Entry || ((uintptr_t)Entry & 7) || !(Resident = NearAllocation(Entry))) return;

    // Trampoline: the first instruction (5 bytes: the NOP, or a jump put there
    // by someone else, made absolute), then on to the rest of the function.
    uint8_t* p = Resident + Trampoline;
    if (Entry[0] == 0xE9) {
        int32_t rel;
        memcpy(&rel, Entry + 1, 4);
        PutJump(p, Entry + 5 + rel);
    } else {
        PutJump(Put(p, (const char*)Entry, 5), Entry + 5);
    }
    *(uint8_t**)(Resident + TrampolineSlot) = Resident + Trampoline;
    // Detour: the call on, plus 100.
    p = Resident + Detour;
#ifdef _WIN64
    p = Put(p, "\x48\x83\xEC\x28", 4);   // sub rsp, 28h
    p = PutIndirect(p, "\xFF\x15", Resident + TrampolineSlot);
    p = Put(p, "\x83\xC0\x64\x48\x83\xC4\x28\xC3", 8);   // add eax, 100; add rsp, 28h; ret
#else
    p = Put(p, "\xFF\x74\x24\x04", 4);   // push [esp+4]
    p = PutIndirect(p, "\xFF\x15", Resident + TrampolineSlot);
    p = Put(p, "\x83\xC0\x64\xC2\x04\x00", 6);   // add eax, 100; ret 4
#endif
    *(uint8_t**)(Resident + GateSlot) = Resident + Detour;
    PutIndirect(Resident + Gate, "\xFF\x25", Resident + GateSlot);
    FlushInstructionCache(GetCurrentProcess(), Resident, BlockSize);

    DWORD old;
    VirtualProtect(Entry, 8, PAGE_EXECUTE_READWRITE, &old);
    Saved = *(volatile LONG64*)Entry;
    uint8_t bytes[8];
    memcpy(bytes, &Saved, 8);
    bytes[0] = 0xE9;
    int32_t rel = (int32_t)((Resident + Gate) - (Entry + 5));
    memcpy(bytes + 1, &rel, 4);
    memcpy(&Patched, bytes, 8);
    InterlockedCompareExchange64((volatile LONG64*)Entry, Patched, Saved);
    VirtualProtect(Entry, 8, old, &old);
    FlushInstructionCache(GetCurrentProcess(), Entry, 8);
}

static void Uninstall()
{
    if (!Resident) return;
    // The library goes: the gate passes calls straight on from now.
    InterlockedExchangePointer((void**)(Resident + GateSlot), Resident + Trampoline);
    DWORD old;
    VirtualProtect(Entry, 8, PAGE_EXECUTE_READWRITE, &old);
    InterlockedCompareExchange64((volatile LONG64*)Entry, Saved, Patched);
    VirtualProtect(Entry, 8, old, &old);
    FlushInstructionCache(GetCurrentProcess(), Entry, 8);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) Install();
    if (reason == DLL_PROCESS_DETACH) Uninstall();
    return TRUE;
}
