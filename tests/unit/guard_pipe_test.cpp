// The guard's report pipe as an outsider meets it: the name cannot be taken
// first (a taken one makes the guard draw another key), one client cannot
// hold every instance, and a client that says nothing is let go.
#include "GuardPipe.h"
#include "Reports.h"
#include "GuardPipeName.h"
#include <gtest/gtest.h>

extern "C" BOOL WINAPI GetNamedPipeServerProcessId(HANDLE pipe, PULONG id);

static ULONGLONG Keys[] = {0x1111222233334444ull, 0x5555666677778888ull};
static int Drawn;
static ULONGLONG NextKey() { return Keys[Drawn++ % 2]; }

// The decision is not this test's: every request is answered "on".
bool DecideRequest(const GuardRequest&, DWORD, HANDLE process)
{
    if (process) CloseHandle(process);
    return true;
}
uint32_t DecideShield(const GuardRequest&, DWORD) { return 0; }

static LRESULT CALLBACK Plain(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

static HANDLE OpenName(const wchar_t* name)
{
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
}

// One process's guard pipe for the whole program: the guard makes it once.
class GuardPipeTest : public ::testing::Test {
protected:
    static HWND window;
    static HANDLE squatter;
    static wchar_t name[128];
    static void SetUpTestSuite()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Plain;
        wc.lpszClassName = FRMMAIN_CLASS;
        wc.cbWndExtra = GuardWindowExtraBytes;
        RegisterClassA(&wc);
        window = CreateWindowA(FRMMAIN_CLASS, "", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        // An outsider took the name of the first key before the guard made its pipe.
        FILETIME created, e, k, u;
        GetProcessTimes(GetCurrentProcess(), &created, &e, &k, &u);
        wchar_t first[128];
        GuardPipeNameFor(GetCurrentProcessId(), created, Keys[0], first, 128);
        squatter = CreateNamedPipeW(first, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 64, 64, 0, NULL);
        ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(MakeGuardPipe(NextKey));
        ASSERT_TRUE(StartGuardPipe(window));
        ASSERT_TRUE(GuardPipeNameOf(GetCurrentProcessId(), name, 128));
    }
};
HWND GuardPipeTest::window;
HANDLE GuardPipeTest::squatter;
wchar_t GuardPipeTest::name[128];

TEST_F(GuardPipeTest, TakenNameGivesAnotherKeyAndIsCounted)
{
    EXPECT_EQ(PipeNamesTaken(), 1u);
    EXPECT_EQ(PublishedGuardKey(GetCurrentProcessId()), Keys[1]);
    HANDLE pipe = OpenName(name);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    ULONG server = 0;
    EXPECT_TRUE(GetNamedPipeServerProcessId(pipe, &server));
    CloseHandle(pipe);
    DWORD token = GuardExitToken();
    EXPECT_NE(token, 0u);
    EXPECT_NE(token, (DWORD)STILL_ACTIVE);
}

// The guard made every instance: an outsider can add none of its own.
TEST_F(GuardPipeTest, NoInstanceLeftForAnOutsider)
{
    HANDLE extra = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 64, 64, 0, NULL);
    EXPECT_EQ(extra, INVALID_HANDLE_VALUE);
    if (extra != INVALID_HANDLE_VALUE) CloseHandle(extra);
}

// A client that connects and says nothing is let go within the request's
// limit; while one process holds connections, others are still served.
TEST_F(GuardPipeTest, SilentClientsDoNotHoldThePipe)
{
    HANDLE held[8];
    int opened = 0;
    for (int i = 0; i < 8; ++i) {
        held[i] = OpenName(name);
        if (held[i] != INVALID_HANDLE_VALUE) ++opened;
    }
    EXPECT_GE(opened, 2);
    // Within a second every silent connection has been ended by the guard.
    Sleep(1200);
    for (int i = 0; i < 8; ++i) {
        if (held[i] == INVALID_HANDLE_VALUE) continue;
        char byte = 0;
        DWORD n = 0;
        OVERLAPPED o = {};
        o.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
        BOOL ok = ReadFile(held[i], &byte, 1, &n, &o);
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            EXPECT_EQ(WaitForSingleObject(o.hEvent, 2000), WAIT_OBJECT_0) << "connection " << i << " still held";
            CancelIo(held[i]);
        }
        CloseHandle(o.hEvent);
        CloseHandle(held[i]);
    }
    HANDLE again = OpenName(name);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}
