// The guard on 64-bit Windows (cases named mixed_* run in the 64-bit
// prefix): its 64-bit companion TavrinHook64.exe, started and stopped with
// protection and ended with the guard, and what the history and the log say
// when 64-bit programs stay unprotected.
#include <stdlib.h>
#include "ControlIds.h"
#include "e2e.h"
#include "steal_cases.h"

static const char* const StartText = "  Tavrin - 防盗系统启动";
static const char* const GapText = " 64位程序未受保护: ";

static void CopyInto(const std::string& from, const std::string& dir, const char* name)
{
    REQUIRE(CopyFileA(from.c_str(), JoinPath(dir, name).c_str(), FALSE));
}

static Process StartCopy(const std::string& file, const std::string& dir, const char* name, const std::string& arguments = "")
{
    CopyInto(file, dir, name);
    return Start(JoinPath(dir, name), arguments);
}

// The orders the stand-in library has had (SetHook, UnHook), in order; its
// records of the companion's looks (HookRunning) left out.
static std::vector<std::string> StandinCalls(const std::string& dir)
{
    std::vector<std::string> calls;
    for (const std::string& call : Lines(ReadFileBytes(JoinPath(dir, "standin.txt"))))
        if (!call.empty() && call != "HookRunning") calls.push_back(call);
    return calls;
}

static bool InJob(const Process& p)
{
    typedef BOOL(WINAPI * InJobFn)(HANDLE, HANDLE, PBOOL);
    InJobFn inJob = (InJobFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsProcessInJob");
    BOOL result = FALSE;
    return inJob && inJob(p.handle, NULL, &result) && result;
}

// The companion comes and goes with protection and with the guard: a
// stand-in library records what it is asked to do.
E2E_CASE(mixed_companion)
{
    std::string dir = FreshProgramDir("mixed_companion");
    CopyInto(JoinPath(X64TestsDir(), "companion_standin.dll"), dir, "msgsentry64.dll");
    Guard g = StartGuard(dir);
    std::vector<std::string> h = History(g);
    CHECK(h.size() == 1 && IsStamped(h[0], StartText));
    Process first = CompanionOf(g);
    CHECK(IsRunning(first));
    CHECK(InJob(first));
    CHECK(StandinCalls(dir) == std::vector<std::string>({"SetHook"}));

    // Protection off: the companion removes its hook and ends; on: a new one.
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitExit(first, 10000));
    CHECK(StandinCalls(dir) == std::vector<std::string>({"SetHook", "UnHook"}));
    Click(g.main, IDC_COMMANDSTART);
    CHECK(WaitUntil([&] { return History(g).size() == 3; }, 15000));
    Process second = CompanionOf(g);
    CHECK(IsRunning(second) && second.id != first.id);
    CHECK(StandinCalls(dir).size() == 3);

    // The guard exits: the companion stops with it.
    ExitGuard(g);
    CHECK(WaitExit(second, 10000));
    CHECK(StandinCalls(dir) == std::vector<std::string>({"SetHook", "UnHook", "SetHook", "UnHook"}));

    // The guard killed (its watcher with it, so that no new guard starts a
    // companion): its job takes the companion along, with no time to unhook.
    Guard killed = StartGuard(dir);
    Process orphan = CompanionOf(killed);
    CHECK(IsRunning(orphan));
    CHECK(StandinCalls(dir).size() == 5);
    EndGuards(dir);
    CHECK(WaitExit(orphan, 10000));
    CHECK(StandinCalls(dir).size() == 5);
}

// Without a usable companion the guard protects 32-bit programs as before
// and says, in the history and the log, why 64-bit programs are not.
E2E_CASE(mixed_companion_missing)
{
    struct {
        const char* name;
        const char* removed;          // file taken out of the folder
        const char* libraryFrom;      // put there as msgsentry64.dll: a test library of the x64 build, or a file of the folder
        const char* reason;
    } rows[] = {
        {"no_companion", "TavrinHook64.exe", NULL, "找不到 TavrinHook64.exe"},
        {"no_library", "msgsentry64.dll", NULL, "找不到 msgsentry64.dll"},
        {"library_32bit", NULL, "msgsentry.dll", "无法加载 msgsentry64.dll"},
        {"library_no_exports", NULL, "companion_standin_noexports.dll", "msgsentry64.dll 缺少 SetHook 或 UnHook"},
    };
    for (auto& row : rows) {
        Note("%s", row.name);
        std::string dir = FreshProgramDir(("mixed_missing_" + std::string(row.name)).c_str());
        if (row.removed) DeleteFileA(JoinPath(dir, row.removed).c_str());
        if (row.libraryFrom) {
            std::string from = JoinPath(X64TestsDir(), row.libraryFrom);
            if (GetFileAttributesA(from.c_str()) == INVALID_FILE_ATTRIBUTES) from = JoinPath(dir, row.libraryFrom);
            CopyInto(from, dir, "msgsentry64.dll");
        }
        Guard g = StartGuard(dir);
            std::vector<std::string> h = History(g);
        CHECK(h.size() == 2);
        if (h.size() == 2) CHECK(IsStamped(h[0], StartText) && IsStamped(h[1], GapText + std::string(row.reason)));
        CHECK(ListImage(HistoryList(g), 1) == 0);
        std::vector<std::string> log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
        CHECK(log.size() == 3 && IsStamped(log[1], StartText) && IsStamped(log[2], GapText + std::string(row.reason)));
        CHECK(!IsRunning(CompanionOf(g)));

        // 32-bit protection goes on: a 32-bit stealer is caught and ended
        // (by a msgsentry that asks the guard before a read).
        if (SentryAsksGuard(dir)) {
            Process victim = StartFixtureAs("hook_victim.exe", dir, "hook_victim.exe");
            CHECK(WaitUntil([] { return FindWindowA(VICTIM_CLASS, NULL) != NULL; }, 10000));
            Process stealer = StartFixtureAs("hook_stealer.exe", dir, "stealer.exe", "pw get 1");
            CHECK(WaitExit(stealer, 20000));
            CHECK(ReadFileBytes(JoinPath(dir, "stealer.txt")).empty());
            CHECK(WaitUntil([&] { return History(g).size() == 4; }, 5000));
            h = History(g);
            if (h.size() == 4) CHECK(IsStamped(h[3], " 结束盗号程序成功: stealer.exe"));
            Kill(victim);
            WaitExit(victim, 5000);
        }
        ExitGuard(g);
    }
}

// ---- Stealers of either kind against victims of either kind

// The read paths marked for the stealer's kind in StealCases (see
// steal_cases.h) and whether the read is a theft: on the password box every
// path is reported and the guard ends the reader inside its read; on the
// plain box and the reader's own box none is, and the reader gets the
// system's answer.
static void MixedReadTable(const char* caseName, bool stealer64, bool victim64)
{
    for (const std::string& needed : {JoinPath(JoinPath(BuildDir(), "bin"), "msgsentry64.dll"),
                                      FixtureOf(true, "hook_stealer.exe"), FixtureOf(true, "hook_victim.exe")})
        if (GetFileAttributesA(needed.c_str()) == INVALID_FILE_ATTRIBUTES) return SkipCase(("not built: " + needed).c_str());
    std::string dir = FreshProgramDir(caseName);
    if (!SentryAsksGuard(dir)) return SkipCase("msgsentry.dll does not ask the guard through its pipe yet");
    std::string aside = JoinPath(dir, "aside");
    CreateDirectoryA(aside.c_str(), NULL);
    Guard g = StartGuard(dir, StillList);
    CHECK(History(g).size() == 1);  // no word of unprotected 64-bit programs
    CHECK(IsRunning(CompanionOf(g)));
    Process victim = StartCopy(FixtureOf(victim64, "hook_victim.exe"), dir, "hook_victim.exe");
    CHECK(WaitUntil([] { return FindWindowA(VICTIM_CLASS, NULL) != NULL; }, 10000));
    // A program of the stealer's name in another folder: not the reader, never ended.
    Process namesake = StartFixtureAs("idle.exe", aside, "thief.exe");
    std::string thief = JoinPath(dir, "thief.exe");
    REQUIRE(CopyFileA(FixtureOf(stealer64, "hook_stealer.exe").c_str(), thief.c_str(), FALSE));
    // The stealer's file held before its first instruction: a second
    // instance of the reader's file, which has read nothing and is left alone.
    PROCESS_INFORMATION twin = StartHeld(thief);
    REQUIRE(twin.hProcess != NULL);

    size_t entries = 1;
    int ended = 0;
    for (size_t i = 0; i < StealCaseCount; ++i) {
        const StealCase& read = StealCases[i];
        if (!(read.pastGuard & (stealer64 ? Stealer64 : Stealer32))) continue;
        Note("%s stealer, %s victim: %s", stealer64 ? "64-bit" : "32-bit", victim64 ? "64-bit" : "32-bit", read.args);
        DeleteFileA(JoinPath(dir, "stealer.txt").c_str());
        Process stealer = Start(thief, read.args);
        CHECK(WaitExit(stealer, 30000));
        std::string lines = ReadFileBytes(JoinPath(dir, "stealer.txt"));
        if (!read.reports) {
            CHECK_EQ_STR(std::string(read.result) + "\r\n", lines);
        } else {
            CHECK(lines.empty());  // ended inside its read
            entries += 2;
            ended += 1;
            CHECK(WaitUntil([&] { return History(g).size() == entries; }, 10000));
            CHECK(WaitForSingleObject(twin.hProcess, 0) == WAIT_TIMEOUT);  // it has read nothing
            std::vector<std::string> h = History(g);
            if (h.size() == entries) {
                CHECK(IsStamped(h[entries - 2], " 内存中发现盗号程序: thief.exe"));
                CHECK(IsStamped(h.back(), " 结束盗号程序成功: thief.exe"));
            }
        }
        Sleep(200);   // an entry too many would follow the stealer's end at once
        CHECK(History(g).size() == entries);
    }
    CHECK(IsRunning(namesake));
    CHECK_EQ_STR("自动清除的盗号程序数：" + std::to_string(ended), Counter(g, IDC_LABELAUTODEL));

    // Protection off: the companion has ended, and neither kind of stealer is reported.
    Process companion = CompanionOf(g);
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitExit(companion, 10000));
    CHECK(WaitUntil([&] { return History(g).size() == entries + 1; }, 10000));
    for (bool x64 : {false, true}) {
        DeleteFileA(JoinPath(dir, "stealer.txt").c_str());
        Process late = StartCopy(FixtureOf(x64, "hook_stealer.exe"), dir, "late.exe", "pw get smw");
        CHECK(WaitExit(late, 30000));
        CHECK_EQ_STR("ret=9 text=0073 0065 0063 0072 0065 0074 002d 0070 0077\r\n", ReadFileBytes(JoinPath(dir, "stealer.txt")));
    }
    Sleep(500);   // the late stealers have ended: a report of them would be in by now
    CHECK(History(g).size() == entries + 1);

    // On again, then the guard killed: its companion goes with it.
    Click(g.main, IDC_COMMANDSTART);
    CHECK(WaitUntil([&] { return History(g).size() == entries + 2; }, 15000));
    companion = CompanionOf(g);
    CHECK(IsRunning(companion));
    TerminateProcess(g.process.handle, 1);
    CHECK(WaitExit(companion, 10000));
    Kill(namesake);
    Kill(victim);
    TerminateProcess(twin.hProcess, 0);
    CloseHandle(twin.hProcess);
    CloseHandle(twin.hThread);
}

E2E_CASE(mixed_x64_stealer_x64_victim) { MixedReadTable("mixed_x64_x64", true, true); }
E2E_CASE(mixed_x64_stealer_x86_victim) { MixedReadTable("mixed_x64_x86", true, false); }
// The guard's 32-bit hook and the companion's 64-bit one are of different
// kinds: of two of one kind, only the newer one's side would be reached.
E2E_CASE(mixed_x86_stealer_x64_victim) { MixedReadTable("mixed_x86_x64", false, true); }
