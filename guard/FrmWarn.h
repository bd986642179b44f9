// The history window and its list, the record file Record.txt.
#pragma once
#include <windows.h>

// Creates the window, hidden and owned by owner; it lasts until the program ends.
void CreateFrmWarn(HWND owner);
// Appends a row with its small icon (1: protection switched, 2: suspect);
// tag: the alerted program the row names (Trust.h), which the user may trust from it.
void AddHistoryEntry(const char* text, int icon, DWORD tag = 0);
void ShowFrmWarn();
// The shutdown: unloads it (closing it otherwise only hides it).
void CloseFrmWarn();
