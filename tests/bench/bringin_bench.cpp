// Prints the time from a windowless reader's first read to its end, with the
// real guard running (protection on, auto-kill on): a console program that
// reads the victim's password box every 200 ms (console_reader). No window
// hook ever brings msgsentry into it: the box refuses the read and tells
// the guard, the guard brings msgsentry into the running processes, and the
// reader's next read is reported and ends it. Each run starts a new reader
// (a fresh process, without msgsentry); the goal is 10 s. Then, for the share
// of the bring-in in that time, one pass of it over the same session
// (bringin_probe, as the guard runs it) with a new reader waiting.
//   bringin_bench [runs]
#include "ControlIds.h"
#include "bench_common.h"
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 3;
    std::string dir = ProgramCopy(), tests = ExeDir();
    for (const char* f : {"console_reader.exe", "hook_victim.exe", "bringin_probe.exe"})
        CopyFileA((tests + "\\" + f).c_str(), (dir + "\\" + f).c_str(), FALSE);
    HANDLE first = CreateEventA(NULL, FALSE, FALSE, "ConsoleReaderFirstRead");
    DWORD victimId, guardId;
    HANDLE victim = StartProgram(dir + "\\hook_victim.exe", &victimId);
    HANDLE guard = StartProgram(dir + "\\Tavrin.exe", &guardId);
    if (!victim || !guard || !WaitWindow(victimId, VICTIM_CLASS) || !WaitWindow(guardId, FRMMAIN_CLASS))
        return printf("the victim or the guard did not start\n"), 1;
    Sleep(2000);

    std::vector<double> seconds;
    int unended = 0;
    for (int i = 0; i < runs; ++i) {
        char name[64];
        wsprintfA(name, "\\reader%d.exe", i);
        CopyFileA((dir + "\\console_reader.exe").c_str(), (dir + name).c_str(), FALSE);
        DeleteFileA((dir + "\\reader.txt").c_str());
        ResetEvent(first);
        HANDLE reader = StartProgram(dir + name);
        if (!reader || WaitForSingleObject(first, 30000) != WAIT_OBJECT_0) return printf("the reader did not read\n"), 1;
        double t0 = Now();
        // 150 reads take 30 s: a reader still reading after 40 s was not ended.
        bool ended = WaitForSingleObject(reader, 40000) == WAIT_OBJECT_0;
        double s = (Now() - t0) / 1e6;
        DWORD code = 0;
        GetExitCodeProcess(reader, &code);
        if (!ended) TerminateProcess(reader, 1);
        CloseHandle(reader);
        // Did it end by itself after all its reads, or was it ended?
        std::string lines = ReadFileBytes(dir + "\\reader.txt");
        int reads = 0;
        for (size_t at = 0; (at = lines.find("ret=", at)) != std::string::npos; ++at) ++reads;
        bool byGuard = ended && reads < 150;
        printf("run %d: %s after %.1f s, %d reads made\n", i + 1, byGuard ? "ended" : "NOT ended", s, reads);
        if (byGuard) seconds.push_back(s);
        else ++unended;
        fflush(stdout);
    }
    if (!seconds.empty())
        printf("windowless reader, a read every 200 ms, first read to its end: median %.1f s, worst %.1f s "
               "(goal 10 s); %d of %d runs not ended\n",
               Median(seconds), *std::max_element(seconds.begin(), seconds.end()), unended, runs);
    else
        printf("windowless reader, a read every 200 ms: never ended in %d runs (goal 10 s)\n", runs);

    CopyFileA((dir + "\\console_reader.exe").c_str(), (dir + "\\waiting.exe").c_str(), FALSE);
    HANDLE waiting = StartProgram(dir + "\\waiting.exe");
    WaitForSingleObject(first, 30000);
    char command[MAX_PATH + 64], output[64];
    wsprintfA(command, "\"%s\\bringin_probe.exe\" msgsentry.dll", dir.c_str());
    DeleteFileA((dir + "\\probe.txt").c_str());
    double t0 = Now();
    RunAndRead(command, output, sizeof output, 120);
    double pass = (Now() - t0) / 1e6;
    printf("one bring-in pass of the guard's side: %.1f s (%s)\n", pass, ReadFileBytes(dir + "\\probe.txt").c_str());
    TerminateProcess(waiting, 0);
    TerminateProcess(guard, 0);
    TerminateProcess(victim, 0);
    return 0;
}
