// The guard watches the parts of protection and takes orders from no one
// else: a companion ended from outside is started again, a hook thread
// that stopped is set again (or the window says protection is off), and
// messages anyone can post (WM_APP.., WM_QUIT) to the guard and its
// companion change nothing.
#include "ControlIds.h"
#include "e2e.h"
#include <tlhelp32.h>

static const char* const StartText = "  Tavrin - 防盗系统启动";
static const char* const StopText = "  Tavrin - 防盗系统停止";

static void WriteText(const std::string& path, const char* text)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written;
    WriteFile(f, text, lstrlenA(text), &written, NULL);
    CloseHandle(f);
}

static size_t CountOf(const std::string& dir, const char* call)
{
    size_t n = 0;
    for (const std::string& line : Lines(ReadFileBytes(JoinPath(dir, "standin.txt")))) n += line == call;
    return n;
}

static bool ShowsOn(const Guard& g)
{
    return !IsWindowEnabled(Control(g, IDC_COMMANDSTART)) && IsWindowEnabled(Control(g, IDC_COMMANDSTOP));
}

static bool LastEntryIs(const Guard& g, const std::string& text)
{
    std::vector<std::string> h = History(g);
    return !h.empty() && IsStamped(h.back(), text);
}

// A companion ended from outside is started again at once, and the history
// and the log say so. One whose hook thread stops is set again by the
// companion itself; when that fails it ends, the guard's new one fails the
// same way, and the window says 64-bit programs are unprotected. A stand-in
// msgsentry64.dll's HookRunning follows hooklost.txt.
E2E_CASE(mixed_companion_watch)
{
    std::string dir = FreshProgramDir("mixed_companion_watch");
    REQUIRE(CopyFileA(JoinPath(X64TestsDir(), "companion_standin.dll").c_str(), JoinPath(dir, "msgsentry64.dll").c_str(), FALSE));
    Guard g = StartGuard(dir);
    Process first = CompanionOf(g);
    CHECK(IsRunning(first));

    TerminateProcess(first.handle, 7);
    Process second;
    CHECK(WaitUntil([&] {
        second = CompanionOf(g);
        return IsRunning(second) && second.id != first.id;
    }, 10000));
    CHECK(WaitUntil([&] { return History(g).size() == 2; }, 10000));
    std::string restarted = " 64位程序保护已重新启动: TavrinHook64.exe 意外退出 (代码 7)";
    CHECK(LastEntryIs(g, restarted));
    std::vector<std::string> log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    CHECK(!log.empty() && IsStamped(log.back(), restarted));
    CHECK(ShowsOn(g));

    // The hook thread stops once: the companion sets the hook again and goes on.
    size_t sets = CountOf(dir, "SetHook");
    WriteText(JoinPath(dir, "hooklost.txt"), "once");
    CHECK(WaitUntil([&] { return CountOf(dir, "SetHook") == sets + 1; }, 10000));
    // It goes on: it has looked at its hook thread twice more since (the
    // stand-in records every look) and still runs.
    size_t looks = CountOf(dir, "HookRunning");
    CHECK(WaitUntil([&] { return CountOf(dir, "HookRunning") >= looks + 2; }, 10000));
    CHECK(IsRunning(second) && History(g).size() == 2);

    // It stops for good: no companion, and the window says so.
    WriteText(JoinPath(dir, "hooklost.txt"), "always");
    CHECK(WaitExit(second, 10000));
    CHECK(WaitUntil([&] { return History(g).size() == 3; }, 15000));
    CHECK(LastEntryIs(g, " 64位程序未受保护: msgsentry64.dll 的钩子线程已停止"));
    CHECK(WaitNextTick(g));   // the guard has looked at its parts again, which must start no companion
    CHECK(History(g).size() == 3 && !IsRunning(CompanionOf(g)));

    // Back on with the next start.
    DeleteFileA(JoinPath(dir, "hooklost.txt").c_str());
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitUntil([&] { return History(g).size() == 4; }, 10000));
    Click(g.main, IDC_COMMANDSTART);
    CHECK(WaitUntil([&] { return History(g).size() == 5; }, 15000));
    CHECK(IsRunning(CompanionOf(g)));
    ExitGuard(g);
}

// The guard's own msgsentry hook thread (a stand-in msgsentry.dll whose
// HookRunning follows hooklost.txt): set again when it stopped; when that
// fails the window shows protection off.
E2E_CASE(hook_thread_watch)
{
    std::string dir = FreshProgramDir("hook_thread_watch");
    REQUIRE(CopyFileA(JoinPath(TestsDir(), "sentry_standin.dll").c_str(), JoinPath(dir, "msgsentry.dll").c_str(), FALSE));
    Guard g = StartGuard(dir);
    CHECK(History(g).size() == 1 && ShowsOn(g));

    WriteText(JoinPath(dir, "hooklost.txt"), "once");
    CHECK(WaitUntil([&] { return History(g).size() == 2; }, 15000));
    CHECK(LastEntryIs(g, " 32位程序保护已重新启动: msgsentry.dll 的钩子线程已停止"));
    CHECK(CountOf(dir, "SetHook") == 2);
    CHECK(ShowsOn(g));

    WriteText(JoinPath(dir, "hooklost.txt"), "always");
    CHECK(WaitUntil([&] { return History(g).size() == 4; }, 15000));
    std::vector<std::string> h = History(g);
    if (h.size() == 4) {
        CHECK(IsStamped(h[2], " 32位程序未受保护: msgsentry.dll 的钩子线程无法重新启动"));
        CHECK(IsStamped(h[3], StopText));
    }
    CHECK(WaitUntil([&] { return IsWindowEnabled(Control(g, IDC_COMMANDSTART)) && !IsWindowEnabled(Control(g, IDC_COMMANDSTOP)); }, 5000));
    DeleteFileA(JoinPath(dir, "hooklost.txt").c_str());
    ExitGuard(g);
}

// msgsentry's global hook removed from outside (UnhookWindowsHookEx over
// every plausible handle, which Wine allows any program): the guard finds
// it gone by what it does (a window of a fresh thread no longer reaches
// the hook), sets it again and says so; a victim started right after the
// removal gets msgsentry with the hook's return, and its box refuses. In
// the 64-bit prefix (mixed_*) the attacker removes msgsentry64's hook too,
// which the companion finds and sets again the same way, and the victim is
// a 64-bit program.
static void HookRemoved(const char* name, bool x64)
{
    std::string dir = FreshProgramDir(name);
    Guard g = StartGuard(dir, StillList | AutoKillOff);
    REQUIRE(History(g).size() == 1);
    if (x64) REQUIRE(IsRunning(CompanionOf(g)));
    Process attacker = StartFixtureAs("hook_attacker.exe", dir, "unhooker.exe", "unhook");
    REQUIRE(WaitExit(attacker, 60000));
    std::vector<std::string> said = Lines(ReadFileBytes(JoinPath(dir, "unhook.txt")));
    Note("the attacker: %s", said.empty() ? "nothing" : said[0].c_str());
    Process victim = StartFixtureOf(x64, "hook_victim.exe", dir, "hook_victim.exe");
    REQUIRE(WaitUntil([] { return FindWindowA("HookVictim", NULL) != NULL; }, 30000));
    DWORD start = GetTickCount();
    CHECK(WaitUntil([&] { return LastEntryIs(g, " 32位程序保护已重新启动: msgsentry.dll 的钩子被其他程序移除"); }, 20000));
    Note("set again %lu ms after the victim's window showed", GetTickCount() - start);
    CHECK(ShowsOn(g));
    // The 32-bit driver cannot list a 64-bit program's modules: there the
    // read below tells.
    if (!x64)
        CHECK(WaitUntil([&] {
            for (auto& m : ModuleSnapshot(victim.id))
                if (!lstrcmpiA(m.first.c_str(), "msgsentry.dll")) return true;
            return false;
        }, 10000));
    std::string got;
    CHECK(WaitUntil([&] {
        DeleteFileA(JoinPath(dir, "stealer.txt").c_str());
        Process stealer = StartFixtureAs("hook_stealer.exe", dir, "stealer.exe", "pw get 1");
        WaitExit(stealer, 30000);
        got = ReadFileBytes(JoinPath(dir, "stealer.txt"));
        return got == "ret=0 text=\r\n";
    }, 10000));
    CHECK_EQ_STR("ret=0 text=\r\n", got);
    Kill(victim);
    ExitGuard(g);
}

E2E_CASE(hook_removed_watch) { HookRemoved("hook_removed_watch", false); }
E2E_CASE(mixed_hook_removed_watch) { HookRemoved("mixed_hook_removed_watch", true); }

// ---- Messages anyone can post

struct Targets {
    std::vector<DWORD> threads;
    std::vector<HWND> windows;
};

static BOOL CALLBACK AddWindow(HWND window, LPARAM list)
{
    ((std::vector<HWND>*)list)->push_back(window);
    return TRUE;
}

// Every thread of the process and every window of those threads, children too.
static Targets TargetsOf(DWORD pid)
{
    Targets t;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == pid) t.threads.push_back(e.th32ThreadID);
    CloseHandle(snap);
    for (DWORD thread : t.threads) {
        std::vector<HWND> top;
        EnumThreadWindows(thread, AddWindow, (LPARAM)&top);
        for (HWND w : top) {
            t.windows.push_back(w);
            EnumChildWindows(w, AddWindow, (LPARAM)&t.windows);
        }
    }
    return t;
}

static void PostEverything(DWORD pid, bool withApp)
{
    Targets t = TargetsOf(pid);
    Note("process %lu: %u threads, %u windows", pid, (unsigned)t.threads.size(), (unsigned)t.windows.size());
    for (DWORD thread : t.threads) {
        if (withApp)
            for (UINT m = WM_APP; m <= WM_APP + 0xFF; ++m) PostThreadMessageA(thread, m, 0, 0);
        PostThreadMessageA(thread, WM_QUIT, 0, 0);
    }
    for (HWND w : t.windows) {
        if (withApp)
            for (UINT m = WM_APP; m <= WM_APP + 0xFF; ++m) PostMessageA(w, m, 0, 0);
        PostMessageA(w, WM_QUIT, 0, 0);
    }
}

static bool Answers(HWND window)
{
    DWORD_PTR result;
    return window && SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
}

// WM_QUIT posted to every thread and window of the guard: it goes on, and
// only its own exit ends it.
E2E_CASE(guard_wm_quit)
{
    Guard g = StartGuard(FreshProgramDir("guard_wm_quit"));
    for (int round = 0; round < 3; ++round) PostEverything(g.process.id, false);
    // Nothing shows when every thread has taken its WM_QUIT (32-bit code, slow
    // here): the time for them to get to it.
    Sleep(3000);
    CHECK(IsRunning(g.process));
    CHECK(Answers(g.main));
    CHECK(ShowsOn(g) && History(g).size() == 1);
    // Still handled: a click stops protection.
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitUntil([&] { return History(g).size() == 2; }, 10000));
    ExitGuard(g);
}

// WM_APP .. WM_APP+0xFF and WM_QUIT posted to every thread and window of the
// guard and of its companion: both live on, the companion the same process,
// protection still shows on and nothing was written. With a msgsentry that
// can be watched, a reader of either kind started afterwards is still ended.
E2E_CASE(mixed_posted_messages)
{
    std::string dir = FreshProgramDir("mixed_posted_messages");
    Guard g = StartGuard(dir);
    Process companion = CompanionOf(g);
    CHECK(IsRunning(companion));
    for (int round = 0; round < 2; ++round) {
        PostEverything(g.process.id, true);
        PostEverything(companion.id, true);
        Sleep(2000);   // the time to get through 257 messages per window and thread before the next round
    }
    CHECK(WaitNextTick(g));   // the guard has looked at its parts since
    CHECK(IsRunning(g.process) && Answers(g.main));
    CHECK(IsRunning(companion) && CompanionOf(g).id == companion.id);
    CHECK(ShowsOn(g));
    std::vector<std::string> h = History(g);
    CHECK(h.size() == 1 && IsStamped(h[0], StartText));

    // A msgsentry.dll with HookRunning takes orders only from its own process.
    if (!SentryAsksGuard(dir)) {
        Note("msgsentry.dll has no HookRunning: the readers' part is left out");
    } else {
        Process victim = StartFixtureAs("hook_victim.exe", dir, "hook_victim.exe");
        CHECK(WaitUntil([] { return FindWindowA(VICTIM_CLASS, NULL) != NULL; }, 10000));
        for (bool x64 : {false, true}) {
            DeleteFileA(JoinPath(dir, "stealer.txt").c_str());
            std::string thief = JoinPath(dir, x64 ? "thief64.exe" : "thief32.exe");
            REQUIRE(CopyFileA(FixtureOf(x64, "hook_stealer.exe").c_str(), thief.c_str(), FALSE));
            Process stealer = Start(thief, "pw get");
            CHECK(WaitExit(stealer, 30000));
            CHECK(ReadFileBytes(JoinPath(dir, "stealer.txt")).find("secret") == std::string::npos);
        }
        Kill(victim);
    }
    ExitGuard(g);
}
