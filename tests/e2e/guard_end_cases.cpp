// The guard put down from outside: killed, crashed, or ended with an exit
// code of the attacker's choosing. A box whose program has heard the real
// guard say protection is on keeps refusing other programs' reads with no
// guard running; a guard started again takes over, and only its user's
// 停止 and exit, or its plain confirmed exit, open the boxes again. The
// cases named mixed_* put a 64-bit victim beside the guard and its
// companion in the 64-bit prefix.
#include "ControlIds.h"
#include "e2e.h"

static const char* const StopText = "  Tavrin - 防盗系统停止";

enum EndedHow {
    Terminated,   // TerminateProcess, code 1
    ZeroExit,     // TerminateProcess with 0, the exit code a plain program ends with
    Crashed,      // a thread of its made to run at an address where nothing is
    RepliedCode,  // TerminateProcess with what a reply of its pipe tells of its own exit
};

// Then the restarted guard is ended by its user: 停止 first, or straight away.
enum Closing { StopThenExit, PlainExit };

struct GuardEndCase {
    const char* name;
    EndedHow how;
    Closing closing;
};

// The guard is put down for good: held, so that it starts no new watcher,
// its watcher first, then the guard itself.
static void EndGuard(const std::string& dir, const Guard& g, EndedHow how)
{
    DWORD replied = 0;
    if (how == RepliedCode) {
        // The killer asks the pipe as any client may and ends the guard
        // with what it got.
        Process asker = StartFixtureAs("guard_killer.exe", dir, "guard_killer.exe", "ask");
        DWORD code = 255;
        REQUIRE(WaitExit(asker, 30000, &code) && code == 0);
        std::vector<std::string> lines = FileLines(JoinPath(dir, "killer.txt"));
        REQUIRE(lines.size() == 1);
        replied = strtoul(lines[0].substr(lines[0].find(' ') + 1).c_str(), NULL, 10);
    }
    Frozen held(g.process.id);
    for (Process& w : RunningFrom(dir, WATCHER_FILE_NAME)) {
        TerminateProcess(w.handle, 1);
        WaitForSingleObject(w.handle, 5000);
        CloseHandle(w.handle);
    }
    if (how == Crashed) {
        HANDLE t = CreateRemoteThread(g.process.handle, NULL, 0, (LPTHREAD_START_ROUTINE)(ULONG_PTR)0x10, NULL, 0, NULL);
        REQUIRE(t != NULL);
        CloseHandle(t);
    } else {
        TerminateProcess(g.process.handle, how == RepliedCode ? replied : how == Terminated ? 1 : 0);
    }
    DWORD code = 0;
    REQUIRE(WaitExit(g.process, 15000, &code));
    Note("the guard ended with exit code 0x%lx", code);
}

// One read of the victim's password box by a stealer started now: its line.
static std::string StealOnce(const std::string& dir, const char* exe)
{
    DeleteFileA(JoinPath(dir, "stealer.txt").c_str());
    Process p = StartFixtureAs("hook_stealer.exe", dir, exe, "pw get 1");
    DWORD code = 99;
    CHECK(WaitExit(p, 30000, &code) && code == 0);
    std::vector<std::string> lines = FileLines(JoinPath(dir, "stealer.txt"));
    return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " lines)";
}

static void GuardEnded(const GuardEndCase& c, bool victim64)
{
    std::string dir = FreshProgramDir(c.name);
    Guard g = StartGuard(dir, StillList | AutoKillOff);
    if (victim64) REQUIRE(IsRunning(CompanionOf(g)));
    Process victim = StartFixtureOf(victim64, "hook_victim.exe", dir, "hook_victim.exe");
    REQUIRE(WaitUntil([] { return FindWindowA("HookVictim", NULL) != NULL; }, 30000));
    // msgsentry comes with the victim's first window (the 32-bit driver
    // cannot list a 64-bit program's modules: the window and its idle
    // moment tell it there).
    if (!victim64)
        REQUIRE(WaitUntil([&] {
            for (auto& m : ModuleSnapshot(victim.id))
                if (!lstrcmpiA(m.first.c_str(), "msgsentry.dll")) return true;
            return false;
        }, 30000));
    WaitForInputIdle(victim.handle, 10000);

    // No read before the guard goes: the box knows the state from the start.
    EndGuard(dir, g, c.how);
    for (const char* exe : {"first.exe", "second.exe"}) CHECK_EQ_STR("ret=0 text=", StealOnce(dir, exe));

    // Started again (as its watcher does): the new guard rules. A plain
    // exit follows no read here: the box has learnt the new guard's state
    // when its hook came.
    Guard again = StartGuard(dir, StillList | AutoKillOff);
    if (c.closing == StopThenExit) {
        CHECK_EQ_STR("ret=0 text=", StealOnce(dir, "third.exe"));
        Click(again.main, IDC_COMMANDSTOP);
        CHECK(WaitUntil([&] {
            std::vector<std::string> h = History(again);
            return !h.empty() && IsStamped(h.back(), StopText);
        }, 10000));
    }
    ExitGuard(again);
    CHECK_EQ_STR("ret=9 text=secret-pw", StealOnce(dir, "after.exe"));
    Kill(victim);
}

static const GuardEndCase GuardEndCases[] = {
    {"guard_terminated", Terminated, StopThenExit},
    {"guard_zero_exit", ZeroExit, PlainExit},
    {"guard_crashed", Crashed, StopThenExit},
    {"guard_replied_code", RepliedCode, PlainExit},
};

E2E_CASE(guard_terminated) { GuardEnded(GuardEndCases[0], false); }
E2E_CASE(guard_zero_exit) { GuardEnded(GuardEndCases[1], false); }
E2E_CASE(guard_crashed) { GuardEnded(GuardEndCases[2], false); }
E2E_CASE(guard_replied_code) { GuardEnded(GuardEndCases[3], false); }
E2E_CASE(mixed_guard_terminated) { GuardEnded({"mixed_guard_terminated", Terminated, PlainExit}, true); }
E2E_CASE(mixed_guard_crashed) { GuardEnded({"mixed_guard_crashed", Crashed, StopThenExit}, true); }

// An attacker's own copy of msgsentry.dll beside a Tavrin.exe of its own (a
// stand-in guard, hook_receiver.exe) sets its hook: every program loads the
// second library, whose guard is the attacker's, and that guard then says
// protection is off. The victim's box keeps refusing: only a guard of the
// image that said on (or its own exit) releases it.
E2E_CASE(guard_other_folder)
{
    std::string dir = FreshProgramDir("guard_other_folder");
    Guard g = StartGuard(dir, StillList | AutoKillOff);
    Process victim = StartFixtureAs("hook_victim.exe", dir, "hook_victim.exe");
    REQUIRE(WaitUntil([] { return FindWindowA("HookVictim", NULL) != NULL; }, 30000));
    WaitForInputIdle(victim.handle, 10000);
    std::string other = JoinPath(dir, "other");
    CreateDirectoryA(other.c_str(), NULL);
    REQUIRE(CopyFileA(JoinPath(dir, "msgsentry.dll").c_str(), JoinPath(other, "msgsentry.dll").c_str(), FALSE));
    Process fake = StartFixtureAs("hook_receiver.exe", other, "Tavrin.exe", "hook");
    REQUIRE(WaitUntil([&] { return ReceiverHookSet(fake); }, 30000));
    // The second library has come into the victim with the attacker's hook.
    CHECK(WaitUntil([&] {
        int loads = 0;
        for (auto& m : ModuleSnapshot(victim.id)) loads += !lstrcmpiA(m.first.c_str(), "msgsentry.dll");
        return loads == 2;
    }, 10000));
    SendMessageA(FindProcessWindow(fake.id, FRMMAIN_CLASS, NULL), WM_APP, 0, 0);   // "off", and its hook goes
    CHECK_EQ_STR("ret=0 text=", StealOnce(dir, "stealer.exe"));
    // The attacker's guard was asked, and said off.
    bool asked = false;
    for (const std::string& l : FileLines(JoinPath(other, "reports.txt")))
        asked |= l.compare(0, 20 + std::to_string(victim.id).size(), "req kind=2 from=" + std::to_string(victim.id) + " box") == 0;
    CHECK(asked);
    Kill(fake);
    Kill(victim);
    ExitGuard(g);
}
