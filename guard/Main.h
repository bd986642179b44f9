// Program entry, the subclass window procedure of the main window and the
// handling of suspect reports.
#pragma once
#include <windows.h>

extern WNDPROC OldWndProc;
extern int ExitRequested;

LRESULT CALLBACK GuardWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
void HandleSuspectReport(LPARAM lParam);
