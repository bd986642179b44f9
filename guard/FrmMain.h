// The guard's main window: process list, counters, activity log, the
// protection buttons and the settings.
#pragma once
#include <windows.h>
#include <shellapi.h>

#define TrayCallbackMessage 2025

extern NOTIFYICONDATAA TrayIconData;

HWND CreateFrmMain();
HWND FrmMainWindow();

// The window's procedure before Load subclassed it; Unload puts it back.
extern WNDPROC OldWndProc;
// 0 while the guard runs, 1 once the user has confirmed the exit.
extern int ExitRequested;

// The window's Load event, which first subclasses the window with
// subclassProc (every message of the window then passes through it), and
// its Unload event.
void FrmMainLoad(WNDPROC subclassProc);
void FrmMainUnload(int* cancel);

void AddTuoPan();

// Fills ListViewMain with one row per running process, then sets
// ActiveProcessCount to the number of rows and shows the counters.
void FillProcessList();
// Writes the four counters into their labels.
void ShowCounters();

// Appends CR LF and the entry to the activity log TextRecord.
void AppendActivityLine(const char* entry);
// A termination in three lines: the time, the message, the name.
void AppendTerminationEntry(const char* message, const char* name);

// Click handlers that other code runs as well.
void CommandStartClick();
void CommandStopClick();
void CommandRefreshClick();
// Looks after the parts of protection (the companion, msgsentry's hook
// thread, bring-in passes): at the timer, and when the companion ends.
void WatchProtection();

// Whether 发现盗号程序时自动杀掉进程 is checked.
bool AutoKillChecked();

// Process analysis of the selected row of ListViewMain.
void AnalyseSelectedProcess();
void ListSelectedModules();
