#include "GuardPipe.h"
#include "Reports.h"
#include <shlwapi.h>

// A client has this long to send its whole request; after the reply, this
// long to close its end before the guard ends the connection.
static const DWORD RequestLimitMs = 2000;
static const DWORD CloseLimitMs = 1000;
// PROCESS_QUERY_LIMITED_INFORMATION, which systems before Vista refuse.
static const DWORD QueryLimited = 0x1000;

typedef BOOL(WINAPI* ClientIdFn)(HANDLE, PULONG);

static HANDLE Pipe = INVALID_HANDLE_VALUE;
static HWND ReplyWindow;
static ClientIdFn ClientProcessId;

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
    HANDLE process = OpenClient(sender, connected);
    GuardRequest request;
    bool valid = Transfer(false, &request, sizeof request, RequestLimitMs, io) && request.magic == GuardRequestMagic &&
                 (request.kind == RequestRead || request.kind == RequestRefused);
    if (!valid) {
        if (process) CloseHandle(process);
        return;
    }
    // Decided here, on the pipe's thread: the decision takes the handle.
    bool protection = DecideRequest(request, sender, process);
    GuardReply reply;
    reply.magic = GuardRequestMagic;
    reply.protection = protection ? 1 : 0;
    reply.mainWindow = (uint64_t)(ULONG_PTR)ReplyWindow;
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

bool StartGuardPipe(HWND window)
{
    if (Pipe != INVALID_HANDLE_VALUE || !window) return false;
    ClientProcessId = (ClientIdFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNamedPipeClientProcessId");
    if (!ClientProcessId) return false;  // the sender could not be named
    ReplyWindow = window;
    Pipe = MakePipe();
    if (Pipe == INVALID_HANDLE_VALUE) return false;
    HANDLE thread = CreateThread(NULL, 0, ServePipe, NULL, 0, NULL);
    if (!thread) {
        CloseHandle(Pipe);
        Pipe = INVALID_HANDLE_VALUE;
        return false;
    }
    CloseHandle(thread);
    return true;
}
