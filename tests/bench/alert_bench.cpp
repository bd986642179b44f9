// Prints the time from a stealer's WM_GETTEXT to the end of the stealer
// process, median and worst of N runs each, for the guard and for a minimal
// receiver that ends the reader at once, and the guard's latency as a ratio
// to that floor. Both receivers run side by side, each as the Tavrin.exe
// beside its own msgsentry.dll (the guard in a copy of the program folder in
// build\bench, the floor in its folder "floor"), and the runs alternate
// between them: the one measured has protection on, the other off (Wine
// never unmaps a hook library, but each stealer is a fresh process that gets
// only the library of the hook that is on). The stealer notes the moment of
// its read in shared memory, so nothing but the alert lies in the timed span.
//   alert_bench [runs]
#include "ControlIds.h"
#include "bench_protection.h"
#include <stdio.h>
#include <stdlib.h>

struct Receiver {
    const char* name;
    HWND window;
    std::vector<double> ms;
    bool guard;
    bool Protect(bool on) { return SwitchProtection(window, guard, on); }
};

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 20;
    std::string dir = ProgramCopy(), tests = ExeDir();
    for (const char* f : {"bench_stealer.exe", "hook_victim.exe"})
        CopyFileA((tests + "\\" + f).c_str(), (dir + "\\" + f).c_str(), FALSE);
    std::string floorDir = dir + "\\floor";
    CreateDirectoryA(floorDir.c_str(), NULL);
    CopyFileA((tests + "\\bench_receiver.exe").c_str(), (floorDir + "\\Tavrin.exe").c_str(), FALSE);
    CopyFileA((dir + "\\msgsentry.dll").c_str(), (floorDir + "\\msgsentry.dll").c_str(), FALSE);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(LARGE_INTEGER),
                                        "TavrinAlertBench");
    volatile LARGE_INTEGER* t0 = (LARGE_INTEGER*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LARGE_INTEGER));
    if (!t0) return printf("no shared memory\n"), 1;

    DWORD victimId, floorId, guardId;
    HANDLE victim = StartProgram(dir + "\\hook_victim.exe", &victimId);
    HANDLE minimal = StartProgram(floorDir + "\\Tavrin.exe", &floorId);
    HANDLE guard = StartProgram(dir + "\\Tavrin.exe", &guardId);
    Receiver receivers[] = {{"minimal receiver", WaitWindow(floorId, FRMMAIN_CLASS), {}, false},
                            {"Tavrin", WaitWindow(guardId, FRMMAIN_CLASS), {}, true}};
    if (!victim || !WaitWindow(victimId, VICTIM_CLASS) || !receivers[0].window || !receivers[1].window)
        return printf("the victim or a receiver did not start\n"), 1;
    Sleep(1000);

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    auto measure = [&](Receiver& active, Receiver& other) {
        if (!other.Protect(false) || !active.Protect(true)) return -2.0;
        t0->QuadPart = 0;
        HANDLE stealer = StartProgram(dir + "\\bench_stealer.exe");
        DWORD code = 1;
        if (!stealer || WaitForSingleObject(stealer, 30000) != WAIT_OBJECT_0) return -1.0;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&end);
        GetExitCodeProcess(stealer, &code);
        CloseHandle(stealer);
        if (code != 0 || !t0->QuadPart) return -1.0;
        return (double)(end.QuadPart - t0->QuadPart) * 1000.0 / (double)frequency.QuadPart;
    };
    for (int i = 0; i < 2; ++i) measure(receivers[0], receivers[1]), measure(receivers[1], receivers[0]);  // warm-up
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            Receiver& active = receivers[(i + k) % 2];
            double ms = measure(active, receivers[(i + k + 1) % 2]);
            if (ms < 0) {
                if (ms < -1) printf("the guard's protection switch did not answer a click\n");
                else printf("%s did not end the stealer\n", active.name);
                return 1;
            }
            active.ms.push_back(ms);
        }
    }
    TerminateProcess(guard, 0);
    TerminateProcess(minimal, 0);
    TerminateProcess(victim, 0);

    printf("runs: %d each, alternating\n", runs);
    for (Receiver& r : receivers) {
        std::sort(r.ms.begin(), r.ms.end());
        printf("%-17s median %.1f ms, worst %.1f ms\n", (std::string(r.name) + ":").c_str(), Median(r.ms), r.ms.back());
    }
    printf("ratio (median):   %.2f (goal: at most 1.5)\n", Median(receivers[1].ms) / Median(receivers[0].ms));
    return 0;
}
