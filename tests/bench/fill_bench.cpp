// Prints what a refresh of the guard's process list costs beside the bare
// Toolhelp walk of the same processes, as a ratio measured in one run. The
// real guard runs (Tavrin.exe from a copy of the program folder, automatic
// refresh switched off); each round clicks its "刷新进程" with the mouse's own input (the list cleared,
// FillProcessList, the counters) and lets it repaint, and walks the
// processes here, in alternating order. Starts idle processes until at
// least 100 are running. A refresh that finds the same processes redraws
// nothing of the list, so it is measured twice: with the processes
// unchanged, and after one process near the top of the list has ended and
// another has started (the rows from there on change).
//   fill_bench [rounds]
#include "ControlIds.h"
#include "bench_common.h"
#include <commctrl.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>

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

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 30;
    std::vector<HANDLE> started;
    std::string idle = ExeDir() + "\\idle.exe";
    while (BareWalk() < 100) {
        HANDLE p = StartProgram(idle);
        if (!p) return printf("cannot start %s\n", idle.c_str()), 1;
        started.push_back(p);
    }
    DWORD pid = 0;
    HANDLE guard = StartProgram(ProgramCopy() + "\\Tavrin.exe", &pid);
    HWND main = guard ? WaitWindow(pid, FRMMAIN_CLASS) : NULL;
    HWND list = NULL;
    // The window is there before its controls are; the first fill ends the start-up.
    for (int i = 0; main && i < 600 && !(list && SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) > 0); ++i, Sleep(50))
        list = GetDlgItem(main, IDC_LISTVIEWMAIN);
    if (!list) return printf("the guard did not start\n"), 1;
    SendMessageA(GetDlgItem(main, IDC_CHECKREFRESH), BM_SETCHECK, BST_UNCHECKED, 0);
    HWND button = GetDlgItem(main, IDC_COMMANDREFRESH);
    Sleep(1000);

    bool clickMissed = false;
    auto refresh = [&] {
        double clicked = ClickAndWait(button);
        if (clicked < 0) clickMissed = true;
        double t0 = Now();
        RedrawWindow(main, NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
        return clicked + Now() - t0;
    };
    auto walk = [&] {
        double t0 = Now();
        BareWalk();
        return Now() - t0;
    };
    for (int i = 0; i < 3; ++i) refresh(), walk();  // warm-up
    std::vector<double> walks, fills;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) walks.push_back(walk()), fills.push_back(refresh());
        else fills.push_back(refresh()), walks.push_back(walk());
    }
    std::vector<double> changedWalks, changedFills;
    for (int r = 0; r < rounds / 2 && r < (int)started.size(); ++r) {
        TerminateProcess(started[r], 0);
        WaitForSingleObject(started[r], 5000);
        HANDLE p = StartProgram(idle);
        if (p) started.push_back(p);
        if (r % 2) changedWalks.push_back(walk()), changedFills.push_back(refresh());
        else changedFills.push_back(refresh()), changedWalks.push_back(walk());
    }
    if (clickMissed) printf("a click on the refresh button was not seen to be handled: its rounds are too short\n");
    printf("processes listed by the guard: %d (rounds: %d and %d)\n", (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0),
           rounds, (int)changedFills.size());
    printf("bare Toolhelp walk:          median %.0f us\n", Median(walks));
    printf("guard refresh, with repaint: median %.0f us\n", Median(fills));
    printf("ratio refresh / walk:        %.2f (goal: at most 1.5)\n", Median(fills) / Median(walks));
    printf("after a change, walk:        median %.0f us\n", Median(changedWalks));
    printf("after a change, refresh:     median %.0f us\n", Median(changedFills));
    printf("ratio after a change:        %.2f\n", Median(changedFills) / Median(changedWalks));
    TerminateProcess(guard, 0);
    for (HANDLE p : started) TerminateProcess(p, 0);
    return 0;
}
