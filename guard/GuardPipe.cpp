#include "GuardPipe.h"
#include "Protection.h"
#include "Reports.h"
#include "LibraryReports.h"
#include "Shield.h"
#include <shlwapi.h>

// A client has this long to send its whole request (msgsentry writes it
// at once, as soon as the pipe is open); after the reply, this long to
// close its end before the guard ends the connection.
static const DWORD RequestLimitMs = 500;
static const DWORD CloseLimitMs = 1000;
// PROCESS_QUERY_LIMITED_INFORMATION, which systems before Vista refuse.
static const DWORD QueryLimited = 0x1000;
// The instances of the pipe, each served by a thread of its own, and how
// many of them one client process may hold at once: a client that connects
// and says nothing holds one instance for RequestLimitMs, and no single
// process can hold them all.
enum { Instances = 8, PerProcess = 2 };
// The most a request takes: its head and a path.
enum { RequestRoom = sizeof(GuardRequest) + GuardPathUnits * sizeof(wchar_t) };
// How many keys are drawn before the guard gives up making its pipe.
enum { KeyTries = 8 };

typedef BOOL(WINAPI* ClientIdFn)(HANDLE, PULONG);

static HANDLE Pipes[Instances];
static volatile LONG Holders[Instances];   // the client each instance serves now, 0: none
static ULONGLONG Key;
static wchar_t PipeName[128];
static DWORD NamesTaken;
static DWORD ExitToken, ExitCheck;
static HWND ReplyWindow;
static ClientIdFn ClientProcessId;
// The instances' threads take their decisions one at a time.
static CRITICAL_SECTION DecideLock;

// Moves exactly size bytes through the pipe within limitMs; false when the
// client closed, sent less, or took too long (the I/O is then cancelled and
// has ended before its buffer goes).
static bool Transfer(HANDLE pipe, bool write, void* data, DWORD size, DWORD limitMs, OVERLAPPED* io)
{
    DWORD done = 0, start = GetTickCount();
    while (done < size) {
        ResetEvent(io->hEvent);
        DWORD n = 0;
        BOOL ok = write ? WriteFile(pipe, (char*)data + done, size - done, NULL, io)
                        : ReadFile(pipe, (char*)data + done, size - done, NULL, io);
        if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
        DWORD spent = GetTickCount() - start;
        if (WaitForSingleObject(io->hEvent, spent < limitMs ? limitMs - spent : 0) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            GetOverlappedResult(pipe, io, &n, TRUE);
            return false;
        }
        if (!GetOverlappedResult(pipe, io, &n, FALSE) || n == 0) return false;
        done += n;
    }
    return true;
}

// The client's process, opened once, or NULL. An id names the client only
// while the client lives; a process made after the connection may have
// taken the id of a client that has gone, so it must be older than that.
static HANDLE OpenClient(DWORD id, const FILETIME& connected)
{
    DWORD access = PROCESS_TERMINATE | SYNCHRONIZE;
    HANDLE process = OpenProcess(access | QueryLimited, FALSE, id);
    if (!process) process = OpenProcess(access | PROCESS_QUERY_INFORMATION, FALSE, id);
    if (!process) return NULL;
    FILETIME created, exited, kernel, user;
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT || !GetProcessTimes(process, &created, &exited, &kernel, &user) ||
        CompareFileTime(&created, &connected) > 0) {
        CloseHandle(process);
        return NULL;
    }
    return process;
}

// Whether the client may be served on this instance: it holds no more
// than PerProcess instances with this one.
static bool TakeInstance(int instance, DWORD client)
{
    InterlockedExchange(&Holders[instance], (LONG)client);
    int held = 0;
    for (int i = 0; i < Instances; ++i)
        if ((DWORD)Holders[i] == client) ++held;
    return held <= PerProcess;
}

static void ServeClient(int instance, OVERLAPPED* io)
{
    HANDLE pipe = Pipes[instance];
    FILETIME connected;
    GetSystemTimeAsFileTime(&connected);
    ULONG sender = 0;
    if (!ClientProcessId(pipe, &sender) || !sender || !TakeInstance(instance, sender)) return;
    HANDLE process = OpenClient(sender, connected);
    GuardRequest request;
    DWORD start = GetTickCount();
    bool valid = Transfer(pipe, false, &request, sizeof request, RequestLimitMs, io) && request.magic == GuardRequestMagic &&
                 (request.kind == RequestRead || request.kind == RequestRefused || request.kind == RequestState ||
                  request.kind == RequestHook || request.kind == RequestLibrary || request.kind == RequestShield ||
                  request.kind == RequestPoll);
    // A hook's announcement and a library's report carry a path after the
    // head (its sender cut it to GuardPathUnits; a library's is never
    // empty), read within what is left of the same limit.
    wchar_t path[GuardPathUnits + 1] = {0};
    if (valid && (request.kind == RequestHook || request.kind == RequestLibrary)) {
        DWORD spent = GetTickCount() - start, units = request.reserved;
        valid = units <= GuardPathUnits && (units || request.kind == RequestHook) && spent < RequestLimitMs &&
                (!units || Transfer(pipe, false, path, units * sizeof(wchar_t), RequestLimitMs - spent, io));
        path[valid ? units : 0] = 0;
    }
    if (!valid) {
        if (process) CloseHandle(process);
        return;
    }
    // A question for the state alone is answered here and goes no further;
    // the rest is decided here, on the instance's thread: the decision
    // takes the handle.
    bool protection;
    uint32_t verdict = 0;
    if (request.kind == RequestState) {
        if (process) CloseHandle(process);
        protection = ProtectionOn();
    } else if (request.kind == RequestShield) {
        if (process) CloseHandle(process);
        verdict = DecideShield(request, sender);
        protection = ProtectionOn();
    } else if (request.kind == RequestLibrary) {
        EnterCriticalSection(&DecideLock);
        protection = DecideLibrary(path, sender, process);
        LeaveCriticalSection(&DecideLock);
    } else {
        EnterCriticalSection(&DecideLock);
        protection = DecideRequest(request, sender, process, path, &verdict);
        LeaveCriticalSection(&DecideLock);
    }
    GuardReply reply;
    ZeroMemory(&reply, sizeof reply);
    reply.magic = GuardRequestMagic;
    reply.protection = protection ? 1 : 0;
    reply.mainWindow = (uint64_t)(ULONG_PTR)ReplyWindow;
    reply.exitCheck = ExitCheck;
    reply.verdict = verdict;
    if (!Transfer(pipe, true, &reply, sizeof reply, RequestLimitMs, io)) return;
    // Disconnecting throws away what the client has not read yet: it gets
    // a moment to read the reply and close its end.
    char more;
    Transfer(pipe, false, &more, 1, CloseLimitMs, io);
}

static DWORD WINAPI ServePipe(void* parameter)
{
    int instance = (int)(INT_PTR)parameter;
    HANDLE pipe = Pipes[instance];
    OVERLAPPED io;
    ZeroMemory(&io, sizeof io);
    io.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!io.hEvent) return 1;
    for (;;) {
        ResetEvent(io.hEvent);
        DWORD n;
        bool connected = ConnectNamedPipe(pipe, &io) != FALSE;
        if (!connected) {
            DWORD error = GetLastError();
            connected = error == ERROR_PIPE_CONNECTED ||
                        (error == ERROR_IO_PENDING && GetOverlappedResult(pipe, &io, &n, TRUE));
        }
        if (connected) ServeClient(instance, &io);
        else Sleep(100);  // a pipe that fails to connect is not retried at full speed
        InterlockedExchange(&Holders[instance], 0);
        DisconnectNamedPipe(pipe);
    }
}

// 64 random bits from the system's generator (never 0).
static ULONGLONG SystemRandom()
{
    typedef BOOLEAN(WINAPI * RandomFn)(PVOID, ULONG);
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    RandomFn random = advapi ? (RandomFn)(void*)GetProcAddress(advapi, "SystemFunction036") : NULL;
    ULONGLONG value = 0;
    if (!random || !random(&value, sizeof value)) {
        // No generator: what the clock and the ids give, which an outsider
        // can guess only roughly.
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        value = (ULONGLONG)counter.QuadPart * 0x9E3779B97F4A7C15ull ^ ((ULONGLONG)GetCurrentProcessId() << 32) ^
                GetTickCount();
    }
    return value ? value : 1;
}

static HANDLE MakeInstance(const wchar_t* name, bool first)
{
    DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT;
    HANDLE pipe = CreateNamedPipeW(name, open, mode | PIPE_REJECT_REMOTE_CLIENTS, Instances, sizeof(GuardReply),
                                   RequestRoom, 0, NULL);
    // Systems before Vista know no PIPE_REJECT_REMOTE_CLIENTS.
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        pipe = CreateNamedPipeW(name, open, mode, Instances, sizeof(GuardReply), RequestRoom, 0, NULL);
    return pipe;
}

// Every instance of PipeName, or none: the name must not exist yet (Wine
// makes a "first" instance of a name that exists all the same, so the
// guard looks), and every instance must be the guard's, so that the pipe
// is full and nobody adds one of their own.
static bool MakeInstances()
{
    HANDLE probe = CreateFileW(PipeName, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    if (GetLastError() == ERROR_PIPE_BUSY) return false;
    int made = 0;
    for (; made < Instances; ++made) {
        Pipes[made] = MakeInstance(PipeName, made == 0);
        if (Pipes[made] == INVALID_HANDLE_VALUE) break;
    }
    if (made == Instances) return true;
    while (made > 0) CloseHandle(Pipes[--made]);
    Pipes[0] = NULL;
    return false;
}

bool MakeGuardPipe(ULONGLONG (*drawKey)())
{
    if (Pipes[0]) return true;
    if (!drawKey) drawKey = SystemRandom;
    do ExitToken = (DWORD)SystemRandom();
    while (ExitToken == 0 || ExitToken == STILL_ACTIVE);
    ExitCheck = GuardExitCheck(ExitToken, GetCurrentProcessId());
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
    for (int tries = 0; tries < KeyTries; ++tries) {
        ULONGLONG key = drawKey();
        wnsprintfW(PipeName, sizeof PipeName / sizeof PipeName[0], GUARD_PIPE_NAME_FORMAT_W, GetCurrentProcessId(),
                   created.dwHighDateTime, created.dwLowDateTime, (DWORD)(key >> 32), (DWORD)key);
        if (key && MakeInstances()) {
            Key = key;
            return true;
        }
        // Taken: another program made this name first; another key is drawn.
        ++NamesTaken;
    }
    return false;
}

DWORD PipeNamesTaken() { return NamesTaken; }
DWORD GuardExitToken() { return ExitToken; }

bool StartGuardPipe(HWND window)
{
    if (ReplyWindow || !window || !Pipes[0]) return false;
    ClientProcessId = (ClientIdFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNamedPipeClientProcessId");
    if (!ClientProcessId) return false;  // the sender could not be named
    ReplyWindow = window;
    InitializeCriticalSection(&DecideLock);
    int serving = 0;
    for (int i = 0; i < Instances; ++i) {
        HANDLE thread = CreateThread(NULL, 0, ServePipe, (void*)(INT_PTR)i, 0, NULL);
        if (thread) {
            CloseHandle(thread);
            ++serving;
        }
    }
    if (!serving) return false;
    // The key is published only now, with a pipe that answers behind it.
    SetClassLongW(window, GuardKeyHighOffset, (LONG)(DWORD)(Key >> 32));
    SetClassLongW(window, GuardKeyLowOffset, (LONG)(DWORD)Key);
    return true;
}
