// msgsentry64.dll's detours in a 64-bit process: a window procedure reached
// through a hooked entry throws, and the exception reaches the caller
// wherever it does without msgsentry (Wine swallows it where the procedure
// runs as a callback from its Unix side, as Windows does across a kernel
// callback); a stack walk from inside the procedure finds the detour's frame
// in resident memory in the system's function tables and goes on to the
// caller. Both need the unwind data that msgsentry registers for its
// resident copy.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>

enum { ItemId = 7 };

static LRESULT CALLBACK Thrower(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

static HWND Dialog, Item;

static HMODULE LoadSentry()
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, MAX_PATH);
    strcpy(strrchr(path, '\\') + 1, SENTRY_FOLDER "\\msgsentry64.dll");
    return LoadLibraryA(path);
}

static void MakeWindows()
{
    WNDCLASSW c = {};
    c.lpfnWndProc = Thrower;
    c.lpszClassName = L"SentryUnwindThrower";
    RegisterClassW(&c);
    Dialog = CreateWindowW(L"STATIC", L"dialog", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    Item = CreateWindowW(L"SentryUnwindThrower", L"item", WS_CHILD, 0, 0, 5, 5, Dialog, (HMENU)(INT_PTR)ItemId, NULL, NULL);
}

// What the window procedure saw of the stack above it on its last call.
static bool WalkFoundResidentFrame, WalkReachedCaller;
static const void* Caller;   // the function making the call under test

static bool InAModule(void* at)
{
    HMODULE m;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              (LPCSTR)at, &m);
}

// Notes what a walk of the stack from here finds. Where Wine's walk meets a
// frame it knows nothing of, it takes the next word of the stack for a
// return address (and so finds its way again), which gives stray "frames"
// outside every module; the detour's frame is the one of them with an entry
// in the function tables.
static void WalkStack()
{
    WalkFoundResidentFrame = WalkReachedCaller = false;
    void* frames[64];
    USHORT n = RtlCaptureStackBackTrace(0, 64, frames, NULL);
    for (USHORT i = 0; i < n; ++i) {
        DWORD64 base = 0, at = (DWORD64)frames[i];
        PRUNTIME_FUNCTION f = RtlLookupFunctionEntry(at, &base, NULL);
        if (!f || at < base + f->BeginAddress || at >= base + f->EndAddress) continue;
        if (!InAModule(frames[i])) WalkFoundResidentFrame = true;
        if (base + f->BeginAddress == (DWORD64)Caller) WalkReachedCaller = true;
    }
}

static LRESULT CALLBACK Thrower(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_GETTEXT && message != WM_USER) return DefWindowProcW(window, message, wParam, lParam);
    WalkStack();
    throw (int)message;
}

// The calls under test, each through one entry; kept out of line so that
// the stack walk can recognise them.
#define CALL(name, expression)                                                          \
    static __attribute__((noinline)) LRESULT name(UINT message, LPARAM buffer)          \
    {                                                                                   \
        DWORD_PTR result = 0;                                                           \
        LRESULT done = expression;                                                      \
        return done + result;                                                           \
    }
CALL(ViaSendMessageA, SendMessageA(Item, message, 16, buffer))
CALL(ViaSendMessageW, SendMessageW(Item, message, 16, buffer))
CALL(ViaTimeoutA, SendMessageTimeoutA(Item, message, 16, buffer, SMTO_NORMAL, 5000, &result))
CALL(ViaTimeoutW, SendMessageTimeoutW(Item, message, 16, buffer, SMTO_NORMAL, 5000, &result))
CALL(ViaDlgItemA, SendDlgItemMessageA(Dialog, ItemId, message, 16, buffer))
CALL(ViaDlgItemW, SendDlgItemMessageW(Dialog, ItemId, message, 16, buffer))

struct Path {
    const char* entry;
    LRESULT (*call)(UINT, LPARAM);
};
static const Path Paths[] = {
    {"SendMessageA", ViaSendMessageA},         {"SendMessageW", ViaSendMessageW},
    {"SendMessageTimeoutA", ViaTimeoutA},      {"SendMessageTimeoutW", ViaTimeoutW},
    {"SendDlgItemMessageA", ViaDlgItemA},      {"SendDlgItemMessageW", ViaDlgItemW},
};

// What a throwing call through the path gives: the message it threw where
// the caller caught it (0 where the system swallowed it), and the walk.
struct Outcome {
    int caught;
    bool residentFrame, reachedCaller;
};
static Outcome Throw(const Path& p, UINT message)
{
    Caller = (const void*)p.call;
    WalkFoundResidentFrame = WalkReachedCaller = false;
    wchar_t buffer[16];
    Outcome o = {0, false, false};
    try {
        p.call(message, (LPARAM)buffer);
    } catch (int m) {
        o.caught = m;
    }
    o.residentFrame = WalkFoundResidentFrame;
    o.reachedCaller = WalkReachedCaller;
    return o;
}

// WM_GETTEXT takes the detour's read path, which stays on the stack under
// the call; WM_USER leaves the detour at once.
static const UINT Messages[] = {WM_GETTEXT, WM_USER};
enum { PathCount = sizeof Paths / sizeof Paths[0], MessageCount = sizeof Messages / sizeof Messages[0] };

TEST(SentryUnwind, ExceptionsAndStackWalksPassTheDetours)
{
    MakeWindows();
    ASSERT_TRUE(Item);
    ASSERT_FALSE(GetModuleHandleA("msgsentry64.dll")) << "msgsentry64.dll came in already (another program's global hook?)";
    Outcome without[PathCount][MessageCount];
    for (int i = 0; i < PathCount; ++i)
        for (int j = 0; j < MessageCount; ++j) without[i][j] = Throw(Paths[i], Messages[j]);
    // The system lets the exception through on one path at least (on Wine:
    // SendMessageA/W to a window of the same thread).
    bool through = false;
    for (int i = 0; i < PathCount; ++i) through |= without[i][0].caught == WM_GETTEXT;
    ASSERT_TRUE(through);

    HMODULE sentry = LoadSentry();
    ASSERT_TRUE(sentry) << "msgsentry64.dll not loaded";
    // The four SendMessage entries carry the hook's jump (the dialog item
    // entries may reach one of them instead of being hooked themselves).
    HMODULE user32 = GetModuleHandleA("user32.dll");
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(0xE9, *(const unsigned char*)(void*)GetProcAddress(user32, Paths[i].entry)) << Paths[i].entry;

    for (int i = 0; i < PathCount; ++i)
        for (int j = 0; j < MessageCount; ++j) {
            SCOPED_TRACE(testing::Message() << Paths[i].entry << " message " << Messages[j]);
            Outcome with = Throw(Paths[i], Messages[j]);
            EXPECT_EQ(without[i][j].caught, with.caught);
            EXPECT_EQ(without[i][j].reachedCaller, with.reachedCaller);
            EXPECT_FALSE(without[i][j].residentFrame);
            EXPECT_EQ(Messages[j] == WM_GETTEXT, with.residentFrame);
        }
    FreeLibrary(sentry);
}
