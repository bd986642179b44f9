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

void ListModulesNT(int processId) {}
void ListModules9x(int processId) {}
