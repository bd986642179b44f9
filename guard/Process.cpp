#include "Process.h"
#include "ControlIds.h"
#include "Controls.h"
#include "FrmMain.h"
#include <tlhelp32.h>
#include <stdlib.h>

static_assert(sizeof(PROCESSENTRY32) == 296, "the process walk hands the system a 296-byte record");

CounterBlock Counters;

void FillProcessList()
{
    HWND list = FrmMainControl(IDC_LISTVIEWMAIN);
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32 entry;
        entry.dwSize = sizeof entry;
        int n = 1;
        for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry), ++n) {
            char number[16], id[16], name[MAX_PATH + 1];
            wsprintfA(number, "%d", n);
            wsprintfA(id, "%d", (int)entry.th32ProcessID);
            lstrcpynA(name, entry.szExeFile, sizeof name);
            int row = AppendListRow(list, number, -1);
            SetListCell(list, row, 1, id);
            SetListCell(list, row, 2, name);
        }
        CloseHandle(snapshot);
    }
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, NULL, TRUE);
    Counters.ActiveProcessCount = ListRowCount(list);
    ShowCounters();
}

void ShowCounters()
{
    static const struct { int id; const char* text; int CounterBlock::*value; } labels[] = {
        {IDC_LABELALLPROCESS, "活动进程总数：", &CounterBlock::ActiveProcessCount},
        {IDC_LABELSHIT, "已发现盗号程序个数：", &CounterBlock::FoundCount},
        {IDC_LABELAUTODEL, "自动清除的盗号程序数：", &CounterBlock::AutoKilledCount},
        {IDC_LABELFIXDEL, "手动清除的盗号程序数：", &CounterBlock::ManualKilledCount},
    };
    for (const auto& l : labels) {
        char caption[64];
        wsprintfA(caption, "%s%d", l.text, Counters.*l.value);
        SetLabelText(FrmMainControl(l.id), caption);
    }
}

DWORD ProcessIdFromText(const char* text)
{
    return (DWORD)strtol(text, NULL, 10);
}

bool TerminateById(DWORD processId)
{
    HANDLE process = OpenProcess(0x1F0FFF, FALSE, processId);
    BOOL ok = TerminateProcess(process, 0);
    if (process) CloseHandle(process);
    return ok != FALSE;
}

// ---- Module listers of the analysis window

#include "FrmModule.h"
#include <commctrl.h>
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
static void ListModules(int processId, DWORD what, int pathStart)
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
        PumpMessages();
        // The window was closed meanwhile: nothing to append to.
        HWND list = ModuleListView();
        if (!list) break;
        char number[16], name[256], path[261];
        wsprintfA(number, "%d", n);
        FieldText(record.szModule, sizeof record.szModule, name);
        FieldText(record.szExePath + pathStart, sizeof record.szExePath - pathStart, path);
        AppendListRow(list, number, I_IMAGENONE);
        int last = ListRowCount(list) - 1;
        SetListCell(list, last, 1, name);
        SetListCell(list, last, 2, path);
        FillMemory(record.szExePath, sizeof record.szExePath, ' ');
        ok = Module32Next(snapshot, (MODULEENTRY32*)&record);
    }
    CloseHandle(snapshot);
}

void ListModulesNT(int processId) { ListModules(processId, TH32CS_SNAPMODULE, 0); }
void ListModules9x(int processId) { ListModules(processId, TH32CS_SNAPALL, 1); }
