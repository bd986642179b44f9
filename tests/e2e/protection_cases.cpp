// Protection switch, activity log and history, alert handling, automatic
// and manual termination, Record.txt.
#include "ControlIds.h"
#include "e2e.h"
#include <commctrl.h>
#include <psapi.h>
#include <stdlib.h>
#include <string.h>

static const char* const StartText = "  Tavrin - 防盗系统启动";
static const char* const StopText = "  Tavrin - 防盗系统停止";

static void Report(const std::string& dir, const std::string& mode, const std::string& argument)
{
    Process p = StartFixtureAs("reporter.exe", dir, "reporter.exe", mode + " \"" + argument + "\"");
    CHECK(WaitExit(p, 30000));
}

E2E_CASE(protection_switch)
{
    Guard g = StartGuard(FreshProgramDir("protection_switch"));
    std::vector<std::string> h = History(g);
    CHECK(h.size() == 1 && IsStamped(h[0], StartText));
    CHECK(ListImage(HistoryList(g), 0) == 0);
    std::vector<std::string> log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    CHECK(log.size() == 2 && log[0].empty() && IsStamped(log[1], StartText));

    Click(g.main, IDC_COMMANDSTOP);
    // The handler enables one button, then disables the other: wait for both.
    CHECK(WaitUntil([&] {
        return IsWindowEnabled(Control(g, IDC_COMMANDSTART)) && !IsWindowEnabled(Control(g, IDC_COMMANDSTOP));
    }, 5000));
    Click(g.main, IDC_COMMANDSTART);
    CHECK(WaitUntil([&] { return History(g).size() == 3; }, 5000));
    CHECK(!IsWindowEnabled(Control(g, IDC_COMMANDSTART)) && IsWindowEnabled(Control(g, IDC_COMMANDSTOP)));
    h = History(g);
    CHECK(IsStamped(h[1], StopText) && IsStamped(h[2], StartText));
    CHECK(ListImage(HistoryList(g), 1) == 0 && ListImage(HistoryList(g), 2) == 0);
    log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    CHECK(log.size() == 4 && IsStamped(log[2], StopText) && IsStamped(log[3], StartText));

    // The history window hides instead of closing and keeps its rows.
    Click(g.main, IDC_COMMANDHISTORY);
    HWND warn = FindProcessWindow(g.process.id, FRMWARN_CLASS, "Tavrin - 历史记录");
    CHECK(WaitUntil([&] { return warn && IsWindowVisible(warn); }, 5000));
    PostMessageA(warn, WM_CLOSE, 0, 0);
    CHECK(WaitUntil([&] { return !IsWindowVisible(warn); }, 5000));
    CHECK(IsWindow(warn) && History(g).size() == 3);

    // Shown again after the main window has moved: centred on where it is now.
    SetWindowPos(g.main, NULL, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Click(g.main, IDC_COMMANDHISTORY);
    CHECK(WaitUntil([&] { return IsWindowVisible(warn) != FALSE; }, 5000));
    RECT hw, m;
    GetWindowRect(warn, &hw);
    GetWindowRect(g.main, &m);
    Note("main at %ld,%ld; history centred at %ld,%ld", m.left, m.top, (hw.left + hw.right) / 2,
         (hw.top + hw.bottom) / 2);
    CHECK(abs((hw.left + hw.right) - (m.left + m.right)) <= 2 && abs((hw.top + hw.bottom) - (m.top + m.bottom)) <= 2);
    PostMessageA(warn, WM_CLOSE, 0, 0);
    CHECK(WaitUntil([&] { return !IsWindowVisible(warn); }, 5000));

    // Stop, then exit: UnHook runs once more, silently.
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitUntil([&] { return History(g).size() == 4; }, 5000));
    ExitGuard(g);
    CHECK(!FindProcessWindow(g.process.id, "#32770", NULL));
}

// ---- The report pipe

static const char* const FoundText = " 内存中发现盗号程序: ";
static const char* const EndedText = " 结束盗号程序成功: ";
static const char* const RefusedText = " 密码框拒绝了其他程序的读取: ";
static const char* const UnverifiedText = " 收到无法验证的报告(已忽略): ";

// Runs the pipe client (guardclient.exe) copied as dir\name and waits for
// its end: its exit code, 10 + the protection the guard replied (0 when the
// guard ended it, 0x100 when it did not end in time).
static DWORD Client(const std::string& dir, const char* name, const std::string& arguments)
{
    Process p = StartFixtureAs("guardclient.exe", dir, name, arguments);
    DWORD code = 0x100;
    if (!WaitExit(p, 40000, &code)) Kill(p);
    CloseHandle(p.handle);
    return code;
}

// The window thread takes a sent message: whatever it was doing is done.
static bool Answers(HWND window)
{
    DWORD_PTR ignored;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 15000, &ignored) != 0;
}

static std::string Id(DWORD id) { return std::to_string(id); }
static std::string Id(HWND window) { return std::to_string((unsigned long)(ULONG_PTR)window); }

// The victim's password box (hook_victim.exe, box 101).
static HWND VictimBox(const Process& victim)
{
    HWND box = NULL;
    WaitUntil([&] {
        HWND main = FindProcessWindow(victim.id, VICTIM_CLASS, NULL);
        return main && (box = GetDlgItem(main, 101)) != NULL;
    }, 10000);
    return box;
}

// Starts a password box of its own in a guardclient.exe copied as dir\name:
// the box's window, and the event that makes it send the guard one
// refusal of a read of it (as msgsentry does when the box refuses).
struct OwnBox {
    Process owner;
    HWND box = NULL;
    HANDLE refuse = NULL;
    OwnBox(const Guard& g, const std::string& dir, const char* name)
    {
        std::string hwndFile = JoinPath(dir, "guardclient.hwnd");
        DeleteFileA(hwndFile.c_str());
        owner = StartFixtureAs("guardclient.exe", dir, name, "box " + std::to_string(g.process.id));
        REQUIRE(WaitUntil([&] { return (box = (HWND)(ULONG_PTR)strtoul(ReadFileBytes(hwndFile).c_str(), NULL, 10)) != NULL; }, 10000));
        refuse = OpenEventA(EVENT_MODIFY_STATE, FALSE, ("GuardClientRefuse." + std::to_string(owner.id)).c_str());
        REQUIRE(refuse != NULL);
    }
    ~OwnBox()
    {
        if (refuse) CloseHandle(refuse);
        Kill(owner);
    }
};

// A reader asks the guard before it reads another process's box; the reply
// comes at once and the guard alerts. The reader is ended when the box's
// own program confirms that it refused the read, while the reader is in
// it. Nothing else is ended: not another process of the same file (it has
// read nothing), not a program of the same name elsewhere, not the box's
// owner.
E2E_CASE(reader_request)
{
    std::string dir = FreshProgramDir("reader_request");
    std::string aside = JoinPath(dir, "aside");
    CreateDirectoryA(aside.c_str(), NULL);
    Guard g = StartGuard(dir, StillList);
    OwnBox victim(g, dir, "qqbox.exe");
    CopyFileA(JoinPath(TestsDir(), "guardclient.exe").c_str(), JoinPath(dir, "reader.exe").c_str(), FALSE);
    PROCESS_INFORMATION twin = StartHeld(JoinPath(dir, "reader.exe"));
    REQUIRE(twin.hProcess != NULL);
    Process namesake = StartFixtureAs("idle.exe", aside, "reader.exe");
    PostMessageA(g.main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    CHECK(WaitUntil([&] { return !IsWindowVisible(g.main); }, 5000));

    Process reader = StartFixtureAs("guardclient.exe", dir, "reader.exe",
                                    "readwait " + Id(g.process.id) + " " + Id(victim.box) + " " + Id(victim.owner.id));
    // The announcement alerts and ends no one.
    REQUIRE(WaitUntil([&] { return History(g).size() == 2; }, 15000));
    CHECK(IsStamped(History(g)[1], FoundText + std::string("reader.exe")));
    CHECK(WaitUntil([&] { return IsWindowVisible(g.main) && !IsIconic(g.main); }, 5000));
    CHECK(GetForegroundWindow() == g.main);
    CHECK(IsRunning(reader));
    // The box's refusal of that read ends the reader.
    DWORD start = GetTickCount();
    SetEvent(victim.refuse);
    DWORD code = 0x100;
    CHECK(WaitExit(reader, 15000, &code));
    Note("reader's exit code %lu, %lu ms after the refusal", code, GetTickCount() - start);
    CHECK(code == 0);  // ended inside its read
    CHECK(WaitUntil([&] { return History(g).size() == 3; }, 5000));
    CHECK(IsRunning(victim.owner) && IsRunning(namesake) && WaitForSingleObject(twin.hProcess, 0) == WAIT_TIMEOUT);
    ExpectEnded(g, "reader.exe", AutoKilled, 5, 1, 1, 0);
    CHECK(ProcessRow(g, twin.dwProcessId) < 0);  // the list was not refreshed

    TerminateProcess(twin.hProcess, 0);
    CloseHandle(twin.hThread);
    CloseHandle(twin.hProcess);
    Kill(namesake);
    ExitGuard(g);
}

// The reply to a reader does not wait for the guard's window thread: held
// (suspended), it holds no reply back. What the guard decided shows once
// it runs again.
E2E_CASE(reply_while_window_held)
{
    std::string dir = FreshProgramDir("reply_while_window_held");
    Guard g = StartGuard(dir, StillList);
    OwnBox victim(g, dir, "qqbox.exe");
    size_t entries = History(g).size();
    HANDLE window = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(g.main, NULL));
    REQUIRE(window != NULL && SuspendThread(window) != (DWORD)-1);
    DWORD start = GetTickCount();
    DWORD code = Client(dir, "reader.exe", "read " + Id(g.process.id) + " " + Id(victim.box) + " " + Id(victim.owner.id));
    Note("the reply came after %lu ms, the window thread held", GetTickCount() - start);
    ResumeThread(window);
    CloseHandle(window);
    CHECK(code == 11);
    CHECK(WaitUntil([&] { return History(g).size() == entries + 1; }, 10000));
    CHECK(IsStamped(History(g).back(), FoundText + std::string("reader.exe")));
    ExitGuard(g);
}

// With auto-kill unchecked the reader is alerted on and lives. Its old
// report of the same read and the box's refusal of it add nothing: one
// alert for one read. A refusal that no reader explains names the box's
// program. With protection off the guard says so and shows nothing.
E2E_CASE(autokill_off)
{
    std::string dir = FreshProgramDir("autokill_off");
    Guard g = StartGuard(dir, StillList | AutoKillOff);
    OwnBox own(g, dir, "qqbox.exe");
    HWND box = own.box;
    HANDLE refuse = own.refuse;
    const Process& owner = own.owner;
    // The box refuses a read and asks the guard: handled to its end once the
    // box has the reply (the guard decided it then) and the guard's window
    // thread is through what was posted to it meanwhile (it shows what the
    // decision wrote).
    std::string answers = JoinPath(dir, "guardclient.txt");
    auto refusalHandled = [&] {
        size_t before = FileLines(answers).size();
        SetEvent(refuse);
        return WaitUntil([&] { return FileLines(answers).size() == before + 1; }) && WaitPostedHandled(g);
    };

    std::string read = Id(g.process.id) + " " + Id(box) + " " + Id(owner.id);
    CHECK(Client(dir, "reader.exe", "readreport " + read + " reader.exe") == 11);
    CHECK(WaitUntil([&] { return History(g).size() == 2; }));
    CHECK(refusalHandled());  // the box refuses that read: that adds no entry
    std::vector<std::string> h = History(g);
    if (h.size() != 2)
        for (const std::string& e : h) Note("history: %s", e.c_str());
    CHECK(h.size() == 2 && IsStamped(h[1], FoundText + std::string("reader.exe")));

    SetEvent(refuse);  // a read that no reader announced
    CHECK(WaitUntil([&] { return History(g).size() == 3; }));
    h = History(g);
    if (h.size() == 3) CHECK(IsStamped(h[2], RefusedText + std::string("qqbox.exe")));
    std::vector<std::string> log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    CHECK(log.size() == 5 && log[3] == RefusedText && log[4] == "qqbox.exe");
    CHECK(IsRunning(owner));
    CHECK_EQ_STR("已发现盗号程序个数：0", Counter(g, IDC_LABELSHIT));
    CHECK_EQ_STR("自动清除的盗号程序数：0", Counter(g, IDC_LABELAUTODEL));

    // Protection off: the reply says so, and no alert is shown. (The
    // bring-in pass that the refusal above started may still log its tally.)
    Click(g.main, IDC_COMMANDSTOP);
    auto alertsAfterStop = [&](int* stops) {
        int alerts = 0;
        *stops = 0;
        for (const std::string& e : History(g)) {
            if (IsStamped(e, StopText)) ++*stops;
            else if (*stops && (e.find(" 内存中发现盗号程序: ") != std::string::npos || e.find(RefusedText) != std::string::npos)) ++alerts;
        }
        return alerts;
    };
    int stops = 0;
    CHECK(WaitUntil([&] { alertsAfterStop(&stops); return stops == 1; }));
    Click(g.main, IDC_CHECKAUTOKILL);
    CHECK(WaitUntil([&] { return IsChecked(Control(g, IDC_CHECKAUTOKILL)); }));
    CHECK(Client(dir, "reader.exe", "read " + read) == 10);
    CHECK(refusalHandled());  // as above, and with protection off it adds nothing either
    CHECK(alertsAfterStop(&stops) == 0);
    ExitGuard(g);
}

// What a stealer that knows the guard tries instead of reading: reports it
// makes up. Old reports are never obeyed, whoever they name; a pipe request
// names its sender by the system's word, and a read it announces ends it
// only when the box's own program confirms that it refused the read, so a
// forger can at most alert. The guard, its companion, the box's owner and
// a bystander live through every one.
E2E_CASE(forged_reports)
{
    std::string dir = FreshProgramDir("forged_reports");
    Guard g = StartGuard(dir, StillList);
    std::string gid = Id(g.process.id);
    Process victim = StartFixtureAs("hook_victim.exe", dir, "hook_victim.exe");
    HWND box = VictimBox(victim);
    REQUIRE(box != NULL);
    Process bystander = StartFixtureAs("idle.exe", dir, "bystander.exe");
    // A process of the companion's file beside the guard (the real
    // companion is 64-bit; a fixture copied in its place stands for it).
    Process companion = StartFixtureAs("idle.exe", dir, "TavrinHook64.exe");
    size_t entries = History(g).size();
    // The next entries of the history are these, and no more.
    auto expect = [&](std::vector<std::string> next) {
        entries += next.size();
        CHECK(WaitUntil([&] { return History(g).size() >= entries; }, 10000));
        Sleep(300);   // an entry too many would follow right after the expected ones
        std::vector<std::string> h = History(g);
        CHECK(h.size() == entries);
        for (size_t i = 0; i < next.size() && h.size() == entries; ++i) {
            const std::string& got = h[entries - next.size() + i];
            if (!IsStamped(got, next[i])) Note("expected [%s], got [%s]", next[i].c_str(), got.c_str());
            CHECK(IsStamped(got, next[i]));
        }
    };
    auto nobodyEnded = [&] {
        CHECK(IsRunning(g.process) && IsRunning(victim) && IsRunning(bystander) && IsRunning(companion));
        CHECK_EQ_STR("自动清除的盗号程序数：0", Counter(g, IDC_LABELAUTODEL));
    };

    // Old reports by name and by id, of a bystander, the guard and the companion.
    struct {
        std::string arguments, name;
    } old[] = {
        {"name bystander.exe", "bystander.exe"},
        {"id " + Id(bystander.id) + " bystander.exe", "bystander.exe"},
        {"name Tavrin.exe", "Tavrin.exe"},
        {"id " + gid + " Tavrin.exe", "Tavrin.exe"},
        {"name TavrinHook64.exe", "TavrinHook64.exe"},
        {"id " + Id(companion.id) + " TavrinHook64.exe", "TavrinHook64.exe"},
    };
    for (auto& r : old) {
        Process p = StartFixtureAs("reporter.exe", dir, "reporter.exe", r.arguments);
        CHECK(WaitExit(p, 30000));
        expect({UnverifiedText + r.name});
    }
    Sleep(500);   // an end would follow the last entry at once
    nobodyEnded();

    // Pipe requests that the system does not bear out: a refusal of another
    // process's box, and a read of a window that is not the named owner's
    // (with reports it says it missed).
    CHECK(Client(dir, "forger.exe", "refused " + gid + " " + Id(box)) == 11);
    expect({UnverifiedText + std::string("forger.exe")});
    CHECK(Client(dir, "forger.exe", "read " + gid + " " + Id(g.main) + " " + Id(victim.id) + " 3") == 11);
    expect({" 有报告未能及时送达(共 3 次): forger.exe", UnverifiedText + std::string("forger.exe")});
    // A client that connects and says nothing holds the pipe no longer than its bound.
    Process holder = StartFixtureAs("guardclient.exe", dir, "holder.exe", "hold " + gid + " 30000");
    Sleep(1000);   // the holder has connected (it tells no one)
    DWORD start = GetTickCount();
    CHECK(Client(dir, "forger.exe", "refused " + gid + " " + Id(box)) == 11);
    Note("a request behind a silent client took %lu ms", GetTickCount() - start);
    CHECK(GetTickCount() - start < 15000);  // the silent client holds the pipe for 30 s
    expect({UnverifiedText + std::string("forger.exe")});
    Kill(holder);
    nobodyEnded();

    // A process of the companion's file that says it reads: an alert, never its end.
    Kill(companion);
    WaitExit(companion, 5000);
    CHECK(Client(dir, "TavrinHook64.exe", "read " + gid + " " + Id(box) + " " + Id(victim.id)) == 11);
    expect({FoundText + std::string("TavrinHook64.exe")});
    companion = StartFixtureAs("idle.exe", dir, "TavrinHook64.exe");
    nobodyEnded();

    // A forger that says it reads the victim's box has named itself: an
    // alert, and no end while the box does not confirm that it refused a read.
    CHECK(Client(dir, "forger.exe", "read " + gid + " " + Id(box) + " " + Id(victim.id)) == 11);
    expect({FoundText + std::string("forger.exe")});
    nobodyEnded();

    // A wake message posted by anyone finds nothing to do.
    PostMessageA(g.main, RegisterWindowMessageA(GUARD_REQUESTS_QUEUED_MESSAGE), 0, 0);
    CHECK(WaitPostedHandled(g));
    CHECK(History(g).size() == entries);
    for (const Process& p : {victim, bystander, companion}) Kill(p);
    ExitGuard(g);
}

// A program that sends refusal after refusal of its own box (30 in a burst)
// gets one alert for every RefusalAlertGapMs (2 s) it keeps sending, not
// one for each: the rest is summed into one entry once it is quiet.
E2E_CASE(refusal_burst)
{
    std::string dir = FreshProgramDir("refusal_burst");
    Guard g = StartGuard(dir, StillList);
    DWORD start = GetTickCount();
    CHECK(Client(dir, "burst.exe", "burst " + Id(g.process.id) + " 30") == 11);
    DWORD spent = GetTickCount() - start;
    // On a loaded machine the guard may drop one that was not sent within
    // its time limit: every one answered is told, and most are answered.
    int answered = atoi(ReadFileBytes(JoinPath(dir, "burst.answered")).c_str());
    Note("30 refusals sent in %lu ms, %d answered", spent, answered);
    CHECK(answered >= 20 && answered <= 30);
    const std::string summed = " 密码框又拒绝了其他程序的读取(共 ";
    auto tally = [&](int* alerts, int* sums) {
        *alerts = *sums = 0;
        int told = 0;
        for (const std::string& e : History(g)) {
            if (IsStamped(e, RefusedText + std::string("burst.exe"))) ++*alerts, ++told;
            size_t at = e.find(summed);
            if (at != std::string::npos && EndsWith(e, " 次): burst.exe")) ++*sums, told += atoi(e.c_str() + at + summed.size());
        }
        return told;
    };
    // The sum comes at the window's timer (every 5 s) once the sender has been quiet for 2 s.
    int alerts = 0, sums = 0;
    int told = 0;
    CHECK(WaitUntil([&] { return (told = tally(&alerts, &sums)) >= answered; }, 20000));
    CHECK(told <= 30);
    Note("%d alerts, %d summed entries", alerts, sums);
    CHECK(alerts >= 1 && alerts <= 1 + (int)(spent / 2000));
    CHECK(sums <= alerts);
    CHECK(IsRunning(g.process));
    ExitGuard(g);
}

// Old reports of every size and content: the name is cut at 1024 bytes (at a
// character boundary) and never crashes the guard.
E2E_CASE(report_contents)
{
    std::string dir = FreshProgramDir("report_contents");
    Guard g = StartGuard(dir);
    const std::string alert = UnverifiedText;
    struct {
        const char* mode;
        const char* argument;
        std::string name;
    } cases[] = {
        {"size", "0", ""},
        {"size", "1024", std::string(1024, 'x')},
        {"size", "1025", std::string(1024, 'x')},
        {"size", "65536", std::string(1024, 'x')},
        {"hex", "b5c1bac5b3ccd0f22e657865", "盗号程序.exe"},
        {"hex", "61620063642e657865", "ab"},
    };
    size_t expected = 1;
    for (auto& c : cases) {
        Report(dir, c.mode, c.argument);
        ++expected;
        CHECK(WaitUntil([&] { return History(g).size() == expected; }, 5000));
        std::vector<std::string> h = History(g);
        if (h.size() == expected) {
            if (!IsStamped(h.back(), alert + c.name) && !(c.name.empty() && EndsWith(h.back(), alert)))
                Note("case %s %s: got [%.80s]", c.mode, c.argument, h.back().c_str());
            CHECK(c.name.empty() ? EndsWith(h.back(), alert) : IsStamped(h.back(), alert + c.name));
        }
    }
    CHECK(IsRunning(g.process));
    ExitGuard(g);
}

E2E_CASE(manual_kill)
{
    std::string dir = FreshProgramDir("manual_kill");
    Process victim = StartFixtureAs("idle.exe", dir, "victim_k.exe");
    Guard g = StartGuard(dir, StillList);
    HWND list = Control(g, IDC_LISTVIEWMAIN);
    std::string logBefore = WindowText(Control(g, IDC_TEXTRECORD));

    // No: nothing ends, nothing is written.
    CHECK(SelectProcessRow(g, victim.id));
    Click(g.main, IDC_COMMANDKILL);
    HWND box = WaitMessageBox(g.process.id, "请确认");
    CHECK_EQ_STR("确定要结束进程: victim_k.exe吗?", MessageBoxText(box));
    AnswerMessageBox(box, IDNO);
    // Once the box is gone and the window thread answers, the click's handler has returned.
    CHECK(WaitUntil([&] { return !IsWindow(box); }, 5000));
    CHECK(Answers(g.main));
    CHECK(IsRunning(victim));
    CHECK_EQ_STR(logBefore, WindowText(Control(g, IDC_TEXTRECORD)));

    // Yes: ended, logged in three lines, manual and found counters +1.
    Click(g.main, IDC_COMMANDKILL);
    AnswerMessageBox(WaitMessageBox(g.process.id, "请确认"), IDYES);
    box = WaitMessageBox(g.process.id, "成功");
    CHECK_EQ_STR("成功结束进程", MessageBoxText(box));
    AnswerMessageBox(box, IDOK);
    CHECK(WaitExit(victim, 5000));
    CHECK(WaitUntil([&] { return Counter(g, IDC_LABELFIXDEL) == "手动清除的盗号程序数：1"; }, 5000));
    ExpectEnded(g, "victim_k.exe", EndedByHand, 5, 1, 0, 1);
    CHECK(ProcessRow(g, victim.id) < 0);  // the list was rebuilt

    // A process that has just ended cannot be opened: failure, nothing counted.
    Process gone = StartFixtureAs("idle.exe", dir, "gone_k.exe");
    Click(g.main, IDC_COMMANDREFRESH);
    CHECK(WaitUntil([&] { return SelectProcessRow(g, gone.id); }, 5000));
    Kill(gone);
    WaitExit(gone, 5000);
    CloseHandle(gone.handle);  // no handle of ours keeps the ended process openable
    Click(g.main, IDC_COMMANDKILL);
    AnswerMessageBox(WaitMessageBox(g.process.id, "请确认"), IDYES);
    box = WaitMessageBox(g.process.id, "失败");
    CHECK_EQ_STR("结束进程失败,无法结束系统进程", MessageBoxText(box));
    AnswerMessageBox(box, IDOK);
    CHECK(WaitUntil([&] { return !IsWindow(box); }, 5000));
    CHECK(Answers(g.main));
    CHECK_EQ_STR("手动清除的盗号程序数：1", Counter(g, IDC_LABELFIXDEL));
    CHECK_EQ_STR("已发现盗号程序个数：1", Counter(g, IDC_LABELSHIT));
    CHECK(Lines(WindowText(Control(g, IDC_TEXTRECORD))).size() == 5);

    // No row selected: nothing happens.
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    Click(g.main, IDC_COMMANDKILL);
    CHECK(WaitPostedHandled(g));   // the click is posted: a sent message would be answered before it
    HWND stray = FindProcessWindow(g.process.id, "#32770", NULL);
    CHECK(!stray || !IsWindowVisible(stray));
    ExitGuard(g);
}

E2E_CASE(record_file)
{
    std::string dir = FreshProgramDir("record_file");
    std::string record = JoinPath(dir, "Record.txt");
    Guard g = StartGuard(dir);
    Click(g.main, IDC_COMMANDHISTORY);
    HWND warn = NULL;
    REQUIRE(WaitUntil([&] { return (warn = FindProcessWindow(g.process.id, FRMWARN_CLASS, NULL)) && IsWindowVisible(warn); }, 5000));
    Report(dir, "hex", "b5c1bac52e657865");  // 盗号.exe
    CHECK(WaitUntil([&] { return History(g).size() == 2; }, 5000));

    auto save = [&](const char* title) {
        Click(warn, IDC_WARN_COMMANDSAVE);
        HWND box = WaitMessageBox(g.process.id, title, 10000);
        std::string text = box ? MessageBoxText(box) : "";
        if (box) AnswerMessageBox(box, IDOK);
        WaitUntil([&] { return !IsWindow(box); }, 5000);
        return text;
    };
    CHECK_EQ_STR("记录已保存到：" + record, save("成功"));
    std::string block;
    for (const std::string& row : History(g)) block += "\"" + row + "\"\r\n";
    std::string bytes = ReadFileBytes(record);
    size_t headerEnd = bytes.find("\r\n");
    CHECK(headerEnd != std::string::npos && bytes[0] == '"' && bytes[headerEnd - 1] == '"');
    std::string header = bytes.substr(0, headerEnd + 2);
    CHECK(header.find("   ") != std::string::npos);  // date, three spaces, time
    CHECK(bytes.substr(headerEnd + 2) == block);
    CHECK(block.find("\xb5\xc1\xba\xc5.exe") != std::string::npos);  // CP936 bytes

    // A second save appends the whole history again under its own header.
    CHECK_EQ_STR("记录已保存到：" + record, save("成功"));
    std::string twice = ReadFileBytes(record);
    CHECK(twice.size() > bytes.size() && twice.compare(0, bytes.size(), bytes) == 0);
    CHECK(EndsWith(twice, block));

    // A Record.txt locked by another program: an error, no success message, the guard goes on.
    HANDLE lock = CreateFileA(record.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    CHECK(lock != INVALID_HANDLE_VALUE);
    std::string error = save("失败");
    CHECK(error.find("Record.txt") != std::string::npos);
    CHECK(!FindProcessWindow(g.process.id, "#32770", "成功"));
    CloseHandle(lock);
    CHECK(ReadFileBytes(record) == twice);
    CHECK(IsRunning(g.process));
    ExitGuard(g);
}

// ---- Long texts

// Each byte of the text belongs to a whole character of code page 936.
static bool WholeCharacters(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (IsDBCSLeadByteEx(936, (BYTE)text[i]) && ++i >= text.size()) return false;
    return true;
}

// A value of HKCU\Control Panel\International set for one case. The old one
// comes back on every way out of the case; a copy kept under
// HKCU\Software\TavrinTests brings it back at the next start should the
// driver be ended before.
struct InternationalValue {
    std::wstring name;
    static HKEY Open(const wchar_t* path)
    {
        HKEY key = NULL;
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, NULL, 0, KEY_READ | KEY_WRITE, NULL, &key, NULL);
        return key;
    }
    // Copies the value (or its absence, kept as the name + "-") from one key to the other.
    static void Carry(HKEY from, const std::wstring& fromName, HKEY to, const std::wstring& toName)
    {
        wchar_t value[2048];
        DWORD size = sizeof value - sizeof(wchar_t), type = 0;
        if (RegQueryValueExW(from, fromName.c_str(), NULL, &type, (BYTE*)value, &size) == ERROR_SUCCESS && type == REG_SZ) {
            value[size / sizeof(wchar_t)] = 0;
            RegSetValueExW(to, toName.c_str(), 0, REG_SZ, (const BYTE*)value, (DWORD)(wcslen(value) + 1) * sizeof(wchar_t));
        } else {
            RegDeleteValueW(to, toName.c_str());
        }
    }
    void Restore()
    {
        HKEY international = Open(L"Control Panel\\International"), saved = Open(L"Software\\TavrinTests");
        DWORD type;
        if (RegQueryValueExW(saved, (name + L"-").c_str(), NULL, &type, NULL, NULL) == ERROR_SUCCESS) {
            Carry(saved, name, international, name);
            RegDeleteValueW(saved, name.c_str());
            RegDeleteValueW(saved, (name + L"-").c_str());
        }
        RegCloseKey(international);
        RegCloseKey(saved);
    }
    InternationalValue(const wchar_t* valueName, const std::wstring& value) : name(valueName)
    {
        Restore();
        HKEY international = Open(L"Control Panel\\International"), saved = Open(L"Software\\TavrinTests");
        Carry(international, name, saved, name);
        RegSetValueExW(saved, (name + L"-").c_str(), 0, REG_SZ, (const BYTE*)L"", sizeof(wchar_t));
        RegSetValueExW(international, name.c_str(), 0, REG_SZ, (const BYTE*)value.c_str(),
                       (DWORD)(value.size() + 1) * sizeof(wchar_t));
        RegCloseKey(international);
        RegCloseKey(saved);
    }
    ~InternationalValue() { Restore(); }
};

// Long user formats and a long reported name: the guard starts, alerts,
// ends a reader and saves Record.txt, every text cut to its bound between
// whole characters. Two time formats: one of 128 characters (Wine, like
// Windows, takes no format of 80 characters or more and keeps its own),
// and one of 79, the longest it takes, which gives 150 bytes (the time,
// then 时 over and over): its stamp is cut to 62 bytes, "HH:mm:ss" and 27
// whole 时 (CP936 CA B1), one byte short of the 63-byte bound.
static void LongTexts(int repeats, bool cut)
{
    std::wstring format = L"HH:mm:ss";
    for (int i = 0; i < repeats; ++i) format += L"\u65f6";
    InternationalValue time(L"sTimeFormat", format);
    Note("a time format of %d characters", (int)format.size());
    std::string dir = FreshProgramDir(("long_texts_" + std::to_string(format.size())).c_str());
    Guard g = StartGuard(dir, StillList);

    auto stampOf = [](const std::string& entry, const std::string& text) {
        return EndsWith(entry, text) ? entry.substr(0, entry.size() - text.size()) : std::string();
    };
    auto isStamp = [&](const std::string& stamp) {
        std::string tail;
        for (int i = 0; i < 27; ++i) tail += "\xca\xb1";
        bool time = stamp.size() >= 8 && stamp.size() <= 63 && stamp[2] == ':' && stamp[5] == ':' && WholeCharacters(stamp);
        return time && (!cut || (stamp.size() == 62 && stamp.compare(8, std::string::npos, tail) == 0));
    };
    std::vector<std::string> h = History(g);
    CHECK(h.size() == 1);
    std::string stamp = h.empty() ? "" : stampOf(h[0], StartText);
    Note("time stamp of %d bytes: [%s]", (int)stamp.size(), stamp.c_str());
    CHECK(isStamp(stamp));
    std::vector<std::string> log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    CHECK(log.size() == 2 && isStamp(stampOf(log[1], StartText)));

    // A reader: alerted on and ended, its entries stamped the same way.
    OwnBox victim(g, dir, "qqbox.exe");
    Process reader = StartFixtureAs("guardclient.exe", dir, "reader.exe",
                                    "readwait " + Id(g.process.id) + " " + Id(victim.box) + " " + Id(victim.owner.id));
    CHECK(WaitUntil([&] { return History(g).size() == 2; }, 15000));
    SetEvent(victim.refuse);
    DWORD code = 0x100;
    CHECK(WaitExit(reader, 15000, &code));
    CHECK(code == 0);
    CHECK(WaitUntil([&] { return History(g).size() == 3; }, 15000));
    h = History(g);
    if (h.size() == 3) {
        CHECK(isStamp(stampOf(h[1], FoundText + std::string("reader.exe"))));
        CHECK(isStamp(stampOf(h[2], EndedText + std::string("reader.exe"))));
    }
    log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    CHECK(log.size() == 5 && isStamp(log[2]) && log[4] == "reader.exe");

    // 'x' and 1024 double-byte characters: the name is cut at 1024 bytes,
    // which would split a character, so 1023 bytes are kept.
    std::string hex = "78", name = "x";
    for (int i = 0; i < 1024; ++i) hex += "b5c1";
    for (int i = 0; i < 511; ++i) name += "\xb5\xc1";
    Report(dir, "hex", hex);
    CHECK(WaitUntil([&] { return History(g).size() == 4; }, 5000));
    h = History(g);
    if (h.size() == 4) CHECK(isStamp(stampOf(h[3], UnverifiedText + name)) && WholeCharacters(h[3]));

    // Record.txt: a header of the date and the cut time, then every entry.
    Click(g.main, IDC_COMMANDHISTORY);
    HWND warn = NULL;
    REQUIRE(WaitUntil([&] { return (warn = FindProcessWindow(g.process.id, FRMWARN_CLASS, NULL)) && IsWindowVisible(warn); }, 5000));
    Click(warn, IDC_WARN_COMMANDSAVE);
    HWND saved = WaitMessageBox(g.process.id, "成功", 10000);
    CHECK(saved != NULL);
    if (saved) AnswerMessageBox(saved, IDOK);
    std::string bytes = ReadFileBytes(JoinPath(dir, "Record.txt"));
    size_t headerEnd = bytes.find("\r\n");
    std::string header = headerEnd == std::string::npos ? "" : bytes.substr(0, headerEnd);
    Note("Record.txt header [%s]", header.c_str());
    std::string block;
    for (const std::string& row : History(g)) block += "\"" + row + "\"\r\n";
    size_t gap = header.find("   ");
    CHECK(header.size() > 2 && header[0] == '"' && header.back() == '"' && WholeCharacters(header));
    CHECK(gap != std::string::npos && isStamp(header.substr(gap + 3, header.size() - gap - 4)));
    CHECK(headerEnd != std::string::npos && bytes.substr(headerEnd + 2) == block);
    CHECK(IsRunning(g.process));
    ExitGuard(g);
}

E2E_CASE(long_texts)
{
    LongTexts(120, false);
    LongTexts(71, true);
}

E2E_CASE(missing_msgsentry)
{
    std::string dir = FreshProgramDir("missing_msgsentry");
    DeleteFileA(JoinPath(dir, "msgsentry.dll").c_str());
    Process guard = Start(JoinPath(dir, "Tavrin.exe"));
    HWND box = WaitMessageBox(guard.id, "Tavrin", 30000);
    CHECK(box != NULL);
    CHECK(MessageBoxText(box).find("msgsentry.dll") != std::string::npos);
    AnswerMessageBox(box, IDOK);
    CHECK(WaitExit(guard, 10000));
}

// The guard's GDI objects with its window thread between two messages, the
// same in two counts running: a paint under way holds a few for its time.
static int SettledGdiCount(const Guard& g)
{
    int last = -1;
    for (int i = 0; i < 50; ++i) {
        DWORD_PTR r;
        SendMessageTimeoutA(g.main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r);
        int now = GdiObjectCount(g.process.id);
        if (now == last) return now;
        last = now;
    }
    return last;
}

// Eight senders flood the guard with reports of names that match nothing.
static void Flood(bool autoKill)
{
    std::string dir = FreshProgramDir(autoKill ? "flood_on" : "flood_off");
    Guard g = StartGuard(dir, autoKill ? StillList : StillList | AutoKillOff);
    // What is made once is made before counting: the history list and the
    // process list each make a few GDI objects when they first need their
    // scroll bars (the history after about ten rows, the process list when
    // more processes run than it shows), whatever the number of reports after.
    std::vector<Process> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(StartFixtureAs("idle.exe", dir, "idle.exe"));
    Process warmup = StartFixtureAs("reporter.exe", dir, "warmup.exe", "flood 20 warmup_");
    CHECK(WaitExit(warmup, 60000));
    CHECK(WaitUntil([&] { return History(g).size() == 21; }, 10000));
    ClickNow(g.main, IDC_COMMANDREFRESH);
    RedrawWindow(g.main, NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
    // Counts the system really keeps (GetGuiResources and the process's own
    // handle count are stubs under Wine): the guard's entries in the system
    // handle table and in its GDI handle table.
    int handlesBefore = SystemHandleCount(g.process.id), gdiBefore = SettledGdiCount(g);

    std::vector<Process> senders;
    for (int i = 0; i < 8; ++i) {
        char name[32];
        wsprintfA(name, "flood%d.exe", i);
        senders.push_back(StartFixtureAs("reporter.exe", dir, name, "flood 250 nomatch" + std::to_string(i) + "_"));
    }
    bool responsive = true;
    for (;;) {
        DWORD_PTR r;
        responsive &= SendMessageTimeoutA(g.main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r) != 0;
        bool done = true;
        for (auto& s : senders) done &= !IsRunning(s);
        if (done) break;
        Sleep(200);
    }
    CHECK(responsive);
    std::vector<std::string> h = History(g);
    CHECK(h.size() == 21 + 8 * 250);
    // The handle count may fall meanwhile (the guard closes the handles of
    // the warm-up's readers once their reads are over, at its timer), never
    // rise: 2000 reports would leave a leak far above it.
    int handlesAfter = 0;
    WaitUntil([&] { return (handlesAfter = SystemHandleCount(g.process.id)) <= handlesBefore; }, 15000);
    int gdiAfter = SettledGdiCount(g);
    Note("handles %d -> %d, GDI objects %d -> %d", handlesBefore, handlesAfter, gdiBefore, gdiAfter);
    CHECK(handlesBefore > 0 && gdiBefore > 0);
    CHECK(handlesAfter > 0 && handlesAfter <= handlesBefore);
    CHECK(gdiAfter == gdiBefore);
    for (const Process& p : idle) Kill(p);
    ExitGuard(g);
}

E2E_CASE(flood_autokill_on) { Flood(true); }
E2E_CASE(flood_autokill_off) { Flood(false); }

// The whole chain: a stealer reads a victim's password box, msgsentry in the
// stealer announces the read to the guard first, the guard comes forward;
// the victim's box refuses the read and tells the guard, which ends the
// stealer inside its read. A wrong key written into the guard's window
// beforehand changes nothing.
E2E_CASE(stealer_chain)
{
    std::string dir = FreshProgramDir("stealer_chain");
    if (!SentryAsksGuard(dir)) return SkipCase("msgsentry.dll does not ask the guard through its pipe yet");
    Guard g = StartGuard(dir, StillList);
    // The stealer first writes a wrong key wherever another process can
    // write into the guard's main window: a window of its own class with
    // extra bytes would take it (SetWindowLong crosses processes under
    // Wine), the class's extra bytes, where the key is, refuse it.
    for (int offset : {GuardKeyLowOffset, GuardKeyHighOffset}) {
        SetWindowLongW(g.main, offset, 0x0BADF00D);
        SetLastError(0);
        CHECK(SetClassLongW(g.main, offset, 0x0BADF00D) == 0 && GetLastError() == ERROR_ACCESS_DENIED);
    }
    Process victim = StartFixtureAs("hook_victim.exe", dir, "hook_victim.exe");
    CHECK(WaitUntil([] { return FindWindowA(VICTIM_CLASS, NULL) != NULL; }, 10000));
    PostMessageA(g.main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    CHECK(WaitUntil([&] { return !IsWindowVisible(g.main); }, 5000));

    Process stealer = StartFixtureAs("hook_stealer.exe", dir, "stealer.exe", "pw get 1");
    CHECK(WaitExit(stealer, 15000));
    CHECK(ReadFileBytes(JoinPath(dir, "stealer.txt")).empty());  // ended inside its read
    CHECK(IsWindowVisible(g.main) && GetForegroundWindow() == g.main);
    CHECK(WaitUntil([&] { return History(g).size() == 3; }, 5000));
    ExpectEnded(g, "stealer.exe", AutoKilled, 5, 1, 1, 0);

    // Protection off: a newly started stealer reads undisturbed and nothing is reported.
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitUntil([&] { return History(g).size() == 4; }, 5000));
    Process late = StartFixtureAs("hook_stealer.exe", dir, "late.exe", "pw get 1");
    CHECK(WaitExit(late, 15000));
    CHECK(ReadFileBytes(JoinPath(dir, "stealer.txt")).find("text=secret-pw") != std::string::npos);
    Sleep(500);   // the stealer has ended: a report of it would be in by now
    CHECK(History(g).size() == 4);
    Kill(victim);
    ExitGuard(g);
}

// A reader with no window (msgsentry never comes into it by a window hook)
// reads the victim's password box every 200 ms: the box gives it nothing,
// tells the guard, the guard brings msgsentry into the running processes,
// and the reader's next read is caught and ended. 32-bit reader against a
// 32-bit box here; mixed_windowless_reader pairs a 64-bit one with them.
static void WindowlessReader(const char* name, bool x64)
{
    std::string dir = FreshProgramDir(name);
    Guard g = StartGuard(dir, StillList);
    Process victim = StartFixtureAs("hook_victim.exe", dir, "hook_victim.exe");
    CHECK(WaitUntil([] { return FindWindowA(VICTIM_CLASS, NULL) != NULL; }, 30000));
    // The victim's box is guarded from its creation, once msgsentry is in it.
    CHECK(WaitUntil([&] {
        for (auto& m : ModuleSnapshot(victim.id))
            if (!lstrcmpiA(m.first.c_str(), "msgsentry.dll")) return true;
        return false;
    }, 30000));
    std::string reader = JoinPath(dir, "console_reader.exe");
    CopyFileA(FixtureOf(x64, "console_reader.exe").c_str(), reader.c_str(), FALSE);
    DWORD start = GetTickCount();
    Process p = Start(reader, "150");
    CHECK(WaitExit(p, 60000));
    Note("the reader ended after %lu ms", GetTickCount() - start);
    std::vector<std::string> reads = Lines(ReadFileBytes(JoinPath(dir, "reader.txt")));
    if (!reads.empty() && reads.back().empty()) reads.pop_back();
    Note("%d reads", (int)reads.size());
    CHECK(!reads.empty() && reads.size() < 150);   // ended before its last read
    for (const std::string& r : reads) CHECK_EQ_STR("ret=0 text=", r);
    // The guard ends the reader on its pipe's thread; the window shows it right after.
    bool refused = false, found = false, ended = false;
    CHECK(WaitUntil([&] {
        for (const std::string& e : History(g)) {
            refused |= IsStamped(e, " 密码框拒绝了其他程序的读取: hook_victim.exe");
            found |= IsStamped(e, " 内存中发现盗号程序: console_reader.exe");
            ended |= IsStamped(e, " 结束盗号程序成功: console_reader.exe");
        }
        return refused && found && ended;
    }, 5000));
    CHECK(IsRunning(victim));
    Kill(victim);
    ExitGuard(g);
}

E2E_CASE(windowless_reader) { WindowlessReader("windowless_reader", false); }
E2E_CASE(mixed_windowless_reader) { WindowlessReader("mixed_windowless_reader", true); }
