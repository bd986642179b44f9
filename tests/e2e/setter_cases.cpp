// Hook setters against the real guard: a program that sets a window hook
// whose library the system would bring into other programs, a low-level
// keyboard hook or a raw-input sink is announced by its msgsentry before
// the system's call. With auto-kill on the guard ends it inside that call
// (its hook never exists, its library never reaches the victim); with
// auto-kill off the call fails and the setter lives; a hook that stays in
// its own thread is none of the guard's business. The guard's own hooks
// (msgsentry's, the companion's) never alert.
#include "ControlIds.h"
#include "e2e.h"
#include <stdio.h>

static const char* const HookFoundText = " 发现设置钩子的盗号程序: ";
static const char* const SetterName = "hook_setter.exe";

// One setter: its arguments, the kind's name in the history, whether its
// call is announced, and whether a library goes with it.
struct SetterCase {
    const char* args;
    const char* kindName;
    bool announced;
    bool library;
};

static const SetterCase AutoKillCases[] = {
    {"getmessage a", "取消息钩子 WH_GETMESSAGE", true, true},
    {"callwndproc w", "窗口过程钩子 WH_CALLWNDPROC", true, true},
    {"cbt nt", "CBT 钩子 WH_CBT", true, true},
    {"shell w", "外壳钩子 WH_SHELL", true, true},
    {"keyboard a victim", "键盘钩子 WH_KEYBOARD", true, true},
    {"keyboard_ll a", "低级键盘钩子 WH_KEYBOARD_LL", true, false},
    {"keyboard_ll nt", "低级键盘钩子 WH_KEYBOARD_LL", true, false},
    {"rawinput a", "后台原始输入 RIDEV_INPUTSINK", true, false},
    {"rawinput nt", "后台原始输入 RIDEV_INPUTSINK", true, false},
    {"getmessage w own", NULL, false, true},
    {"keyboard nt own", NULL, false, true},
};

static const SetterCase AutoKillOffCases[] = {
    {"getmessage a", "取消息钩子 WH_GETMESSAGE", true, true},
    {"callwndprocret nt", "窗口过程返回钩子 WH_CALLWNDPROCRET", true, true},
    {"keyboard_ll w", "低级键盘钩子 WH_KEYBOARD_LL", true, false},
    {"rawinput nt", "后台原始输入 RIDEV_INPUTSINK", true, false},
};

// Whether the process holds the module; a 64-bit one's are looked at by
// the 64-bit setter (its "has" mode).
static bool HasModule(DWORD pid, const char* name, bool x64 = false, const std::string& dir = "")
{
    if (!x64) {
        for (auto& m : ModuleSnapshot(pid))
            if (!lstrcmpiA(m.first.c_str(), name)) return true;
        return false;
    }
    std::string probe = JoinPath(dir, "has_probe.exe"), answer = JoinPath(dir, "has.txt");
    CopyFileA(FixtureOf(true, "hook_setter.exe").c_str(), probe.c_str(), TRUE);
    DeleteFileA(answer.c_str());
    char args[MAX_PATH + 32];
    wsprintfA(args, "has %lu %s", pid, name);
    Process p = Start(probe, args);
    WaitExit(p, 15000);
    std::vector<std::string> lines = FileLines(answer);
    return !lines.empty() && lines[0] == "has=1";
}

static std::vector<std::string> HookEntries(const Guard& g)
{
    std::vector<std::string> found;
    for (const std::string& e : History(g))
        if (e.find(HookFoundText) != std::string::npos) found.push_back(e);
    return found;
}

static bool HasEntry(const Guard& g, const std::string& text)
{
    for (const std::string& e : History(g))
        if (IsStamped(e, text)) return true;
    return false;
}

static BOOL CALLBACK PostNull(HWND window, LPARAM pid)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == (DWORD)pid) PostMessageA(window, WM_NULL, 0, 0);
    return TRUE;
}

// Whether a hook's library reached the victim: it is handed a message, which
// brings a window hook's library at once.
static bool LibraryReached(const Process& victim, bool x64, const std::string& dir)
{
    EnumWindows(PostNull, (LPARAM)victim.id);
    return WaitUntil([&] { return HasModule(victim.id, "setter_hook.dll", x64, dir); }, 3000);
}

// Runs the setter of each case against the guard; autoKill: the guard's setting.
static void RunSetters(const Guard& g, bool x64, const Process& victim, const SetterCase* cases, size_t count, bool autoKill)
{
    std::string setter = JoinPath(g.dir, SetterName), results = JoinPath(g.dir, "setter.txt");
    REQUIRE(CopyFileA(FixtureOf(x64, SetterName).c_str(), setter.c_str(), FALSE));
    REQUIRE(CopyFileA(FixtureOf(x64, "setter_hook.dll").c_str(), JoinPath(g.dir, "setter_hook.dll").c_str(), FALSE));
    std::string library = JoinPath(g.dir, "setter_hook.dll");
    for (size_t i = 0; i < count; ++i) {
        const SetterCase& c = cases[i];
        Note("setter %s", c.args);
        DeleteFileA(results.c_str());
        size_t before = HookEntries(g).size();
        Process p = Start(setter, c.args);
        if (c.announced && autoKill) {
            // Ended inside its call: it never learnt what the call gave.
            CHECK(WaitExit(p, 30000));
            CHECK(FileLines(results).empty());
        } else {
            CHECK(WaitUntil([&] { return !FileLines(results).empty(); }, 30000));
            std::vector<std::string> lines = FileLines(results);
            // Refused: NULL and access denied.
            CHECK(lines.size() == 1 && (c.announced ? lines[0] == "ret=0 err=5" : !lines[0].compare(0, 6, "ret=1 ")));
            CHECK(IsRunning(p));
        }
        std::string found = std::string(HookFoundText) + SetterName + " (" + (c.kindName ? c.kindName : "") + ")";
        if (c.library) found += ", 钩子库: " + library;
        if (c.announced) {
            CHECK(WaitUntil([&] { return HasEntry(g, found); }, 10000));
            CHECK(HasEntry(g, std::string(" 结束盗号程序成功: ") + SetterName) == autoKill);
        } else {
            CHECK(HookEntries(g).size() == before);
        }
        Kill(p);
        WaitExit(p, 5000);
    }
    CHECK(!LibraryReached(victim, x64, g.dir));
}

static Process StartVictim(const std::string& dir, bool x64)
{
    Process victim = StartFixtureOf(x64, "hook_victim.exe", dir, "hook_victim.exe");
    REQUIRE(WaitUntil([] { return FindWindowA(VICTIM_CLASS, NULL) != NULL; }, 30000));
    REQUIRE(WaitUntil([&] { return HasModule(victim.id, x64 ? SENTRY64_FILE_NAME : SENTRY_FILE_NAME, x64, dir); }, 30000));
    return victim;
}

static void Setters(const char* name, int settings, const SetterCase* cases, size_t count)
{
    std::string dir = FreshProgramDir(name);
    Guard g = StartGuard(dir, StillList | settings);
    Process victim = StartVictim(dir, false);
    // The guard's own hooks, set at its start, are not among them.
    CHECK(HookEntries(g).empty());
    RunSetters(g, false, victim, cases, count, !(settings & AutoKillOff));
    CHECK(IsRunning(victim));
    Kill(victim);
    ExitGuard(g);
}

E2E_CASE(hook_setters_ended)
{
    Setters("hook_setters_ended", GuardDefaults, AutoKillCases, sizeof AutoKillCases / sizeof AutoKillCases[0]);
}

E2E_CASE(hook_setters_refused)
{
    Setters("hook_setters_refused", AutoKillOff, AutoKillOffCases, sizeof AutoKillOffCases / sizeof AutoKillOffCases[0]);
}

// With protection off nothing is refused or told: a setter that got
// msgsentry while protection was on sets its hook once it is off (a
// low-level hook: no library that could reach another program), and the
// history names no one.
E2E_CASE(hook_setter_protection_off)
{
    std::string dir = FreshProgramDir("hook_setter_protection_off");
    Guard g = StartGuard(dir, StillList);
    std::string setter = JoinPath(dir, SetterName), results = JoinPath(dir, "setter.txt");
    REQUIRE(CopyFileA(FixtureOf(false, SetterName).c_str(), setter.c_str(), FALSE));
    REQUIRE(CopyFileA(FixtureOf(false, "setter_hook.dll").c_str(), JoinPath(dir, "setter_hook.dll").c_str(), FALSE));
    Process p = Start(setter, "keyboard_ll a late");
    REQUIRE(WaitUntil([&] { return HasModule(p.id, SENTRY_FILE_NAME); }, 30000));
    Click(g.main, IDC_COMMANDSTOP);
    REQUIRE(WaitUntil([&] { return IsWindowEnabled(Control(g, IDC_COMMANDSTART)) != FALSE; }, 15000));
    FILE* go = fopen(JoinPath(dir, "go.txt").c_str(), "w");
    REQUIRE(go != NULL);
    fclose(go);
    CHECK(WaitUntil([&] { return !FileLines(results).empty(); }, 30000));
    std::vector<std::string> lines = FileLines(results);
    CHECK(lines.size() == 1 && !lines[0].compare(0, 6, "ret=1 "));
    CHECK(IsRunning(p));
    CHECK(HookEntries(g).empty());
    Kill(p);
    ExitGuard(g);
}

// In the 64-bit prefix: the companion's own hooks (msgsentry64's, set in
// TavrinHook64.exe) never alert and the companion is never ended; a 64-bit
// setter, under the companion's msgsentry64, is ended as a 32-bit one is.
E2E_CASE(mixed_hook_setters)
{
    std::string dir = FreshProgramDir("mixed_hook_setters");
    if (GetFileAttributesA(FixtureOf(true, SetterName).c_str()) == INVALID_FILE_ATTRIBUTES) SkipCase("no x64 build");
    Guard g = StartGuard(dir, StillList);
    Process companion = CompanionOf(g);
    REQUIRE(IsRunning(companion));
    Process victim = StartVictim(dir, true);
    // Protection off and on again: the companion sets its hook anew.
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitExit(companion, 10000));
    Click(g.main, IDC_COMMANDSTART);
    CHECK(WaitUntil([&] { return IsRunning(companion = CompanionOf(g)); }, 15000));
    Sleep(2000);
    CHECK(IsRunning(companion));
    CHECK(HookEntries(g).empty());
    static const SetterCase cases[] = {
        {"getmessage w", "取消息钩子 WH_GETMESSAGE", true, true},
        {"keyboard_ll nt", "低级键盘钩子 WH_KEYBOARD_LL", true, false},
        {"rawinput a", "后台原始输入 RIDEV_INPUTSINK", true, false},
        {"callwndproc w own", NULL, false, true},
    };
    RunSetters(g, true, victim, cases, sizeof cases / sizeof cases[0], true);
    CHECK(IsRunning(companion));
    Kill(victim);
    ExitGuard(g);
}

// Another folder's copy of msgsentry.dll beside a Tavrin.exe of its own (a
// stand-in that ends whoever announces a hook to it) sets its hook: before
// the guard starts (its copy comes into the guard with the guard's first
// window), and once more while the guard runs (its hook brings its copy into
// the running programs), after which the guard sets its own hook again
// (protection off and on). The guard's own hooks stay its own: none is
// announced to another folder's guard, and the guard lives on.
static Process ForeignGuard(const std::string& dir, const char* folder)
{
    std::string other = JoinPath(dir, folder);
    CreateDirectoryA(other.c_str(), NULL);
    REQUIRE(CopyFileA(JoinPath(dir, SENTRY_FILE_NAME).c_str(), JoinPath(other, SENTRY_FILE_NAME).c_str(), FALSE));
    Process foreign = StartFixtureAs("hook_receiver.exe", other, "Tavrin.exe", "hook kill");
    REQUIRE(WaitUntil([&] { return ReceiverHookSet(foreign); }, 30000));
    return foreign;
}

static bool AnnouncedTo(const std::string& dir, const char* folder, const Guard& g)
{
    char from[32];
    wsprintfA(from, " from=%lu ", g.process.id);
    for (const std::string& line : FileLines(JoinPath(JoinPath(dir, folder), "reports.txt")))
        if (line.find(from) != std::string::npos) return true;
    return false;
}

E2E_CASE(hook_foreign_copy_in_guard)
{
    std::string dir = FreshProgramDir("hook_foreign_copy_in_guard");
    Process before = ForeignGuard(dir, "before");
    Guard g = StartGuard(dir, StillList);
    Sleep(3000);
    CHECK(IsRunning(g.process));
    CHECK(!AnnouncedTo(dir, "before", g));

    Process after = ForeignGuard(dir, "after");
    Click(g.main, IDC_COMMANDSTOP);
    REQUIRE(WaitUntil([&] { return IsWindowEnabled(Control(g, IDC_COMMANDSTART)) != FALSE; }, 15000));
    Click(g.main, IDC_COMMANDSTART);
    CHECK(WaitUntil([&] { return !IsRunning(g.process) || IsWindowEnabled(Control(g, IDC_COMMANDSTOP)); }, 15000));
    Sleep(3000);
    CHECK(IsRunning(g.process));
    CHECK(!AnnouncedTo(dir, "before", g) && !AnnouncedTo(dir, "after", g));
    Kill(after);
    Kill(before);
    ExitGuard(g);
}
