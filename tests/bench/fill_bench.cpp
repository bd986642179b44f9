// Prints the cost of FillProcessList beside the bare Toolhelp walk of the
// same processes, as a ratio measured in one run. Starts idle processes
// until at least 100 are running.
//   fill_bench [rounds]
#include "ControlIds.h"
#include "Controls.h"
#include "Process.h"
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <vector>

static HWND Window;

// The main window's fill of its process list, on the stand-in window.
static void AppendProcessRow(const ProcessRow* row, void* context)
{
    HWND list = (HWND)context;
    int i = AppendListRow(list, row->number, -1);
    SetListCell(list, i, 1, row->id);
    SetListCell(list, i, 2, row->name);
}

static void FillProcessList()
{
    HWND list = GetDlgItem(Window, IDC_LISTVIEWMAIN);
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    WalkProcesses(AppendProcessRow, list);
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, NULL, TRUE);
}

static double Now()
{
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)c.QuadPart * 1e6 / (double)f.QuadPart;
}

static int BareWalk()
{
    int n = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) ++n;
    CloseHandle(snapshot);
    return n;
}

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 20;
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    Window = CreateWindowExA(0, "STATIC", "bench", WS_OVERLAPPEDWINDOW, 0, 0, 600, 500, NULL, NULL, NULL, NULL);
    HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 160, 112, 348, 213, Window,
                                (HMENU)IDC_LISTVIEWMAIN, NULL, NULL);
    AddListColumn(list, 0, "NO.", 33);
    AddListColumn(list, 1, "PID", 53);
    AddListColumn(list, 2, "进程", 200);
    for (int id : {IDC_LABELALLPROCESS, IDC_LABELSHIT, IDC_LABELAUTODEL, IDC_LABELFIXDEL})
        CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 16, 120 + 24 * (id - IDC_LABELFIXDEL), 160, 17, Window,
                        (HMENU)(INT_PTR)id, NULL, NULL);
    ShowWindow(Window, SW_SHOW);

    // At least 100 processes to list.
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    strcpy(strrchr(self, '\\') + 1, "idle.exe");
    std::vector<PROCESS_INFORMATION> started;
    while (BareWalk() < 100) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi;
        if (!CreateProcessA(self, NULL, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
            printf("cannot start %s\n", self);
            return 1;
        }
        started.push_back(pi);
    }
    Sleep(1000);

    std::vector<double> walk, fill;
    for (int r = 0; r < rounds; ++r) {
        double t0 = Now();
        BareWalk();
        double t1 = Now();
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        double t2 = Now();
        FillProcessList();
        PumpMessages();  // the repaint it caused belongs to its cost
        double t3 = Now();
        walk.push_back(t1 - t0);
        fill.push_back(t3 - t2);
    }
    printf("processes listed: %d\n", ListRowCount(list));
    printf("bare Toolhelp walk: median %.0f us\n", Median(walk));
    printf("FillProcessList:    median %.0f us\n", Median(fill));
    printf("ratio fill / walk:  %.2f (goal: at most 2)\n", Median(fill) / Median(walk));
    for (auto& pi : started) TerminateProcess(pi.hProcess, 0);
    return 0;
}
