#include "FrmModule.h"

HWND FrmModuleWindow() { return NULL; }
void ClearModuleList() {}
int ModuleRowCount() { return 0; }
void CloseFrmModule() {}
