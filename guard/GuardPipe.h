// The report pipe that GuardContract.h describes. The guard's threads
// serve its instances, one each. For each client it names the sender by
// what the system says (GetNamedPipeClientProcessId), opens that process
// once, reads one request within a bound and queues it for the window
// thread, then replies with the protection state and the main window. The
// window thread is woken by a message that carries nothing: a message that
// anyone else posts finds only what the pipe has queued.
#pragma once
#include "GuardContract.h"
#include <windows.h>

struct QueuedRequest {
    GuardRequest request;
    DWORD sender;      // the client, as the system names it
    HANDLE process;    // the client, opened once when it connected; NULL when that failed
    bool protection;   // what the reply says
    DWORD serial;
};

// Makes the pipe: the first thing the guard does, before any window or
// wait. Its name takes a key of 64 random bits (drawKey, or the system's
// generator); a name another program has taken is passed over for a new
// key. Also draws the exit token the replies carry. False when no name
// could be made.
bool MakeGuardPipe(ULONGLONG (*drawKey)() = 0);
// How many names were found taken; the exit token (GuardReply::exitToken).
DWORD PipeNamesTaken();
DWORD GuardExitToken();

// Starts serving the pipe made before (one thread per instance) and
// publishes its key in the window's extra bytes; wake is posted to window,
// with wParam and lParam 0, whenever a request is queued. False when the
// pipe could not be served.
bool StartGuardPipe(HWND window, UINT wake);

// The protection state that replies carry: on after 启动, off after 停止.
void SetProtectionState(bool on);

// The window thread's side. TakeQueuedRequest hands over the oldest queued
// request (the caller owns its process handle and closes it); false when
// none waits. FinishRequest says it has been dealt with: a reader's reply
// waits for that, so that the reader is ended before it reads on.
bool TakeQueuedRequest(QueuedRequest* item);
void FinishRequest(const QueuedRequest& item);
// How many requests were dropped since the last call because the queue was full.
DWORD TakeDroppedCount();
