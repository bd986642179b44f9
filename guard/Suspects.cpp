#include "Suspects.h"
#include "BoundedText.h"
#include "GuardContract.h"
#include "ImagePath.h"
#include "Process.h"
#include "Shared.h"

// How long a reader's read explains what follows from it.
static const DWORD RememberMs = 10000;
enum { RememberedReads = 32 };

struct RememberedRead {
    uint64_t window;
    DWORD reader;
    DWORD tick;
    bool refusalExplained, reportRepeated;
};

static CounterBlock Counters;
static RememberedRead Reads[RememberedReads];
static int NextRead;

CounterBlock CurrentCounters() { return Counters; }
void SetActiveProcessCount(int count) { Counters.ActiveProcessCount = count; }

static bool ImagePathOf(HANDLE process, DWORD processId, char* path, DWORD size)
{
    return ProcessHandleImagePath(process, path, size) || ProcessImagePath(processId, path, size);
}

void ProcessNameOf(HANDLE process, DWORD processId, char* name, int size)
{
    char path[MAX_PATH * 2];
    if (!ImagePathOf(process, processId, path, sizeof path)) path[0] = 0;
    const char* last = path;
    for (const char* p = path; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/') last = p + 1;
    CopyText(name, size, last);
}

bool IsWindowOf(uint64_t window, DWORD processId)
{
    HWND hwnd = (HWND)(ULONG_PTR)window;
    if ((uint64_t)(ULONG_PTR)hwnd != window || !IsWindow(hwnd)) return false;
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    return owner == processId;
}

static bool Recent(const RememberedRead& read) { return read.tick && GetTickCount() - read.tick < RememberMs; }

void RememberRead(uint64_t window, DWORD reader)
{
    RememberedRead& read = Reads[NextRead];
    NextRead = (NextRead + 1) % RememberedReads;
    read.window = window;
    read.reader = reader;
    read.tick = GetTickCount() | 1;
    read.refusalExplained = read.reportRepeated = false;
}

bool ExplainsRefusal(uint64_t window)
{
    for (RememberedRead& read : Reads)
        if (Recent(read) && read.window == window && !read.refusalExplained) return read.refusalExplained = true;
    return false;
}

bool RepeatsRead(DWORD reader)
{
    for (RememberedRead& read : Reads)
        if (Recent(read) && read.reader == reader && !read.reportRepeated) return read.reportRepeated = true;
    return false;
}

// The guard itself, or a process started from the guard's own file or its
// companion's (a process whose file cannot be told is not ended either).
static bool IsGuardPart(HANDLE process, DWORD processId)
{
    if (processId == GetCurrentProcessId()) return true;
    char path[MAX_PATH * 2], guard[MAX_PATH * 2], companion[MAX_PATH + 32];
    if (!ImagePathOf(process, processId, path, sizeof path)) return true;
    DWORD n = GetModuleFileNameA(NULL, guard, sizeof guard);
    if (n == 0 || n >= sizeof guard) return true;
    ProgramFile(COMPANION_FILE_NAME, companion, sizeof companion);
    return SamePath(path, guard) || (companion[0] && SamePath(path, companion));
}

EndResult EndReader(HANDLE process, DWORD processId)
{
    if (!process || IsGuardPart(process, processId)) return EndSpared;
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT || !TerminateProcess(process, 0)) return EndFailed;
    Counters.AutoKilledCount += 1;
    Counters.FoundCount += 1;
    return EndDone;
}

bool EndChosenProcess(DWORD processId)
{
    if (!TerminateById(processId)) return false;
    Counters.ManualKilledCount += 1;
    Counters.FoundCount += 1;
    return true;
}
