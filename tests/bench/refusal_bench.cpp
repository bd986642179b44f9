// Prints what a refused read costs the box's thread when the guard cannot
// answer: a WM_GETTEXT that this program (no window, so no msgsentry)
// sends a victim's password box, timed from the send to its return, while
// the guard answers, while its pipe is held by another client, and once it
// is gone (killed). The guard is a stand-in (hook_receiver.exe as Tavrin.exe
// beside msgsentry.dll: one pipe instance, replies "on"); the victim is
// hook_victim.exe. Rounds of the first two alternate; the figures are
// medians, each beside its ratio to the answered read. The box keeps
// refusing throughout (a read that passes is counted and said).
//   refusal_bench [rounds]
#include "bench_common.h"
#include "GuardPipeName.h"
#include <stdio.h>
#include <stdlib.h>

static HWND Box;
static int Passed;

// One read of the box: its time in ms.
static double ReadMs()
{
    char text[64] = "x";
    DWORD_PTR result = 0;
    double start = Now();
    SendMessageTimeoutA(Box, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_NORMAL, 20000, &result);
    double ms = (Now() - start) / 1e3;
    if (result || text[0]) ++Passed;
    return ms;
}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 15;
    std::string tests = ExeDir(), build = tests.substr(0, tests.rfind('\\')), dir = build + "\\bench-refusal";
    CreateDirectoryA(dir.c_str(), NULL);
    CopyFileA((build + "\\bin\\msgsentry.dll").c_str(), (dir + "\\msgsentry.dll").c_str(), FALSE);
    CopyFileA((tests + "\\hook_receiver.exe").c_str(), (dir + "\\Tavrin.exe").c_str(), FALSE);
    CopyFileA((tests + "\\hook_victim.exe").c_str(), (dir + "\\hook_victim.exe").c_str(), FALSE);
    std::string guardLine = "\"" + dir + "\\Tavrin.exe\" hook";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(NULL, &guardLine[0], NULL, NULL, FALSE, 0, NULL, dir.c_str(), &si, &pi))
        return printf("the stand-in guard did not start\n"), 1;
    CloseHandle(pi.hThread);
    HANDLE guard = pi.hProcess;
    DWORD guardId = pi.dwProcessId;
    wchar_t pipeName[128];
    bool served = false;
    for (int i = 0; i < 600 && !(served = GuardPipeNameOf(guardId, pipeName, 128)); ++i) Sleep(50);
    DWORD victimId = 0;
    HANDLE victim = served ? StartProgram(dir + "\\hook_victim.exe", &victimId) : NULL;
    HWND main = victim ? WaitWindow(victimId, "HookVictim") : NULL;
    if (!main || !(Box = GetDlgItem(main, 101))) {
        TerminateProcess(guard, 1);
        if (victim) TerminateProcess(victim, 1);
        return printf("the guard's pipe or the victim did not come\n"), 1;
    }
    WaitForInputIdle(victim, 10000);
    for (int i = 0; i < 5; ++i) ReadMs();   // warm: the box has asked the guard once
    Passed = 0;

    enum { ReadsPerRound = 4 };
    std::vector<double> answered, held, gone;
    for (int round = 0; round < rounds; ++round)
        for (int hold = 0; hold < 2; ++hold) {
            // Holding: connected to the one instance, sending nothing.
            HANDLE holder = hold ? CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL)
                                 : INVALID_HANDLE_VALUE;
            if (hold && holder == INVALID_HANDLE_VALUE) {
                --hold;   // the instance was between clients: try again
                Sleep(10);
                continue;
            }
            for (int i = 0; i < ReadsPerRound; ++i) (hold ? held : answered).push_back(ReadMs());
            if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
            Sleep(20);   // the stand-in takes its instance back
        }
    TerminateProcess(guard, 1);
    WaitForSingleObject(guard, 10000);
    for (int i = 0; i < rounds * ReadsPerRound; ++i) gone.push_back(ReadMs());

    double a = Median(answered);
    printf("a refused WM_GETTEXT of another process's password box, send to return (ms; %d reads each):\n",
           rounds * ReadsPerRound);
    printf("  %-40s %8s %8s %8s   %s\n", "", "median", "90%", "worst", "median / answered");
    struct { const char* what; std::vector<double>* reads; } rows[] = {
        {"the guard answers", &answered}, {"the guard's pipe held by another client", &held}, {"the guard gone (killed)", &gone}};
    for (auto& row : rows) {
        std::vector<double> v = *row.reads;
        std::sort(v.begin(), v.end());
        double m = Median(v), p90 = v.empty() ? 0 : v[v.size() * 9 / 10], worst = v.empty() ? 0 : v.back();
        printf("  %-40s %8.2f %8.2f %8.2f   %6.2f\n", row.what, m, p90, worst, a > 0 ? m / a : 0);
    }
    printf("(goal: <= 50 ms while held or gone, against 5000 ms before)\n");
    printf("reads that passed: %d\n", Passed);
    TerminateProcess(victim, 0);
    CloseHandle(victim);
    CloseHandle(guard);
    return 0;
}
