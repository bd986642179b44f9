// How fast the guard comes back after a kill, and how far an attacker gets
// that ends the guard and its watcher together.
//   restart_bench.exe [kills]
// 1. The real guard is killed from outside `kills` times (default 5): the
//    time from its end to a new guard's process and to its main window,
//    beside the time a plain start takes to show the window.
// 2. Three times, a fresh guard and guard_killer.exe ending every Tavrin.exe
//    and TavrinWatch.exe as fast as it can for 5 s: what it ended, when it
//    last found one, and whether a guard runs 3 s after it stopped.
#include "GuardContract.h"
#include "bench_common.h"
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>

static DWORD FindProcess(const char* name, DWORD except)
{
    DWORD found = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL ok = Process32First(snap, &e); ok && !found; ok = Process32Next(snap, &e))
        if (!lstrcmpiA(e.szExeFile, name) && e.th32ProcessID != except) found = e.th32ProcessID;
    CloseHandle(snap);
    return found;
}

static HWND MainWindowOf(DWORD pid)
{
    for (HWND w = FindWindowExA(NULL, NULL, FRMMAIN_CLASS, NULL); w; w = FindWindowExA(NULL, w, FRMMAIN_CLASS, NULL)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && IsWindowVisible(w)) return w;
    }
    return NULL;
}

static std::string Killer(const char* arguments, DWORD seconds)
{
    std::string command = "\"" + ExeDir() + "\\guard_killer.exe\" " + arguments;
    char output[256];
    RunAndRead(command.c_str(), output, sizeof output, seconds);
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Ends whatever guard and watcher are left: both, over and over, for a second.
static void EndAll() { Killer("both 1000", 10); }

int main(int argc, char** argv)
{
    int kills = argc > 1 ? atoi(argv[1]) : 5;
    std::string dir = ProgramCopy(), guardFile = dir + "\\" + GUARD_FILE_NAME;
    EndAll();

    DWORD pid = 0, t = GetTickCount();
    HANDLE guard = StartProgram(guardFile, &pid);
    if (!guard || !WaitWindow(pid, FRMMAIN_CLASS)) {
        printf("the guard did not start\n");
        return 1;
    }
    while (!MainWindowOf(pid)) Sleep(10);
    double plainStart = GetTickCount() - t;
    Sleep(1000);   // the guard has started its watcher
    std::vector<double> toProcess, toWindow;
    for (int i = 0; i < kills; ++i) {
        TerminateProcess(guard, 0);
        WaitForSingleObject(guard, INFINITE);
        CloseHandle(guard);
        DWORD ended = GetTickCount(), next = 0;
        while (!(next = FindProcess(GUARD_FILE_NAME, pid)) && GetTickCount() - ended < 20000) Sleep(5);
        toProcess.push_back(GetTickCount() - ended);
        while (next && !MainWindowOf(next) && GetTickCount() - ended < 30000) Sleep(10);
        toWindow.push_back(GetTickCount() - ended);
        guard = next ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, next) : NULL;
        pid = next;
        if (!guard) {
            printf("no guard came back after kill %d\n", i + 1);
            return 1;
        }
        Sleep(1000);
    }
    CloseHandle(guard);
    printf("guard killed %d times: a new guard's process after %.0f ms, its main window after %.0f ms (medians);"
           " a plain start shows the window after %.0f ms\n",
           kills, Median(toProcess), Median(toWindow), plainStart);
    EndAll();

    for (int round = 0; round < 3; ++round) {
        HANDLE g = StartProgram(guardFile, &pid);
        if (!g || !WaitWindow(pid, FRMMAIN_CLASS)) return 1;
        CloseHandle(g);
        Sleep(2000);
        std::string result = Killer("both 5000", 30);
        Sleep(3000);
        printf("guard and watcher ended together for 5 s: %s (ms); a guard runs 3 s later: %s\n", result.c_str(),
               FindProcess(GUARD_FILE_NAME, 0) ? "yes" : "no");
        EndAll();
    }
    return 0;
}
