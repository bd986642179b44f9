/*
 * Holds a ring of 256 GuardEvents that any thread posts into and the window thread takes from in
 * order, all under one critical section. A post into an empty queue wakes the registered window
 * with its message, unless the poster is that window's own thread. When the ring is full, a new
 * event is only counted as dropped; TakeDroppedEvents hands that count over and resets it.
 */
#include "Events.h"
#include "BoundedText.h"
#include "Shared.h"

enum { QueueCapacity = 256 };

// Made before the program's entry runs, so that any thread finds it ready.
static struct LockHolder {
    CRITICAL_SECTION section;
    LockHolder() { InitializeCriticalSection(&section); }
} Lock;
static GuardEvent Queue[QueueCapacity];
static int First, Count;
static DWORD Dropped;
static HWND WakeWindow;
static UINT WakeMessage;
static DWORD WakeThread;

static void Enter() { EnterCriticalSection(&Lock.section); }

static void Post(int kind, int icon, const char* text, DWORD tag = 0)
{
    Enter();
    // Only a post into an empty queue wakes the window, so one message stands for every event
    // queued until the queue is next empty.
    bool room = Count < QueueCapacity, wake = Count == 0;
    if (room) {
        // The slot wraps around the ring: First 250 with Count 10 writes slot 4.
        GuardEvent& e = Queue[(First + Count++) % QueueCapacity];
        e.kind = kind;
        e.icon = icon;
        e.tag = tag;
        // A null text is stored as an empty string.
        CopyText(e.text, sizeof e.text, text ? text : "");
    } else {
        ++Dropped;
    }
    // The wake target is read inside the lock and posted to after it is left, so PostMessage never
    // runs under the lock.
    HWND window = WakeWindow;
    UINT message = WakeMessage;
    bool windowThread = GetCurrentThreadId() == WakeThread;
    LeaveCriticalSection(&Lock.section);
    // The window thread shows what it writes itself: it needs no wake.
    if (room && wake && window && !windowThread) PostMessageA(window, message, 0, 0);
}

void PostHistory(const char* entry, int icon) { Post(EventHistory, icon, entry); }
void PostTaggedHistory(const char* entry, int icon, DWORD tag) { Post(EventHistory, icon, entry, tag); }
void PostActivity(const char* line) { Post(EventActivity, 0, line); }
void PostCounters() { Post(EventCounters, 0, NULL); }
void PostAlert() { Post(EventAlert, 0, NULL); }
void PostBringIn() { Post(EventBringIn, 0, NULL); }
void PostShieldChange() { Post(EventShield, 0, NULL); }

void SetEventWake(HWND window, UINT message)
{
    Enter();
    WakeWindow = window;
    WakeMessage = message;
    // The registering thread is recorded as the window thread; a null window clears it and stops
    // the wakes.
    WakeThread = window ? GetCurrentThreadId() : 0;
    LeaveCriticalSection(&Lock.section);
}

bool TakeEvent(GuardEvent* event)
{
    Enter();
    bool any = Count > 0;
    if (any) {
        *event = Queue[First];
        First = (First + 1) % QueueCapacity;
        --Count;
    }
    LeaveCriticalSection(&Lock.section);
    return any;
}

DWORD TakeDroppedEvents()
{
    Enter();
    DWORD n = Dropped;
    Dropped = 0;
    LeaveCriticalSection(&Lock.section);
    return n;
}

// A time stamp takes at most this many bytes of an entry.
enum { StampLimit = 64 };

void PostStampedHistory(const char* what, const char* name, int icon, DWORD tag)
{
    char entry[EventTextLimit];
    // The stamp is held to 64 bytes, leaving the rest of the entry for what and name, which follow
    // it with no separator.
    TimeStamp(entry, StampLimit);
    AppendText(entry, sizeof entry, what);
    AppendText(entry, sizeof entry, name);
    PostTaggedHistory(entry, icon, tag);
}

void PostStampedActivity(const char* what, const char* name)
{
    char entry[EventTextLimit];
    TimeStamp(entry, StampLimit);
    AppendText(entry, sizeof entry, "\r\n");
    AppendText(entry, sizeof entry, what);
    AppendText(entry, sizeof entry, "\r\n");
    AppendText(entry, sizeof entry, name);
    PostActivity(entry);
}
