#include "ProcessModules.h"
#include "BoundedText.h"
#include <tlhelp32.h>
#include <stddef.h>

// The record handed to Module32First/Next: the guard's own 548-byte layout,
// whose name field is one character shorter than the system's. The system
// writes its 256-byte name at 32-287 and its path at 288-547, so the path
// field below starts with the last byte of the system's name field and the
// system's path begins at its second character.
#pragma pack(push, 1)
struct ModuleEntryRecord {
    DWORD dwSize;
    DWORD th32ModuleID;
    DWORD th32ProcessID;
    DWORD GlblcntUsage;
    DWORD ProccntUsage;
    DWORD modBaseAddr;
    DWORD modBaseSize;
    DWORD hModule;
    char szModule[255];
    char szExePath[260];
    char fill;
};
#pragma pack(pop)
static_assert(sizeof(ModuleEntryRecord) == 548, "the module walk hands the system a 548-byte record");
static_assert(offsetof(ModuleEntryRecord, szExePath) == 287, "the path field starts one byte early");

// Text of a fixed field up to its first NUL, or the whole field.
static void FieldText(const char* field, int width, char* out)
{
    int length = 0;
    while (length < width && field[length]) ++length;
    CopyMemory(out, field, length);
    out[length] = 0;
}

// pathStart: 0 on the NT family (the byte in front of the system's path is
// shown too), 1 on the 95/98/ME family.
static void ListModules(int processId, DWORD what, int pathStart, ModuleRowSink sink, void* context)
{
    if (processId == 0) return;
    HANDLE snapshot = CreateToolhelp32Snapshot(what, (DWORD)processId);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    ModuleEntryRecord record;
    ZeroMemory(&record, sizeof record);
    record.dwSize = sizeof record;
    FillMemory(record.szExePath, sizeof record.szExePath, ' ');
    BOOL ok = Module32First(snapshot, (MODULEENTRY32*)&record);
    for (int n = 1; ok; ++n) {
        ModuleRow row;
        FormatText(row.number, sizeof row.number, "%d", n);
        FieldText(record.szModule, sizeof record.szModule, row.name);
        FieldText(record.szExePath + pathStart, sizeof record.szExePath - pathStart, row.path);
        if (!sink(&row, context)) break;
        FillMemory(record.szExePath, sizeof record.szExePath, ' ');
        ok = Module32Next(snapshot, (MODULEENTRY32*)&record);
    }
    CloseHandle(snapshot);
}

void ListModulesNT(int processId, ModuleRowSink sink, void* context)
{
    ListModules(processId, TH32CS_SNAPMODULE, 0, sink, context);
}

void ListModules9x(int processId, ModuleRowSink sink, void* context)
{
    ListModules(processId, TH32CS_SNAPALL, 1, sink, context);
}
