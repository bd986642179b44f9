// The guard ended from outside comes back: its watcher (TavrinWatch.exe)
// starts the same file again, and the new guard, which takes the watcher
// over, says so in its history. The guard starts a watcher that was ended
// again. The user's exit ends both, and nothing comes back. The guard and
// the watcher are ended by guard_killer.exe, which finds them by name as a
// stealer would.
#include "ControlIds.h"
#include "e2e.h"
#include <stdio.h>

static const char* const RestartedText = " Tavrin 被其他程序结束 (代码 %lu), 已重新启动";
static const char* const WatcherRestartedText = " TavrinWatch.exe 意外退出 (代码 %lu), 已重新启动";

static std::string WithCode(const char* format, DWORD code)
{
    char text[160];
    snprintf(text, sizeof text, format, (unsigned long)code);
    return text;
}

// Runs the killer from dir; how many processes it ended (-1: it did not end).
static int Killer(const std::string& dir, const std::string& arguments)
{
    Process k = StartFixtureAs("guard_killer.exe", dir, "guard_killer.exe", arguments);
    DWORD ended = 0;
    return WaitExit(k, 20000, &ended) ? (int)ended : -1;
}

static size_t Count(const std::string& dir, const char* name)
{
    std::vector<Process> running = RunningFrom(dir, name);
    for (Process& p : running) CloseHandle(p.handle);
    return running.size();
}

// The guards of dir that show their main window.
static std::vector<Guard> Showing(const std::string& dir)
{
    std::vector<Guard> guards;
    for (Process& p : RunningFrom(dir, GUARD_FILE_NAME)) {
        Guard g;
        g.dir = dir;
        g.process = p;
        g.main = FindProcessWindow(p.id, FRMMAIN_CLASS, GUARD_CAPTION);
        if (g.main && IsWindowVisible(g.main)) guards.push_back(g);
        else CloseHandle(p.handle);
    }
    return guards;
}

// The guard of dir other than `old` that shows its main window, waited for.
static Guard NewGuard(const std::string& dir, DWORD old, DWORD timeoutMs = 10000)
{
    Guard found;
    WaitUntil([&] {
        for (Guard& g : Showing(dir))
            if (g.process.id != old) found = g;
        return found.main != NULL;
    }, timeoutMs);
    return found;
}

static bool ProtectionOn(const Guard& g)
{
    return !IsWindowEnabled(Control(g, IDC_COMMANDSTART)) && IsWindowEnabled(Control(g, IDC_COMMANDSTOP));
}

// The user's exit: the guard and its watcher end, and nothing comes back.
static void ExitForGood(Guard& g)
{
    ExitGuard(g);
    CHECK(WaitUntil([&] { return Count(g.dir, WATCHER_FILE_NAME) == 0; }, 5000));
    Sleep(2000);
    CHECK(Count(g.dir, GUARD_FILE_NAME) == 0 && Count(g.dir, WATCHER_FILE_NAME) == 0);
}

E2E_CASE(restart_exit)
{
    std::string dir = FreshProgramDir("restart_exit");
    Guard g = StartGuard(dir);
    CHECK(WaitUntil([&] { return Count(dir, WATCHER_FILE_NAME) == 1; }, 5000));
    ExitForGood(g);
}

// Killed with any exit code, even that of the guard's own exit, which any
// client of its pipe reads in a reply: a new guard of the same file runs
// within seconds, says why in its history and protects.
E2E_CASE(restart_after_kill)
{
    std::string dir = FreshProgramDir("restart_after_kill");
    Guard g = StartGuard(dir);
    CHECK(WaitUntil([&] { return Count(dir, WATCHER_FILE_NAME) == 1; }, 5000));
    for (const char* code : {"0", "token", "0xC0000005"}) {
        Note("the guard ended with %s", code);
        REQUIRE(Killer(dir, std::string("guard ") + code) == 1);
        DWORD ended = 0;
        CHECK(WaitExit(g.process, 5000, &ended));
        DWORD endedAt = GetTickCount();
        Guard next = NewGuard(dir, g.process.id);
        REQUIRE(next.main != NULL);
        Note("a new guard shows its window %lu ms after the old one ended", (unsigned long)(GetTickCount() - endedAt));
        std::vector<std::string> h = History(next);
        CHECK(!h.empty() && IsStamped(h.back(), WithCode(RestartedText, ended)));
        std::vector<std::string> log = Lines(WindowText(Control(next, IDC_TEXTRECORD)));
        CHECK(!log.empty() && IsStamped(log.back(), WithCode(RestartedText, ended)));
        CHECK(ProtectionOn(next));
        CHECK(Showing(dir).size() == 1 && Count(dir, WATCHER_FILE_NAME) == 1);
        g = next;
    }
    ExitForGood(g);
}

// The watcher ended: the guard starts a new one, which starts the guard
// again when it is killed in turn.
E2E_CASE(restart_watcher_killed)
{
    std::string dir = FreshProgramDir("restart_watcher_killed");
    Guard g = StartGuard(dir);
    std::vector<Process> first;
    CHECK(WaitUntil([&] { return (first = RunningFrom(dir, WATCHER_FILE_NAME)).size() == 1; }, 5000));
    REQUIRE(first.size() == 1);
    size_t entries = History(g).size();
    REQUIRE(Killer(dir, "watcher") == 1);
    std::vector<Process> second;
    CHECK(WaitUntil([&] {
        second = RunningFrom(dir, WATCHER_FILE_NAME);
        return second.size() == 1 && second[0].id != first[0].id;
    }, 5000));
    CHECK(WaitUntil([&] { return History(g).size() == entries + 1; }, 5000));
    std::vector<std::string> h = History(g);
    CHECK(!h.empty() && IsStamped(h.back(), WithCode(WatcherRestartedText, 0)));

    REQUIRE(Killer(dir, "guard 0") == 1);
    Guard next = NewGuard(dir, g.process.id);
    REQUIRE(next.main != NULL);
    CHECK(ProtectionOn(next));
    ExitForGood(next);
}

// The watcher starts no second guard: not while the user's second start of
// the same file runs, and a copy held before its first instruction (which
// no one can tell from a guard about to start, but which makes no window)
// does not stop it.
E2E_CASE(restart_not_twice)
{
    std::string dir = FreshProgramDir("restart_not_twice");
    Guard first = StartGuard(dir);
    Guard second = StartGuard(dir);
    CHECK(WaitUntil([&] { return Count(dir, WATCHER_FILE_NAME) == 2; }, 5000));
    TerminateProcess(first.process.handle, 0);
    CHECK(WaitUntil([&] { return Count(dir, WATCHER_FILE_NAME) == 1; }, 5000));
    Sleep(2000);
    std::vector<Guard> showing = Showing(dir);
    CHECK(showing.size() == 1 && showing[0].process.id == second.process.id);

    PROCESS_INFORMATION held = StartHeld(JoinPath(dir, GUARD_FILE_NAME));
    REQUIRE(held.hProcess != NULL);
    TerminateProcess(second.process.handle, 0);
    Guard next = NewGuard(dir, second.process.id);
    REQUIRE(next.main != NULL);
    CHECK(next.process.id != held.dwProcessId);
    TerminateProcess(held.hProcess, 0);
    CloseHandle(held.hProcess);
    CloseHandle(held.hThread);
    ExitForGood(next);
}

// A watcher that cannot run is said in the history, and one that ends as
// soon as it starts is not started again and again: after five such ends
// the guard says it gives up.
E2E_CASE(restart_watcher_unusable)
{
    static const char* const Unwatched = ": Tavrin 被其他程序结束后不会重新启动";
    struct Row {
        const char* name;
        const char* watcher;   // what lies in the folder as TavrinWatch.exe: nothing, or a fixture
        std::string last;      // the last history entry
        size_t restarts;       // entries saying that a watcher was started again
    } rows[] = {
        {"missing", NULL, std::string(" 找不到 TavrinWatch.exe") + Unwatched, 0},
        // The killer, given the watcher's arguments, ends at once with 255.
        {"quick", "guard_killer.exe", std::string(" TavrinWatch.exe 反复意外退出 (代码 255)") + Unwatched, 4},
    };
    for (const Row& row : rows) {
        Note("%s", row.name);
        std::string dir = FreshProgramDir((std::string("restart_watcher_unusable_") + row.name).c_str());
        std::string watcher = JoinPath(dir, WATCHER_FILE_NAME);
        DeleteFileA(watcher.c_str());
        if (row.watcher) CHECK(CopyFileA(JoinPath(TestsDir(), row.watcher).c_str(), watcher.c_str(), FALSE));
        Guard g = StartGuard(dir);
        CHECK(WaitUntil([&] {
            std::vector<std::string> h = History(g);
            return !h.empty() && IsStamped(h.back(), row.last);
        }, 15000));
        Sleep(3000);
        std::vector<std::string> h = History(g);
        size_t restarts = 0;
        for (const std::string& e : h) restarts += e.find("已重新启动") != std::string::npos;
        CHECK(!h.empty() && IsStamped(h.back(), row.last));
        CHECK(restarts == row.restarts);
        ExitGuard(g);
    }
}

// On 64-bit Windows the guard killed takes its companion along (its job);
// the new guard starts one of its own, and its user's exit ends all three.
E2E_CASE(mixed_restart_companion)
{
    std::string dir = FreshProgramDir("mixed_restart_companion");
    Guard g = StartGuard(dir);
    Process companion = CompanionOf(g);
    if (!IsRunning(companion)) return SkipCase("no companion runs");
    REQUIRE(Killer(dir, "guard 0") == 1);
    CHECK(WaitExit(companion, 10000));
    Guard next = NewGuard(dir, g.process.id);
    REQUIRE(next.main != NULL);
    Process again = CompanionOf(next);
    CHECK(IsRunning(again));
    ExitForGood(next);
    CHECK(WaitExit(again, 10000));
}
