// The guard's main window: process list, counters, activity log, the
// protection buttons and the settings.
#pragma once
#include <windows.h>
#include <shellapi.h>

#define MAIN_CAPTION "Tavrin v1.0"
#define TrayCallbackMessage 2025

extern NOTIFYICONDATAA TrayIconData;

HWND CreateFrmMain();
HWND FrmMainWindow();
HWND FrmMainControl(int id);
bool FrmMainChecked(int id);

// The window's Load and Unload events.
void FrmMainLoad();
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

// Process analysis of the selected row of ListViewMain.
void AnalyseSelectedProcess();
void ListSelectedModules();
