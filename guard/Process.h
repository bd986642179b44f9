// The running processes as rows of the main window's process list, and
// ending a process by its id. The window puts the rows into its own list.
#pragma once
#include <windows.h>

// One row of the process list: running number, process id as signed decimal
// text, executable name up to its NUL.
struct ProcessRow {
    char number[16];
    char id[16];
    char name[MAX_PATH + 1];
};
typedef void (*ProcessRowSink)(const ProcessRow* row, void* context);

// Hands one ProcessRow per running process to sink, in the order of the
// system's walk, numbered from 1; returns the number of rows.
int WalkProcesses(ProcessRowSink sink, void* context);

// Reads column 2 of a process row back as the same 32-bit id.
DWORD ProcessIdFromText(const char* text);

// Opens the process with all access (0x1F0FFF, which older systems accept
// too) and terminates it with exit code 0; true when TerminateProcess says so.
bool TerminateById(DWORD processId);
