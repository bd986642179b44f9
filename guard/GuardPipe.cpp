#include "GuardPipe.h"
#include <shlwapi.h>

// A client has this long to send its whole request (msgsentry writes it
// at once, as soon as the pipe is open); after the reply, this long to
// close its end before the guard ends the connection.
static const DWORD RequestLimitMs = 500;
static const DWORD CloseLimitMs = 1000;
// A reader's reply waits at most this long for the window thread (well
// inside the reader's own wait, ReaderWaitMs).
static const DWORD HandlingLimitMs = 50000;
// PROCESS_QUERY_LIMITED_INFORMATION, which systems before Vista refuse.
static const DWORD QueryLimited = 0x1000;
enum { QueueCapacity = 64 };
// The instances of the pipe, each served by a thread of its own, and how
// many of them one client process may hold at once: a client that connects
// and says nothing holds one instance for RequestLimitMs, and no single
// process can hold them all.
enum { Instances = 8, PerProcess = 2 };
// How many keys are drawn before the guard gives up making its pipe.
enum { KeyTries = 8 };

typedef BOOL(WINAPI* ClientIdFn)(HANDLE, PULONG);

static HANDLE Pipes[Instances];
static volatile LONG Holders[Instances];   // the client each instance serves now, 0: none
static ULONGLONG Key;
static wchar_t PipeName[128];
static DWORD NamesTaken;
static DWORD ExitToken;
static HWND WakeWindow;
static UINT WakeMessage;
static volatile LONG Protection;
static ClientIdFn ClientProcessId;

// The queue, under QueueLock. Serials count queued and finished requests.
static CRITICAL_SECTION QueueLock;
static QueuedRequest Queue[QueueCapacity];
static int QueueFirst, QueueCount;
static DWORD QueuedSerial, FinishedSerial, Dropped;
static HANDLE FinishedEvent;

void SetProtectionState(bool on) { InterlockedExchange(&Protection, on ? 1 : 0); }

static bool Enqueue(QueuedRequest* item)
{
    EnterCriticalSection(&QueueLock);
    bool room = QueueCount < QueueCapacity;
    if (room) {
        item->serial = ++QueuedSerial;
        Queue[(QueueFirst + QueueCount++) % QueueCapacity] = *item;
    } else {
        ++Dropped;
    }
    LeaveCriticalSection(&QueueLock);
    if (room) PostMessageA(WakeWindow, WakeMessage, 0, 0);
    return room;
}

bool TakeQueuedRequest(QueuedRequest* item)
{
    if (!FinishedEvent) return false;
    EnterCriticalSection(&QueueLock);
    bool any = QueueCount > 0;
    if (any) {
        *item = Queue[QueueFirst];
        QueueFirst = (QueueFirst + 1) % QueueCapacity;
        --QueueCount;
    }
    LeaveCriticalSection(&QueueLock);
    return any;
}

void FinishRequest(const QueuedRequest& item)
{
    EnterCriticalSection(&QueueLock);
    if ((LONG)(item.serial - FinishedSerial) > 0) FinishedSerial = item.serial;
    LeaveCriticalSection(&QueueLock);
    SetEvent(FinishedEvent);
}

DWORD TakeDroppedCount()
{
    if (!FinishedEvent) return 0;
    EnterCriticalSection(&QueueLock);
    DWORD n = Dropped;
    Dropped = 0;
    LeaveCriticalSection(&QueueLock);
    return n;
}

static bool Finished(DWORD serial)
{
    EnterCriticalSection(&QueueLock);
    bool done = (LONG)(FinishedSerial - serial) >= 0;
    LeaveCriticalSection(&QueueLock);
    return done;
}

static void WaitFinished(DWORD serial, DWORD limitMs)
{
    DWORD start = GetTickCount();
    while (!Finished(serial)) {
        DWORD spent = GetTickCount() - start;
        if (spent >= limitMs) return;
        // Several instances' threads may wait: each looks again often.
        WaitForSingleObject(FinishedEvent, limitMs - spent < 20 ? limitMs - spent : 20);
    }
}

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
    QueuedRequest item;
    ZeroMemory(&item, sizeof item);
    item.sender = sender;
    item.process = OpenClient(sender, connected);
    bool valid = Transfer(pipe, false, &item.request, sizeof item.request, RequestLimitMs, io) &&
                 item.request.magic == GuardRequestMagic &&
                 (item.request.kind == RequestRead || item.request.kind == RequestRefused ||
                  item.request.kind == RequestState);
    item.protection = Protection != 0;
    // A question for the state alone is answered here and goes no further.
    if (!valid || item.request.kind == RequestState || !Enqueue(&item)) {
        if (item.process) CloseHandle(item.process);
        if (!valid) return;
    } else if (item.request.kind == RequestRead && sender != GetCurrentProcessId()) {
        // The reader waits in its request while the window thread decides;
        // the guard's own thread, were it the reader, would wait for itself.
        WaitFinished(item.serial, HandlingLimitMs);
    }
    GuardReply reply;
    ZeroMemory(&reply, sizeof reply);
    reply.magic = GuardRequestMagic;
    reply.protection = item.protection ? 1 : 0;
    reply.mainWindow = (uint64_t)(ULONG_PTR)WakeWindow;
    reply.exitToken = ExitToken;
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
                                   sizeof(GuardRequest), 0, NULL);
    // Systems before Vista know no PIPE_REJECT_REMOTE_CLIENTS.
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        pipe = CreateNamedPipeW(name, open, mode, Instances, sizeof(GuardReply), sizeof(GuardRequest), 0, NULL);
    return pipe;
}

bool MakeGuardPipe(ULONGLONG (*drawKey)())
{
    if (Pipes[0]) return true;
    if (!drawKey) drawKey = SystemRandom;
    do ExitToken = (DWORD)SystemRandom();
    while (ExitToken == 0 || ExitToken == STILL_ACTIVE);
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
    for (int tries = 0; tries < KeyTries; ++tries) {
        ULONGLONG key = drawKey();
        wnsprintfW(PipeName, sizeof PipeName / sizeof PipeName[0], GUARD_PIPE_NAME_FORMAT_W, GetCurrentProcessId(),
                   created.dwHighDateTime, created.dwLowDateTime, (DWORD)(key >> 32), (DWORD)key);
        HANDLE first = key ? MakeInstance(PipeName, true) : INVALID_HANDLE_VALUE;
        // Taken: another program made this name first; another key is drawn.
        if (first == INVALID_HANDLE_VALUE) {
            ++NamesTaken;
            continue;
        }
        Pipes[0] = first;
        for (int i = 1; i < Instances; ++i) {
            Pipes[i] = MakeInstance(PipeName, false);
            if (Pipes[i] == INVALID_HANDLE_VALUE) Pipes[i] = NULL;
        }
        Key = key;
        return true;
    }
    return false;
}

DWORD PipeNamesTaken() { return NamesTaken; }
DWORD GuardExitToken() { return ExitToken; }

bool StartGuardPipe(HWND window, UINT wake)
{
    if (FinishedEvent || !window || !wake || !Pipes[0]) return false;
    ClientProcessId = (ClientIdFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNamedPipeClientProcessId");
    if (!ClientProcessId) return false;  // the sender could not be named
    WakeWindow = window;
    WakeMessage = wake;
    InitializeCriticalSection(&QueueLock);
    FinishedEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (!FinishedEvent) return false;
    int serving = 0;
    for (int i = 0; i < Instances; ++i) {
        HANDLE thread = Pipes[i] ? CreateThread(NULL, 0, ServePipe, (void*)(INT_PTR)i, 0, NULL) : NULL;
        if (thread) {
            CloseHandle(thread);
            ++serving;
        }
    }
    if (!serving) return false;
    // The key is published only now, with a pipe that answers behind it.
    SetWindowLongW(window, GuardKeyHighOffset, (LONG)(DWORD)(Key >> 32));
    SetWindowLongW(window, GuardKeyLowOffset, (LONG)(DWORD)Key);
    return true;
}
