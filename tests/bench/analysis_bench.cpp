// Prints the smart analysis's work per module (map without running, Check,
// release) beside only mapping and unmapping the same modules, over the
// modules of a process that has loaded 60 fixture DLLs: both times per
// module and their ratio. After a warm-up pass of each, the rounds
// alternate the two, each round in the other order.
//   analysis_bench [rounds]
#include "ModuleCheck.h"
#include "bench_common.h"
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>

struct Module {
    std::string name, path;
};

static std::vector<Module> Modules(DWORD pid)
{
    std::vector<Module> all;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    MODULEENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL ok = Module32First(snap, &e); ok; ok = Module32Next(snap, &e))
        if (IsExaminedName(e.szModule)) all.push_back({e.szModule, e.szExePath});
    CloseHandle(snap);
    return all;
}

int main(int argc, char** argv)
{
    // The 60 copies alternate between the two fixture DLLs, 30 of each.
    const int copies = 60, rounds = argc > 1 ? atoi(argv[1]) : 10;
    std::string dir = ExeDir() + "\\bench_modules";
    CreateDirectoryA(dir.c_str(), NULL);
    for (int i = 0; i < copies; ++i) {
        char name[32];
        sprintf(name, "\\bench_%02d.dll", i);
        CopyFileA((ExeDir() + (i % 2 ? "\\fw_user32.dll" : "\\fw_none.dll")).c_str(), (dir + name).c_str(), FALSE);
    }
    HMODULE lib = LoadLibraryA((ExeDir() + "\\..\\bin\\impcheck.dll").c_str());
    CheckRoutine check = lib ? (CheckRoutine)(void*)GetProcAddress(lib, "Check") : NULL;
    if (!check) return printf("impcheck.dll not found\n"), 1;

    // The wildcard path is passed to modhost, which is expected to load the copies.
    std::string line = "\"" + ExeDir() + "\\modhost.exe\" " + dir + "\\*";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return printf("no host\n"), 1;
    std::vector<Module> modules;
    // This polls up to 300 times, 100 ms apart, until at least 60 examined modules appear. It then
    // waits 200 ms and takes the list once more, so loads still in progress are counted.
    for (int wait = 0; wait < 300 && modules.size() < (size_t)copies; ++wait, Sleep(100)) modules = Modules(pi.dwProcessId);
    Sleep(200);
    modules = Modules(pi.dwProcessId);

    auto mapOnly = [&] {
        double t0 = Now();
        for (const Module& m : modules) {
            // This flag maps the DLL without running its entry point or resolving its imports,
            // which gives the floor the analysis is measured against.
            HMODULE h = LoadLibraryExA(m.path.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
            if (h) FreeLibrary(h);
        }
        return Now() - t0;
    };
    int found = 0;
    auto analysis = [&] {
        double t0 = Now();
        // The count is reset on each call, so the figure printed is that of the last analysis
        // round.
        found = 0;
        for (const Module& m : modules) found += ExamineModule(check, m.name.c_str(), m.path.c_str());
        return Now() - t0;
    };
    mapOnly(), analysis();  // warm-up
    std::vector<double> mapping, analysed;
    for (int r = 0; r < rounds; ++r) {
        // Odd rounds run the analysis first and even rounds the mapping, so neither always comes
        // first.
        if (r % 2) analysed.push_back(analysis()), mapping.push_back(mapOnly());
        else mapping.push_back(mapOnly()), analysed.push_back(analysis());
    }
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    double n = (double)modules.size();
    printf("modules examined: %d (rounds: %d, alternating), marked dangerous per round: %d\n", (int)modules.size(),
           rounds, found);
    printf("map + unmap only:     median %8.1f us per module\n", Median(mapping) / n);
    printf("analysis (map+Check): median %8.1f us per module\n", Median(analysed) / n);
    // This is the ratio of the two medians, not a median of per-round ratios.
    printf("ratio analysis / map: %8.2f  (goal: at most 1.5)\n", Median(analysed) / Median(mapping));
    return 0;
}
