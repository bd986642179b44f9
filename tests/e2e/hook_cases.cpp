// msgsentry end to end: a receiver in the guard's place (a window captioned
// "Tavrin v1.0" that sets the hook and records reports), a victim with
// password boxes, and stealers that read them.
#include "e2e.h"
#include <stdio.h>

static std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::string all = ReadFileBytes(path);
    size_t at = 0;
    for (size_t end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) lines.push_back(all.substr(at, end - at));
    return lines;
}

static HWND WaitWindow(const char* cls, const char* title)
{
    HWND w = NULL;
    WaitUntil([&] { return (w = FindWindowA(cls, title)) != NULL; });
    return w;
}

// Receiver and victim for a case; the receiver's arguments choose its part.
struct Scene {
    std::string dir;
    Process receiver, victim;
    Scene(const char* name, const char* receiverArgs)
    {
        dir = FreshProgramDir(name);
        receiver = StartFixtureAs("hook_receiver.exe", dir, "hook_receiver.exe", receiverArgs);
        CHECK(WaitWindow("HookReceiver", NULL) != NULL);
        victim = StartFixtureAs("hook_victim.exe", dir, "hook_victim.exe");
        CHECK(WaitWindow("HookVictim", NULL) != NULL);
    }
    ~Scene()
    {
        Kill(victim);
        Kill(receiver);
    }
    std::vector<std::string> Reports() { return Lines(JoinPath(dir, "reports.txt")); }
    // Runs a stealer under the given name; its result lines.
    std::vector<std::string> Steal(const char* exe, const char* args)
    {
        DeleteFileA(JoinPath(dir, "stealer.txt").c_str());
        Process p = StartFixtureAs("hook_stealer.exe", dir, exe, args);
        DWORD code = 99;
        CHECK(WaitExit(p, 30000, &code));
        CHECK(code == 0);
        return Lines(JoinPath(dir, "stealer.txt"));
    }
};

struct StealCase {
    const char* exe;          // the stealer's executable name
    const char* args;
    int reports;              // reports expected from this run
    const char* result;       // each of the stealer's lines
    int calls;
};

static const StealCase StealCases[] = {
    {"pwthief.exe", "pw get", 1, "ret=9 text=secret-pw", 1},
    {"pwthief.exe", "plain get", 0, "ret=10 text=plain-text", 1},
    {"oddthief.exe", "odd get", 1, "ret=8 text=odd-text", 1},
    {"pwthief.exe", "pw len", 0, "ret=9 text=", 1},
    {"pwthief.exe", "pw set", 0, "ret=1 text=", 1},
    {"pwthief.exe", "own get", 0, "ret=10 text=own-secret", 1},
    {"twice.exe", "pw get 2", 2, "ret=9 text=secret-pw", 2},
    {"byproc.exe", "pw get getproc", 1, "ret=9 text=secret-pw", 1},
    {"bythread.exe", "pw get thread", 1, "ret=9 text=secret-pw", 1},
    {"盗号测试.exe", "pw get", 1, "ret=9 text=secret-pw", 1},
};

E2E_CASE(hook_reports)
{
    Scene s("hook_reports", "hook");
    for (const StealCase& c : StealCases) {
        size_t before = s.Reports().size();
        std::vector<std::string> got = s.Steal(c.exe, c.args);
        Note("%s %s", c.exe, c.args);
        CHECK(got.size() == (size_t)c.calls);
        for (const std::string& line : got) CHECK_EQ_STR(c.result, line);
        std::vector<std::string> reports = s.Reports();
        CHECK(reports.size() == before + c.reports);
        std::string expected = "dw=0 wp=0 cb=" + std::to_string(strlen(c.exe)) + " name=" + c.exe;
        for (size_t i = before; i < reports.size(); ++i) CHECK_EQ_STR(expected, reports[i]);
    }
}

E2E_CASE(hook_no_receiver)
{
    Scene s("hook_no_receiver", "hook notitle");
    std::vector<std::string> got = s.Steal("pwthief.exe", "pw get 2");
    CHECK(got.size() == 2);
    for (const std::string& line : got) CHECK_EQ_STR("ret=9 text=secret-pw", line);
    CHECK(s.Reports().empty());
}

// Three processes with three threads each call SendMessageA in tight loops
// while the hook goes on and off 50 times; all survive with exit code 0.
E2E_CASE(hook_stress)
{
    std::string dir = FreshProgramDir("hook_stress");
    HANDLE stop = CreateEventA(NULL, TRUE, FALSE, "HookStressStop");
    Process stress[3];
    char name[32];
    for (int i = 0; i < 3; ++i) {
        sprintf(name, "stress%d.exe", i);
        stress[i] = StartFixtureAs("hook_stress.exe", dir, name);
    }
    Sleep(1000);
    Process toggler = StartFixtureAs("hook_receiver.exe", dir, "hook_receiver.exe", "toggle 50");
    DWORD code = 99;
    CHECK(WaitExit(toggler, 60000, &code));
    CHECK(code == 0);
    SetEvent(stop);
    for (Process& p : stress) {
        code = 99;
        CHECK(WaitExit(p, 30000, &code));
        CHECK(code == 0);
        if (IsRunning(p)) Kill(p);
    }
    CloseHandle(stop);
}

// msgsentry leaves a process while threads are inside its detour, some of
// them waiting in the report send to a slow receiver.
E2E_CASE(hook_leaving_path)
{
    Scene s("hook_leaving_path", "slow");
    Process leave = StartFixtureAs("hook_leave.exe", s.dir, "hook_leave.exe");
    DWORD code = 99;
    CHECK(WaitExit(leave, 60000, &code));
    Note("exit code %lu", code);
    CHECK(code == 0);
    CHECK(!s.Reports().empty());
}
