// The freeze that a hook batch needs: every way of failing to stop a thread
// fails the batch, and nothing is written. Where a call cannot be made to
// fail for real, the test replaces it. And resident memory: keyed blocks are
// found again, and loading a hooking library again and again does not grow
// the process's memory map.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include "hooklayer/Freeze.h"
#include "hooklayer/HookLayer.h"

typedef int(WINAPI* IntFn)(int);
static IntFn NextShared;
static int WINAPI SharedDetour(int x) { return NextShared(x) + 1000; }

// This test program started again with the given arguments, held before
// its first instruction.
static bool StartSelfSuspended(const char* arguments, PROCESS_INFORMATION* pi)
{
    char self[MAX_PATH], command[MAX_PATH + 128];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    snprintf(command, sizeof command, "hook_target_test.exe %s", arguments);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    return CreateProcessA(self, command, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &si, pi) != 0;
}

static const LONG AccessDenied = (LONG)0xC0000022;
static FreezeCalls Real;
static int NextThreadCalls;
static HANDLE Foreign;   // the thread of another process

static LONG NTAPI NextThreadFailing(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, HANDLE*) { return AccessDenied; }
static LONG NTAPI NextThreadFailingLater(HANDLE p, HANDLE t, ACCESS_MASK a, ULONG at, ULONG f, HANDLE* n)
{
    return ++NextThreadCalls == 2 ? AccessDenied : Real.nextThread(p, t, a, at, f, n);
}
static LONG NTAPI QueryThreadFailing(HANDLE, ULONG, void*, ULONG, ULONG*) { return AccessDenied; }
static LONG NTAPI QuerySystemFailing(ULONG, void*, ULONG, ULONG*) { return AccessDenied; }
static HANDLE WINAPI OpenThreadFailing(DWORD, BOOL, DWORD)
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return NULL;
}
static HANDLE WINAPI OpenThreadOfAnotherProcess(DWORD, BOOL, DWORD)
{
    HANDLE h = NULL;
    DuplicateHandle(GetCurrentProcess(), Foreign, GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return h;
}
static DWORD WINAPI SuspendFailing(HANDLE) { return (DWORD)-1; }

struct FreezeFault {
    const char* what;
    void (*plant)(FreezeCalls* calls);
    HookStatus expected;
};
static const FreezeFault FreezeFaults[] = {
    {"thread walk fails at its first call", [](FreezeCalls* c) { c->nextThread = NextThreadFailing; }, HookNotFrozen},
    {"thread walk fails midway", [](FreezeCalls* c) { NextThreadCalls = 0, c->nextThread = NextThreadFailingLater; }, HookNotFrozen},
    {"thread id cannot be read", [](FreezeCalls* c) { c->queryThread = QueryThreadFailing; }, HookNotFrozen},
    {"SuspendThread fails", [](FreezeCalls* c) { c->suspendThread = SuspendFailing; }, HookNotFrozen},
    {"process table: works", [](FreezeCalls* c) { c->nextThread = NULL; }, HookOk},
    {"process table: first call fails", [](FreezeCalls* c) { c->nextThread = NULL, c->querySystem = QuerySystemFailing; }, HookNotFrozen},
    {"process table: OpenThread fails", [](FreezeCalls* c) { c->nextThread = NULL, c->openThread = OpenThreadFailing; }, HookNotFrozen},
    {"process table: the id is now another process's thread", [](FreezeCalls* c) { c->nextThread = NULL, c->openThread = OpenThreadOfAnotherProcess; }, HookNotFrozen},
    {"process table: thread id cannot be read", [](FreezeCalls* c) { c->nextThread = NULL, c->queryThread = QueryThreadFailing; }, HookNotFrozen},
};

static DWORD WINAPI Waiting(void* event)
{
    WaitForSingleObject((HANDLE)event, INFINITE);
    return 0;
}

struct Freezing : testing::Test {
    HMODULE dll = LoadLibraryA("hook_target.dll");
    IntFn shared = (IntFn)(void*)GetProcAddress(dll, "Shared");
    HANDLE release = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE other = CreateThread(NULL, 0, Waiting, release, 0, NULL);
    ~Freezing()
    {
        SetEvent(release);
        WaitForSingleObject(other, 10000);
        CloseHandle(other);
        CloseHandle(release);
    }
    // One batch on Shared: its status, and whether the entry was written.
    HookStatus HookShared(bool* written)
    {
        uint8_t before[8];
        memcpy(before, (void*)shared, 8);
        CollectHooks();
        HookStatus status = HookCode((void*)shared, (void*)SharedDetour, (void**)&NextShared);
        if (status == HookOk) status = FlushHooks();
        *written = memcmp(before, (void*)shared, 8) != 0;
        if (status == HookOk) {
            EXPECT_EQ(1042, shared(21));
        }
        EXPECT_EQ(HookOk, RemoveHooks());
        return status;
    }
};

TEST_F(Freezing, EveryFailureToStopAThreadFailsTheBatch)
{
    ASSERT_TRUE(shared);
    // A thread of another process, never run, for the reused id.
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(StartSelfSuspended("--gtest_list_tests", &pi));
    Foreign = pi.hThread;

    FreezeCalls* calls = FreezeCallsForTests();
    Real = *calls;
    for (const FreezeFault& f : FreezeFaults) {
        SCOPED_TRACE(f.what);
        f.plant(calls);
        bool written = true;
        HookStatus status = HookShared(&written);
        *calls = Real;
        EXPECT_EQ(f.expected, status) << HookStatusText(status);
        EXPECT_EQ(f.expected == HookOk, written);
        EXPECT_EQ(42, shared(21));
    }
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST_F(Freezing, AThreadThatCannotBeSuspendedFailsTheBatch)
{
    ASSERT_TRUE(shared);
    // Suspended as often as the system allows: one more suspension fails for real.
    int times = 0;
    while (SuspendThread(other) != (DWORD)-1 && times < 1000) ++times;
    ASSERT_LT(times, 1000) << "the system has no limit";
    bool written = true;
    EXPECT_EQ(HookNotFrozen, HookShared(&written));
    EXPECT_FALSE(written);
    while (times-- > 0) ResumeThread(other);
}

TEST(ResidentMemory, KeyedBlocksAreFoundAgain)
{
    const char a[] = "first identity", b[] = "second identity";
    bool fresh = false;
    uint8_t* code = ResidentCodeBlock(a, sizeof a, 64, NULL, &fresh);
    ASSERT_TRUE(code);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(code, ResidentCodeBlock(a, sizeof a, 64, NULL, &fresh));
    EXPECT_FALSE(fresh);
    EXPECT_NE(code, ResidentCodeBlock(b, sizeof b, 64, NULL, &fresh));
    EXPECT_TRUE(fresh);
    void* data = ResidentDataBlock(a, sizeof a, 32, &fresh);
    ASSERT_TRUE(data);
    EXPECT_TRUE(fresh) << "code and data blocks are apart";
    EXPECT_NE((void*)code, data);
    EXPECT_EQ(data, ResidentDataBlock(a, sizeof a, 32, &fresh));
    MEMORY_BASIC_INFORMATION m;
    ASSERT_TRUE(VirtualQuery(code, &m, sizeof m));
    EXPECT_EQ((DWORD)PAGE_EXECUTE_READ, m.Protect);
    ASSERT_TRUE(VirtualQuery(data, &m, sizeof m));
    EXPECT_EQ((DWORD)PAGE_READWRITE, m.Protect);
#ifdef _WIN64
    // Near a module far from the first reservation: within +-2 GB of it.
    uint8_t* closeTo = (uint8_t*)GetModuleHandleA("kernel32.dll");
    uint8_t* close = ResidentCodeBlock(b, sizeof b - 1, 64, closeTo, &fresh);
    ASSERT_TRUE(close);
    ULONG_PTR distance = close > closeTo ? close - closeTo : closeTo - close;
    EXPECT_LT(distance, 0x7FF00000u);
#endif
}

// The process's memory map, as VirtualQuery walks it.
static int RegionCount()
{
    int n = 0;
    MEMORY_BASIC_INFORMATION m;
    for (uint8_t* p = NULL; VirtualQuery(p, &m, sizeof m); p = (uint8_t*)m.BaseAddress + m.RegionSize) {
        ++n;
        if ((uint8_t*)m.BaseAddress + m.RegionSize < p) break;
    }
    return n;
}

TEST(ResidentMemory, LoadingAHookingLibraryAgainAndAgainDoesNotGrowTheMemoryMap)
{
    HMODULE target = LoadLibraryA("hook_target.dll");
    ASSERT_TRUE(target);
    IntFn call = (IntFn)(void*)GetProcAddress(target, "CallFirst");
    // The first load makes what every later one reuses.
    HMODULE cycler = LoadLibraryA("hook_cycler.dll");
    ASSERT_TRUE(cycler);
    EXPECT_EQ(2121, call(21)) << "it hooks";
    FreeLibrary(cycler);
    EXPECT_EQ(121, call(21)) << "it unhooks";
    int first = RegionCount();
    for (int i = 0; i < 200; ++i) FreeLibrary(LoadLibraryA("hook_cycler.dll"));
    int last = RegionCount();
    printf("memory regions: %d after the first load, %d after 200 more\n", first, last);
    EXPECT_LE(last, first + 2) << "a few regions of the loader's heap may come; one per load may not";
}

// Where the name by which loads find the directory holds something else
// (another program took it first), every load finds the directory all the
// same: the reuse test above passes in a process whose name was taken.
TEST(ResidentMemory, ANameTakenBeforehandStillLeadsEveryLoadToTheSameMemory)
{
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(StartSelfSuspended("--gtest_filter=ResidentMemory.LoadingAHookingLibraryAgainAndAgain*", &pi));
    char name[64];
    snprintf(name, sizeof name, "Local\\TavrinResident.%08lX", pi.dwProcessId);
    HANDLE taken = CreateSemaphoreA(NULL, 0, 1, name);
    EXPECT_TRUE(taken);
    ResumeThread(pi.hThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 120000));
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(0u, code);
    if (taken) CloseHandle(taken);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}
