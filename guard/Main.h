// Program entry and the subclass window procedure of the main window, which
// hands the guard's reports to Reports.
#pragma once
#include <windows.h>

LRESULT CALLBACK GuardWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
