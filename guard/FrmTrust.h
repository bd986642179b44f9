// The trusted programs' window: the list (Trust.h) shown, a program added
// (a file the user chooses) or taken off, a list changed behind the guard's
// back confirmed or written over with the guard's own.
#pragma once
#include <windows.h>

// Shows the window (made the first time, owned by owner).
void ShowFrmTrust(HWND owner);
// Shows the list again when the window is open and the list or its state
// changed since it was shown (the row the user chose stays chosen otherwise).
void RefreshFrmTrust();
void CloseFrmTrust();
