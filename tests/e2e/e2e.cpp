/*
 * Drives one end-to-end case, named on the command line, against the guard program. Cases register
 * themselves by name into a map; main runs the chosen one and reports passed or failed through its
 * exit code. CHECKs count failures and let the case go on, while REQUIRE counts one and throws
 * CaseStopped, after which main ends the processes the case started. The helpers make a fresh
 * program folder per case and start fixtures and the guard from it. They drive the guard's windows
 * with real mouse clicks and read its list views through LVITEM buffers placed in the guard's own
 * memory. When the case ends, any guard and watcher still running from a program folder it made
 * are ended, guards frozen first so neither restarts the other.
 */
#include "e2e.h"
#include "ControlIds.h"
#include "RealInput.h"
#include <commctrl.h>
#include <tlhelp32.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <map>

// A function-local static, so CaseRegistrar objects built during static initialisation in any file
// find the map already constructed.
static std::map<std::string, CaseFn>& Cases()
{
    static std::map<std::string, CaseFn> cases;
    return cases;
}
// A second registration under the same name replaces the first. The map keeps names sorted, which
// orders the usage listing in main.
CaseRegistrar::CaseRegistrar(const char* name, CaseFn fn) { Cases()[name] = fn; }

// Count of failed CHECKs, REQUIREs and text checks in this run. Any nonzero value makes main
// return 1, and makes SkipCase exit with 1 instead of the skipped code.
static int Failures;
// Name of the case being run, set by main before the case starts; empty until then.
static const char* CurrentCase = "";

// Records a failed condition and lets the case go on. Output is flushed at once so it survives a
// later ExitProcess.
void CheckAt(bool ok, const char* what, const char* file, int line)
{
    if (ok) return;
    ++Failures;
    printf("%s(%d): FAILED: %s\n", file, line, what);
    fflush(stdout);
}

// The processes the case has started, so that a stopped case leaves none
// running: ids and start times, not handles (a handle kept would keep an
// ended process openable, which cases count on not to be).
struct StartedProcess {
    // Process id as started. Ids are reused, so on its own it does not name the process.
    DWORD id;
    // Creation time read right after start; together with the id it tells the started process from
    // a later one given the same id.
    FILETIME created;
};

static std::vector<StartedProcess>& Started()
{
    static std::vector<StartedProcess> started;
    return started;
}

static bool CreatedAt(HANDLE process, FILETIME* created)
{
    // Only the creation time is wanted; the other three times GetProcessTimes fills are discarded.
    FILETIME exited, kernel, user;
    return GetProcessTimes(process, created, &exited, &kernel, &user) != FALSE;
}

static void Track(HANDLE process, DWORD id)
{
    StartedProcess p = {id, {}};
    // A process whose creation time cannot be read is not tracked, so EndStarted never ends it.
    if (process && CreatedAt(process, &p.created)) Started().push_back(p);
}

// Ends the started processes that still run (the same process: its start time is checked).
static void EndStarted()
{
    for (const StartedProcess& p : Started()) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, p.id);
        // A process that has already ended and been released cannot be opened, and is skipped.
        if (!h) continue;
        FILETIME created;
        // Only a matching creation time ends it, with exit code 1, so a newer process that took a
        // reused id is left alone.
        if (CreatedAt(h, &created) && CompareFileTime(&created, &p.created) == 0) TerminateProcess(h, 1);
        CloseHandle(h);
    }
}

// Like CheckAt, but a failure also throws CaseStopped, so the rest of the case does not run and
// main ends the started processes.
void RequireAt(bool ok, const char* what, const char* file, int line)
{
    if (ok) return;
    CheckAt(false, what, file, line);
    throw CaseStopped();
}

void CheckTextAt(const std::string& expected, const std::string& actual, const char* file, int line)
{
    // Compares the whole strings; the brackets in the message make leading or trailing spaces
    // visible.
    if (expected == actual) return;
    ++Failures;
    printf("%s(%d): FAILED: expected [%s] got [%s]\n", file, line, expected.c_str(), actual.c_str());
    fflush(stdout);
}

void SkipCase(const char* why)
{
    printf("case %s: skipped: %s\n", CurrentCase, why);
    fflush(stdout);
    // Ends the run on the spot: main's ending of started processes and program-folder guards does
    // not run. Failures already counted take precedence over the skip code.
    ExitProcess(Failures ? 1 : SkippedExitCode);
}

void Note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Detail lines are indented two spaces under the case's own output.
    printf("  ");
    vprintf(format, args);
    printf("\n");
    fflush(stdout);
    va_end(args);
}

std::string JoinPath(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

std::string TestsDir() { return ExeDir(); }

// The folder above the executable's, cut at the last backslash, so C:\b\tests gives C:\b. With no
// backslash the whole text is kept, since rfind gives npos and substr takes that as the full
// length.
std::string BuildDir()
{
    std::string d = ExeDir();
    return d.substr(0, d.rfind('\\'));
}

// Deletes everything inside dir, sub-folders included; dir itself stays.
static void EmptyFolder(const std::string& dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(JoinPath(dir, "*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = fd.cFileName;
        // The . and .. entries name the folder itself and its parent; following them would recurse
        // without end or delete outside dir.
        if (name == "." || name == "..") continue;
        std::string f = JoinPath(dir, name);
        // Attributes are cleared first so read-only entries do not refuse deletion.
        SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Emptied before removal, since RemoveDirectoryA removes only an empty folder.
            EmptyFolder(f);
            RemoveDirectoryA(f.c_str());
        } else {
            DeleteFileA(f.c_str());
        }
    } while (FindNextFileA(find, &fd));
    FindClose(find);
}

// The program folders the case has made: what runs from them when it ends is ended.
static std::vector<std::string>& ProgramDirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

// Gives the case build\e2e\<caseName>. Both folders are made if missing (CreateDirectoryA just
// fails when one exists), emptied of what an earlier run left, and filled with fresh copies from
// build\bin, overwriting. The folder is recorded so that main ends the guard and watcher running
// from it.
std::string FreshProgramDir(const char* caseName)
{
    std::string root = JoinPath(BuildDir(), "e2e");
    CreateDirectoryA(root.c_str(), NULL);
    std::string dir = JoinPath(root, caseName);
    CreateDirectoryA(dir.c_str(), NULL);
    EmptyFolder(dir);
    ProgramDirs().push_back(dir);
    std::string bin = JoinPath(BuildDir(), "bin");
    for (const char* f : {"Tavrin.exe", "TavrinWatch.exe", "msgsentry.dll", "impcheck.dll", "dll.txt", "TavrinHook64.exe", "msgsentry64.dll"})
        CopyFileA(JoinPath(bin, f).c_str(), JoinPath(dir, f).c_str(), FALSE);
    return dir;
}

Process Start(const std::string& exe, const std::string& arguments)
{
    Process p;
    PROCESS_INFORMATION pi;
    if (!StartProgram(exe, arguments, "", &pi)) {
        printf("cannot start %s (error %lu)\n", exe.c_str(), GetLastError());
        return p;
    }
    // Only the process handle and id are kept; the thread handle is closed at once.
    CloseHandle(pi.hThread);
    p.handle = pi.hProcess;
    p.id = pi.dwProcessId;
    // Tracked so that a case stopped by REQUIRE ends it.
    Track(p.handle, p.id);
    return p;
}

Process StartFixtureAs(const char* fixture, const std::string& dir, const char* name, const std::string& arguments)
{
    return StartFixtureOf(false, fixture, dir, name, arguments);
}

std::string X64TestsDir() { return JoinPath(JoinPath(BuildDir(), "x64"), "tests"); }

// x64 picks build\x64\tests; otherwise the fixture comes from the executable's own folder.
std::string FixtureOf(bool x64, const char* fixture) { return JoinPath(x64 ? X64TestsDir() : TestsDir(), fixture); }

Process StartFixtureOf(bool x64, const char* fixture, const std::string& dir, const char* name, const std::string& arguments)
{
    std::string target = JoinPath(dir, name);
    // The fixture runs from a copy named name in dir, so its file name and image path are the ones
    // the case asks for; an existing file of that name is overwritten.
    CopyFileA(FixtureOf(x64, fixture).c_str(), target.c_str(), FALSE);
    return Start(target, arguments);
}

PROCESS_INFORMATION StartHeld(const std::string& file)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Started suspended and without a command line. The caller owns both handles in the result and
    // resumes the thread. On failure the result stays zeroed and nothing is tracked.
    if (CreateProcessA(file.c_str(), NULL, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &si, &pi)) Track(pi.hProcess, pi.dwProcessId);
    return pi;
}

// A zero-time wait times out only while the process runs; a null handle counts as not running.
bool IsRunning(const Process& p) { return p.handle && WaitForSingleObject(p.handle, 0) == WAIT_TIMEOUT; }

bool WaitExit(const Process& p, DWORD timeoutMs, DWORD* exitCode)
{
    // False for a null handle or when timeoutMs passes first. The exit code is read only once the
    // process has ended.
    if (!p.handle || WaitForSingleObject(p.handle, timeoutMs) != WAIT_OBJECT_0) return false;
    if (exitCode) GetExitCodeProcess(p.handle, exitCode);
    return true;
}

void Kill(const Process& p)
{
    // Exit code 0. The handle stays open for the caller to wait on and close.
    if (p.handle) TerminateProcess(p.handle, 0);
}

std::vector<std::pair<DWORD, std::string>> ProcessSnapshot()
{
    std::vector<std::pair<DWORD, std::string>> all;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e;
    e.dwSize = sizeof e;
    // Each process's id with its executable file name, without a path.
    for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e)) all.push_back({e.th32ProcessID, e.szExeFile});
    CloseHandle(snap);
    return all;
}

std::vector<Process> RunningFrom(const std::string& dir, const char* name)
{
    typedef BOOL(WINAPI * QueryImageFn)(HANDLE, DWORD, LPSTR, PDWORD);
    // Looked up once at run time and kept in a static.
    static QueryImageFn query =
        (QueryImageFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameA");
    std::vector<Process> found;
    std::string file = JoinPath(dir, name);
    for (auto& e : ProcessSnapshot()) {
        // A cheap match on file name first, ignoring case; the full image path is compared below,
        // so the same program run from another folder is left out.
        if (lstrcmpiA(e.second.c_str(), name)) continue;
        Process p;
        p.handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, e.first);
        p.id = e.first;
        char image[MAX_PATH];
        DWORD size = MAX_PATH;
        // Matches come back with open handles the caller must close; the handles of non-matches
        // are closed here.
        if (IsRunning(p) && query(p.handle, 0, image, &size) && !lstrcmpiA(image, file.c_str()))
            found.push_back(p);
        else if (p.handle)
            CloseHandle(p.handle);
    }
    return found;
}

void EndGuards(const std::string& dir)
{
    // Each round takes a fresh look, since an ended guard or watcher may be started again by the
    // other. Guards are frozen first, so while watchers are ended no guard runs to restart them;
    // then the guards themselves are ended. Frozen threads are resumed only after all are ended.
    // The loop gives up after 20 rounds.
    for (int round = 0; round < 20; ++round) {
        std::vector<Process> guards = RunningFrom(dir, GUARD_FILE_NAME), watchers = RunningFrom(dir, WATCHER_FILE_NAME);
        if (guards.empty() && watchers.empty()) return;
        std::vector<Frozen*> held;
        for (const Process& g : guards) held.push_back(new Frozen(g.id));
        for (const std::vector<Process>* list : {&watchers, &guards})
            for (const Process& p : *list) {
                TerminateProcess(p.handle, 1);
                // Up to 5 s for each process to end before its handle is closed.
                WaitForSingleObject(p.handle, 5000);
                CloseHandle(p.handle);
            }
        for (Frozen* f : held) delete f;
    }
}

HWND FindProcessWindow(DWORD pid, const char* className, const char* title)
{
    // Returns the first top-level window of pid with className whose text equals title exactly; a
    // null title takes the first one. Titles are compared over at most 511 characters.
    for (HWND w : TopWindowsOf(pid, className)) {
        char text[512];
        GetWindowTextA(w, text, sizeof text);
        if (!title || !strcmp(text, title)) return w;
    }
    return NULL;
}

Guard LaunchGuard(const std::string& dir)
{
    Guard g;
    g.dir = dir;
    // The main window is matched by class, caption and process id and must become visible within
    // 30 s. A window found but never shown stays in g.main; a missing one is only printed here,
    // and StartGuard turns it into a failed REQUIRE.
    g.process = Start(JoinPath(dir, "Tavrin.exe"));
    WaitUntil([&] {
        g.main = FindProcessWindow(g.process.id, FRMMAIN_CLASS, GUARD_CAPTION);
        return g.main && IsWindowVisible(g.main);
    }, 30000);
    if (!g.main) printf("the guard's main window did not show\n");
    return g;
}

Guard StartGuard(const std::string& dir, int settings)
{
    Guard g = LaunchGuard(dir);
    REQUIRE(g.main != NULL);
    // StillList unchecks the refresh box by a sent message, not by a click.
    if (settings & StillList) SendMessageA(Control(g, IDC_CHECKREFRESH), BM_SETCHECK, BST_UNCHECKED, 0);
    if (settings & AutoKillOff) {
        // Auto-kill is turned off with a real click, and the box then has up to 10 s to show it
        // unchecked.
        Click(g.main, IDC_CHECKAUTOKILL);
        REQUIRE(WaitUntil([&] { return !IsChecked(Control(g, IDC_CHECKAUTOKILL)); }, 10000));
    }
    return g;
}

// Starts a process that does nothing, then (when clicked) posts a click of
// 刷新进程: true when the process shows in the list within 15 s.
static bool MarkerListed(const Guard& g)
{
    Process marker = StartFixtureAs("idle.exe", g.dir, "list_marker.exe");
    // The row must show both the marker's id and its file name. A marker that failed to start
    // counts as not listed.
    bool listed = marker.handle && WaitUntil([&] { return ProcessRow(g, marker.id, "list_marker.exe") >= 0; }, 15000);
    // The marker is ended and waited for either way, so it stays out of later lists.
    Kill(marker);
    WaitExit(marker, 5000);
    if (marker.handle) CloseHandle(marker.handle);
    return listed;
}

// A new process shows in the list only after the list is refreshed, so its appearing marks that a
// refresh has passed.
bool WaitNextTick(const Guard& g) { return MarkerListed(g); }

Process CompanionOf(const Guard& g)
{
    Process p;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e)) {
        // Only a child of the guard's process carrying this file name counts. The first one still
        // running is returned with an open handle for the caller to close; with none, a default
        // Process is returned.
        if (e.th32ParentProcessID != g.process.id || lstrcmpiA(e.szExeFile, "TavrinHook64.exe")) continue;
        p.handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, e.th32ProcessID);
        p.id = e.th32ProcessID;
        if (IsRunning(p)) break;
        CloseHandle(p.handle);
        p = Process();
    }
    CloseHandle(snap);
    return p;
}

bool ReceiverHookSet(const Process& receiver)
{
    HWND w = FindProcessWindow(receiver.id, RECEIVER_CLASS, NULL);
    DWORD_PTR running = 0;
    // Asks the receiver's window through ReceiverHookRunning, waiting at most 5 s. Only a reply of
    // exactly TRUE counts, so no window, a timeout or any other reply gives false.
    return w && SendMessageTimeoutA(w, ReceiverHookRunning, 0, 0, SMTO_NORMAL, 5000, &running) && running == TRUE;
}

bool SentryAsksGuard(const std::string& dir)
{
    // Loaded without resolving imports or running its entry point, only to see whether HookRunning
    // is exported.
    HMODULE sentry = LoadLibraryExA(JoinPath(dir, "msgsentry.dll").c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
    bool asks = sentry && GetProcAddress(sentry, "HookRunning");
    if (sentry) FreeLibrary(sentry);
    return asks;
}

HWND Control(const Guard& g, int id) { return GetDlgItem(g.main, id); }

void ExitGuard(Guard& g)
{
    // Closing the main window raises a confirmation box, answered Yes with a real click, and the
    // guard then has up to 15 s to exit. These are CHECKs, so the case goes on after a failure.
    PostMessageA(g.main, WM_CLOSE, 0, 0);
    HWND box = WaitMessageBox(g.process.id, "请确认");
    CHECK(box != NULL);
    AnswerMessageBox(box, IDYES);
    CHECK(WaitExit(g.process, 15000));
}

std::string WindowText(HWND hwnd)
{
    char text[4096];
    text[0] = 0;
    // SMTO_BLOCK with a 5 s limit keeps a hung window from stalling the driver. The buffer starts
    // empty, so a timeout gives an empty string; at most 4095 characters come back.
    SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_BLOCK, 5000, NULL);
    return text;
}

HWND HistoryList(const Guard& g)
{
    // The history list lives in the guard's warning window; the result is null when that window is
    // not found.
    HWND warn = FindProcessWindow(g.process.id, FRMWARN_CLASS, NULL);
    return warn ? GetDlgItem(warn, IDC_LISTVIEWWARN) : NULL;
}

std::vector<std::string> History(const Guard& g)
{
    std::vector<std::string> texts;
    // The first column of each history row, top to bottom.
    for (const Row& r : ListRows(HistoryList(g), 1)) texts.push_back(r[0]);
    return texts;
}

std::string Counter(const Guard& g, int id) { return WindowText(Control(g, id)); }

bool EndsWith(const std::string& s, const std::string& tail)
{
    // The tail must be strictly shorter than s, so EndsWith("ab", "ab") is false.
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsStamped(const std::string& entry, const std::string& text)
{
    // Also needs a colon before text starts, which is the stamp. For "9:15 A" and " A" the tail
    // starts at 4 and the colon sits at 1, so the result is true; "xx A" has no colon and gives
    // false.
    return EndsWith(entry, text) && entry.find(':') < entry.size() - text.size();
}

bool IsChecked(HWND control) { return SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }

int ProcessRow(const Guard& g, DWORD pid, const char* name)
{
    // Column 1 holds the id in decimal and column 2 the file name. Returns the first row whose id
    // is pid and, when name is given, whose name matches exactly; otherwise -1.
    std::vector<Row> rows = ListRows(Control(g, IDC_LISTVIEWMAIN), 3);
    for (size_t i = 0; i < rows.size(); ++i)
        if ((DWORD)strtol(rows[i][1].c_str(), NULL, 10) == pid && (!name || rows[i][2] == name)) return (int)i;
    return -1;
}

bool SelectProcessRow(const Guard& g, DWORD pid)
{
    int row = ProcessRow(g, pid);
    // Nothing changes when pid is not listed; the result then is false.
    if (row >= 0) SelectListRow(Control(g, IDC_LISTVIEWMAIN), row);
    return row >= 0;
}

void ExpectEnded(const Guard& g, const char* name, EndedBy how, size_t logLines, int found, int autoEnded, int byHand)
{
    std::string n = name;
    // For AutoKilled, the last two history rows must be the found entry and the ended entry for
    // name, both stamped and both showing image 1.
    if (how == AutoKilled) {
        std::vector<std::string> h = History(g);
        size_t last = h.size();
        CHECK(last >= 2);
        if (last >= 2) {
            // Printed to show what came instead when the last entry is wrong.
            if (!IsStamped(h[last - 1], " 结束盗号程序成功: " + n)) Note("last history entry [%s]", h[last - 1].c_str());
            CHECK(IsStamped(h[last - 2], " 内存中发现盗号程序: " + n) && IsStamped(h[last - 1], " 结束盗号程序成功: " + n));
            CHECK(ListImage(HistoryList(g), (int)last - 2) == 1 && ListImage(HistoryList(g), (int)last - 1) == 1);
        }
    }
    std::vector<std::string> log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    const char* said = how == AutoKilled ? " 自动结束盗号程序成功: " : " 手动结束盗号程序成功: ";
    // Printed before the CHECK so that a failing run shows the actual count.
    if (log.size() != logLines) Note("%d lines in the activity log", (int)log.size());
    // The log must end in a non-empty line, the wording for how, and name. The size is tested
    // before indexing, and && stops at the first false part, so a short log is never read past its
    // end.
    CHECK(log.size() == logLines && logLines >= 3 && !log[logLines - 3].empty() && log[logLines - 2] == said && log[logLines - 1] == n);
    CHECK_EQ_STR("已发现盗号程序个数：" + std::to_string(found), Counter(g, IDC_LABELSHIT));
    CHECK_EQ_STR("自动清除的盗号程序数：" + std::to_string(autoEnded), Counter(g, IDC_LABELAUTODEL));
    CHECK_EQ_STR("手动清除的盗号程序数：" + std::to_string(byHand), Counter(g, IDC_LABELFIXDEL));
}

void Click(HWND parent, int id)
{
    // With the mouse's own input: the guard drops presses that another
    // program posts, and obeys no WM_COMMAND or BM_CLICK from one.
    RealClickAt(GetDlgItem(parent, id));
}

// Puts a window that a click moved aside back where it was (again, should
// the move land after the first try).
static void PutBack(const Moved& moved)
{
    if (!moved.window) return;
    WaitUntil([&] {
        SetWindowPos(moved.window, NULL, moved.was.left, moved.was.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        Sleep(200);
        RECT now;
        return !GetWindowRect(moved.window, &now) || (now.left == moved.was.left && now.top == moved.was.top);
    }, 5000);
}

void ClickNow(HWND parent, int id)
{
    // The guard's thread takes the mouse's clicks in order: a click of the
    // auto-refresh check box after this one shows when it has got past it
    // (a second one puts the box back). A window moved aside for a click
    // is put back once the clicks are handled.
    Moved first;
    // first records any window the click moved aside, to be put back at the end.
    RealClickAt(GetDlgItem(parent, id), NULL, 1, &first);
    // The auto-refresh box is found through the guard's main window by class and caption, since
    // parent may be another window.
    HWND main = FindWindowA(FRMMAIN_CLASS, GUARD_CAPTION), box = GetDlgItem(main, IDC_CHECKREFRESH);
    // Two clicks toggle the box twice, leaving it as it was; each waits up to 15 s for its change
    // to show.
    for (int i = 0; i < 2; ++i) {
        bool was = IsChecked(box);
        Moved moved;
        RealClickAt(box, NULL, 1, &moved);
        WaitUntil([&] { return IsChecked(box) != was; }, 15000);
        PutBack(moved);
    }
    PutBack(first);
}

// A buffer in the list's process for LVM_* messages that carry pointers.
struct RemoteBuffer {
    // Handle to the list's process with rights to allocate, read and write its memory.
    HANDLE process;
    // Start of the block in that process; the address means something only there.
    char* address;
    // Commits size bytes, read-write, in the process that owns hwnd.
    RemoteBuffer(HWND hwnd, SIZE_T size)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        address = (char*)VirtualAllocEx(process, NULL, size, MEM_COMMIT, PAGE_READWRITE);
    }
    ~RemoteBuffer()
    {
        VirtualFreeEx(process, address, 0, MEM_RELEASE);
        CloseHandle(process);
    }
    // offset counts from address; the caller keeps offset plus size within the block.
    void Write(SIZE_T offset, const void* data, SIZE_T size) { WriteProcessMemory(process, address + offset, data, size, NULL); }
    void Read(SIZE_T offset, void* data, SIZE_T size) { ReadProcessMemory(process, address + offset, data, size, NULL); }
};

std::vector<Row> ListRows(HWND list, int columns)
{
    std::vector<Row> rows;
    // The count is taken once; rows added afterwards are not read.
    int count = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
    // One remote block holds an LVITEMA followed by a text area. For each cell the item, pointing
    // at that area, is written over, the area's first byte is zeroed so a cell the list does not
    // fill reads as empty, and the text is read back.
    RemoteBuffer remote(list, 4096 + sizeof(LVITEMA));
    for (int i = 0; i < count; ++i) {
        Row row;
        for (int c = 0; c < columns; ++c) {
            LVITEMA item = {};
            item.iSubItem = c;
            item.pszText = remote.address + sizeof(LVITEMA);
            // Only 4000 bytes are used of the 4096 reserved after the item.
            item.cchTextMax = 4000;
            remote.Write(0, &item, sizeof item);
            char zero = 0;
            remote.Write(sizeof(LVITEMA), &zero, 1);
            SendMessageA(list, LVM_GETITEMTEXTA, i, (LPARAM)remote.address);
            // One byte longer than what is read and already zero, so the text always ends.
            char text[4001] = {};
            remote.Read(sizeof(LVITEMA), text, 4000);
            row.push_back(text);
        }
        rows.push_back(row);
    }
    return rows;
}

// One item of a list view in another process, with the fields of mask.
static LVITEMA RemoteItem(HWND list, int row, UINT mask)
{
    RemoteBuffer remote(list, sizeof(LVITEMA));
    LVITEMA item = {};
    item.mask = mask;
    item.iItem = row;
    remote.Write(0, &item, sizeof item);
    // The list fills the requested fields in the remote copy, which is then read back whole.
    SendMessageA(list, LVM_GETITEMA, 0, (LPARAM)remote.address);
    remote.Read(0, &item, sizeof item);
    return item;
}

// Image index of the row's first column.
int ListImage(HWND list, int row) { return RemoteItem(list, row, LVIF_IMAGE).iImage; }

void SelectListRow(HWND list, int row)
{
    RemoteBuffer remote(list, sizeof(LVITEMA));
    LVITEMA item = {};
    // Both bits are set in mask and state, so the row becomes selected and focused.
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    remote.Write(0, &item, sizeof item);
    SendMessageA(list, LVM_SETITEMSTATE, row, (LPARAM)remote.address);
}

HWND WaitMessageBox(DWORD pid, const char* title, DWORD timeoutMs)
{
    HWND box = NULL;
    // Polls for a visible dialog of class #32770 belonging to pid whose title equals title, for up
    // to timeoutMs. The result is null if none appeared; a box found but never shown is still
    // returned.
    WaitUntil([&] {
        box = FindProcessWindow(pid, "#32770", title);
        return box && IsWindowVisible(box);
    }, timeoutMs);
    return box;
}

std::string MessageBoxText(HWND box) { return WindowText(GetDlgItem(box, 0xFFFF)); }

// The button is clicked with the mouse: the guard takes no WM_COMMAND and
// no posted press from another program, in a message box's loop either.
void AnswerMessageBox(HWND box, int button) { Click(box, button); }

std::vector<std::string> FileLines(const std::string& path)
{
    std::vector<std::string> lines = Lines(ReadFileBytes(path));
    lines.pop_back();  // empty after the last CR LF, or a line still being written
    return lines;
}

int main(int argc, char** argv)
{
    // A missing or unknown case name prints the registered names and returns 2.
    if (argc < 2 || !Cases().count(argv[1])) {
        printf("usage: driver CASE\ncases:");
        for (auto& c : Cases()) printf(" %s", c.first.c_str());
        printf("\n");
        return 2;
    }
    CurrentCase = argv[1];
    printf("case %s\n", CurrentCase);
    try {
        Cases()[argv[1]]();
    } catch (const CaseStopped&) {
        printf("case %s: stopped at a failed REQUIRE\n", CurrentCase);
        // EndStarted runs only here, after a case stopped by REQUIRE.
        EndStarted();
    }
    // A guard started again by its watcher is no process the case started.
    for (const std::string& dir : ProgramDirs()) EndGuards(dir);
    printf("case %s: %s\n", CurrentCase, Failures ? "FAILED" : "passed");
    // 1 with any failure, 0 otherwise.
    return Failures ? 1 : 0;
}

// The lParam stored with the row's first item.
LPARAM ListParam(HWND list, int row) { return RemoteItem(list, row, LVIF_PARAM).lParam; }

void SetRemoteListCell(HWND list, int row, int column, const char* text)
{
    RemoteBuffer remote(list, sizeof(LVITEMA) + 512);
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = remote.address + sizeof(LVITEMA);
    remote.Write(0, &item, sizeof item);
    // The text goes in with its ending zero right after the item; it must fit the 512 bytes
    // reserved there.
    remote.Write(sizeof(LVITEMA), text, strlen(text) + 1);
    SendMessageA(list, LVM_SETITEMTEXTA, row, (LPARAM)remote.address);
}

// A part (LVIR_*) of a row's rectangle, in the list's client coordinates.
static RECT ItemRect(HWND list, int row, int part)
{
    RemoteBuffer remote(list, sizeof(RECT));
    RECT r = {};
    // LVM_GETITEMRECT takes the wanted part in left and writes the rectangle over it.
    r.left = part;
    remote.Write(0, &r, sizeof r);
    SendMessageA(list, LVM_GETITEMRECT, row, (LPARAM)remote.address);
    remote.Read(0, &r, sizeof r);
    return r;
}

LPARAM RowPoint(HWND list, int row)
{
    RECT r = ItemRect(list, row, LVIR_LABEL);
    // A point 4 pixels into the label, halfway down: a label from (20,40) to (100,56) gives
    // (24,48).
    return MAKELPARAM(r.left + 4, (r.top + r.bottom) / 2);
}

void DoubleClickAt(HWND list, LPARAM at)
{
    // Read back as signed 16-bit values, so a point left of or above the list keeps its sign.
    POINT p = {(short)LOWORD(at), (short)HIWORD(at)};
    RealClickAt(list, &p, 2);
}

void DoubleClickRow(HWND list, int row) { DoubleClickAt(list, RowPoint(list, row)); }

bool WaitPostedHandled(const Guard& g)
{
    // The refresh timer puts the auto-kill setting back in its check box; a
    // timer message posted now is handled after everything posted before it.
    HWND box = Control(g, IDC_CHECKAUTOKILL);
    // Worked through for a box showing checked: it is set unchecked, a timer message is posted,
    // and the wait lasts until the timer handler checks it again.
    bool shown = IsChecked(box);
    SendMessageA(box, BM_SETCHECK, shown ? BST_UNCHECKED : BST_CHECKED, 0);
    PostMessageA(g.main, WM_TIMER, IDT_TIMERREFRESH, 0);
    return WaitUntil([&] { return IsChecked(box) == shown; }, 15000);
}

Frozen::Frozen(DWORD pid)
{
    // Suspends each thread of pid that the snapshot lists and that can be opened. Only threads
    // actually suspended are kept, for the destructor to resume; threads started after the
    // snapshot keep running.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 t;
    t.dwSize = sizeof t;
    for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t)) {
        if (t.th32OwnerProcessID != pid) continue;
        HANDLE h = OpenThread(THREAD_SUSPEND_RESUME, FALSE, t.th32ThreadID);
        if (h && SuspendThread(h) != (DWORD)-1) threads.push_back(h);
        else if (h) CloseHandle(h);
    }
    CloseHandle(snap);
}

Frozen::~Frozen()
{
    // Each thread this object suspended is resumed once, then its handle is closed.
    for (HANDLE h : threads) {
        ResumeThread(h);
        CloseHandle(h);
    }
}

int IconCellColours(HWND list, int row)
{
    // The row scrolled into view first: the screen shows only visible rows.
    SendMessageA(list, LVM_ENSUREVISIBLE, row, FALSE);
    // Counts distinct colours on screen inside the row's icon cell, or returns 0 when the cell has
    // no area.
    RECT r = ItemRect(list, row, LVIR_ICON);
    // The list paints itself anew before the screen is read.
    RedrawWindow(list, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    DWORD_PTR ignored;
    SendMessageTimeoutA(list, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &ignored);
    // Wine's display driver puts the painted pixels on the X screen after
    // the paint has returned; nothing tells when: the time for that.
    Sleep(300);
    // Inside the cell's edges, where grid lines may run.
    InflateRect(&r, -1, -1);
    POINT at = {r.left, r.top};
    ClientToScreen(list, &at);
    // A 16 by 16 icon cell leaves 14 by 14, that is 196 pixels, after the one-pixel inset.
    int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return 0;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, so pixels run row by row from the top.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = NULL;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, at.x, at.y, SRCCOPY);
    // Finishes the copy before the pixels are read through bits.
    GdiFlush();
    std::vector<DWORD> colours;
    const DWORD* pixels = (const DWORD*)bits;
    for (int i = 0; i < width * height; ++i) {
        // Only the low 24 bits, the colour, are compared.
        DWORD c = pixels[i] & 0xFFFFFF;
        bool seen = false;
        // The comparison list grows with each new colour, so 196 pixels cost at most 196 by 196
        // checks.
        for (DWORD k : colours) seen |= k == c;
        if (!seen) colours.push_back(c);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return (int)colours.size();
}

// SystemHandleInformation: a count, then one 16-byte record per handle.
struct SystemHandleRecord {
    // Owning process id, the field compared with pid.
    ULONG pid;
    UCHAR type, flags;
    USHORT handle;
    void* object;
    ACCESS_MASK access;
};

int SystemHandleCount(DWORD pid)
{
    typedef LONG(NTAPI * QueryFn)(ULONG, void*, ULONG, ULONG*);
    QueryFn query = (QueryFn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
    std::vector<char> buffer(1 << 20);
    ULONG needed = 0;
    LONG status;
    // The buffer starts at 1 MiB and doubles while the call keeps answering with this status, so
    // the table ends up fitting.
    while ((status = query(16, buffer.data(), (ULONG)buffer.size(), &needed)) == (LONG)0xC0000004)
        buffer.resize(buffer.size() * 2);
    // Any other nonzero status gives -1.
    if (status) return -1;
    ULONG n = *(const ULONG*)buffer.data();
    // Records start after a pointer-sized field whose first ULONG holds their count.
    const SystemHandleRecord* e = (const SystemHandleRecord*)(buffer.data() + sizeof(ULONG_PTR));
    int count = 0;
    for (ULONG i = 0; i < n; ++i) count += e[i].pid == pid;
    return count;
}

// The 32-bit PEB holds at 0x94 the address of the process's GDI handle
// table: 65536 records of 24 bytes, the object's type in byte 14 (0 when free).
int GdiObjectCount(DWORD pid)
{
    typedef LONG(NTAPI * QueryFn)(HANDLE, ULONG, void*, ULONG, ULONG*);
    QueryFn query = (QueryFn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) return -1;
    // Filled by the query: exit status, then the PEB address, then fields not used here.
    struct { LONG exitStatus; BYTE* peb; ULONG_PTR rest[4]; } basic = {};
    DWORD table = 0;
    // Stays -1 unless the whole table is read.
    int count = -1;
    if (query(process, 0, &basic, sizeof basic, NULL) == 0 && basic.peb &&
        ReadProcessMemory(process, basic.peb + 0x94, &table, sizeof table, NULL) && table) {
        // 65536 records of 24 bytes, 1,572,864 bytes read in one call.
        const SIZE_T records = 0x10000, size = 24;
        std::vector<BYTE> all(records * size);
        if (ReadProcessMemory(process, (const void*)(ULONG_PTR)table, all.data(), all.size(), NULL)) {
            count = 0;
            // A record counts when its type byte is nonzero.
            for (SIZE_T i = 0; i < records; ++i) count += all[i * size + 14] != 0;
        }
    }
    CloseHandle(process);
    return count;
}
