// The process analysis window: module list, smart analysis, export.
#pragma once
#include <windows.h>

// The window, created hidden when it does not exist yet.
HWND FrmModuleWindow();
void ClearModuleList();
int ModuleRowCount();
void CloseFrmModule();
