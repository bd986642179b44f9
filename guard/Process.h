// The process list of the main window, the four counters and the module
// listers of the analysis window.
#pragma once
#include <windows.h>

// The counters, one block of four signed 32-bit integers; zero at start-up.
struct CounterBlock {
    int ActiveProcessCount;
    int FoundCount;
    int AutoKilledCount;
    int ManualKilledCount;
};
extern CounterBlock Counters;

// Appends one ProcessRow per running process to ListViewMain, then sets
// ActiveProcessCount to the number of rows and shows the counters.
void FillProcessList();

// Writes the four counters into their labels.
void ShowCounters();

// Reads column 2 of a process row back as the same 32-bit id.
DWORD ProcessIdFromText(const char* text);

// Opens the process with all access (0x1F0FFF, which older systems accept
// too) and terminates it with exit code 0; true when TerminateProcess says so.
bool TerminateById(DWORD processId);

// Append one ModuleRow per module of the process to ListViewModule.
void ListModulesNT(int processId);
void ListModules9x(int processId);
