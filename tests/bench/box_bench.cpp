// Prints what the refusal costs a program reading its own password box: a
// same-thread WM_GETTEXT of a password box with msgsentry in the process
// divided by the same read without msgsentry, measured side by side: rounds
// alternate, the library loaded for the second of each pair, and the ratio
// is the median over the pairs. Two boxes: a password edit, screened by the
// edit class's procedure that msgsentry patches (with its detours around
// the read); and a password edit of a superclass of the edit, which msgsentry
// subclasses as well (no patched procedure is the class's own), so its reads
// pass the subclass and the patched procedure. A box keeps its subclass
// while the library is loaded only (the bench puts the box's own procedure
// back for the rounds without; unloading the library takes its patches away).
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

static WNDPROC EditProc;
static LRESULT CALLBACK SuperEdit(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return CallWindowProcA(EditProc, hwnd, msg, wParam, lParam);
}

int main()
{
    HWND main = CreateWindowExA(0, "STATIC", "box bench", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
    WNDCLASSA wc;
    GetClassInfoA(NULL, "EDIT", &wc);
    EditProc = wc.lpfnWndProc;
    wc.lpfnWndProc = SuperEdit;
    wc.lpszClassName = "BenchSuperEdit";
    wc.hInstance = GetModuleHandleA(NULL);
    RegisterClassA(&wc);
    HWND boxes[2] = {CreateWindowExA(0, "EDIT", "secret-pw", WS_CHILD | ES_PASSWORD, 0, 0, 100, 20, main, NULL, NULL, NULL),
                     CreateWindowExA(0, "BenchSuperEdit", "secret-pw", WS_CHILD | ES_PASSWORD, 0, 30, 100, 20, main, NULL, NULL, NULL)};
    if (!boxes[0] || !boxes[1]) {
        printf("no windows (no display?): nothing measured\n");
        return 0;
    }
    LONG_PTR own[2] = {GetWindowLongPtrA(boxes[0], GWLP_WNDPROC), GetWindowLongPtrA(boxes[1], GWLP_WNDPROC)};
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
    LONG_PTR guarded[2] = {GetWindowLongPtrA(boxes[0], GWLP_WNDPROC), GetWindowLongPtrA(boxes[1], GWLP_WNDPROC)};
    if (guarded[0] != own[0]) printf("(the edit was subclassed: its class procedure was not patched)\n");
    if (guarded[1] == own[1]) printf("(the superclassed edit was not subclassed)\n");
    FreeLibrary(sentry);
    for (int b = 0; b < 2; ++b) SetWindowLongPtrA(boxes[b], GWLP_WNDPROC, own[b]);

    enum { Pairs = 41, BatchesPerRound = 16, BatchUs = 300 };
    Box = boxes[0];
    ReadCost(16, 1);
    double ns = ReadCost(16, 4);
    int batch = ns > 0 && BatchUs * 1000 / ns > 4 ? (int)(BatchUs * 1000 / ns) : 4;
    static const char* const Kinds[2] = {"  password edit (patched class procedure, detours) / without",
                                         "  superclassed password edit (subclass as well) / without"};
    std::vector<double> ratios[2];
    double plain = 1e12;
    for (int pair = 0; pair < Pairs; ++pair)
        for (int kind = 0; kind < 2; ++kind) {
            Box = boxes[kind];
            double without = 0;
            for (int loaded = 0; loaded < 2; ++loaded) {
                if (loaded) {
                    sentry = LoadLibraryA(path);
                    SetWindowLongPtrA(Box, GWLP_WNDPROC, guarded[kind]);
                }
                ReadCost(batch, 1);
                double cost = ReadCost(batch, BatchesPerRound);
                if (!loaded) {
                    without = cost;
                    if (kind == 0 && cost < plain) plain = cost;
                } else {
                    ratios[kind].push_back(cost / without);
                    SetWindowLongPtrA(Box, GWLP_WNDPROC, own[kind]);
                    FreeLibrary(sentry);
                }
            }
        }
    printf("%-72s %10.0f\n", "own password edit, same-thread WM_GETTEXT, without msgsentry (ns)", plain);
    for (int kind = 0; kind < 2; ++kind)
        printf("%-72s %10.3f\n", Kinds[kind], Median(ratios[kind]));
    printf("(medians of paired rounds; goal <= 1.10)\n");
    return 0;
}
