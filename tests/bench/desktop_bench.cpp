// What protection costs every other program of the desktop: in a process
// that has nothing to do with Tavrin, one SendMessageW(WM_NULL) to a window
// of its own thread and one to a window of another of its threads, with no
// global hook, with each kind of global hook that could bring msgsentry into
// a process, and with msgsentry's own SetHook; every figure divided by the
// one without a hook, measured side by side in one run (the settings take
// turns, round after round). For each setting a fresh process measures,
// started after the hook was set, so the hook library is mapped into it the
// way the system maps it into any program; the table says whether it was.
//
// Built twice from this file: desktop_bench.exe and, with DESKTOP_HOOKS,
// desktop_hooks.dll, which holds the plain hook procedures of the candidates
// (they only pass the call on, as msgsentry's does).
// Run from the build folder: ../scripts/e2e-case tests/desktop_bench.exe
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef DESKTOP_HOOKS
static HINSTANCE Instance;
static HHOOK Hook;

static LRESULT CALLBACK PassOn(int code, WPARAM wParam, LPARAM lParam) { return CallNextHookEx(Hook, code, wParam, lParam); }

extern "C" __declspec(dllexport) BOOL WINAPI SetBenchHook(int kind)
{
    Hook = SetWindowsHookExA(kind, PassOn, Instance, 0);
    return Hook != NULL;
}

extern "C" __declspec(dllexport) void WINAPI UnBenchHook()
{
    UnhookWindowsHookEx(Hook);
    Hook = NULL;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID)
{
    Instance = instance;
    return TRUE;
}
#else
#include "bench_common.h"

// Nanoseconds per call, best of many short batches: the machine is shared
// and emulated, and the best batch is the one least disturbed.
static double SendCost(HWND window, int calls)
{
    double best = 1e12;
    for (int batch = 0; batch < 20; ++batch) {
        double start = Now();
        for (int i = 0; i < calls; ++i) SendMessageW(window, WM_NULL, 0, 0);
        double ns = (Now() - start) * 1e3 / calls;
        if (ns < best) best = ns;
    }
    return best;
}

static DWORD WINAPI OtherThread(void* p)
{
    HWND* window = (HWND*)p;
    *window = CreateWindowExA(0, "STATIC", "other", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0) DispatchMessageA(&m);
    return 0;
}

// The measuring process: its figures on stdout, "same cross mapped".
static int Measure(const char* hookLibrary)
{
    HWND own = CreateWindowExA(0, "STATIC", "measure", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    HWND other = NULL;
    DWORD otherId;
    HANDLE t = CreateThread(NULL, 0, OtherThread, &other, 0, &otherId);
    while (!other) Sleep(1);
    SendCost(own, 200);   // warm-up
    double same = SendCost(own, 300);
    double cross = SendCost(other, 20);
    bool mapped = *hookLibrary && GetModuleHandleA(hookLibrary) != NULL;
    printf("%.1f %.1f %d\n", same, cross, mapped ? 1 : 0);
    fflush(stdout);
    PostThreadMessageA(otherId, WM_QUIT, 0, 0);
    WaitForSingleObject(t, 5000);
    return 0;
}

struct Setting {
    const char* name;
    int kind;            // hook kind for desktop_hooks.dll; -1 none; -2 msgsentry's SetHook
    double same[16], cross[16];
    int mappedRounds;
};

// Starts this program to measure; its line of figures.
static bool RunMeasure(const char* hookLibrary, double* same, double* cross, int* mapped)
{
    char exe[MAX_PATH], line[MAX_PATH * 2], out[256];
    GetModuleFileNameA(NULL, exe, MAX_PATH);
    snprintf(line, sizeof line, "\"%s\" measure %s", exe, *hookLibrary ? hookLibrary : "-");
    return RunAndRead(line, out, sizeof out, 300) && sscanf(out, "%lf %lf %d", same, cross, mapped) == 3;
}

static void Sort(double* v, int n)
{
    qsort(v, n, sizeof *v, [](const void* a, const void* b) {
        double x = *(const double*)a, y = *(const double*)b;
        return x < y ? -1 : x > y;
    });
}

// A library of the tests folder or, for the deliverables, of bin beside it.
static HMODULE LoadBeside(const char* name)
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, MAX_PATH);
    char* slash = strrchr(path, '\\');
    strcpy(slash + 1, name);
    HMODULE m = LoadLibraryA(path);
    if (m) return m;
    *slash = 0;
    slash = strrchr(path, '\\');
    snprintf(slash + 1, MAX_PATH - (slash + 1 - path), "bin\\%s", name);
    return LoadLibraryA(path);
}

int main(int argc, char** argv)
{
    if (argc >= 3 && !strcmp(argv[1], "measure")) return Measure(strcmp(argv[2], "-") ? argv[2] : "");

    HMODULE hooks = LoadBeside("desktop_hooks.dll");
    HMODULE sentry = LoadBeside("msgsentry.dll");
    if (!hooks || !sentry) {
        printf("%s not found\n", hooks ? "msgsentry.dll" : "desktop_hooks.dll");
        return 1;
    }
    typedef BOOL(WINAPI * SetBenchHookFn)(int);
    typedef void(WINAPI * Switch)();
    SetBenchHookFn setBenchHook = (SetBenchHookFn)(void*)GetProcAddress(hooks, "SetBenchHook");
    Switch unBenchHook = (Switch)(void*)GetProcAddress(hooks, "UnBenchHook");
    Switch setHook = (Switch)(void*)GetProcAddress(sentry, "SetHook");
    Switch unHook = (Switch)(void*)GetProcAddress(sentry, "UnHook");

    Setting settings[] = {
        {"no hook", -1, {}, {}, 0},
        {"WH_CALLWNDPROC", WH_CALLWNDPROC, {}, {}, 0},
        {"WH_CALLWNDPROCRET", WH_CALLWNDPROCRET, {}, {}, 0},
        {"WH_GETMESSAGE", WH_GETMESSAGE, {}, {}, 0},
        {"WH_CBT", WH_CBT, {}, {}, 0},
        {"WH_SHELL", WH_SHELL, {}, {}, 0},
        {"msgsentry SetHook", -2, {}, {}, 0},
    };
    const int count = sizeof settings / sizeof settings[0];
    const int rounds = 5;
    printf("SendMessageW(WM_NULL) in an unrelated process, ns per call: best of 20 batches in each of %d rounds,\n"
           "the best round (and the range of the rounds)\n", rounds);
    fflush(stdout);
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < count; ++i) {
            Setting& s = settings[i];
            const char* library = "";
            if (s.kind >= 0) {
                if (!setBenchHook(s.kind)) printf("%s: the hook could not be set\n", s.name);
                library = "desktop_hooks.dll";
            } else if (s.kind == -2) {
                setHook();
                library = "msgsentry.dll";
            }
            int mapped = 0;
            if (!RunMeasure(library, &s.same[round], &s.cross[round], &mapped)) {
                printf("%s: the measuring process failed\n", s.name);
                return 1;
            }
            s.mappedRounds += mapped;
            if (s.kind >= 0) unBenchHook();
            if (s.kind == -2) unHook();
        }
    Sort(settings[0].same, rounds);
    Sort(settings[0].cross, rounds);
    double baseSame = settings[0].same[0], baseCross = settings[0].cross[0];
    printf("%-20s %10s %7s %15s %10s %7s %15s  %s\n", "setting", "same", "ratio", "rounds' range", "cross", "ratio",
           "rounds' range", "hook library mapped");
    for (Setting& s : settings) {
        Sort(s.same, rounds);
        Sort(s.cross, rounds);
        double same = s.same[0], cross = s.cross[0];
        char sameRange[40], crossRange[40];
        snprintf(sameRange, sizeof sameRange, "%.0f-%.0f", s.same[0], s.same[rounds - 1]);
        snprintf(crossRange, sizeof crossRange, "%.0f-%.0f", s.cross[0], s.cross[rounds - 1]);
        printf("%-20s %10.0f %7.3f %15s %10.0f %7.3f %15s  %s\n", s.name, same, same / baseSame, sameRange, cross,
               cross / baseCross, crossRange,
               s.kind == -1 ? "-" : s.mappedRounds == rounds ? "yes" : s.mappedRounds ? "sometimes" : "no");
    }
    printf("goal: msgsentry SetHook at most 1.10 for both\n");
    return 0;
}
#endif
