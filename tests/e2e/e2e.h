// The end-to-end driver's toolkit: it starts the guard from a fresh copy of
// the program folder, finds its windows, reads labels and list-view rows
// from outside, clicks buttons and answers message boxes. The driver makes
// no window of its own.
#pragma once
#include "GuardContract.h"
#include "TestSupport.h"
#include "FixtureProtocol.h"
#include <windows.h>
#include <string>
#include <vector>

typedef std::vector<std::string> Row;

// ---- Cases and checks

typedef void (*CaseFn)();
struct CaseRegistrar {
    CaseRegistrar(const char* name, CaseFn fn);
};
#define E2E_CASE(name)                                   \
    static void case_##name();                           \
    static CaseRegistrar registrar_##name(#name, case_##name); \
    static void case_##name()

void CheckAt(bool ok, const char* what, const char* file, int line);
#define CHECK(cond) CheckAt((cond), #cond, __FILE__, __LINE__)
// A check the rest of the case depends on: a failure is recorded as CHECK
// records it, then the case stops (CaseStopped is thrown, so the objects of
// the case clean up on the way out) and the driver ends every process the
// case started that still runs.
struct CaseStopped {};
void RequireAt(bool ok, const char* what, const char* file, int line);
#define REQUIRE(cond) RequireAt((cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ_STR(expected, actual) CheckTextAt((expected), (actual), __FILE__, __LINE__)
void CheckTextAt(const std::string& expected, const std::string& actual, const char* file, int line);
void Note(const char* format, ...);
// Ends the case as skipped (exit code SkippedExitCode, which ctest shows as
// such) when something it needs has not been built.
static const int SkippedExitCode = 77;
void SkipCase(const char* why);

// Polls until the condition holds or the time is up; true when it held.
template <class F> bool WaitUntil(F condition, DWORD timeoutMs = 15000)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(50);
    }
}

// ---- Folders and processes

std::string BuildDir();                 // the build tree (Windows path)
std::string TestsDir();                 // where the fixtures are
// A fresh copy of the program folder for this case: build\e2e\<case>.
std::string FreshProgramDir(const char* caseName);
std::string JoinPath(const std::string& dir, const std::string& name);

struct Process {
    HANDLE handle = NULL;
    DWORD id = 0;
};
// Starts a program (command line quoted as given); cwd is its folder.
Process Start(const std::string& exe, const std::string& arguments = "");
// Copies a fixture to dir\name and starts it there.
Process StartFixtureAs(const char* fixture, const std::string& dir, const char* name, const std::string& arguments = "");
// Where the x64 build leaves its test programs.
std::string X64TestsDir();
// A fixture of the 32-bit or of the x64 build.
std::string FixtureOf(bool x64, const char* fixture);
// The same as StartFixtureAs, from the 32-bit or the x64 build.
Process StartFixtureOf(bool x64, const char* fixture, const std::string& dir, const char* name,
                       const std::string& arguments = "");
// Starts a program held before its first instruction (a process of its file
// that has done nothing); the caller ends it and closes both handles.
PROCESS_INFORMATION StartHeld(const std::string& file);
bool IsRunning(const Process& p);
bool WaitExit(const Process& p, DWORD timeoutMs, DWORD* exitCode = NULL);
void Kill(const Process& p);
std::vector<std::pair<DWORD, std::string>> ProcessSnapshot();

// The processes of dir\name that run (a guard's or its watcher's file).
std::vector<Process> RunningFrom(const std::string& dir, const char* name);
// Ends every guard and watcher running from dir as one who wants them gone
// for good: the guards are held first, so that none starts a watcher again,
// then the watchers are ended, then the guards. The driver does this for
// every program folder of a case when the case ends.
void EndGuards(const std::string& dir);

// Whether the SetHook of a hook_receiver.exe (a stand-in for the guard or
// its companion) is done: its window answers ReceiverHookRunning with msgsentry's HookRunning.
bool ReceiverHookSet(const Process& receiver);

// ---- The guard

// Whether the msgsentry.dll of the folder asks the guard through its pipe
// before a read (it then exports HookRunning). One that only sends the old
// report cannot get a reader ended any more.
bool SentryAsksGuard(const std::string& dir);

struct Guard {
    Process process;
    HWND main = NULL;
    std::string dir;
};
// Starts the guard from dir and waits for its main window; main stays NULL
// when none shows (for cases that go on without it).
Guard LaunchGuard(const std::string& dir);
// What a case changes right after the start: StillList clears auto-refresh
// (the process list keeps its rows until a refresh is asked for),
// AutoKillOff clears auto-kill.
enum GuardSettings { GuardDefaults = 0, StillList = 1, AutoKillOff = 2 };
// LaunchGuard that stops the case when the main window does not show.
Guard StartGuard(const std::string& dir, int settings = GuardDefaults);
// Waits for the guard's next tick (every 5 s: it looks at its parts, then
// refreshes the process list): a process started now shows in the list.
// The guard must refresh on its tick (not StillList) and the case must not
// click 刷新进程 meanwhile. False when no tick came in 15 s.
bool WaitNextTick(const Guard& g);
// The TavrinHook64.exe that the guard started, if one runs.
Process CompanionOf(const Guard& g);
HWND Control(const Guard& g, int id);
// Closes the main window, answers Yes to the exit question and waits for the end.
void ExitGuard(Guard& g);
HWND FindProcessWindow(DWORD pid, const char* className, const char* title);

std::string WindowText(HWND hwnd);

// The guard's records: history rows and a counter label (the activity log's
// lines: Lines(WindowText(...))).
HWND HistoryList(const Guard& g);
std::vector<std::string> History(const Guard& g);
std::string Counter(const Guard& g, int id);
bool EndsWith(const std::string& s, const std::string& tail);
// A time stamp followed by exactly this text.
bool IsStamped(const std::string& entry, const std::string& text);
bool IsChecked(HWND control);
// The row of the process in the main window's process list (of that name,
// when one is given); -1 when it is not listed.
int ProcessRow(const Guard& g, DWORD pid, const char* name = NULL);
// Selects the process's row; false when it is not listed.
bool SelectProcessRow(const Guard& g, DWORD pid);

// How the guard ended a process: by itself (auto-kill) or at the user's
// word (结束进程).
enum EndedBy { AutoKilled, EndedByHand };
// The guard's records after it ended `name`: the activity log of logLines
// lines ends in the three lines of the end (the time, how, the name); for
// an automatic end the history ends in the alert and the end, both marked
// as alerts; the counters read found, auto-ended and ended by hand.
void ExpectEnded(const Guard& g, const char* name, EndedBy how, size_t logLines, int found, int autoEnded, int byHand);
// Clicks a control with the mouse's own input at its centre, its window
// brought to the front (returns at once, so that a modal box it opens does
// not block the driver).
void Click(HWND parent, int id);
// The same, handled to its end before the call returns.
void ClickNow(HWND parent, int id);

// Rows of a list view in another process, all columns.
std::vector<Row> ListRows(HWND list, int columns);
int ListImage(HWND list, int row);
void SelectListRow(HWND list, int row);

// A message box of the process with the given title; empty text when none came.
HWND WaitMessageBox(DWORD pid, const char* title, DWORD timeoutMs = 15000);
std::string MessageBoxText(HWND box);
void AnswerMessageBox(HWND box, int button);

// The complete lines of a file, each ended by CR LF (an unfinished rest is left out).
std::vector<std::string> FileLines(const std::string& path);

// ---- More list-view helpers (process analysis)

// The lParam of a row of a list view in another process.
LPARAM ListParam(HWND list, int row);
// Sets the text of one cell of a list view in another process.
void SetRemoteListCell(HWND list, int row, int column, const char* text);
// Double-clicks a row with the mouse's own input.
void DoubleClickRow(HWND list, int row);
// The same in two steps: where the row's text is (asks the list), then the double-click there.
LPARAM RowPoint(HWND list, int row);
void DoubleClickAt(HWND list, LPARAM at);
// Returns once the guard's thread has handled everything posted to it so
// far (a modal box of its own may be open): a timer tick posted now has put
// the auto-kill setting back in its check box. False when not in 15 s.
bool WaitPostedHandled(const Guard& g);

// ---- Holding the guard still, what it draws, what it holds

// Holds every thread of a process suspended while it lives, so that the
// messages posted meanwhile all wait in the queue before the first is handled.
struct Frozen {
    std::vector<HANDLE> threads;
    explicit Frozen(DWORD pid);
    ~Frozen();
};

// The colours drawn in the small-icon cell of a list-view row, read from the
// screen: 1 when the cell shows only its background.
int IconCellColours(HWND list, int row);

// The process's entries in the system's handle table.
int SystemHandleCount(DWORD pid);
// The GDI objects in the process's own GDI handle table.
int GdiObjectCount(DWORD pid);
