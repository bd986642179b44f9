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
// The report pipe. The verified guard makes its pipe first thing, before
// any window or wait, under
//     \\.\pipe\Tavrin.<guard process id>.<creation time>.<key>
// (decimal id; creation time as 16 hex digits of the guard's FILETIME,
// high part first, as GetProcessTimes gives it; key as 16 hex digits of 64
// random bits the guard draws before it makes the pipe, high part first).
// Nobody can take the name first: the key is known only once the guard
// publishes it, in the extra bytes of its main window's class
// (GuardKeyLowOffset and GuardKeyHighOffset, read with GetClassLongW): any
// process can read a class's extra bytes, but only the class's own process
// can change them (SetClassLong from another process fails with an access
// error; a window's own extra bytes, by contrast, take SetWindowLong from
// anyone under Wine). Should the name be taken
// all the same, the guard draws another key and says so. msgsentry finds
// the main window as a window of class FRMMAIN_CLASS owned by the verified
// guard, and accepts the pipe only when GetNamedPipeServerProcessId gives
// the verified guard's id. The guard names the sender by
// GetNamedPipeClientProcessId and never by what a request says; it serves
// several instances, so that no client holds the pipe.
//
// One request, one reply, each written whole in byte mode; the same layout
// in both bitnesses.
#pragma once
#include <stdint.h>

#define GUARD_WIDE2(text) L##text
#define GUARD_WIDE(text) GUARD_WIDE2(text)

// The programs' files, all in one folder.
#define GUARD_FILE_NAME "Tavrin.exe"
#define SENTRY_FILE_NAME "msgsentry.dll"        // the 32-bit library
#define SENTRY64_FILE_NAME "msgsentry64.dll"    // the 64-bit library
#define COMPANION_FILE_NAME "TavrinHook64.exe"  // started by the guard on 64-bit Windows
#define GUARD_FILE_NAME_W GUARD_WIDE(GUARD_FILE_NAME)
#define SENTRY_FILE_NAME_W GUARD_WIDE(SENTRY_FILE_NAME)
#define SENTRY64_FILE_NAME_W GUARD_WIDE(SENTRY64_FILE_NAME)

// The guard's windows as other programs see them: the main window's
// caption and the window classes. msgsentry trusts neither (see above);
// the test programs and scripts find the guard's windows by them, and the
// stand-ins for the guard take the same caption.
#define GUARD_CAPTION "Tavrin v1.0"
#define FRMMAIN_CLASS "TavrinFrmMain"
#define FRMWARN_CLASS "TavrinFrmWarn"
#define FRMMODULE_CLASS "TavrinFrmModule"
#define FORMHELP_CLASS "TavrinFormHelp"
#define FRMTRUST_CLASS "TavrinFrmTrust"
#define FRMMAIN_CLASS_W GUARD_WIDE(FRMMAIN_CLASS)

// The registered message (RegisterWindowMessage) that the guard's pipe
// thread posts to the main window when requests wait to be handled.
#define GUARD_REQUESTS_QUEUED_MESSAGE "Tavrin.RequestsQueued"

// The report pipe's names: GUARD_PIPE_NAME_FORMAT_W takes, in order, the
// guard's process id, the high and the low part of its creation time, and
// the high and the low part of its key (for wsprintfW, wnsprintfW and
// _snwprintf alike).
#define GUARD_PIPE_PREFIX_W L"\\\\.\\pipe\\Tavrin."
#define GUARD_PIPE_NAME_FORMAT_W GUARD_PIPE_PREFIX_W L"%lu.%08lX%08lX.%08lX%08lX"
// Where the main window's class keeps the key (registered with
// GuardClassExtraBytes).
enum { GuardKeyLowOffset = 0, GuardKeyHighOffset = 4, GuardClassExtraBytes = 8 };

enum : uint32_t { GuardRequestMagic = 0x31525654u };   // "TVR1"

enum GuardRequestKind : uint32_t {
    // The sender is about to read another process's protected box; it sends
    // this before its call. The reply comes at once and says whether
    // protection is on. The guard alerts; it ends the sender (auto-kill on)
    // only when the box's own process confirms that it refused this read
    // (a RequestRefused of the same window while the read is under way) and
    // the box is not a window of the sender's own window tree.
    RequestRead = 1,
    // A protected box of the sender's is being read by another process. The
    // reply says whether to refuse; the guard alerts unless a reader's
    // RequestRead of the same box explains it.
    RequestRefused = 2,
    // The sender asks only whether protection is on (window, message and
    // boxProcess 0). msgsentry asks it when its process gets its first
    // password box and when the hook comes to a process that has boxes, so
    // that the boxes know the state before any read. The reply comes at
    // once; the guard neither alerts nor records.
    RequestState = 3,
    // The sender is about to set a window hook that would bring a library
    // into other programs or that watches input system-wide, or to register
    // a raw-input sink (the kinds: HookKinds.h); it sends this before its
    // call and waits for the reply. `message` is the hook's kind, `window`
    // the thread it is set on (0: every thread), `boxProcess` that thread's
    // process (0: none), `reserved` N: the hook library's full path follows
    // the head as N UTF-16 units (N <= GuardPathUnits, no terminating zero;
    // 0: no library). The guard alerts and, with auto-kill on, ends the
    // sender inside its call; the reply's `verdict` is HookRefused when the
    // call must fail.
    RequestHook = 4,
    // A library that a window hook brought into the sender (a program with
    // a password box) has just been loaded; its full path follows the head.
    // The reply comes at once; the guard alerts and looks for the hook's
    // setter.
    RequestLibrary = 5,
    // A password box of the sender's gained (message WM_SETFOCUS) or lost
    // (WM_KILLFOCUS) the keyboard focus; `reserved` carries ShieldToggles
    // (ShieldChannel.h). The reply's `verdict` is the entry's secret, 0 when
    // the entry is not shielded: the guard then hands the box its keys as
    // ShieldChannel.h says.
    RequestShield = 6,
    // The sender has read the key state (GetAsyncKeyState, GetKeyState,
    // GetKeyboardState) many times a second of late, as a keylogger that
    // polls the keys does; `reserved` gives how many times a second. Sent
    // at most a few times a second, and only while the rate lasts. The
    // reply comes at once; while a password entry is shielded the guard
    // alerts, once per entry and program, and with auto-kill on ends the
    // sender (but for the box's own program, trusted programs and Tavrin's
    // own parts).
    RequestPoll = 7,
};

// Requests that carry a path: `reserved` gives N, the count of UTF-16 units
// that follow the 32-byte head (no terminating zero), at most GuardPathUnits
// (a longer path is cut to that). The guard reads the head, then the N
// units, within the same time limit.
enum { GuardPathUnits = 260 };

struct GuardRequest {
    uint32_t magic;        // GuardRequestMagic
    uint32_t kind;         // GuardRequestKind
    uint64_t window;       // the box (a window handle, widened)
    uint32_t message;      // WM_GETTEXT or EM_GETLINE
    uint32_t boxProcess;   // RequestRead: the box's owner; RequestRefused: the sender
    uint32_t missed;       // requests this process could not deliver since its last delivered one
    uint32_t reserved;     // RequestHook: the units of the path that follows
};

struct GuardReply {
    uint32_t magic;        // GuardRequestMagic
    uint32_t protection;   // 1: protection is on (refuse the read), 0: off (let it pass)
    uint64_t mainWindow;   // the guard's main window, for the WM_COPYDATA report
    // What the guard's own exit will show: GuardExitCheck of the exit code
    // with which this guard ends when its user has confirmed the exit (a
    // random token, never 0 or STILL_ACTIVE, known only to the guard). A
    // msgsentry told that protection is on keeps refusing other processes'
    // reads until a verified guard says it is off, or until the guard that
    // said so has ended with a code whose check is this one. A guard killed
    // (whatever code the killer chose: the replies, which any client can
    // ask for, carry the check, not the token), crashed or unreachable
    // leaves every box refusing.
    uint32_t exitCheck;
    // The guard's word on this request, 0 but for:
    // - GuardReplyLetPass in the reply to a RequestRefused: protection is
    //   on, but this read is of a reader the user trusts; the box lets it
    //   pass (a library that knows no such flag refuses the read);
    // - HookRefused in the reply to a RequestHook: the call must fail.
    uint32_t verdict;
};
enum : uint32_t { GuardReplyLetPass = 1, HookRefused = 1 };
static_assert(sizeof(GuardRequest) == 32 && sizeof(GuardReply) == 24, "one layout for both bitnesses");

// The check of an exit code (GuardReply::exitCheck): a one-way mix of the
// code with the guard's id, many rounds deep, so that finding a code with a
// given check means trying the codes one by one at the cost of the rounds
// each (2^32 codes, days of processor time), while checking one code costs
// well under a millisecond. Plain arithmetic, inlined: msgsentry's resident
// code calls it too.
static inline __attribute__((always_inline)) uint32_t GuardExitCheck(uint32_t code, uint32_t guardId)
{
    uint32_t x = code ^ 0x9E3779B9u, y = guardId * 0x85EBCA6Bu + 0x632BE5ABu;
    for (uint32_t i = 0; i < (1u << 16); ++i) {
        x = (x ^ (x >> 16)) * 0x7FEB352Du + y;
        y = (y ^ (y >> 15)) * 0x846CA68Bu + (x ^ code) + i;
    }
    return x ^ y;
}

// The old report: once a reply said protection is on, the reader's
// msgsentry sends WM_COPYDATA to the reply's mainWindow (only when that
// window belongs to the guard's process) with dwData the reader's process
// id and lpData, cbData its file name in the ANSI code page, without a NUL.

// How long msgsentry waits for the guard: a reader waits out the guard's
// handling (it may be ended meanwhile; a process list refill under
// emulation takes seconds); a box's thread, which serves its user, waits
// for the reply of a guard it has reached, but gives up reaching one (no
// free instance, no key published) after BoxReachMs, and then refuses.
enum { ReaderWaitMs = 60000, BoxWaitMs = 5000, BoxReachMs = 30 };

// The companion's command line (handle values inherited from the guard,
// as decimal text):
//   TavrinHook64.exe READY STOP GUARD [BRING DONE REPORT]
//   READY   event set once the hook is set
//   STOP    event the guard sets to stop protection
//   GUARD   the guard's process, watched when the guard could not put the
//           companion into a job that ends it with the guard; 0 otherwise
//   BRING   auto-reset event the guard sets to have msgsentry64.dll brought
//           into the running 64-bit processes that lack it
//   DONE    auto-reset event set when such a pass has ended
//   REPORT  a file mapping of one BringInTally: what the last pass did

// What one bring-in pass did. The same layout in both bitnesses: the
// companion hands it to the guard in shared memory.
struct BringInTally {
    uint32_t reached;      // the library was brought in
    uint32_t already;      // had it before
    uint32_t unreached;    // could not be brought in
    uint32_t unnamed;      // of those, not named in `names` (no room)
    // The unreached as "name (id)" separated by ", ", in the ANSI code page;
    // only whole entries, always ended by a NUL.
    char names[496];
};
static_assert(sizeof(BringInTally) == 512, "one layout for both bitnesses");

// The companion's exit codes, read by the guard.
enum CompanionExitCode {
    CompanionStopped = 0,        // the guard's stop request, hook removed
    CompanionBadArguments = 1,   // not started by the guard
    CompanionNoLibrary = 2,      // msgsentry64.dll could not be loaded
    CompanionNoExport = 3,       // msgsentry64.dll lacks SetHook or UnHook (HookRunning is optional)
    CompanionHookLost = 4,       // msgsentry64's hook thread stopped and could not be started again
};

// The watcher. TavrinWatch.exe (32-bit, in the guard's folder) starts the
// guard again when it ends in any way but its user's confirmed exit; the
// guard starts the watcher again when it ends. The watcher makes no window
// and reads no message: it takes what it needs from the handles it
// inherits (handle values as decimal text):
//   TavrinWatch.exe GUARD BLOCK              started by the guard
//   Tavrin.exe /restarted WATCHER BLOCK      the guard, started again by the watcher
//   GUARD    the guard's process
//   WATCHER  the watcher's process, which the new guard then watches
//   BLOCK    a file mapping of one WatchBlock, shared by the guard and its watcher
// A guard that ends with exitToken as its exit code after it has set
// userExit ended at its user's word: the watcher ends too. Any other end
// (killed with any code, crashed) has the watcher start the same file
// again, unless another guard of that file runs (one with its main
// window): it watches itself.
#define WATCHER_FILE_NAME "TavrinWatch.exe"
#define GUARD_RESTARTED_SWITCH "/restarted"

struct WatchBlock {
    uint32_t exitToken;   // the guard's: the code of its user's exit (whose check is GuardReply::exitCheck)
    uint32_t userExit;    // the guard's: 1 once its user has confirmed the exit
    uint32_t endedCode;   // the watcher's: the exit code of the guard it started the new one for
    uint32_t reserved;
};

// The watcher's exit codes.
enum WatcherExitCode {
    WatcherDone = 0,           // its guard ended at its user's word, or another guard runs
    WatcherBadArguments = 1,   // not started by the guard
    WatcherNoGuard = 2,        // the guard's file could not be started again
};
