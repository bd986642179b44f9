// The help window: what the guard is for, how to use it, and how to reach
// its maker. At most one exists; it is owned by the main window.
#pragma once
#include <windows.h>

// CommandHelp: creates the window owned by owner at its centre, or shows the
// one that is already open.
void ShowFormHelp(HWND owner);
// CommandOK, the close box and the main window's shutdown: unloads it.
void CloseFormHelp();
