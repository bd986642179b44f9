// A library that a window hook brought: how its load is told from a
// program's own, and the guard's decision when one arrives (the event sink,
// and the hook's setter, a real process, ended or not).
#include "Events.h"
#include "HookSetters.h"
#include "LibraryReports.h"
#include "Protection.h"
#include "Suspects.h"
#include "TestSupport.h"
#include "../../hook/ArrivalCheck.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

// ---- Whose load: frames are return addresses, innermost first.
TEST(Arrival, WhoAskedTheLoader)
{
    // Pairs of start and size, as the case at 0x68800000 + 0x100000 shows; every constant below
    // except program falls inside one of these ranges.
    ArrivalImages images = {{{0x7bc00000, 0x100000}, {0x7b000000, 0x80000}, {0x7b600000, 0x40000}}, {0x68800000, 0x100000},
                            {0x10000000, 0x4000}};
    const uintptr_t ntdll = 0x7bc2fce0, kernelbase = 0x7b023f4b, kernel32 = 0x7b6293e0, user32 = 0x688b5802, program = 0x408501,
                    notice = 0x10001234;
    // By the table, true needs a frame inside the window library reached from the innermost end
    // through loader frames alone, the notice being let in only as the very first frame; a program
    // or notice frame on the way, no window-library frame, or no frames give false.
    const struct {
        std::vector<uintptr_t> frames;
        bool brought;
    } cases[] = {
        {{ntdll, ntdll, kernelbase, kernelbase, user32, ntdll}, true},   // the hook dispatch's load
        {{ntdll, ntdll, kernelbase, program, user32}, false},           // the program's own, from its window procedure
        {{ntdll, kernelbase, kernel32, ntdll}, false},                  // a thread started at LoadLibrary (a bring-in)
        {{}, false},                                                    // no frame could be walked
        {{ntdll, 0x68800000 + 0x100000}, false},                        // just past the window library
        {{notice, ntdll, kernelbase, user32}, true},                    // the walk began inside the notice
        {{ntdll, notice, user32}, false},                               // the notice's code asked the loader
    };
    for (const auto& c : cases) {
        std::vector<void*> frames;
        for (uintptr_t f : c.frames) frames.push_back((void*)f);
        EXPECT_EQ(BroughtByWindowing(images, frames.data(), (int)frames.size()), c.brought);
    }
}

TEST(Arrival, FoldersAndFiles)
{
    const struct {
        const wchar_t* path;
        bool inWindows, isHook;
    } cases[] = {
        {L"C:\\windows\\system32\\winex11.drv", true, false},
        {L"c:\\WINDOWS\\uxtheme.dll", true, false},
        {L"C:\\windows2\\hook.dll", false, false},
        {L"C:\\windows", false, false},
        {L"Z:\\stealer\\HOOK.DLL", false, true},
        {L"Z:\\stealer\\hook.dll2", false, false},
        {L"Z:\\stealer\\hook.dl", false, false},
    };
    for (const auto& c : cases) {
        // The length goes in separately, so both functions take a counted string.
        int n = lstrlenW(c.path);
        // InFolder needs the folder followed by a backslash, in any letter case, so a longer
        // folder name and the bare folder both fail; SameFile needs the whole path, in any case,
        // so a longer or shorter extension fails.
        EXPECT_EQ(InFolder(c.path, n, L"C:\\windows"), c.inWindows);
        EXPECT_EQ(SameFile(c.path, n, L"z:\\stealer\\hook.dll"), c.isHook);
    }
}

// ---- The decision

static DWORD FakeNow = 100000;
// Installed as the decision's clock so the test sets the time; it moves on by 60000 between cases.
static DWORD FakeClock() { return FakeNow; }
static const std::string SetterName = "hook_setter_copy.exe";

// A hook's setter: a copy of this program that waits.
struct Setter {
    // Zeroed, so a failed CreateProcessA leaves hProcess null for the test's assert and the
    // destructor's early return.
    PROCESS_INFORMATION pi = {};
    // Copies this program under SetterName, overwriting any earlier copy, and starts it with
    // --wait, where main sleeps until the process is ended.
    Setter()
    {
        std::string exe = ExeDir() + "\\" + SetterName;
        CopyFileA((ExeDir() + "\\arrival_test.exe").c_str(), exe.c_str(), FALSE);
        std::string line = "\"" + exe + "\" --wait";
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
    }
    ~Setter()
    {
        if (!pi.hProcess) return;
        // Ends the copy if the case did not, then waits up to 5 seconds for it before closing both
        // handles.
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    HANDLE Handle() const
    {
        HANDLE h = NULL;
        // A second handle to the same process, so RememberHookSetter gets one of its own while
        // pi.hProcess stays for Ended and the destructor.
        DuplicateHandle(GetCurrentProcess(), pi.hProcess, GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS);
        return h;
    }
    bool Ended(DWORD waitMs) const { return WaitForSingleObject(pi.hProcess, waitMs) == WAIT_OBJECT_0; }
};

static const wchar_t* const Hook = L"Z:\\stealer\\hook.dll";
static const char* const InBox = " 发现其他程序的钩子模块进入密码框所在的程序 arrival_test.exe: Z:\\stealer\\hook.dll";
static const char* const InGuard = " 发现其他程序的钩子模块进入 Tavrin 自身: Z:\\stealer\\hook.dll";

// An empty text matches any entry, since every string ends with the empty string.
struct Expected {
    int kind;
    const char* text;   // the entry's end
};
// InBoxProgram goes through DecideLibrary with this process as the box's program; InTheGuard goes
// through DecideOwnArrival.
enum Where { InBoxProgram, InTheGuard };
struct Case {
    const char* name;
    bool protection, autoKill;
    const wchar_t* announced;              // the library an announced hook named (null: none)
    std::vector<Where> arrivals;            // each an arrival of Z:\stealer\hook.dll
    std::vector<Expected> events;
    bool setterEnded;
};

// The first case announces the library in other letter case than Hook and still expects the setter
// ended, so the match ignores case; the fourth case's two arrivals expect one bring-in event
// between them.
static const Case Cases[] = {
    {"announced hook's library arrives: its setter is ended", true, true, L"z:\\STEALER\\hook.dll", {InBoxProgram},
     {{EventAlert, ""}, {EventHistory, InBox}, {EventHistory, " 结束盗号程序成功: hook_setter_copy.exe"},
      {EventActivity, " 自动结束盗号程序成功: \r\nhook_setter_copy.exe"}, {EventCounters, ""}},
     true},
    {"the same in the guard itself", true, true, Hook, {InTheGuard},
     {{EventAlert, ""}, {EventHistory, InGuard}, {EventHistory, " 结束盗号程序成功: hook_setter_copy.exe"},
      {EventActivity, " 自动结束盗号程序成功: \r\nhook_setter_copy.exe"}, {EventCounters, ""}},
     true},
    {"auto-kill off: the setter is named, not ended", true, false, Hook, {InBoxProgram},
     {{EventAlert, ""}, {EventHistory, InBox}, {EventHistory, " 设置该钩子的程序(未结束): hook_setter_copy.exe"}},
     false},
    {"no announced hook named it: a bring-in pass, at most one in the gap", true, true, L"Z:\\stealer\\other.dll",
     {InBoxProgram, InTheGuard},
     {{EventAlert, ""}, {EventHistory, InBox}, {EventBringIn, ""}, {EventAlert, ""}, {EventHistory, InGuard}},
     false},
    {"protection off: a box's program is not heard; the guard's own arrival is named, no one is ended", false, true,
     Hook, {InBoxProgram, InTheGuard},
     {{EventAlert, ""}, {EventHistory, InGuard}, {EventHistory, " 设置该钩子的程序(未结束): hook_setter_copy.exe"}},
     false},
};

static bool EndsWith(const std::string& s, const std::string& tail)
{
    // The size check keeps the compare's start offset from going below zero.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Arrival, Decisions)
{
    SetDecisionClock(FakeClock);
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        SetProtectionOn(c.protection);
        SetAutoKillOn(c.autoKill);
        Setter setter;
        ASSERT_TRUE(setter.pi.hProcess != NULL);
        if (c.announced) RememberHookSetter(c.announced, setter.pi.dwProcessId, setter.Handle(), SetterName.c_str());
        GuardEvent e;
        // Drains whatever is queued, so only this case's arrivals are compared.
        while (TakeEvent(&e)) {}
        for (Where w : c.arrivals) {
            if (w == InTheGuard) {
                DecideOwnArrival(Hook);
            } else {
                HANDLE self = NULL;
                // Duplicating the pseudo-handle from GetCurrentProcess gives a real handle to this
                // process, which plays the box's program.
                DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, 0, FALSE, DUPLICATE_SAME_ACCESS);
                EXPECT_EQ(DecideLibrary(Hook, GetCurrentProcessId(), self), c.protection);
            }
        }
        std::vector<GuardEvent> got;
        while (TakeEvent(&e)) got.push_back(e);
        // Sizes are compared first, then only the common prefix, so a count mismatch still reports
        // each differing entry.
        EXPECT_EQ(got.size(), c.events.size());
        for (size_t i = 0; i < got.size() && i < c.events.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.events[i].kind) << "event " << i;
            EXPECT_TRUE(EndsWith(got[i].text, c.events[i].text)) << "event " << i << ": [" << got[i].text << "]";
        }
        // An expected end gets 10 seconds, since TerminateProcess can return before the process is
        // gone; otherwise nothing is waited for.
        EXPECT_EQ(setter.Ended(c.setterEnded ? 10000 : 0), c.setterEnded);
        // The next case starts with no hook setter remembered.
        ForgetHookSetters();
        FakeNow += 60000;
    }
    SetDecisionClock(NULL);
}

int main(int argc, char** argv)
{
    // The Setter's copy lands here and sleeps until TerminateProcess ends it.
    if (argc > 1 && std::string(argv[1]) == "--wait") {
        Sleep(INFINITE);
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // Removes the copied program once every Setter has been destroyed.
    DeleteFileA((ExeDir() + "\\" + SetterName).c_str());
    return result;
}
