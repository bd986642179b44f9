// The history window and its list, the record file Record.txt.
#pragma once
#include <windows.h>

// Appends a row with its small icon (1: protection switched, 2: suspect).
void AddHistoryEntry(const char* text, int icon);
void ShowFrmWarn();
void CloseFrmWarn();
