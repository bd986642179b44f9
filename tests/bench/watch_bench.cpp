// What the guard's watch for new programs costs, side by side in one run:
// - starting a program: a small windowed program from its start to its
//   first window shown, and a console program from its start to its end,
//   with the guard's watch on against off, in alternating rounds (the
//   guard's BringIn module in watch_host, the guard's protection off);
// - a stealer's read to its end, with the guard, while a bring-in pass
//   takes in new programs (several windowless programs started just
//   before) against no pass; and the guard's processor time for such a
//   pass, and with nothing new to take.
//   watch_bench [rounds]
#include "ControlIds.h"
#include "bench_protection.h"
#include <stdio.h>
#include <stdlib.h>

static double CpuMs(HANDLE process)
{
    FILETIME c, e, k, u;
    if (!GetProcessTimes(process, &c, &e, &k, &u)) return 0;
    ULARGE_INTEGER kernel = {{k.dwLowDateTime, k.dwHighDateTime}}, user = {{u.dwLowDateTime, u.dwHighDateTime}};
    return ((double)kernel.QuadPart + (double)user.QuadPart) / 1e4;
}

static std::string Arguments(const std::string& exe, const char* arguments)
{
    return "\"" + exe + "\" " + arguments;
}

static HANDLE StartWith(const std::string& exe, const char* arguments)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::string line = Arguments(exe, arguments), cwd = exe.substr(0, exe.rfind('\\'));
    if (!CreateProcessA(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, cwd.c_str(), &si, &pi)) return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 20;
    std::string dir = ProgramCopy(), tests = ExeDir();
    for (const char* f : {"bench_stealer.exe", "hook_victim.exe", "churn.exe", "console_reader.exe", "watch_host.exe"})
        CopyFileA((tests + "\\" + f).c_str(), (dir + "\\" + f).c_str(), FALSE);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(LARGE_INTEGER), "TavrinAlertBench");
    volatile LARGE_INTEGER* t0 = (LARGE_INTEGER*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LARGE_INTEGER));
    HANDLE made = CreateEventA(NULL, FALSE, FALSE, "ChurnWindowMade");
    if (!t0 || !made) return printf("no shared memory or event\n"), 1;

    DWORD victimId, hostId, guardId;
    HANDLE victim = StartProgram(dir + "\\hook_victim.exe", &victimId);
    HANDLE host = StartProgram(dir + "\\watch_host.exe", &hostId);
    HANDLE guard = StartProgram(dir + "\\Tavrin.exe", &guardId);
    HWND hostWindow = WaitWindow(hostId, "WatchHost"), guardWindow = WaitWindow(guardId, FRMMAIN_CLASS);
    if (!victim || !WaitWindow(victimId, "HookVictim") || !hostWindow || !guardWindow)
        return printf("the victim, the guard or the watch host did not start\n"), 1;
    Sleep(1000);
    std::string churn = dir + "\\churn.exe", console = dir + "\\console_reader.exe";

    // Starting programs: [0] without the watch, [1] with it.
    if (!SwitchProtection(guardWindow, true, false)) return printf("the guard's protection switch did not answer a click\n"), 1;
    std::vector<double> window[2], consoleRun[2];
    for (int i = -2; i < rounds; ++i) {   // two rounds of warm-up
        for (int k = 0; k < 2; ++k) {
            int side = (i + k + 2) % 2;
            SwitchProtection(hostWindow, false, side != 0);
            Sleep(300);
            ResetEvent(made);
            double start = Now();
            HANDLE p = StartWith(churn, "0");
            bool shown = p && WaitForSingleObject(made, 30000) == WAIT_OBJECT_0;
            double ms = (Now() - start) / 1000;
            if (p) WaitForSingleObject(p, 30000), CloseHandle(p);
            start = Now();
            p = StartWith(console, "0");   // finds the victim's box, reads nothing, ends
            bool ended = p && WaitForSingleObject(p, 30000) == WAIT_OBJECT_0;
            double consoleMs = (Now() - start) / 1000;
            if (p) CloseHandle(p);
            if (!shown || !ended) return printf("a program did not start or end\n"), 1;
            if (i >= 0) window[side].push_back(ms), consoleRun[side].push_back(consoleMs);
        }
    }
    SwitchProtection(hostWindow, false, false);
    if (!SwitchProtection(guardWindow, true, true)) return printf("the guard's protection switch did not answer a click\n"), 1;
    printf("starting a program, %d rounds each, alternating (without / with the watch):\n", rounds);
    printf("  windowed, start to first window: median %.1f / %.1f ms, ratio %.2f (goal: at most 1.10)\n", Median(window[0]),
           Median(window[1]), Median(window[1]) / Median(window[0]));
    printf("  console, start to end:           median %.1f / %.1f ms, ratio %.2f (goal: at most 1.10)\n",
           Median(consoleRun[0]), Median(consoleRun[1]), Median(consoleRun[1]) / Median(consoleRun[0]));
    fflush(stdout);

    // The watch with nothing new to take: the guard's processor time per
    // second with protection off and on, alternating.
    std::vector<double> idle[2];
    for (int i = 0; i < 6; ++i) {
        int on = i % 2;
        if (!SwitchProtection(guardWindow, true, on != 0)) return printf("the guard's protection switch did not answer a click\n"), 1;
        Sleep(1000);
        double cpu = CpuMs(guard);
        Sleep(3000);
        idle[on].push_back((CpuMs(guard) - cpu) / 3);
    }
    if (!SwitchProtection(guardWindow, true, true)) return printf("the guard's protection switch did not answer a click\n"), 1;
    printf("the guard's processor time with nothing new, protection off / on (the watch looking every %d ms): "
           "median %.1f / %.1f ms a second\n", 250, Median(idle[0]), Median(idle[1]));
    fflush(stdout);

    // A stealer's read to its end: [0] no pass, [1] a pass taking in new programs.
    enum { NewPrograms = 12 };
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> read[2], passCpu;
    for (int i = -1; i < rounds; ++i) {
        for (int k = 0; k < 2; ++k) {
            int side = (i + k + 1) % 2;
            std::vector<HANDLE> fresh;
            Sleep(600);   // the watch has settled what ran before
            double cpu = CpuMs(guard);
            if (side) {
                // Windowless programs that wait 5 s before making a window:
                // quiet from their start, taken in by the watch's next passes.
                for (int n = 0; n < NewPrograms; ++n) fresh.push_back(StartWith(churn, "5000"));
                Sleep(250);   // the watch has met them once: its next pass takes them in
            }
            t0->QuadPart = 0;
            HANDLE stealer = StartProgram(dir + "\\bench_stealer.exe");
            DWORD code = 1;
            if (!stealer || WaitForSingleObject(stealer, 30000) != WAIT_OBJECT_0) return printf("the stealer was not ended\n"), 1;
            LARGE_INTEGER end;
            QueryPerformanceCounter(&end);
            GetExitCodeProcess(stealer, &code);
            CloseHandle(stealer);
            if (code != 0 || !t0->QuadPart) return printf("the stealer was not ended\n"), 1;
            double ms = (double)(end.QuadPart - t0->QuadPart) * 1000.0 / (double)frequency.QuadPart;
            if (side) {
                Sleep(1500);   // the pass has taken them all in
                if (i >= 0) passCpu.push_back(CpuMs(guard) - cpu);
            }
            for (HANDLE p : fresh) TerminateProcess(p, 0), CloseHandle(p);
            if (i >= 0) read[side].push_back(ms);
        }
    }
    printf("a stealer's read to its end, %d rounds each, alternating (no pass / a pass taking in %d new programs):\n", rounds,
           NewPrograms);
    printf("  median %.1f / %.1f ms, worst %.1f / %.1f ms, ratio %.2f (goal: at most 1.5)\n", Median(read[0]), Median(read[1]),
           *std::max_element(read[0].begin(), read[0].end()), *std::max_element(read[1].begin(), read[1].end()),
           Median(read[1]) / Median(read[0]));
    printf("  the guard's processor time over such a round (the stealer's end and the pass): median %.0f ms, worst %.0f ms\n",
           Median(passCpu), *std::max_element(passCpu.begin(), passCpu.end()));
    TerminateProcess(guard, 0);
    TerminateProcess(host, 0);
    TerminateProcess(victim, 0);
    return 0;
}
