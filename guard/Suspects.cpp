/*
 * Keeps the last 32 reads the guard was told of in a ring guarded by one critical section, and
 * four counters changed only by interlocked calls. RememberRead fills the next slot of the ring.
 * ConfirmRead later matches a box's refusal to one read still under way and gives the caller its
 * own copy of that read's handle. RepeatsRead marks a read's old-style report once. EndReader and
 * EndChosenProcess end processes and raise the counters, and TellEnd posts how an end went. A
 * read's age is measured with DecisionTicks, so a test can drive expiry with its own clock.
 */
#include "Suspects.h"
#include "BoundedText.h"
#include "Events.h"
#include "GuardContract.h"
#include "ImagePath.h"
#include "Process.h"
#include "Shared.h"

enum { RememberedReads = 32 };

struct RememberedRead {
    uint64_t window;
    uint32_t message;
    DWORD reader;
    HANDLE process;
    DWORD tick;
    bool used, bait, trusted, confirmed, reportRepeated;
    char name[MAX_PATH + 1];
};

// Slot 0 holds active processes, 1 found, 2 ended automatically, 3 ended by hand, in the order
// CurrentCounters reads them.
static volatile LONG Counters[4];
static RememberedRead Reads[RememberedReads];
// The slot the next read overwrites; it wraps from 31 back to 0.
static int NextRead;
// Made before the program's entry runs, so that any thread finds it ready.
static struct ReadsLockHolder {
    CRITICAL_SECTION section;
    ReadsLockHolder() { InitializeCriticalSection(&section); }
} ReadsLock;
static DWORD (*Clock)();

DWORD DecisionTicks() { return Clock ? Clock() : GetTickCount(); }
void SetDecisionClock(DWORD (*clock)()) { Clock = clock; }

static void Lock() { EnterCriticalSection(&ReadsLock.section); }
static void Unlock() { LeaveCriticalSection(&ReadsLock.section); }

CounterBlock CurrentCounters()
{
    CounterBlock c;
    // A compare-exchange of 0 with 0 changes nothing and returns the current value, so each
    // counter is read atomically; the four are read one after another, not as one snapshot.
    c.ActiveProcessCount = (int)InterlockedCompareExchange(&Counters[0], 0, 0);
    c.FoundCount = (int)InterlockedCompareExchange(&Counters[1], 0, 0);
    c.AutoKilledCount = (int)InterlockedCompareExchange(&Counters[2], 0, 0);
    c.ManualKilledCount = (int)InterlockedCompareExchange(&Counters[3], 0, 0);
    return c;
}

void SetActiveProcessCount(int count) { InterlockedExchange(&Counters[0], count); }

static bool ImagePathOf(HANDLE process, DWORD processId, char* path, DWORD size)
{
    return ProcessHandleImagePath(process, path, size) || ProcessImagePath(processId, path, size);
}

void ProcessNameOf(HANDLE process, DWORD processId, char* name, int size)
{
    char path[MAX_PATH * 2];
    if (!ImagePathOf(process, processId, path, sizeof path)) path[0] = 0;
    const char* last = path;
    // CharNextA steps over whole characters, so a trail byte of a double-byte character is never
    // taken for a separator; "C:\a\b.exe" leaves "b.exe", and an unknown path leaves an empty
    // name.
    for (const char* p = path; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/') last = p + 1;
    CopyText(name, size, last);
}

static HWND WindowOf(uint64_t window)
{
    // A value that does not survive the cast to HWND fails the round-trip test, so it gives NULL
    // instead of another window's handle.
    HWND hwnd = (HWND)(ULONG_PTR)window;
    return (uint64_t)(ULONG_PTR)hwnd == window && IsWindow(hwnd) ? hwnd : NULL;
}

static DWORD OwnerOf(HWND hwnd)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    return owner;
}

bool IsWindowOf(uint64_t window, DWORD processId)
{
    HWND hwnd = WindowOf(window);
    return hwnd && OwnerOf(hwnd) == processId;
}

bool IsBoxOf(uint64_t window, DWORD processId)
{
    if (!IsWindowOf(window, processId)) return false;
    HWND hwnd = (HWND)(ULONG_PTR)window;
    // Any window of the process with style bit 0x20 counts as a box, whatever its class.
    if (GetWindowLongA(hwnd, GWL_STYLE) & 0x20) return true;
    char name[16];
    // The 16-byte buffer may cut a class name short, so rich edit classes are matched on their
    // first 8 characters only, case-insensitively.
    UINT n = RealGetWindowClassA(hwnd, name, sizeof name);
    return (n == 4 && lstrcmpiA(name, "Edit") == 0) || (n >= 8 && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name, 8,
                                                                                    "RichEdit", 8) == CSTR_EQUAL);
}

bool InTreeOf(uint64_t window, DWORD processId)
{
    // The window itself is never tested, only its parents and owners; the walk stops after 64
    // steps.
    HWND w = WindowOf(window), desktop = GetDesktopWindow();
    // Bounded: a tree deeper than this is no program's.
    for (int depth = 0; w && depth < 64; ++depth) {
        HWND up = GetAncestor(w, GA_PARENT);
        // A top-level window's parent is the desktop, so there the walk turns to the window's
        // owner instead.
        if (!up || up == desktop) up = GetWindow(w, GW_OWNER);
        w = up;
        if (w && OwnerOf(w) == processId) return true;
    }
    return false;
}

static bool UnderWay(const RememberedRead& read)
{
    // The unsigned subtraction keeps the age right when the tick count wraps around.
    return read.used && DecisionTicks() - read.tick < (DWORD)ReadUnderWayMs;
}

static void Forget(RememberedRead& read)
{
    if (read.process) CloseHandle(read.process);
    // Zeroing clears used and process, so a slot can be forgotten twice without closing a handle
    // twice.
    ZeroMemory(&read, sizeof read);
}

void RememberRead(uint64_t window, DWORD reader, HANDLE process, const char* name, bool bait, bool trusted,
                  uint32_t message)
{
    Lock();
    // Slots are reused in turn, so a 33rd read overwrites the oldest slot and closes its handle
    // even while that read is still under way.
    RememberedRead& read = Reads[NextRead];
    NextRead = (NextRead + 1) % RememberedReads;
    Forget(read);
    read.window = window;
    read.reader = reader;
    read.process = process;
    read.tick = DecisionTicks();
    read.used = true;
    read.bait = bait;
    read.trusted = trusted;
    read.message = message;
    CopyText(read.name, sizeof read.name, name);
    Unlock();
}

bool ConfirmRead(uint64_t window, uint32_t message, ConfirmedRead* confirmed)
{
    Lock();
    // A box cannot tell whose read it refused: while a stranger's read of it
    // is under way, the refusal is taken for the stranger's, never for a
    // trusted reader's (which would let it pass).
    RememberedRead* oldest = NULL;
    for (RememberedRead& read : Reads) {
        // Expired reads are dropped during the search. Among the candidates an untrusted read
        // beats a trusted one; after that, the earlier tick wins, compared as a signed difference
        // so that a tick-count wrap does not swap the order.
        if (read.used && !UnderWay(read)) Forget(read);
        else if (read.used && read.window == window && !read.confirmed && (!read.trusted || read.message == message) &&
                 (!oldest || (oldest->trusted && !read.trusted) ||
                  (oldest->trusted == read.trusted && (LONG)(read.tick - oldest->tick) < 0)))
            oldest = &read;
    }
    if (oldest) {
        oldest->confirmed = true;
        confirmed->reader = oldest->reader;
        confirmed->bait = oldest->bait;
        confirmed->trusted = oldest->trusted;
        confirmed->process = NULL;
        // The remembered handle stays with its slot until the read is forgotten; the caller's
        // duplicate stays NULL when duplication fails.
        if (oldest->process)
            DuplicateHandle(GetCurrentProcess(), oldest->process, GetCurrentProcess(), &confirmed->process, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
        CopyText(confirmed->name, sizeof confirmed->name, oldest->name);
    }
    Unlock();
    return oldest != NULL;
}

bool RepeatsRead(DWORD reader)
{
    Lock();
    bool repeats = false;
    // Only the first unmarked matching read is marked. A second report from the same reader needs
    // a second read of it under way.
    for (RememberedRead& read : Reads)
        if (UnderWay(read) && read.reader == reader && !read.reportRepeated) {
            read.reportRepeated = repeats = true;
            break;
        }
    Unlock();
    return repeats;
}

void ForgetOldReads()
{
    Lock();
    for (RememberedRead& read : Reads)
        if (read.used && !UnderWay(read)) Forget(read);
    Unlock();
}

void ForgetReads()
{
    Lock();
    for (RememberedRead& read : Reads) Forget(read);
    // Starting again at slot 0 gives a test the same slot order in every case.
    NextRead = 0;
    Unlock();
}

// The guard itself, or a process started from the guard's own file or its
// companion's (a process whose file cannot be told is not ended either).
static bool IsGuardPart(HANDLE process, DWORD processId)
{
    if (processId == GetCurrentProcessId()) return true;
    char path[MAX_PATH * 2], guard[MAX_PATH * 2], companion[MAX_PATH + 32];
    // A process whose image path cannot be read is spared rather than ended.
    if (!ImagePathOf(process, processId, path, sizeof path)) return true;
    DWORD n = GetModuleFileNameA(NULL, guard, sizeof guard);
    // A failed or cut-off path of the guard's own file also spares the process, so it is never
    // compared against a wrong path.
    if (n == 0 || n >= sizeof guard) return true;
    ProgramFile(COMPANION_FILE_NAME, companion, sizeof companion);
    // An empty companion path is skipped so that it matches nothing.
    return SamePath(path, guard) || (companion[0] && SamePath(path, companion));
}

EndResult EndReader(HANDLE process, DWORD processId)
{
    if (!process || IsGuardPart(process, processId)) return EndSpared;
    // Any wait result but WAIT_TIMEOUT means the process has ended already or cannot be waited on;
    // both count as failure and raise no counter.
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT || !TerminateProcess(process, 0)) return EndFailed;
    // An automatic end counts as both ended automatically and found.
    InterlockedIncrement(&Counters[2]);
    InterlockedIncrement(&Counters[1]);
    return EndDone;
}

bool EndChosenProcess(DWORD processId)
{
    // Counters rise only when TerminateById reports success.
    if (!TerminateById(processId)) return false;
    InterlockedIncrement(&Counters[3]);
    InterlockedIncrement(&Counters[1]);
    return true;
}

void TellEnd(EndResult result, const char* name)
{
    switch (result) {
    case EndDone:
        // Only a done end reaches the activity log and refreshes the counters; a failure goes to
        // the history alone.
        PostStampedHistory(" 结束盗号程序成功: ", name);
        PostStampedActivity(" 自动结束盗号程序成功: ", name);
        PostCounters();
        break;
    case EndFailed: PostStampedHistory(" 结束盗号程序失败或已被结束: ", name); break;
    case EndSpared: break;
    }
}
