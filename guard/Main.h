// Program entry, the subclass window procedure of the main window and the
// handling of suspect reports.
#pragma once
#include <windows.h>

LRESULT CALLBACK GuardWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
void HandleSuspectReport(LPARAM lParam);
