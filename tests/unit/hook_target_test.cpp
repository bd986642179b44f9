// Hooking functions of a library of our own: callers that found the address
// before the hook arrive at the detour, the trampoline runs the moved
// instructions, a thread stopped inside the replaced bytes goes on in the
// trampoline (or fails the batch when it is inside an instruction), the
// pages keep their protection, a freeze that cannot stop every thread
// writes nothing, removal leaves another hooker's jump alone, and resident
// memory is reused across loads. Built for x86 and for x64.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include "hooklayer/Freeze.h"
#include "hooklayer/HookLayer.h"

typedef int(WINAPI* IntFn)(int);

struct Target {
    const char* name;
    int plain;   // the result for 21
};
#ifdef _WIN64
static const Target Movable[] = {{"Frame", 42}, {"PushRbx", 42}, {"R11Frame", 42}, {"RipFirst", 121}, {"ShortBranch", 28}, {"CallFirst", 121}};
// Frame: 48 89 5C 24 08 (5 bytes), then 48 83 EC 28.
enum { ParkBoundary = 5, ParkInside = 2 };
#else
static const Target Movable[] = {{"WineStyle", 42}, {"ShortBranch", 28}, {"CallFirst", 121}};
// WineStyle: 8D 4C 24 04 (4 bytes), then 83 E4 F0.
enum { ParkBoundary = 4, ParkInside = 2 };
#endif
enum { MovableCount = sizeof Movable / sizeof Movable[0] };

static IntFn Next[8];
template <int I> static int WINAPI AddThousand(int x) { return Next[I](x) + 1000; }
static void* const Detours[] = {(void*)AddThousand<0>, (void*)AddThousand<1>, (void*)AddThousand<2>,
                                (void*)AddThousand<3>, (void*)AddThousand<4>, (void*)AddThousand<5>, (void*)AddThousand<6>};
static_assert(sizeof Detours / sizeof Detours[0] > MovableCount, "a detour for each target and one more");

// Where a parked thread goes when the parked function returns: out, with the
// result as exit code, on its own stack again.
extern "C" void ParkReturn();
extern "C" ULONG_PTR ParkStack;
ULONG_PTR ParkStack;
#ifdef _WIN64
asm(R"(
    .text
    .globl ParkReturn
ParkReturn:
    movl %eax, %ecx
    movq ParkStack(%rip), %rsp
    andq $-16, %rsp
    subq $32, %rsp
    call ExitThread
)");
#else
asm(R"(
    .text
    .globl _ParkReturn
_ParkReturn:
    mov _ParkStack, %esp
    push %eax
    call _ExitThread@4
)");
#endif

static DWORD WINAPI Never(void*) { return 0; }

// A suspended thread made to stand at `at` in the first parked function, as
// if called with 21 and stopped there.
static HANDLE ParkAt(uint8_t* at)
{
    HANDLE parked = CreateThread(NULL, 0, Never, NULL, CREATE_SUSPENDED, NULL);
    CONTEXT c = {};
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (!GetThreadContext(parked, &c)) return parked;
#ifdef _WIN64
    ParkStack = c.Rsp - 1024;
    // Frame after its first instruction: rsp at the return address (on the
    // thread's own stack), rcx the argument.
    c.Rsp = ((c.Rsp - 512) & ~(ULONG_PTR)15) - 8;
    *(ULONG_PTR*)c.Rsp = (ULONG_PTR)ParkReturn;
    c.Rcx = 21;
#else
    static ULONG_PTR frame[2];
    ParkStack = c.Esp - 1024;
    // WineStyle after lea ecx,[esp+4]: ecx at the argument, the return address below it.
    frame[0] = (ULONG_PTR)ParkReturn;
    frame[1] = 21;
    c.Esp -= 256;
    c.Ecx = (ULONG_PTR)&frame[1];
#endif
    SetInstructionPointer(c, (ULONG_PTR)at);
    SetThreadContext(parked, &c);
    return parked;
}

struct HookTarget : testing::Test {
    HMODULE dll = LoadLibraryA("hook_target.dll");
    IntFn Fn(const char* name) { return (IntFn)(void*)GetProcAddress(dll, name); }
    uint8_t* Entry(const char* name) { return (uint8_t*)(void*)Fn(name); }
};

TEST_F(HookTarget, CallersArriveAtTheDetourAndTheTrampolineDoesTheWork)
{
    ASSERT_TRUE(dll);
    for (const Target& t : Movable) ASSERT_EQ(t.plain, Fn(t.name)(21)) << t.name;
    IntFn loop = Fn("Looping");
    ASSERT_EQ(5, loop(5));

    // A thread parked inside the bytes that the hook replaces, at an instruction boundary.
    HANDLE parked = ParkAt(Entry(Movable[0].name) + ParkBoundary);

    CollectHooks();
    for (int i = 0; i < MovableCount; ++i)
        EXPECT_EQ(HookOk, HookAPI("hook_target.dll", Movable[i].name, Detours[i], (void**)&Next[i])) << Movable[i].name;
    EXPECT_EQ(HookNotMovable, HookAPI("hook_target.dll", "Looping", Detours[MovableCount], (void**)&Next[MovableCount]));
    EXPECT_EQ(HookNoFunction, HookAPI("hook_target.dll", "Missing", Detours[MovableCount], (void**)&Next[MovableCount]));
    ASSERT_EQ(HookOk, FlushHooks());

    for (const Target& t : Movable) EXPECT_EQ(t.plain + 1000, Fn(t.name)(21)) << t.name;
    EXPECT_EQ(5, loop(5)) << "the function that could not be moved stays as it was";

    ResumeThread(parked);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(parked, 10000));
    DWORD code = 0;
    GetExitCodeThread(parked, &code);
    EXPECT_EQ((DWORD)Movable[0].plain, code) << "the parked thread finished the call in the trampoline";
    CloseHandle(parked);

    ASSERT_EQ(HookOk, RemoveHooks());
    for (const Target& t : Movable) EXPECT_EQ(t.plain, Fn(t.name)(21)) << t.name;
}

// A batch of hooks on two entries, run by whichever thread is given it.
struct TwoHooks {
    uint8_t* first;
    uint8_t* second;
    HookStatus status;
};
static DWORD WINAPI FlushTwoHooks(void* batch)
{
    TwoHooks* b = (TwoHooks*)batch;
    CollectHooks();
    b->status = HookCode((void*)b->first, Detours[0], (void**)&Next[0]);
    if (b->status == HookOk) b->status = HookCode((void*)b->second, Detours[1], (void**)&Next[1]);
    if (b->status == HookOk) b->status = FlushHooks();
    return 0;
}

// The parked thread is met before or after the thread that runs the batch
// (the process's threads are walked in the order they were started): it is
// stopped and seen either way.
TEST_F(HookTarget, AThreadInsideAnInstructionFailsTheBatch)
{
    ASSERT_TRUE(dll);
    uint8_t* first = Entry(Movable[0].name);
    uint8_t* second = Entry(Movable[1].name);
    uint8_t before[2][8];
    memcpy(before[0], first, 8);
    memcpy(before[1], second, 8);
    for (bool laterThread : {false, true}) {
        SCOPED_TRACE(laterThread ? "batch run by a thread started after the parked one" : "batch run by this thread");
        HANDLE parked = ParkAt(first + ParkInside);
        TwoHooks batch = {first, second, HookOk};
        if (laterThread) {
            HANDLE runner = CreateThread(NULL, 0, FlushTwoHooks, &batch, 0, NULL);
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(runner, 10000));
            CloseHandle(runner);
        } else {
            FlushTwoHooks(&batch);
        }
        EXPECT_EQ(HookThreadInside, batch.status) << HookStatusText(batch.status);
        EXPECT_EQ(0, memcmp(before[0], first, 8)) << "nothing written";
        EXPECT_EQ(0, memcmp(before[1], second, 8)) << "nothing written, the other hook of the batch neither";
        EXPECT_EQ(1u, SuspendThread(parked)) << "the freeze let the thread go again (it was created suspended)";
        EXPECT_EQ(Movable[1].plain, Fn(Movable[1].name)(21));
        TerminateThread(parked, 0);
        CloseHandle(parked);
        if (batch.status == HookOk) RemoveHooks();
    }
}

// Two hooked entries and the pages around them: the pages are made writable
// and given back by runs, each page gets its own protection back, and no run
// may reach across into memory of another protection.
struct PageLayout {
    const char* what;
    bool inLibrary;          // the library's first two targets, else a copy of Identity at the start of each entry page
    int pages;               // from the first entry's page on
    DWORD protection[3];     // of each page
    int secondPage;          // the page of the second entry
};
static const PageLayout PageLayouts[] = {
    {"two entries of the library on one page", true, 1, {PAGE_EXECUTE_READ}, 0},
    {"a page of another protection between two hooked pages", false, 3,
     {PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_READ}, 2},
};

TEST_F(HookTarget, EachPageGetsItsOwnProtectionBack)
{
#ifdef _WIN64
    static const uint8_t Identity[] = {0x48, 0x89, 0xC8, 0x48, 0x83, 0xC0, 0x00, 0xC3};   // mov rax,rcx; add rax,0; ret
#else
    static const uint8_t Identity[] = {0x8B, 0x44, 0x24, 0x04, 0x83, 0xC0, 0x00, 0xC2, 0x04, 0x00};   // mov eax,[esp+4]; add eax,0; ret 4
#endif
    for (const PageLayout& l : PageLayouts) {
        SCOPED_TRACE(l.what);
        uint8_t *first, *second, *code = NULL;
        int plain[2] = {21, 21};
        if (l.inLibrary) {
            ASSERT_TRUE(dll);
            first = Entry(Movable[0].name);
            second = Entry(Movable[1].name);
            plain[0] = Movable[0].plain;
            plain[1] = Movable[1].plain;
        } else {
            code = (uint8_t*)VirtualAlloc(NULL, l.pages * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
            ASSERT_TRUE(code);
            first = code;
            second = code + l.secondPage * 4096;
            memcpy(first, Identity, sizeof Identity);
            memcpy(second, Identity, sizeof Identity);
            DWORD old;
            for (int page = 0; page < l.pages; ++page) ASSERT_TRUE(VirtualProtect(code + page * 4096, 4096, l.protection[page], &old));
        }
        uint8_t* firstPage = (uint8_t*)((uintptr_t)first & ~(uintptr_t)4095);
        ASSERT_EQ(firstPage + l.secondPage * 4096, (uint8_t*)((uintptr_t)second & ~(uintptr_t)4095)) << "the second entry's page";
        auto expectOwnProtection = [&](const char* when) {
            for (int page = 0; page < l.pages; ++page) {
                MEMORY_BASIC_INFORMATION m;
                ASSERT_TRUE(VirtualQuery(firstPage + page * 4096, &m, sizeof m));
                EXPECT_EQ(l.protection[page], m.Protect) << "page " << page << " " << when;
            }
        };
        expectOwnProtection("before hooking");

        CollectHooks();
        ASSERT_EQ(HookOk, HookCode((void*)first, Detours[0], (void**)&Next[0]));
        ASSERT_EQ(HookOk, HookCode((void*)second, Detours[1], (void**)&Next[1]));
        ASSERT_EQ(HookOk, FlushHooks());
        EXPECT_EQ(1000 + plain[0], ((IntFn)(void*)first)(21));
        EXPECT_EQ(1000 + plain[1], ((IntFn)(void*)second)(21));
        expectOwnProtection("after hooking");
        for (IntFn trampoline : {Next[0], Next[1]}) {
            MEMORY_BASIC_INFORMATION m;
            ASSERT_TRUE(VirtualQuery((void*)trampoline, &m, sizeof m));
            EXPECT_EQ((DWORD)PAGE_EXECUTE_READ, m.Protect) << "the trampolines' page is read-only again";
        }
        ASSERT_EQ(HookOk, RemoveHooks());
        EXPECT_EQ(plain[0], ((IntFn)(void*)first)(21));
        expectOwnProtection("after removing");
        if (code) VirtualFree(code, 0, MEM_RELEASE);
    }
}

#ifdef _WIN64
TEST_F(HookTarget, TheTrampolineUnwindsLikeTheFunctionsPrologue)
{
    ASSERT_TRUE(dll);
    uint8_t* entry = Entry("PushRbx");   // 40 53 (push rbx), 48 83 EC 20, with unwind data
    CollectHooks();
    ASSERT_EQ(HookOk, HookCode(entry, Detours[1], (void**)&Next[1]));
    ASSERT_EQ(HookOk, FlushHooks());
    uint8_t* trampoline = (uint8_t*)(void*)Next[1];
    DWORD64 base = 0;
    PRUNTIME_FUNCTION f = RtlLookupFunctionEntry((DWORD64)trampoline + 2, &base, NULL);
    ASSERT_TRUE(f) << "unwind data for the moved prologue";
    // A thread stopped in the trampoline after the moved push rbx: its saved
    // rbx, then the return address, on its stack.
    ULONG_PTR stack[4] = {0x1234, 0x5678, 0, 0};
    CONTEXT c = {};
    c.Rip = (DWORD64)trampoline + 2;
    c.Rsp = (DWORD64)&stack[0];
    void* handlerData = NULL;
    DWORD64 frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, c.Rip, f, &c, &handlerData, &frame, NULL);
    EXPECT_EQ(0x5678u, c.Rip);
    EXPECT_EQ((DWORD64)&stack[2], c.Rsp);
    EXPECT_EQ(0x1234u, c.Rbx);
    ASSERT_EQ(HookOk, RemoveHooks());
}
#endif

// Threads calling a function in a tight loop while it is hooked and
// unhooked: every call gives one of the allowed answers.
static volatile LONG Stop;
static IntFn Hammered;
static int Allowed[4];
static volatile int WrongValue;
static DWORD WINAPI Hammer(void*)
{
    DWORD wrong = 0;
    while (!Stop) {
        int r = Hammered(21);
        if (r != Allowed[0] && r != Allowed[1] && r != Allowed[2] && r != Allowed[3]) ++wrong, WrongValue = r;
    }
    return wrong;
}

struct Hammering {
    HANDLE threads[3];
    Hammering(IntFn fn, int a, int b, int c = 0, int d = 0)
    {
        Hammered = fn;
        Allowed[0] = a, Allowed[1] = b, Allowed[2] = c ? c : a, Allowed[3] = d ? d : a;
        Stop = 0;
        for (HANDLE& t : threads) t = CreateThread(NULL, 0, Hammer, NULL, 0, NULL);
    }
    // The number of wrong answers.
    DWORD Finish()
    {
        Stop = 1;
        WaitForMultipleObjects(3, threads, TRUE, 20000);
        DWORD wrongs = 0;
        for (HANDLE t : threads) {
            DWORD wrong = 1;
            GetExitCodeThread(t, &wrong);
            wrongs += wrong;
            CloseHandle(t);
        }
        return wrongs;
    }
};

TEST_F(HookTarget, HooksWhileOtherThreadsRunThroughTheEntry)
{
    ASSERT_TRUE(dll);
    IntFn fn = Fn(Movable[0].name);
    Hammering hammer(fn, 42, 1042);
    for (int i = 0; i < 10; ++i) {
        CollectHooks();
        ASSERT_EQ(HookOk, HookCode((void*)fn, Detours[0], (void**)&Next[0]));
        ASSERT_EQ(HookOk, FlushHooks());
        Sleep(5);
        ASSERT_EQ(HookOk, RemoveHooks());
    }
    EXPECT_EQ(0u, hammer.Finish()) << "a wrong answer: " << WrongValue;
}

// Beside another hooker that patches Shared before us or after us, each
// taken away first or last, while threads call Shared: the results after
// each step (ours adds 1000, the other 100), and never a wrong one between.
struct OtherHookerCase {
    const char* what;
    bool otherFirst;     // the other hooker patches before we do
    bool removeOtherFirst;
    int afterBoth, afterFirstRemoval, afterSecondRemoval;
};
static const OtherHookerCase OtherHookerCases[] = {
    {"other before us, we leave first", true, false, 1142, 142, 42},
    {"other before us, it leaves first", true, true, 1142, 1042, 42},
    // Our jump stays under the other's: our detour remains in its chain.
    {"other after us, we leave first", false, false, 1142, 1142, 1042},
    {"other after us, it leaves first", false, true, 1142, 1042, 42},
};

// An entry that starts with a jump through a slot (another hooker's, as
// often as an import thunk's) is hooked where it is: the code the slot
// leads to may be that hooker's, and is not ours to patch.
TEST_F(HookTarget, AnEntryThatJumpsThroughASlotIsHookedItself)
{
    ASSERT_TRUE(dll);
    IntFn gate = Fn("Gate"), shared = Fn("Shared");
    ASSERT_EQ(42, gate(21));
    CollectHooks();
    ASSERT_EQ(HookOk, HookCode((void*)gate, Detours[0], (void**)&Next[0]));
    ASSERT_EQ(HookOk, FlushHooks());
    EXPECT_EQ(1042, gate(21));
    EXPECT_EQ(42, shared(21));
    EXPECT_EQ(HookOk, RemoveHooks());
    EXPECT_EQ(42, gate(21));
    EXPECT_EQ(42, shared(21));
}

TEST_F(HookTarget, BesideAnotherHookerNoHookIsLostAndNothingJumpsIntoUnmappedCode)
{
    ASSERT_TRUE(dll);
    IntFn shared = Fn("Shared");
    uint8_t* entry = (uint8_t*)(void*)shared;
    uint8_t pristine[8];
    memcpy(pristine, entry, 8);
    for (const OtherHookerCase& c : OtherHookerCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(42, shared(21));
        Hammering hammer(shared, 42, 142, 1042, 1142);
        HMODULE other = NULL;
        auto LoadOther = [&] {
            other = LoadLibraryA("other_hooker.dll");
            ASSERT_TRUE(other);
        };
        if (c.otherFirst) {
            LoadOther();
            EXPECT_EQ(142, shared(21)) << "the other hooker is in";
        }
        CollectHooks();
        ASSERT_EQ(HookOk, HookCode((void*)shared, Detours[0], (void**)&Next[0]));
        ASSERT_EQ(HookOk, FlushHooks());
        if (!c.otherFirst) LoadOther();
        EXPECT_EQ(c.afterBoth, shared(21));
        if (c.removeOtherFirst) FreeLibrary(other);
        else EXPECT_EQ(HookOk, RemoveHooks());
        EXPECT_EQ(c.afterFirstRemoval, shared(21));
        if (c.removeOtherFirst) EXPECT_EQ(HookOk, RemoveHooks());
        else FreeLibrary(other);
        EXPECT_EQ(c.afterSecondRemoval, shared(21));
        Sleep(20);
        EXPECT_EQ(0u, hammer.Finish());
        // Our jump left under the other's stays for good: take it away by hand for the next case.
        DWORD old;
        VirtualProtect(entry, 8, PAGE_EXECUTE_READWRITE, &old);
        memcpy(entry, pristine, 8);
        VirtualProtect(entry, 8, old, &old);
        FlushInstructionCache(GetCurrentProcess(), entry, 8);
    }
}
