// What the guard (Tavrin.exe), msgsentry (msgsentry.dll and msgsentry64.dll)
// and the 64-bit companion agree on. Every value that crosses between them
// is defined here once.
//
// Who the guard is. msgsentry talks only to the guard it belongs to: a
// running process whose image is the file GuardFileName in the folder of
// the msgsentry library that was loaded. It finds that process by a process
// snapshot and checks the image path (QueryFullProcessImageNameW) of every
// candidate; a window's caption or a name any program can take is never
// trusted.
//
// The report pipe. The verified guard serves one named pipe instance, made
// with FILE_FLAG_FIRST_PIPE_INSTANCE and at most one instance, under
//     \\.\pipe\Tavrin.<guard process id>.<creation time>.<n>
// (decimal id; creation time as 16 hex digits of the guard's FILETIME,
// high part first, as GetProcessTimes gives it; n = 0 .. GuardPipeTries-1,
// the first name the guard could make). msgsentry tries the names in order
// and accepts a pipe only when GetNamedPipeServerProcessId gives the
// verified guard's id. The guard names the sender by
// GetNamedPipeClientProcessId and never by what a request says.
//
// One request, one reply, each written whole in byte mode; the same layout
// in both bitnesses.
#pragma once
#include <stdint.h>

#define GUARD_CAPTION "Tavrin v1.0"
#define GUARD_FILE_NAME_W L"Tavrin.exe"
#define GUARD_PIPE_PREFIX_W L"\\\\.\\pipe\\Tavrin."
#define GUARD_PIPE_PREFIX_A "\\\\.\\pipe\\Tavrin."
enum { GuardPipeTries = 4 };

enum : uint32_t { GuardRequestMagic = 0x31525654u };   // "TVR1"

enum GuardRequestKind : uint32_t {
    // The sender is about to read another process's protected box; it sends
    // this before its call and waits for the reply. With protection on the
    // guard alerts and, with auto-kill, ends the sender while it waits.
    RequestRead = 1,
    // A protected box of the sender's is being read by another process. The
    // reply says whether to refuse; the guard alerts unless a reader's
    // RequestRead of the same box explains it.
    RequestRefused = 2,
};

struct GuardRequest {
    uint32_t magic;        // GuardRequestMagic
    uint32_t kind;         // GuardRequestKind
    uint64_t window;       // the box (a window handle, widened)
    uint32_t message;      // WM_GETTEXT or EM_GETLINE
    uint32_t boxProcess;   // RequestRead: the box's owner; RequestRefused: the sender
    uint32_t missed;       // requests this process could not deliver since its last delivered one
    uint32_t reserved;
};

struct GuardReply {
    uint32_t magic;        // GuardRequestMagic
    uint32_t protection;   // 1: protection is on (refuse the read), 0: off (let it pass)
    uint64_t mainWindow;   // the guard's main window, for the WM_COPYDATA report
};
static_assert(sizeof(GuardRequest) == 32 && sizeof(GuardReply) == 16, "one layout for both bitnesses");

// How long msgsentry waits for the guard: a reader waits out the guard's
// handling (it may be ended meanwhile; a process list refill under
// emulation takes seconds); a box's thread, which serves its user, waits
// less and then keeps to the last state it was told.
enum { ReaderWaitMs = 60000, BoxWaitMs = 5000 };

// The companion's exit codes (TavrinHook64.exe), read by the guard.
enum CompanionExitCode {
    CompanionStopped = 0,        // the guard's stop request, hook removed
    CompanionBadArguments = 1,   // not started by the guard
    CompanionNoLibrary = 2,      // msgsentry64.dll could not be loaded
    CompanionNoExport = 3,       // msgsentry64.dll lacks SetHook or UnHook (HookRunning is optional)
    CompanionHookLost = 4,       // msgsentry64's hook thread stopped and could not be started again
};
