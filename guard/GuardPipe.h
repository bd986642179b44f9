// The report pipe. One thread of the guard serves the one pipe instance
// that GuardContract.h describes. For each client it names the sender by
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

// Makes the pipe (the first of the contract's names that can be made) and
// starts its thread; wake is posted to window, with wParam and lParam 0,
// whenever a request is queued. False when no pipe or thread could be made.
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
