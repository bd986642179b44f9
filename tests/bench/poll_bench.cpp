// Prints what msgsentry's detours of the key-state reads cost per call while
// no password entry is shielded: GetAsyncKeyState, GetKeyState and
// GetKeyboardState in a loop, with msgsentry loaded (its detours count the
// call) divided by the same call without it, side by side in one run. The
// rounds go in pairs (msgsentry loaded for the second of each) so that drift
// of the machine hits both sides alike; a round's cost is its least batch,
// the ratio the median over the pairs. Run from build/ as
// ../scripts/e2e-case tests/poll_bench.exe (no guard needs to run: with none
// the count is all the detour does until a fast poll is told).
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <vector>
#include "bench_common.h"

#ifdef _WIN64
static const char* const Sentry = "msgsentry64.dll";
#else
static const char* const Sentry = "msgsentry.dll";
#endif

static volatile SHORT Sink;
static BYTE State[256];
static void AsyncCall() { Sink = GetAsyncKeyState('A'); }
static void KeyStateCall() { Sink = GetKeyState(VK_SHIFT); }
static void KeyboardCall() { Sink = (SHORT)GetKeyboardState(State); }

struct Entry {
    const char* name;
    void (*call)();
};
static const Entry Entries[] = {
    {"GetAsyncKeyState", AsyncCall},
    {"GetKeyState", KeyStateCall},
    {"GetKeyboardState", KeyboardCall},
};
enum { EntryTotal = sizeof Entries / sizeof Entries[0] };

static double CallCost(void (*call)(), int calls, int batches)
{
    double best = 1e12;
    for (int batch = 0; batch < batches; ++batch) {
        double start = Now();
        for (int i = 0; i < calls; ++i) call();
        double ns = (Now() - start) * 1e3 / calls;
        if (ns < best) best = ns;
    }
    return best;
}

int main()
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, MAX_PATH);
    char* slash = strrchr(path, '\\');
    if (slash) slash[1] = 0;
    std::string folder = path;
    HMODULE sentry = NULL;
    std::string library;
    for (const char* place : {"", "..\\bin\\", "..\\..\\bin\\"}) {
        library = folder + place + Sentry;
        if ((sentry = LoadLibraryA(library.c_str())) != NULL) break;
    }
    if (!sentry) {
        printf("%s not found beside this program or in ..\\bin\\\n", Sentry);
        return 1;
    }
    FreeLibrary(sentry);
    enum { Pairs = 31, BatchesPerRound = 16, BatchUs = 150 };
    int batch[EntryTotal];
    double plain[EntryTotal], with[EntryTotal];
    std::vector<double> ratios[EntryTotal];
    for (int i = 0; i < EntryTotal; ++i) {
        CallCost(Entries[i].call, 16, 1);
        double ns = CallCost(Entries[i].call, 16, 4);
        batch[i] = ns > 0 && BatchUs * 1000 / ns > 4 ? (int)(BatchUs * 1000 / ns) : 4;
        plain[i] = with[i] = 1e12;
    }
    for (int pair = 0; pair < Pairs; ++pair) {
        double without[EntryTotal];
        for (int loaded = 0; loaded < 2; ++loaded) {
            if (loaded) sentry = LoadLibraryA(library.c_str());
            for (int i = 0; i < EntryTotal; ++i) {
                CallCost(Entries[i].call, batch[i], 1);
                double ns = CallCost(Entries[i].call, batch[i], BatchesPerRound);
                if (!loaded) {
                    without[i] = ns;
                    if (ns < plain[i]) plain[i] = ns;
                } else {
                    ratios[i].push_back(ns / without[i]);
                    if (ns < with[i]) with[i] = ns;
                }
            }
            if (loaded) FreeLibrary(sentry);
        }
    }
    printf("%-40s %12s %12s %8s\n", "per call, no entry shielded (ns)", "plain", "msgsentry", "ratio");
    for (int i = 0; i < EntryTotal; ++i)
        printf("%-40s %12.1f %12.1f %8.3f\n", Entries[i].name, plain[i], with[i], Median(ratios[i]));
    return 0;
}
