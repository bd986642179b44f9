// Prints what the refusal costs a program reading its own password box: a
// same-thread WM_GETTEXT of a password edit with msgsentry in the process
// (its detours around the read, and the box subclassed by its resident
// code) divided by the same read without msgsentry, measured side by side:
// rounds alternate, the library loaded for the second of each pair, and the
// ratio is the median over the pairs. The box keeps its subclass while the
// library is loaded only (the bench puts the edit's own procedure back for
// the rounds without).
#include <windows.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "bench_common.h"

static HWND Box;

static double ReadCost(int calls, int batches)
{
    double best = 1e12;
    char text[64];
    for (int batch = 0; batch < batches; ++batch) {
        double start = Now();
        for (int i = 0; i < calls; ++i) SendMessageA(Box, WM_GETTEXT, sizeof text, (LPARAM)text);
        double ns = (Now() - start) * 1e3 / calls;
        if (ns < best) best = ns;
    }
    return best;
}

int main()
{
    HWND main = CreateWindowExA(0, "STATIC", "box bench", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
    Box = CreateWindowExA(0, "EDIT", "secret-pw", WS_CHILD | ES_PASSWORD, 0, 0, 100, 20, main, NULL, NULL, NULL);
    if (!Box) {
        printf("no windows (no display?): nothing measured\n");
        return 0;
    }
    LONG_PTR own = GetWindowLongPtrA(Box, GWLP_WNDPROC);
    char path[MAX_PATH];
    HMODULE sentry = NULL;
    for (const char* place : {"\\", "\\..\\bin\\"}) {
        snprintf(path, sizeof path, "%s%smsgsentry.dll", ExeDir().c_str(), place);
        if ((sentry = LoadLibraryA(path))) break;
    }
    if (!sentry) {
        printf("msgsentry.dll not found beside this program or in ..\\bin\\\n");
        return 1;
    }
    LONG_PTR guarded = GetWindowLongPtrA(Box, GWLP_WNDPROC);
    if (guarded == own) printf("(the box was not subclassed: the figure is the detours' alone)\n");
    FreeLibrary(sentry);
    SetWindowLongPtrA(Box, GWLP_WNDPROC, own);

    enum { Pairs = 41, BatchesPerRound = 16, BatchUs = 300 };
    ReadCost(16, 1);
    double ns = ReadCost(16, 4);
    int batch = ns > 0 && BatchUs * 1000 / ns > 4 ? (int)(BatchUs * 1000 / ns) : 4;
    // Each pair: a round without msgsentry, then one with it; three kinds of
    // pair, taking turns: the detours and the subclass, the detours alone
    // (the box's own procedure put back), the subclass alone (the library
    // gone, its resident procedure left on the box).
    static const char* const Kinds[3] = {"  with msgsentry's detours and the box's subclass / without",
                                         "  the detours alone / without", "  the box's subclass alone / without"};
    std::vector<double> ratios[3];
    double plain = 1e12;
    for (int pair = 0; pair < Pairs; ++pair)
        for (int kind = 0; kind < 3; ++kind) {
            double without = 0;
            for (int loaded = 0; loaded < 2; ++loaded) {
                if (loaded) {
                    if (kind < 2) sentry = LoadLibraryA(path);
                    if (kind != 1) SetWindowLongPtrA(Box, GWLP_WNDPROC, guarded);
                }
                ReadCost(batch, 1);
                double cost = ReadCost(batch, BatchesPerRound);
                if (!loaded) {
                    without = cost;
                    if (cost < plain) plain = cost;
                } else {
                    ratios[kind].push_back(cost / without);
                    SetWindowLongPtrA(Box, GWLP_WNDPROC, own);
                    if (kind < 2) FreeLibrary(sentry);
                }
            }
        }
    printf("%-72s %10.0f\n", "own password box, same-thread WM_GETTEXT, without msgsentry (ns)", plain);
    for (int kind = 0; kind < 3; ++kind)
        printf("%-72s %10.3f\n", Kinds[kind], Median(ratios[kind]));
    printf("(medians of paired rounds; goal for the first <= 1.10)\n");
    return 0;
}
