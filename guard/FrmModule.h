// The process analysis window: module list, smart analysis, export.
#pragma once
#include <windows.h>

// The window, created hidden and owned by owner when it does not exist yet.
HWND FrmModuleWindow(HWND owner);
void ClearModuleList();
int ModuleRowCount();
void CloseFrmModule();

// The window when it is open, else NULL (never creates it).
HWND FrmModuleWindowIfOpen();
// The module list, or NULL when the window is not open (never creates it).
HWND ModuleListView();
// Changes whenever the rows are cleared or the window goes away: a run that
// let window events happen compares it to know its rows are still there.
unsigned ModuleListingStamp();

// Appends one row per module of the process to the module list (the 95/98/ME
// family's walk when family9x is set, else the NT family's), letting the
// pending window events run once per module. Stops when the window goes away
// or its rows are cleared meanwhile (the window opened again).
void ListProcessModules(int processId, bool family9x);

// A row's colour and bold flag for its own text live in the item's lParam:
// the colour in the low 24 bits when MODULE_ROW_COLOURED is set.
#define MODULE_ROW_COLOURED 0x01000000
#define MODULE_ROW_BOLD 0x02000000
#define MODULE_ROW_COLOUR_MASK 0x00FFFFFF

// Sets a row's safety text, small icon (image index or I_IMAGENONE) and,
// when style is not -1, its colour and bold flag.
void MarkModuleRow(HWND list, int row, const char* safety, int image, LPARAM style);

// Handlers in FrmModuleAnalysis.cpp and FrmModuleReport.cpp.
void CommandCheckClick();
void CommandSaveClick();
