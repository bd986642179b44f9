// Prints the time from a hook setter's SetWindowsHookEx to the end of the
// setter process, median and worst of N runs each, for the guard (auto-kill
// on: its answer is the setter's end) and for a minimal receiver that ends
// the sender of each announcement at once, and the guard's latency as a
// ratio to that floor. Both run side by side, each as the Tavrin.exe beside
// its own msgsentry.dll (the guard in a copy of the program folder in
// build\bench, the floor in its folder "floor"); the runs alternate between
// them. The setter brings in the msgsentry.dll of the folder measured and
// notes the moment of its call in shared memory, so nothing but the
// announcement and the answer lies in the timed span.
//   setter_bench [runs]
#include "bench_common.h"
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 20;
    std::string dir = ProgramCopy(), tests = ExeDir(), floorDir = dir + "\\floor";
    CopyFileA((tests + "\\bench_setter.exe").c_str(), (dir + "\\bench_setter.exe").c_str(), FALSE);
    CreateDirectoryA(floorDir.c_str(), NULL);
    CopyFileA((tests + "\\bench_receiver.exe").c_str(), (floorDir + "\\Tavrin.exe").c_str(), FALSE);
    CopyFileA((dir + "\\msgsentry.dll").c_str(), (floorDir + "\\msgsentry.dll").c_str(), FALSE);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(LARGE_INTEGER),
                                        "TavrinSetterBench");
    volatile LARGE_INTEGER* t0 = (LARGE_INTEGER*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LARGE_INTEGER));
    if (!t0) return printf("no shared memory\n"), 1;

    DWORD floorId, guardId;
    // The guard first, so that the floor's copy of msgsentry.dll is none of
    // the guard's start (each loads its own folder's by its full path).
    HANDLE guard = StartProgram(dir + "\\Tavrin.exe", &guardId);
    HANDLE minimal = WaitWindow(guardId, FRMMAIN_CLASS) ? StartProgram(floorDir + "\\Tavrin.exe", &floorId) : NULL;
    if (!minimal || !WaitWindow(floorId, FRMMAIN_CLASS))
        return printf("a receiver did not start\n"), 1;
    Sleep(1000);

    struct Receiver {
        const char* name;
        std::string folder;
        std::vector<double> ms;
    } receivers[] = {{"minimal receiver", floorDir, {}}, {"Tavrin", dir, {}}};
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    auto measure = [&](Receiver& r) {
        t0->QuadPart = 0;
        HANDLE setter = StartProgram(dir + "\\bench_setter.exe", NULL, ("\"" + r.folder + "\"").c_str());
        DWORD code = 1;
        if (!setter || WaitForSingleObject(setter, 30000) != WAIT_OBJECT_0) return -1.0;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&end);
        GetExitCodeProcess(setter, &code);
        CloseHandle(setter);
        if (code != 0 || !t0->QuadPart) return -2.0 - code;
        return (double)(end.QuadPart - t0->QuadPart) * 1000.0 / (double)frequency.QuadPart;
    };
    for (int i = 0; i < 2; ++i) measure(receivers[0]), measure(receivers[1]);  // warm-up
    for (int i = 0; i < runs; ++i)
        for (int k = 0; k < 2; ++k) {
            Receiver& r = receivers[(i + k) % 2];
            double ms = measure(r);
            if (ms < 0) {
                printf("%s did not end the setter (%s %lu; the guard %s, the floor %s)\n", r.name,
                       ms < -1.5 ? "its exit code" : "ran on", (unsigned long)(ms < -1.5 ? -2.0 - ms : 0),
                       WaitForSingleObject(guard, 0) == WAIT_TIMEOUT ? "runs" : "has ended",
                       WaitForSingleObject(minimal, 0) == WAIT_TIMEOUT ? "runs" : "has ended");
                TerminateProcess(guard, 0);
                TerminateProcess(minimal, 0);
                return 1;
            }
            r.ms.push_back(ms);
        }
    TerminateProcess(guard, 0);
    TerminateProcess(minimal, 0);

    printf("SetWindowsHookEx (a global WH_GETMESSAGE hook) to the setter's end; runs: %d each, alternating\n", runs);
    for (Receiver& r : receivers) {
        std::sort(r.ms.begin(), r.ms.end());
        printf("%-17s median %.1f ms, worst %.1f ms\n", (std::string(r.name) + ":").c_str(), Median(r.ms), r.ms.back());
    }
    printf("ratio (median):   %.2f (goal: at most 1.5)\n", Median(receivers[1].ms) / Median(receivers[0].ms));
    return 0;
}
