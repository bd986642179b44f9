// Bringing msgsentry into running processes that have none (a reader with
// no window never gets it through the hook): every process of the prefix is
// reached, and each goes on as before; the companion does it for 64-bit
// processes when the guard asks.
#include "e2e.h"
#include <psapi.h>
#include <stdlib.h>
#include <algorithm>
#include <tlhelp32.h>


// A program the case needs, copied into its folder (the case stops when it cannot be).
static void Copy(const std::string& from, const std::string& dir, const char* name)
{
    REQUIRE(CopyFileA(from.c_str(), JoinPath(dir, name).c_str(), FALSE) != FALSE);
}

static bool HasModule(DWORD pid, const char* name)
{
    HANDLE snap = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 5 && snap == INVALID_HANDLE_VALUE; ++i) snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snap == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    MODULEENTRY32 m;
    m.dwSize = sizeof m;
    for (BOOL ok = Module32First(snap, &m); ok && !found; ok = Module32Next(snap, &m)) found = !lstrcmpiA(m.szModule, name);
    CloseHandle(snap);
    return found;
}

static bool IsWow64Process(HANDLE process)
{
    typedef BOOL(WINAPI * Fn)(HANDLE, PBOOL);
    Fn fn = (Fn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process");
    BOOL wow = FALSE;
    return fn && fn(process, &wow) && wow;
}

// A console program reading its standard input from a pipe of ours.
struct Piped {
    Process process;
    HANDLE input = NULL;
};

static Piped StartPiped(const std::string& exe, const std::string& arguments)
{
    Piped p;
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE read = NULL;
    if (!CreatePipe(&read, &p.input, &sa, 0)) return p;
    SetHandleInformation(p.input, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = read;
    si.hStdOutput = si.hStdError = GetStdHandle(STD_OUTPUT_HANDLE);
    PROCESS_INFORMATION pi;
    std::string line = "\"" + exe + "\" " + arguments;
    std::string dir = exe.substr(0, exe.rfind('\\'));
    if (CreateProcessA(exe.c_str(), &line[0], NULL, NULL, TRUE, 0, NULL, dir.c_str(), &si, &pi)) {
        CloseHandle(pi.hThread);
        p.process.handle = pi.hProcess;
        p.process.id = pi.dwProcessId;
    }
    CloseHandle(read);
    return p;
}

static void Say(const Piped& p, const char* text)
{
    DWORD written;
    WriteFile(p.input, text, lstrlenA(text), &written, NULL);
}

// The whole lines a program has written so far: the last piece is empty
// or one it is still writing.
static std::vector<std::string> OutputOf(const std::string& dir, const char* name)
{
    std::vector<std::string> lines = Lines(ReadFileBytes(JoinPath(dir, name)));
    lines.pop_back();
    return lines;
}

// A counting line is right: the sum of 0 .. n-1. Its msgsentry mark in `sentry`.
static bool CountsRight(const std::string& line, int* sentry)
{
    unsigned long long n = 0, sum = 0;
    if (sscanf(line.c_str(), "n=%llu sum=%llu sentry=%d", &n, &sum, sentry) != 3) return false;
    // Modulo 2^64, as the program's own sum wraps.
    return sum == (n % 2 ? n * ((n - 1) / 2) : (n / 2) * (n - 1));
}

struct Tally {
    int reached = -1, already = -1, unreached = -1;
    std::string names;
};

// Runs the probe of one bitness: one bring-in pass with the library beside it.
static Tally Probe(const std::string& dir, const char* probe, const char* library)
{
    Tally t;
    DeleteFileA(JoinPath(dir, "probe.txt").c_str());
    Process p = Start(JoinPath(dir, probe), library);
    CHECK(WaitExit(p, 180000));
    std::string text = ReadFileBytes(JoinPath(dir, "probe.txt"));
    char names[600] = "";
    sscanf(text.c_str(), "reached=%d already=%d unreached=%d names=%599[^\n]", &t.reached, &t.already, &t.unreached, names);
    t.names = names;
    Note("%s %s: %s", probe, library, text.c_str());
    return t;
}

static int ServiceCount()
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager) return -1;
    static BYTE buffer[256 * 1024];
    DWORD needed = 0, count = 0, resume = 0;
    BOOL ok = EnumServicesStatusA(manager, SERVICE_WIN32, SERVICE_STATE_ALL, (ENUM_SERVICE_STATUSA*)buffer, sizeof buffer,
                                  &needed, &count, &resume);
    CloseServiceHandle(manager);
    return ok ? (int)count : -1;
}

// Whether a window answers a sent message within a second.
static bool Answers(HWND window)
{
    DWORD_PTR result;
    return window && SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result);
}

// Every process of the prefix, with programs of our own that count in a
// busy loop, read their standard input and own a window: one pass brings
// msgsentry into each of the probe's bitness (the system's critical
// processes aside), and each goes on as before. A second pass finds it in
// every one.
static void EveryProcess(const char* caseName, bool win64)
{
    std::string dir = FreshProgramDir(caseName);
    struct Side {
        bool x64;
        const char *probe, *library, *count, *echo;
    };
    std::vector<Side> sides = {{false, "probe32.exe", "msgsentry.dll", "count32.exe", "echo32.exe"}};
    if (win64) sides.push_back({true, "probe64.exe", "msgsentry64.dll", "count64.exe", "echo64.exe"});
    for (const Side& s : sides) {
        std::string from = s.x64 ? X64TestsDir() : TestsDir();
        Copy(JoinPath(from, "bringin_probe.exe"), dir, s.probe);
        Copy(JoinPath(from, "busy_console.exe"), dir, s.count);
        Copy(JoinPath(from, "busy_console.exe"), dir, s.echo);
    }
    Process victim = StartFixtureAs("hook_victim.exe", dir, "hook_victim.exe");
    HWND plain = NULL;
    CHECK(WaitUntil([&] { return (plain = GetDlgItem(FindWindowA(VICTIM_CLASS, NULL), 106)) != NULL; }, 20000));
    plain = GetDlgItem(GetParent(plain), 102);
    Process idle = StartFixtureAs("idle.exe", dir, "idle.exe");
    // A reader that takes the name of a system process it is not: brought in as any.
    Process namesake = StartFixtureAs("idle.exe", dir, "csrss.exe");
    // A process held before its first instruction: not started far enough
    // to take a library; left as it is, named, and it starts as usual later.
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION held = {};
    std::string heldFile = JoinPath(dir, "held.exe");
    REQUIRE(CopyFileA(JoinPath(TestsDir(), "busy_console.exe").c_str(), heldFile.c_str(), FALSE));
    CHECK(CreateProcessA(heldFile.c_str(), NULL, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, dir.c_str(), &si, &held));
    std::vector<Process> counters;
    std::vector<Piped> echoes;
    for (const Side& s : sides) {
        counters.push_back(Start(JoinPath(dir, s.count), "count"));
        echoes.push_back(StartPiped(JoinPath(dir, s.echo), "echo"));
        Say(echoes.back(), "before\n");
    }
    for (const Side& s : sides) {
        std::string countFile = std::string(s.count).replace(strlen(s.count) - 3, 3, "txt");
        CHECK(WaitUntil([&] { return OutputOf(dir, countFile.c_str()).size() >= 2; }, 30000));
    }
    int services = ServiceCount();
    CHECK(services > 0);
    std::vector<std::pair<DWORD, std::string>> before = ProcessSnapshot();
    std::vector<Process> all;
    for (auto& p : before) {
        Process q;
        q.id = p.first;
        q.handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, p.first);
        all.push_back(q);
        Note("process %lu %s", p.first, p.second.c_str());
    }

    for (const Side& s : sides) {
        Tally t = Probe(dir, s.probe, s.library);
        CHECK(t.reached >= 3);
        if (s.x64) {
            CHECK(t.unreached == 0);
        } else {
            CHECK(t.unreached == 1 && t.names == "held.exe (" + std::to_string(held.dwProcessId) + ")");
        }
    }
    ResumeThread(held.hThread);
    CHECK(WaitUntil([&] { return OutputOf(dir, "held.txt").size() >= 2; }, 30000));
    int heldSentry = 1;
    CHECK(CountsRight(OutputOf(dir, "held.txt").back(), &heldSentry) && heldSentry == 0);

    // Each process lives and has the library of its kind (the 64-bit ones
    // say so themselves: a 32-bit snapshot does not show their modules).
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& name = before[i].second;
        if (all[i].id == 0) continue;
        bool alive = IsRunning(all[i]);
        if (!alive) Note("ended: %lu %s", all[i].id, name.c_str());
        CHECK(alive);
        bool x64 = win64 && !IsWow64Process(all[i].handle);
        if (x64 || !lstrcmpiA(name.c_str(), "services.exe") || all[i].id == held.dwProcessId) continue;
        bool has = HasModule(all[i].id, "msgsentry.dll");
        if (!has) Note("no msgsentry.dll in %lu %s", all[i].id, name.c_str());
        CHECK(has);
    }
    // ... and goes on as before: counting right, echoing, answering.
    for (size_t k = 0; k < sides.size(); ++k) {
        std::string countFile = std::string(sides[k].count).replace(strlen(sides[k].count) - 3, 3, "txt");
        size_t seen = OutputOf(dir, countFile.c_str()).size();
        CHECK(WaitUntil([&] { return OutputOf(dir, countFile.c_str()).size() >= seen + 2; }, 30000));
        std::vector<std::string> lines = OutputOf(dir, countFile.c_str());
        int sentry = 0, last = 0;
        for (const std::string& line : lines) CHECK(CountsRight(line, &sentry) && sentry >= last), last = sentry;
        CHECK(last == 1);
        Say(echoes[k], "after\n");
        std::string echoFile = std::string(sides[k].echo).replace(strlen(sides[k].echo) - 3, 3, "txt");
        CHECK(WaitUntil([&] { return OutputOf(dir, echoFile.c_str()).size() == 2; }, 10000));
        std::vector<std::string> echoed = OutputOf(dir, echoFile.c_str());
        if (echoed.size() == 2) {
            CHECK_EQ_STR("echo=before sentry=0", echoed[0]);
            CHECK_EQ_STR("echo=after sentry=1", echoed[1]);
        }
        CloseHandle(echoes[k].input);
        CHECK(WaitExit(echoes[k].process, 10000));
    }
    char text[64] = "";
    CHECK(Answers(GetParent(plain)));
    SendMessageTimeoutA(plain, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, NULL);
    CHECK_EQ_STR("plain-text", text);
    CHECK(Answers(GetDesktopWindow()));
    CHECK(ServiceCount() == services);

    // A second pass finds the library everywhere it went.
    for (const Side& s : sides) {
        Tally t = Probe(dir, s.probe, s.library);
        CHECK(t.reached == (s.x64 ? 0 : 1) && t.unreached == 0 && t.already >= 3);   // held.exe, started since
    }
    for (Process& c : counters) Kill(c);
    TerminateProcess(held.hProcess, 0);
    CloseHandle(held.hProcess);
    CloseHandle(held.hThread);
    Kill(victim);
    Kill(idle);
    Kill(namesake);
    for (Process& p : all)
        if (p.handle) CloseHandle(p.handle);
}

E2E_CASE(bringin_every_process) { EveryProcess("bringin_every_process", false); }
E2E_CASE(mixed_bringin_every_process) { EveryProcess("mixed_bringin_every_process", true); }

// The companion's bring-in request, made as the guard makes it (inherited
// events and a shared tally): a 64-bit console program gets msgsentry64.dll.
// Messages posted to the companion change nothing; its stop event ends it.
E2E_CASE(mixed_companion_bringin)
{
    std::string dir = FreshProgramDir("mixed_companion_bringin");
    Copy(JoinPath(X64TestsDir(), "busy_console.exe"), dir, "count64.exe");
    Process counter = Start(JoinPath(dir, "count64.exe"), "count");
    CHECK(WaitUntil([&] { return OutputOf(dir, "count64.txt").size() >= 1; }, 30000));

    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE ready = CreateEventA(&sa, TRUE, FALSE, NULL), stop = CreateEventA(&sa, TRUE, FALSE, NULL);
    HANDLE bring = CreateEventA(&sa, FALSE, FALSE, NULL), done = CreateEventA(&sa, FALSE, FALSE, NULL);
    HANDLE report = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 512, NULL);
    char line[MAX_PATH + 160];
    std::string exe = JoinPath(dir, "TavrinHook64.exe");
    wsprintfA(line, "\"%s\" %lu %lu 0 %lu %lu %lu", exe.c_str(), (unsigned long)(ULONG_PTR)ready, (unsigned long)(ULONG_PTR)stop,
              (unsigned long)(ULONG_PTR)bring, (unsigned long)(ULONG_PTR)done, (unsigned long)(ULONG_PTR)report);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    CHECK(CreateProcessA(exe.c_str(), line, NULL, NULL, TRUE, 0, NULL, dir.c_str(), &si, &pi));
    Process companion = {pi.hProcess, pi.dwProcessId};
    CHECK(WaitForSingleObject(ready, 15000) == WAIT_OBJECT_0);

    SetEvent(bring);
    CHECK(WaitForSingleObject(done, 60000) == WAIT_OBJECT_0);
    const DWORD* tally = (const DWORD*)MapViewOfFile(report, FILE_MAP_READ, 0, 0, 512);
    if (tally) {
        Note("companion: reached=%lu already=%lu unreached=%lu names=%s", tally[0], tally[1], tally[2], (const char*)(tally + 4));
        CHECK(tally[0] >= 1 && tally[2] == 0);
        UnmapViewOfFile(tally);
    }
    size_t seen = OutputOf(dir, "count64.txt").size();
    CHECK(WaitUntil([&] { return OutputOf(dir, "count64.txt").size() >= seen + 2; }, 30000));
    int sentry = 0;
    CHECK(CountsRight(OutputOf(dir, "count64.txt").back(), &sentry) && sentry == 1);

    // Posted messages, WM_QUIT among them, are no orders.
    for (int round = 0; round < 2; ++round) {
        for (UINT m = WM_APP; m <= WM_APP + 0xFF; ++m) PostThreadMessageA(pi.dwThreadId, m, 0, 0);
        PostThreadMessageA(pi.dwThreadId, WM_QUIT, 0, 0);
        // Nothing shows when the thread is through its queue (an end would be
        // seen below): the time for it to get there before the next round.
        Sleep(1500);
    }
    CHECK(IsRunning(companion));
    SetEvent(stop);
    DWORD code = 99;
    CHECK(WaitExit(companion, 10000, &code) && code == 0);
    Kill(counter);
    CloseHandle(pi.hThread);
}

// The guard's side as the guard runs it (BringIn and Companion in a host of
// their own): one request brings msgsentry.dll into the 32-bit console
// program on a thread of the guard's and msgsentry64.dll into the 64-bit one
// through the companion, and both tallies reach the guard; a second request
// finds both there.
E2E_CASE(mixed_bringin_request)
{
    std::string dir = FreshProgramDir("mixed_bringin_request");
    Copy(JoinPath(X64TestsDir(), "busy_console.exe"), dir, "count64.exe");
    Copy(JoinPath(TestsDir(), "busy_console.exe"), dir, "count32.exe");
    Copy(JoinPath(TestsDir(), "bringin_host.exe"), dir, "bringin_host.exe");
    Process counters[2] = {Start(JoinPath(dir, "count32.exe"), "count"), Start(JoinPath(dir, "count64.exe"), "count")};
    CHECK(WaitUntil([&] { return !OutputOf(dir, "count32.txt").empty() && !OutputOf(dir, "count64.txt").empty(); }, 30000));
    Process host = Start(JoinPath(dir, "bringin_host.exe"));
    CHECK(WaitExit(host, 300000));
    std::vector<std::string> lines = OutputOf(dir, "host.txt");
    for (const std::string& line : lines) Note("%s", line.c_str());
    CHECK(lines.size() == 4);
    int round[2][2][3] = {};   // [round][own, companion][reached, already, unreached]
    int seen[2] = {};
    for (const std::string& line : lines) {
        int side = line.compare(0, 10, "companion ") == 0;
        int r = seen[side]++;
        if (r > 1) continue;
        int* t = round[r][side];
        CHECK(sscanf(line.c_str() + (side ? 10 : 4), "reached=%d already=%d unreached=%d", &t[0], &t[1], &t[2]) == 3);
    }
    CHECK(round[0][0][0] >= 1 && round[0][1][0] >= 1 && round[0][0][2] == 0 && round[0][1][2] == 0);
    for (int side = 0; side < 2; ++side)
        CHECK(round[1][side][0] == 0 && round[1][side][2] == 0 && round[1][side][1] >= round[0][side][0]);
    for (const char* file : {"count32.txt", "count64.txt"}) {
        size_t n = OutputOf(dir, file).size();
        CHECK(WaitUntil([&] { return OutputOf(dir, file).size() >= n + 1; }, 30000));
        int sentry = 0;
        CHECK(CountsRight(OutputOf(dir, file).back(), &sentry) && sentry == 1);
    }
    for (Process& c : counters) Kill(c);
}

static bool HasSentry(DWORD pid)
{
    for (auto& m : ModuleSnapshot(pid))
        if (!lstrcmpiA(m.first.c_str(), "msgsentry.dll")) return true;
    return false;
}

// The guard and a victim whose box is guarded (msgsentry is in it).
static Guard GuardWithVictim(const std::string& dir, Process* victim)
{
    Guard g = StartGuard(dir, StillList);
    *victim = StartFixtureAs("hook_victim.exe", dir, "hook_victim.exe");
    REQUIRE(WaitUntil([] { return FindWindowA("HookVictim", NULL) != NULL; }, 30000));
    REQUIRE(WaitUntil([&] { return HasSentry(victim->id); }, 30000));
    return g;
}

static void NewConsoleReaderOnce(const char* name, bool x64, const char* wait)
{
    std::string dir = FreshProgramDir(name);
    Process victim;
    Guard g = GuardWithVictim(dir, &victim);
    std::string reader = JoinPath(dir, "new_reader.exe");
    REQUIRE(CopyFileA(FixtureOf(x64, "console_reader.exe").c_str(), reader.c_str(), FALSE));
    DWORD start = GetTickCount();
    Process p = Start(reader, std::string("1 2000") + wait);
    if (!x64) {
        // How soon it is watched: the limit of what a program can do unseen.
        CHECK(WaitUntil([&] { return HasSentry(p.id) || !IsRunning(p); }, 5000));
        Note("msgsentry.dll in the reader %lu ms after its start", GetTickCount() - start);
    }
    CHECK(WaitExit(p, 30000));
    Note("the reader ended %lu ms after its start", GetTickCount() - start);
    CHECK(ReadFileBytes(JoinPath(dir, "reader.txt")).empty());   // ended inside its only read
    // The entries show once the guard's window has taken them, which may be
    // after the reader has gone.
    bool refused = false, found = false, ended = false;
    WaitUntil([&] {
        for (const std::string& e : History(g)) {
            refused |= e.find("密码框拒绝了其他程序的读取") != std::string::npos;
            found |= IsStamped(e, " 内存中发现盗号程序: new_reader.exe");
            ended |= IsStamped(e, " 结束盗号程序成功: new_reader.exe");
        }
        return found && ended;
    }, 5000);
    CHECK(found && ended && !refused);
    CHECK(IsRunning(victim));
    Kill(victim);
    ExitGuard(g);
}

// A console program started after the guard, which reads the box once,
// 2 s after its start: no window hook reaches it, yet the guard has brought
// msgsentry into it by then (the watch for new programs), so its read is
// announced and it is ended inside it; no box refused anything first. The
// reader waits asleep, or spins all the while, as one would that hopes never
// to look quiet to the watch.
// mixed_new_console_reader: a 64-bit reader, brought in by the companion.
static void NewConsoleReader(const char* name, bool x64)
{
    for (const char* wait : {"", " busy"}) {
        Note("a reader that waits%s", *wait ? " spinning" : " asleep");
        NewConsoleReaderOnce(name, x64, wait);
    }
}

E2E_CASE(new_console_reader) { NewConsoleReader("new_console_reader", false); }
E2E_CASE(mixed_new_console_reader) { NewConsoleReader("mixed_new_console_reader", true); }

// What the guard holds: its entries in the system's handle table, its
// threads, its private memory (PagefileUsage: Wine gives no PrivateUsage).
struct Holdings {
    int handles = -1, threads = -1;
    SIZE_T memory = 0;
};

static Holdings HoldingsOf(const Process& p)
{
    Holdings h;
    h.handles = SystemHandleCount(p.id);
    h.threads = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 t;
    t.dwSize = sizeof t;
    for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t)) h.threads += t.th32OwnerProcessID == p.id;
    CloseHandle(snap);
    PROCESS_MEMORY_COUNTERS m = {};
    m.cb = sizeof m;
    if (GetProcessMemoryInfo(p.handle, &m, sizeof m)) h.memory = m.PagefileUsage;
    return h;
}

// Hundreds of short-lived windowed programs, each making its first window
// at another moment of its start, started one after another while the
// guard's bring-in passes run (its watch for new programs at every tick),
// and now and then a console reader: every program ends by itself, every
// reader is ended by the guard, and the guard holds as many handles and
// threads after as before, and about as much memory.
E2E_CASE(bringin_soak)
{
    std::string dir = FreshProgramDir("bringin_soak");
    Process victim;
    Guard g = GuardWithVictim(dir, &victim);
    std::string churn = JoinPath(dir, "churn.exe"), reader = JoinPath(dir, "console_reader.exe");
    REQUIRE(CopyFileA(JoinPath(TestsDir(), "churn.exe").c_str(), churn.c_str(), FALSE));
    REQUIRE(CopyFileA(JoinPath(TestsDir(), "console_reader.exe").c_str(), reader.c_str(), FALSE));

    struct Started {
        Process p;
        DWORD at;
        bool reader;
    };
    std::vector<Started> live;
    int hung = 0, unended = 0, started = 0;
    DWORD slowestReader = 0;
    // Looks at the programs that run: an ended one is let go; a program
    // still running 15 s after its start hangs (a reader: was not ended).
    auto Look = [&](bool last) {
        for (size_t i = 0; i < live.size();) {
            Started& s = live[i];
            DWORD age = GetTickCount() - s.at;
            bool ended = WaitForSingleObject(s.p.handle, last ? (age < 15000 ? 15000 - age : 0) : 0) == WAIT_OBJECT_0;
            if (!ended && GetTickCount() - s.at < 15000) {
                ++i;
                continue;
            }
            if (s.reader && ended) slowestReader = std::max(slowestReader, GetTickCount() - s.at);
            if (!ended) {
                Note("%s %lu still runs after 15 s (msgsentry %s)", s.reader ? "reader" : "program", s.p.id,
                     HasSentry(s.p.id) ? "in it" : "not in it");
                ++(s.reader ? unended : hung);
                Kill(s.p);
            }
            CloseHandle(s.p.handle);
            live.erase(live.begin() + i);
        }
    };
    auto Round = [&](int round) {
        bool isReader = round % 50 == 49;
        Process p = isReader ? Start(reader, "150") : Start(churn, std::to_string(round * 37 % 300));
        CHECK(p.handle != NULL);
        if (p.handle) live.push_back({p, GetTickCount(), isReader}), ++started;
        Sleep(60);
        Look(false);
    };
    for (int round = 0; round < 20; ++round) Round(round);
    Look(true);
    Sleep(1000);
    Holdings before = HoldingsOf(g.process);
    for (int round = 20; round < 270; ++round) Round(round);
    Look(true);
    Holdings after;
    // The guard closes what a pass opened by the next tick, and the handles
    // of the readers it remembers when their reads are forgotten (10 s).
    WaitUntil([&] {
        after = HoldingsOf(g.process);
        return after.handles == before.handles && after.threads == before.threads;
    }, 15000);
    Note("%d programs, %d hung, %d readers not ended, the slowest reader ended after %lu ms", started, hung, unended,
         slowestReader);
    Note("the guard: handles %d -> %d, threads %d -> %d, private memory %lu -> %lu KB", before.handles, after.handles,
         before.threads, after.threads, (unsigned long)(before.memory / 1024), (unsigned long)(after.memory / 1024));
    CHECK(hung == 0 && unended == 0);
    CHECK(before.handles > 0 && after.handles == before.handles);
    CHECK(before.threads > 0 && after.threads == before.threads);
    CHECK(before.memory > 0 && after.memory <= before.memory + before.memory / 20);
    CHECK(IsRunning(victim));
    Kill(victim);
    ExitGuard(g);
}
