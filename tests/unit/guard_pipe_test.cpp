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
bool DecideRequest(const GuardRequest&, DWORD, HANDLE process, const wchar_t*, uint32_t*)
{
    if (process) CloseHandle(process);
    return true;
}
uint32_t DecideShield(const GuardRequest&, DWORD) { return 0; }

// The library requests decided, and the last one's path.
static volatile LONG LibrariesDecided;
static wchar_t DecidedPath[GuardPathUnits + 1];
bool DecideLibrary(const wchar_t* path, DWORD, HANDLE process)
{
    lstrcpynW(DecidedPath, path, GuardPathUnits + 1);
    InterlockedIncrement(&LibrariesDecided);
    if (process) CloseHandle(process);
    return true;
}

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
        wc.cbClsExtra = GuardClassExtraBytes;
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

// Writes all of `bytes` and reads a reply within two seconds; whether a reply came.
static bool Ask(HANDLE pipe, const void* bytes, DWORD size, GuardReply* reply)
{
    OVERLAPPED o = {};
    o.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    DWORD n = 0;
    bool ok = WriteFile(pipe, bytes, size, &n, &o) || GetLastError() == ERROR_IO_PENDING;
    ok = ok && WaitForSingleObject(o.hEvent, 2000) == WAIT_OBJECT_0 && GetOverlappedResult(pipe, &o, &n, FALSE) && n == size;
    ResetEvent(o.hEvent);
    if (ok) {
        ok = ReadFile(pipe, reply, sizeof *reply, &n, &o) || GetLastError() == ERROR_IO_PENDING;
        ok = ok && WaitForSingleObject(o.hEvent, 2000) == WAIT_OBJECT_0 && GetOverlappedResult(pipe, &o, &n, FALSE) &&
             n == sizeof *reply;
    }
    CancelIo(pipe);
    CloseHandle(o.hEvent);
    return ok;
}

// A library request carries its path after the head: the path the head
// counts is decided whole; a head that counts more than follows, none, or
// more than GuardPathUnits is not decided and gets no reply.
TEST_F(GuardPipeTest, LibraryRequestCarriesItsPath)
{
    struct {
        GuardRequest head;
        wchar_t path[GuardPathUnits + 40];
    } request = {};
    request.head.magic = GuardRequestMagic;
    request.head.kind = RequestLibrary;
    const wchar_t* library = L"Z:\\stealer\\hook.dll";
    const DWORD length = (DWORD)lstrlenW(library);
    lstrcpyW(request.path, library);
    const struct {
        DWORD counted, sent;   // units the head counts, units written after it
        bool decided;
    } cases[] = {
        {length, length, true},
        {length + 5, length, false},
        {0, 0, false},
        {GuardPathUnits, GuardPathUnits, true},
        {GuardPathUnits + 1, GuardPathUnits + 1, false},
    };
    for (const auto& c : cases) {
        for (DWORD i = length; i < GuardPathUnits + 40; ++i) request.path[i] = c.counted > length ? L'x' : 0;
        request.head.reserved = c.counted;
        LONG before = LibrariesDecided;
        HANDLE pipe = OpenName(name);
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
        GuardReply reply = {};
        bool replied = Ask(pipe, &request, sizeof request.head + c.sent * sizeof(wchar_t), &reply);
        CloseHandle(pipe);
        EXPECT_EQ(replied, c.decided) << c.counted;
        EXPECT_EQ(LibrariesDecided - before, c.decided ? 1 : 0) << c.counted;
        if (c.decided) {
            EXPECT_EQ(lstrlenW(DecidedPath), (int)c.counted);
            EXPECT_EQ(wcsncmp(DecidedPath, library, length), 0);
        }
    }
}
