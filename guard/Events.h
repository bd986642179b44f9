// What happened, as the guard's decisions tell it, on its way to the
// windows. Reports, Suspects and the protection switch write here, from
// any thread; the window thread takes the events in order and shows them.
// The decisions never touch a window: they only write events.
#pragma once
#include <windows.h>

enum EventKind {
    EventHistory,    // a history entry, with its icon
    EventActivity,   // a line of the activity log
    EventCounters,   // the counters changed: show them again
    EventAlert,      // the main window comes forward and the alert sounds
    EventBringIn,    // a bring-in pass is wanted (msgsentry into the processes that lack it)
    EventShield,     // a password entry's keystroke shield began or ended: show its state
};
// The history's icons.
enum { IconProtection = 1, IconSuspect = 2 };
enum { EventTextLimit = 1280 };

struct GuardEvent {
    int kind;
    int icon;                      // EventHistory only
    char text[EventTextLimit];     // EventHistory and EventActivity, cut to fit
    DWORD tag;                     // EventHistory: the alerted program the entry names (Trust.h), or 0
};

void PostHistory(const char* entry, int icon);
// A history entry about an alerted program that the user may trust from it.
void PostTaggedHistory(const char* entry, int icon, DWORD tag);
void PostActivity(const char* line);
// A history entry stamped with the time: the stamp, `what`, then `name`
// (cut to fit).
void PostStampedHistory(const char* what, const char* name, int icon = IconSuspect, DWORD tag = 0);
// An activity-log entry in three lines: the time, `what`, `name`.
void PostStampedActivity(const char* what, const char* name);
void PostCounters();
void PostAlert();
void PostBringIn();
void PostShieldChange();

// The window thread's side (SetEventWake is called on it). When another
// thread queues an event to an empty queue, `message` is posted to
// `window` with wParam and lParam 0: it carries nothing, and whoever else
// posts it wakes the thread to what the guard itself queued. What the
// window thread writes itself it shows after writing (FrmMain's
// ShowEvents), and its timer shows anything left. Without a window (a
// test) nothing is posted.
void SetEventWake(HWND window, UINT message);
// The oldest queued event; false when none waits.
bool TakeEvent(GuardEvent* event);
// How many events were dropped since the last call because the queue was full.
DWORD TakeDroppedEvents();
