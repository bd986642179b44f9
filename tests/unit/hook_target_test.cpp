// Hooking functions of a library of our own: callers that found the address
// before the hook arrive at the detour, the trampoline runs the moved
// instructions, a thread stopped inside the replaced bytes goes on in the
// trampoline, and RemoveHooks gives the functions back.
#include <gtest/gtest.h>
#include <windows.h>
#include "hooklayer/HookLayer.h"

typedef int(WINAPI* IntFn)(int);
static IntFn NextWineStyle, NextShortBranch, NextCallFirst, NextLooping;
static int WINAPI WineStyleDetour(int x) { return NextWineStyle(x) + 1000; }
static int WINAPI ShortBranchDetour(int x) { return NextShortBranch(x) + 1000; }
static int WINAPI CallFirstDetour(int x) { return NextCallFirst(x) + 1000; }
static int WINAPI LoopingDetour(int x) { return -1; }

// Where a parked thread goes when WineStyle returns: back to its own stack
// (ebp, which the function restores) and out with the result as exit code.
extern "C" void ParkReturn();
asm(R"(
    .text
    .globl _ParkReturn
_ParkReturn:
    mov %ebp, %esp
    push %eax
    call _ExitThread@4
)");

static DWORD WINAPI Never(void*) { return 0; }

struct HookTarget : testing::Test {
    HMODULE dll = LoadLibraryA("hook_target.dll");
    IntFn Fn(const char* name) { return (IntFn)(void*)GetProcAddress(dll, name); }
};

TEST_F(HookTarget, CallersArriveAtTheDetourAndTheTrampolineDoesTheWork)
{
    ASSERT_TRUE(dll);
    IntFn wine = Fn("WineStyle"), branch = Fn("ShortBranch"), call = Fn("CallFirst"), loop = Fn("Looping");
    ASSERT_EQ(42, wine(21));
    ASSERT_EQ(28, branch(21));
    ASSERT_EQ(121, call(21));
    ASSERT_EQ(5, loop(5));

    // A thread parked at the second instruction of WineStyle, inside the bytes
    // that the hook replaces. lea ecx,[esp+4] is done by hand: ecx points at
    // the argument, with the return address below it.
    static DWORD frame[2];
    frame[0] = (DWORD)ParkReturn;
    frame[1] = 21;
    HANDLE parked = CreateThread(NULL, 0, Never, NULL, CREATE_SUSPENDED, NULL);
    CONTEXT c = {};
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    ASSERT_TRUE(GetThreadContext(parked, &c));
    c.Esp -= 256;
    c.Ebp = c.Esp - 256;
    c.Ecx = (DWORD)&frame[1];
    c.Eip = (DWORD)wine + 4;
    ASSERT_TRUE(SetThreadContext(parked, &c));

    CollectHooks();
    EXPECT_EQ(HookOk, HookCode((void*)wine, (void*)WineStyleDetour, (void**)&NextWineStyle));
    EXPECT_EQ(HookOk, HookAPI("hook_target.dll", "ShortBranch", (void*)ShortBranchDetour, (void**)&NextShortBranch, 0));
    EXPECT_EQ(HookOk, HookAPI("hook_target.dll", "CallFirst", (void*)CallFirstDetour, (void**)&NextCallFirst, 0));
    EXPECT_EQ(HookNotMovable, HookAPI("hook_target.dll", "Looping", (void*)LoopingDetour, (void**)&NextLooping, 0));
    EXPECT_EQ(HookNoFunction, HookAPI("hook_target.dll", "Missing", (void*)LoopingDetour, (void**)&NextLooping, 0));
    ASSERT_EQ(HookOk, FlushHooks());

    EXPECT_EQ(1042, wine(21));
    EXPECT_EQ(1028, branch(21));
    EXPECT_EQ(1121, call(21));
    EXPECT_EQ(5, loop(5)) << "the function that could not be moved stays as it was";

    ResumeThread(parked);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(parked, 10000));
    DWORD code = 0;
    GetExitCodeThread(parked, &code);
    EXPECT_EQ(42u, code) << "the parked thread finished the call in the trampoline";
    CloseHandle(parked);

    ASSERT_EQ(HookOk, RemoveHooks());
    EXPECT_EQ(42, wine(21));
    EXPECT_EQ(28, branch(21));
    EXPECT_EQ(121, call(21));
}

// Threads calling the function in a tight loop while it is hooked and
// unhooked again and again: every call gives a right answer.
static volatile LONG Stop;
static IntFn Hammered;
static DWORD WINAPI Hammer(void*)
{
    DWORD wrong = 0;
    while (!Stop) {
        int r = Hammered(21);
        if (r != 42 && r != 1042) ++wrong;
    }
    return wrong;
}

TEST_F(HookTarget, HooksWhileOtherThreadsRunThroughTheEntry)
{
    ASSERT_TRUE(dll);
    Hammered = Fn("WineStyle");
    HANDLE threads[3];
    for (HANDLE& t : threads) t = CreateThread(NULL, 0, Hammer, NULL, 0, NULL);
    for (int i = 0; i < 10; ++i) {
        CollectHooks();
        ASSERT_EQ(HookOk, HookCode((void*)Hammered, (void*)WineStyleDetour, (void**)&NextWineStyle));
        ASSERT_EQ(HookOk, FlushHooks());
        Sleep(5);
        ASSERT_EQ(HookOk, RemoveHooks());
    }
    Stop = 1;
    WaitForMultipleObjects(3, threads, TRUE, 20000);
    for (HANDLE t : threads) {
        DWORD wrong = 1;
        GetExitCodeThread(t, &wrong);
        EXPECT_EQ(0u, wrong);
        CloseHandle(t);
    }
}
