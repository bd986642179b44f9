#include "Shield.h"
#include "BoundedText.h"
#include "Events.h"
#include "Protection.h"
#include "ShieldChannel.h"
#include "ShieldKeys.h"
#include "Shared.h"
#include "Suspects.h"
#include <ntsecapi.h>

static const char* const ShieldedText = " 密码输入已受保护: ";

// The program of the shielded entry, for the windows.
static struct NameLock {
    CRITICAL_SECTION section;
    NameLock() { InitializeCriticalSection(&section); }
} Lock;
static char Program[MAX_PATH];
// Entries shielded so far: the current one's number.
static volatile LONG Entries;

// 32 random bits, never 0.
static DWORD EntrySecret()
{
    DWORD secret = 0;
    if (!RtlGenRandom(&secret, sizeof secret)) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        secret = (DWORD)counter.QuadPart * 0x9E3779B9u ^ GetTickCount() ^ (GetCurrentThreadId() << 16);
    }
    return secret ? secret : 1;
}

// The history's entry: the program, and the box as its window shows it (the
// caption of the window it sits in and its control id), never its text.
static void RecordEntry(HWND box, const char* program)
{
    char caption[256] = "";
    HWND top = GetAncestor(box, GA_ROOT);
    if (top && top != box) GetWindowTextA(top, caption, sizeof caption);
    char entry[MAX_PATH + 512];
    TimeStamp(entry, 64);
    AppendText(entry, sizeof entry, ShieldedText);
    AppendText(entry, sizeof entry, program);
    char which[sizeof caption + 64];
    FormatText(which, sizeof which, " (%s 的密码框 %d)", caption, GetDlgCtrlID(box));
    AppendText(entry, sizeof entry, which);
    PostHistory(entry, IconProtection);
}

uint32_t DecideShield(const GuardRequest& request, DWORD sender)
{
    HWND box = (HWND)(ULONG_PTR)request.window;
    DWORD owner = 0;
    DWORD thread = (uint64_t)(ULONG_PTR)box == request.window && IsWindow(box) ? GetWindowThreadProcessId(box, &owner) : 0;
    if (!thread || owner != sender) return 0;
    if (request.message == WM_KILLFOCUS) {
        EndShieldOf(box);
        return 0;
    }
    if (request.message != WM_SETFOCUS || !ProtectionOn() || !(GetWindowLongA(box, GWL_STYLE) & 0x20)) return 0;
    // The box must have the keyboard focus now (it tells the guard from its
    // WM_SETFOCUS): that of the foreground, so that a program cannot take
    // the entry from the box the user types into with a box of its own in
    // the background.
    GUITHREADINFO info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(0, &info) || info.hwndFocus != box) return 0;
    ShieldTarget target;
    target.box = box;
    target.thread = thread;
    target.secret = EntrySecret();
    target.capsOn = (request.reserved & ShieldCapsOn) != 0;
    // Named before the entry starts: the windows show it as soon as it does.
    char program[MAX_PATH];
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, sender);
    ProcessNameOf(process, sender, program, sizeof program);
    if (process) CloseHandle(process);
    EnterCriticalSection(&Lock.section);
    CopyText(Program, sizeof Program, program);
    LeaveCriticalSection(&Lock.section);
    if (!ShieldKeysOf(target)) return 0;
    InterlockedIncrement(&Entries);
    RecordEntry(box, program);
    return target.secret;
}

void PutShieldHookFirst() { RaiseShieldHook(); }

uint32_t ShieldedEntryNow(DWORD* boxProcess)
{
    *boxProcess = 0;
    uint32_t entry = (uint32_t)Entries;
    HWND box = ShieldedBox();
    if (!box || !entry || !GetWindowThreadProcessId(box, boxProcess)) return 0;
    return entry;
}

bool ShieldedEntry(char* program, int size)
{
    bool shielded = ShieldedBox() != NULL;
    EnterCriticalSection(&Lock.section);
    CopyText(program, size, shielded ? Program : "");
    LeaveCriticalSection(&Lock.section);
    return shielded;
}
