#include "Companion.h"
#include "BoundedText.h"
#include "GuardContract.h"
#include "Shared.h"
#include "BringLibrary.h"
#include <windows.h>

static const char* const CompanionFile = COMPANION_FILE_NAME;
static const char* const LibraryFile = SENTRY64_FILE_NAME;
// How long the companion may take to set its hook, and to remove it and end.
static const DWORD StartLimitMs = 10000;
static const DWORD StopLimitMs = 5000;

static HANDLE CompanionProcess;
static HANDLE StopEvent;
static HANDLE CompanionJob;
// The bring-in request: set by the guard, set back by the companion when
// done, and the tally it leaves.
static HANDLE BringEvent;
static HANDLE BroughtEvent;
static HANDLE BringReport;
// Whether protection wants a companion: from a start until a stop.
static bool Wanted;

// Whether the guard runs as a 32-bit program on 64-bit Windows. Looked up at
// run time: older systems have no IsWow64Process.
static bool OnWin64()
{
    typedef BOOL(WINAPI * IsWow64Fn)(HANDLE, PBOOL);
    IsWow64Fn isWow64 = (IsWow64Fn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process");
    BOOL wow64 = FALSE;
    return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

// A job that ends every process in it when its last handle closes, that is
// when the guard ends. NULL when the system makes none.
static HANDLE MakeJob()
{
    typedef HANDLE(WINAPI * CreateJobFn)(LPSECURITY_ATTRIBUTES, LPCSTR);
    typedef BOOL(WINAPI * SetJobFn)(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD);
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    CreateJobFn createJob = (CreateJobFn)(void*)GetProcAddress(kernel32, "CreateJobObjectA");
    SetJobFn setJob = (SetJobFn)(void*)GetProcAddress(kernel32, "SetInformationJobObject");
    if (!createJob || !setJob) return NULL;
    HANDLE job = createJob(NULL, NULL);
    if (!job) return NULL;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!setJob(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return NULL;
    }
    return job;
}

static bool JoinJob(HANDLE job, HANDLE process)
{
    typedef BOOL(WINAPI * AssignFn)(HANDLE, HANDLE);
    AssignFn assign = (AssignFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "AssignProcessToJobObject");
    return assign && assign(job, process);
}

static void CloseHandleOnce(HANDLE* handle)
{
    if (*handle) CloseHandle(*handle);
    *handle = NULL;
}

static void ForgetCompanion()
{
    CloseHandleOnce(&CompanionProcess);
    CloseHandleOnce(&StopEvent);
    CloseHandleOnce(&BringEvent);
    CloseHandleOnce(&BroughtEvent);
    CloseHandleOnce(&BringReport);
    CloseHandleOnce(&CompanionJob);  // ends whatever is still in the job
}

// Starts the companion held before its first instruction. With a job it is
// put into it; without one (or when it cannot join), it is given the
// guard's own process to watch instead. Returns the main thread, or NULL
// with the system's error.
static HANDLE Launch(const char* file, HANDLE ready, PROCESS_INFORMATION* pi)
{
    for (int withWatch = CompanionJob ? 0 : 1; withWatch < 2; ++withWatch) {
        HANDLE watch = NULL;
        if (withWatch)
            DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &watch, SYNCHRONIZE, TRUE, 0);
        char line[MAX_PATH + 128];
        FormatText(line, sizeof line, "\"%s\" %lu %lu %lu %lu %lu %lu", file, (unsigned long)(ULONG_PTR)ready,
                  (unsigned long)(ULONG_PTR)StopEvent, (unsigned long)(ULONG_PTR)watch,
                  (unsigned long)(ULONG_PTR)BringEvent, (unsigned long)(ULONG_PTR)BroughtEvent,
                  (unsigned long)(ULONG_PTR)BringReport);
        STARTUPINFOA si;
        ZeroMemory(&si, sizeof si);
        si.cb = sizeof si;
        BOOL started = CreateProcessA(file, line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &si, pi);
        DWORD error = GetLastError();
        if (watch) CloseHandle(watch);
        if (!started) {
            SetLastError(error);
            return NULL;
        }
        if (withWatch || JoinJob(CompanionJob, pi->hProcess)) return pi->hThread;
        // Not in the job (the guard's own job may forbid it): start again, watching the guard.
        TerminateProcess(pi->hProcess, 0);
        CloseHandle(pi->hThread);
        CloseHandle(pi->hProcess);
        CloseHandleOnce(&CompanionJob);
    }
    return NULL;
}

// Why a companion ended that was not asked to (reason: 96 bytes).
static void ExitReason(DWORD code, char* reason, int size)
{
    if (code == CompanionHookLost) FormatText(reason, size, "%s 的钩子线程已停止", LibraryFile);
    else FormatText(reason, size, "%s 意外退出 (代码 %lu)", CompanionFile, code);
}

// A start that failed: the reason as a line, and no companion is wanted
// until the next start.
static bool Gap(char* gap, int size, const char* reason)
{
    Wanted = false;
    char text[160];
    FormatText(text, sizeof text, " 64位程序未受保护: %s", reason);
    lstrcpynA(gap, text, size);
    return false;
}

bool StartCompanion(char* gap, int size)
{
    if (!OnWin64()) return true;
    StopCompanion();
    Wanted = true;
    char file[MAX_PATH + 32], library[MAX_PATH + 32], reason[96];
    ProgramFile(CompanionFile, file, sizeof file);
    ProgramFile(LibraryFile, library, sizeof library);
    if (GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES) {
        FormatText(reason, sizeof reason, "找不到 %s", CompanionFile);
        return Gap(gap, size, reason);
    }
    if (GetFileAttributesA(library) == INVALID_FILE_ATTRIBUTES) {
        FormatText(reason, sizeof reason, "找不到 %s", LibraryFile);
        return Gap(gap, size, reason);
    }

    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE ready = CreateEventA(&inherited, TRUE, FALSE, NULL);
    StopEvent = CreateEventA(&inherited, TRUE, FALSE, NULL);
    BringEvent = CreateEventA(&inherited, FALSE, FALSE, NULL);
    BroughtEvent = CreateEventA(&inherited, FALSE, FALSE, NULL);
    BringReport = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0, sizeof(BringInTally), NULL);
    CompanionJob = MakeJob();
    PROCESS_INFORMATION pi;
    HANDLE thread = ready && StopEvent && BringEvent && BroughtEvent && BringReport ? Launch(file, ready, &pi) : NULL;
    if (!thread) {
        FormatText(reason, sizeof reason, "无法启动 %s (错误 %lu)", CompanionFile, GetLastError());
        if (ready) CloseHandle(ready);
        ForgetCompanion();
        return Gap(gap, size, reason);
    }
    CompanionProcess = pi.hProcess;
    // The companion has its handles; no program started later inherits them.
    HANDLE given[] = {StopEvent, BringEvent, BroughtEvent, BringReport};
    for (HANDLE handle : given) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    ResumeThread(thread);
    CloseHandle(thread);

    HANDLE waits[2] = {ready, CompanionProcess};
    DWORD r = WaitForMultipleObjects(2, waits, FALSE, StartLimitMs);
    CloseHandle(ready);
    if (r == WAIT_OBJECT_0) return true;
    DWORD code = 0;
    if (r == WAIT_OBJECT_0 + 1 && GetExitCodeProcess(CompanionProcess, &code)) {
        if (code == CompanionNoLibrary) FormatText(reason, sizeof reason, "无法加载 %s", LibraryFile);
        else if (code == CompanionNoExport) FormatText(reason, sizeof reason, "%s 缺少 SetHook 或 UnHook", LibraryFile);
        else ExitReason(code, reason, sizeof reason);
    } else {
        TerminateProcess(CompanionProcess, 0);
        FormatText(reason, sizeof reason, "%s 无响应", CompanionFile);
    }
    ForgetCompanion();
    return Gap(gap, size, reason);
}

void StopCompanion()
{
    Wanted = false;
    if (!CompanionProcess) return;
    SetEvent(StopEvent);
    if (WaitForSingleObject(CompanionProcess, StopLimitMs) != WAIT_OBJECT_0) TerminateProcess(CompanionProcess, 0);
    ForgetCompanion();
}

HANDLE CompanionWaitHandle() { return CompanionProcess; }

bool WatchCompanion(char* line, int size)
{
    if (!CompanionProcess || WaitForSingleObject(CompanionProcess, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    char reason[96], text[160];
    if (!GetExitCodeProcess(CompanionProcess, &code)) code = 0;
    ExitReason(code, reason, sizeof reason);
    ForgetCompanion();
    if (!Wanted) return false;
    if (!StartCompanion(line, size)) return true;
    FormatText(text, sizeof text, " 64位程序保护已重新启动: %s", reason);
    lstrcpynA(line, text, size);
    return true;
}

bool AskCompanionToBringIn()
{
    if (!CompanionProcess || !BringEvent) return false;
    return SetEvent(BringEvent) != FALSE;
}

bool TakeCompanionBringIn(BringInTally* tally)
{
    if (!BroughtEvent || WaitForSingleObject(BroughtEvent, 0) != WAIT_OBJECT_0) return false;
    void* view = MapViewOfFile(BringReport, FILE_MAP_READ, 0, 0, sizeof *tally);
    if (!view) return false;
    CopyMemory(tally, view, sizeof *tally);
    UnmapViewOfFile(view);
    tally->names[sizeof tally->names - 1] = 0;   // the companion's word is not trusted to end it
    return true;
}
