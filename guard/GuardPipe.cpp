#include "GuardPipe.h"
#include <shlwapi.h>

// A client has this long to send its whole request; after the reply, this
// long to close its end before the guard ends the connection.
static const DWORD RequestLimitMs = 2000;
static const DWORD CloseLimitMs = 1000;
// A reader's reply waits at most this long for the window thread (well
// inside the reader's own wait, ReaderWaitMs).
static const DWORD HandlingLimitMs = 50000;
// PROCESS_QUERY_LIMITED_INFORMATION, which systems before Vista refuse.
static const DWORD QueryLimited = 0x1000;
enum { QueueCapacity = 64 };

typedef BOOL(WINAPI* ClientIdFn)(HANDLE, PULONG);

static HANDLE Pipe = INVALID_HANDLE_VALUE;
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
        WaitForSingleObject(FinishedEvent, limitMs - spent);
    }
}

// Moves exactly size bytes through the pipe within limitMs; false when the
// client closed, sent less, or took too long (the I/O is then cancelled and
// has ended before its buffer goes).
static bool Transfer(bool write, void* data, DWORD size, DWORD limitMs, OVERLAPPED* io)
{
    DWORD done = 0, start = GetTickCount();
    while (done < size) {
        ResetEvent(io->hEvent);
        DWORD n = 0;
        BOOL ok = write ? WriteFile(Pipe, (char*)data + done, size - done, NULL, io)
                        : ReadFile(Pipe, (char*)data + done, size - done, NULL, io);
        if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
        DWORD spent = GetTickCount() - start;
        if (WaitForSingleObject(io->hEvent, spent < limitMs ? limitMs - spent : 0) != WAIT_OBJECT_0) {
            CancelIo(Pipe);
            GetOverlappedResult(Pipe, io, &n, TRUE);
            return false;
        }
        if (!GetOverlappedResult(Pipe, io, &n, FALSE) || n == 0) return false;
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

static void ServeClient(OVERLAPPED* io)
{
    FILETIME connected;
    GetSystemTimeAsFileTime(&connected);
    ULONG sender = 0;
    if (!ClientProcessId(Pipe, &sender) || !sender) return;
    QueuedRequest item;
    ZeroMemory(&item, sizeof item);
    item.sender = sender;
    item.process = OpenClient(sender, connected);
    bool valid = Transfer(false, &item.request, sizeof item.request, RequestLimitMs, io) &&
                 item.request.magic == GuardRequestMagic &&
                 (item.request.kind == RequestRead || item.request.kind == RequestRefused);
    item.protection = Protection != 0;
    if (!valid || !Enqueue(&item)) {
        if (item.process) CloseHandle(item.process);
        if (!valid) return;
    } else if (item.request.kind == RequestRead && sender != GetCurrentProcessId()) {
        // The reader waits in its request while the window thread decides;
        // the guard's own thread, were it the reader, would wait for itself.
        WaitFinished(item.serial, HandlingLimitMs);
    }
    GuardReply reply;
    reply.magic = GuardRequestMagic;
    reply.protection = item.protection ? 1 : 0;
    reply.mainWindow = (uint64_t)(ULONG_PTR)WakeWindow;
    if (!Transfer(true, &reply, sizeof reply, RequestLimitMs, io)) return;
    // Disconnecting throws away what the client has not read yet: it gets
    // a moment to read the reply and close its end.
    char more;
    Transfer(false, &more, 1, CloseLimitMs, io);
}

static DWORD WINAPI ServePipe(void*)
{
    OVERLAPPED io;
    ZeroMemory(&io, sizeof io);
    io.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!io.hEvent) return 1;
    for (;;) {
        ResetEvent(io.hEvent);
        DWORD n;
        bool connected = ConnectNamedPipe(Pipe, &io) != FALSE;
        if (!connected) {
            DWORD error = GetLastError();
            connected = error == ERROR_PIPE_CONNECTED ||
                        (error == ERROR_IO_PENDING && GetOverlappedResult(Pipe, &io, &n, TRUE));
        }
        if (connected) ServeClient(&io);
        else Sleep(100);  // a pipe that fails to connect is not retried at full speed
        DisconnectNamedPipe(Pipe);
    }
}

static HANDLE MakePipe()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return INVALID_HANDLE_VALUE;
    for (int n = 0; n < GuardPipeTries; ++n) {
        wchar_t name[128];
        wnsprintfW(name, sizeof name / sizeof name[0], GUARD_PIPE_NAME_FORMAT_W, GetCurrentProcessId(), created.dwHighDateTime,
                   created.dwLowDateTime, n);
        DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;
        DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT;
        HANDLE pipe = CreateNamedPipeW(name, open, mode | PIPE_REJECT_REMOTE_CLIENTS, 1, sizeof(GuardReply),
                                       sizeof(GuardRequest), 0, NULL);
        // Systems before Vista know no PIPE_REJECT_REMOTE_CLIENTS.
        if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
            pipe = CreateNamedPipeW(name, open, mode, 1, sizeof(GuardReply), sizeof(GuardRequest), 0, NULL);
        // Taken: another program made this name first; the next one is tried.
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
    }
    return INVALID_HANDLE_VALUE;
}

bool StartGuardPipe(HWND window, UINT wake)
{
    if (FinishedEvent || !window || !wake) return false;
    ClientProcessId = (ClientIdFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNamedPipeClientProcessId");
    if (!ClientProcessId) return false;  // the sender could not be named
    WakeWindow = window;
    WakeMessage = wake;
    Pipe = MakePipe();
    if (Pipe == INVALID_HANDLE_VALUE) return false;
    InitializeCriticalSection(&QueueLock);
    FinishedEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    HANDLE thread = FinishedEvent ? CreateThread(NULL, 0, ServePipe, NULL, 0, NULL) : NULL;
    if (!thread) {
        if (FinishedEvent) CloseHandle(FinishedEvent);
        FinishedEvent = NULL;
        CloseHandle(Pipe);
        Pipe = INVALID_HANDLE_VALUE;
        return false;
    }
    CloseHandle(thread);
    return true;
}
