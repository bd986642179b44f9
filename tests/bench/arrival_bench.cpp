// Prints what watching for a hook's library costs a program's own library
// loads: LoadLibrary and FreeLibrary of a small system library (msimg32.dll)
// in a process that has msgsentry, whose loader notification walks each
// load's frames, divided by the same in a process without it. Measured side
// by side: each pair of rounds starts two copies of this program one after
// the other, one of them with msgsentry loaded first, and the ratio is the
// median over the pairs. A copy prints its best batch in nanoseconds per
// load and free.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "bench_common.h"

static double LoadCost(int loads, int batches)
{
    double best = 1e12;
    for (int batch = 0; batch < batches; ++batch) {
        double start = Now();
        for (int i = 0; i < loads; ++i) FreeLibrary(LoadLibraryA("msimg32.dll"));
        double ns = (Now() - start) * 1e3 / loads;
        if (ns < best) best = ns;
    }
    return best;
}

static int Copy(bool sentry)
{
    if (sentry) {
        HMODULE loaded = NULL;
        char path[MAX_PATH];
        for (const char* place : {"\\", "\\..\\bin\\"}) {
            snprintf(path, sizeof path, "%s%smsgsentry.dll", ExeDir().c_str(), place);
            if ((loaded = LoadLibraryA(path))) break;
        }
        if (!loaded) return 1;
    }
    LoadCost(20, 1);
    printf("%.0f\n", LoadCost(50, 8));
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && !strcmp(argv[1], "--copy")) return Copy(argc > 2);
    int pairs = argc > 1 ? atoi(argv[1]) : 15;
    char self[MAX_PATH], output[256];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::vector<double> ratios;
    double plain = 1e12;
    for (int pair = 0; pair < pairs; ++pair) {
        double cost[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            int sentry = (pair + k) % 2;   // which goes first takes turns
            std::string line = std::string("\"") + self + "\" --copy" + (sentry ? " sentry" : "");
            if (!RunAndRead(line.c_str(), output, sizeof output, 60) || !(cost[sentry] = atof(output))) {
                printf("a copy of this program gave no figure%s\n", sentry ? " (msgsentry.dll not found?)" : "");
                return 1;
            }
        }
        ratios.push_back(cost[1] / cost[0]);
        if (cost[0] < plain) plain = cost[0];
    }
    printf("%-72s %10.0f\n", "LoadLibrary + FreeLibrary of msimg32.dll, without msgsentry (ns)", plain);
    printf("%-72s %10.3f\n", "  with msgsentry's loader notification / without", Median(ratios));
    printf("(medians of %d paired rounds; goal <= 1.10)\n", pairs);
    return 0;
}
