// The guard's main window: process list, counters, activity log, the
// protection buttons and the settings. It shows the protection state
// (Protection.h) and hands it the user's clicks; it shows what the guard's
// decisions write to the event sink. One window procedure takes every
// message of the window, and obeys only its user (MessageGate.h).
#pragma once
#include <windows.h>
#include <shellapi.h>

#define TrayCallbackMessage 2025

extern NOTIFYICONDATAA TrayIconData;

HWND CreateFrmMain();
HWND FrmMainWindow();

// The window's Load event (it shows the guard's events from then on) and
// its Unload event.
void FrmMainLoad();
void FrmMainUnload(int* cancel);

// Shows what the guard's decisions have written to the event sink
// (Events.h): history entries, activity-log lines, the counters, alerts;
// and asks for the bring-in passes they want.
void ShowEvents();

void AddTuoPan();

// Fills ListViewMain with one row per running process, then sets
// ActiveProcessCount to the number of rows and shows the counters.
void FillProcessList();
// Writes the four counters into their labels.
void ShowCounters();

// A termination in the activity log, in three lines: the time, the message, the name.
void AppendTerminationEntry(const char* message, const char* name);

// Click handlers that other code runs as well.
void CommandStartClick();
void CommandStopClick();
void CommandRefreshClick();
// Looks after the parts of protection (the companion, msgsentry's hook
// thread, bring-in passes): at the timer, and when the companion ends.
void WatchProtection();

// Process analysis of the selected row of ListViewMain.
void AnalyseSelectedProcess();
void ListSelectedModules();
