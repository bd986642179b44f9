// The modules of one process as rows of the analysis window's module list,
// on the NT family and on the 95/98/ME family. The window puts the rows into
// its own list.
#pragma once
#include <windows.h>

// One row of the module list as the walk gives it: running number, module
// name, path (with the byte in front of the system's path on the NT family).
struct ModuleRow {
    char number[16];
    char name[256];
    char path[261];
};
// Takes one row; false stops the walk.
typedef bool (*ModuleRowSink)(const ModuleRow* row, void* context);

// Hand one ModuleRow per module of the process to sink, numbered from 1.
// Process id 0, a snapshot that cannot be taken or a walk that fails at its
// first entry give no row.
void ListModulesNT(int processId, ModuleRowSink sink, void* context);
void ListModules9x(int processId, ModuleRowSink sink, void* context);
