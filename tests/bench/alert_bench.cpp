// Prints the time from a stealer's WM_GETTEXT to the end of the stealer
// process, median and worst of N runs, for the guard and for a minimal
// receiver that ends the sender at once; the guard's latency as a ratio to
// that floor. Runs from a copy of the program folder in build\bench.
//   alert_bench [runs]
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

static std::string Here()
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, MAX_PATH);
    *strrchr(path, '\\') = 0;
    return path;
}

static HANDLE Start(const std::string& exe)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::string cwd = exe.substr(0, exe.rfind('\\'));
    if (!CreateProcessA(exe.c_str(), NULL, NULL, NULL, FALSE, 0, NULL, cwd.c_str(), &si, &pi)) return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

static void Copy(const std::string& from, const std::string& to, const char* name)
{
    CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE);
}

static bool WaitFor(HWND* found, const char* cls, const char* title)
{
    for (int i = 0; i < 600 && !(*found = FindWindowA(cls, title)); ++i) Sleep(50);
    return *found != NULL;
}

struct Figures {
    double median, worst;
};

static Figures Measure(const std::string& dir, int runs)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        std::string t0File = dir + "\\t0.txt";
        DeleteFileA(t0File.c_str());
        HANDLE stealer = Start(dir + "\\bench_stealer.exe");
        if (!stealer || WaitForSingleObject(stealer, 30000) != WAIT_OBJECT_0) {
            printf("stealer did not end\n");
            exit(1);
        }
        LARGE_INTEGER end;
        QueryPerformanceCounter(&end);
        CloseHandle(stealer);
        FILE* f = fopen(t0File.c_str(), "rb");
        long long t0 = 0;
        if (!f || fscanf(f, "%lld", &t0) != 1) {
            printf("no read was made\n");
            exit(1);
        }
        fclose(f);
        ms.push_back((double)(end.QuadPart - t0) * 1000.0 / (double)frequency.QuadPart);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 20;
    std::string tests = Here(), build = tests.substr(0, tests.rfind('\\')), dir = build + "\\bench";
    CreateDirectoryA(dir.c_str(), NULL);
    for (const char* f : {"Tavrin.exe", "msgsentry.dll", "impcheck.dll"}) Copy(build + "\\bin", dir, f);
    for (const char* f : {"bench_stealer.exe", "bench_receiver.exe", "hook_victim.exe"}) Copy(tests, dir, f);

    HANDLE victim = Start(dir + "\\hook_victim.exe");
    HWND victimWindow;
    if (!WaitFor(&victimWindow, "HookVictim", NULL)) return 1;

    HANDLE floor = Start(dir + "\\bench_receiver.exe");
    HWND receiver;
    if (!WaitFor(&receiver, "BenchReceiver", "Tavrin v1.0")) return 1;
    Figures minimal = Measure(dir, runs);
    PostMessageA(receiver, WM_CLOSE, 0, 0);
    WaitForSingleObject(floor, 10000);

    HANDLE guardProcess = Start(dir + "\\Tavrin.exe");
    HWND guard;
    if (!WaitFor(&guard, "TavrinFrmMain", "Tavrin v1.0")) return 1;
    Figures tavrin = Measure(dir, runs);
    TerminateProcess(guardProcess, 0);
    TerminateProcess(victim, 0);

    printf("runs: %d each\n", runs);
    printf("minimal receiver: median %.1f ms, worst %.1f ms\n", minimal.median, minimal.worst);
    printf("Tavrin:           median %.1f ms, worst %.1f ms\n", tavrin.median, tavrin.worst);
    printf("ratio (median):   %.2f (goal: at most 3)\n", tavrin.median / minimal.median);
    return 0;
}
