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

static bool Listed(const Guard& g, DWORD pid)
{
    for (const Row& r : ListRows(Control(g, IDC_LISTVIEWMAIN), 3))
        if ((DWORD)strtol(r[1].c_str(), NULL, 10) == pid) return true;
    return false;
}

E2E_CASE(protection_switch)
{
    Guard g = StartGuard(FreshProgramDir("protection_switch"));
    if (!g.main) return CHECK(false);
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

E2E_CASE(autokill)
{
    std::string dir = FreshProgramDir("autokill");
    std::string upper = JoinPath(dir, "upper");
    CreateDirectoryA(upper.c_str(), NULL);
    Guard g = StartGuard(dir);
    if (!g.main) return CHECK(false);
    SendMessageA(Control(g, IDC_CHECKREFRESH), BM_SETCHECK, BST_UNCHECKED, 0);
    Process trojan1 = StartFixtureAs("idle.exe", dir, "trojan.exe");
    Process trojan2 = Start(JoinPath(dir, "trojan.exe"));
    Process an = StartFixtureAs("idle.exe", dir, "an.exe");
    Process other = StartFixtureAs("idle.exe", upper, "TROJAN.EXE");
    Sleep(500);

    // From the tray: the report shows the window again.
    PostMessageA(g.main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    CHECK(WaitUntil([&] { return !IsWindowVisible(g.main); }, 5000));

    const std::string reported = "  trojan.exe ";
    Report(dir, "name", reported);
    CHECK(WaitExit(trojan1, 5000) && WaitExit(trojan2, 5000) && WaitExit(an, 5000));
    CHECK(IsRunning(other));
    CHECK(IsWindowVisible(g.main) && !IsIconic(g.main));
    CHECK(GetForegroundWindow() == g.main);

    std::vector<std::string> h = History(g);
    CHECK(h.size() == 5);
    if (h.size() == 5) {
        CHECK(IsStamped(h[1], " 内存中发现盗号程序: " + reported));
        for (int i = 2; i < 5; ++i) CHECK(IsStamped(h[i], " 结束盗号程序成功: " + reported));
    }
    for (int i = 1; i < 5; ++i) CHECK(ListImage(HistoryList(g), i) == 1);
    std::vector<std::string> log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    CHECK(log.size() == 2 + 3 * 3);
    for (size_t i = 2; i + 2 < log.size(); i += 3) {
        CHECK(!log[i].empty() && log[i].find(':') != std::string::npos);
        CHECK_EQ_STR(" 自动结束盗号程序成功: ", log[i + 1]);
        CHECK_EQ_STR(reported, log[i + 2]);
    }
    CHECK_EQ_STR("已发现盗号程序个数：3", Counter(g, IDC_LABELSHIT));
    CHECK_EQ_STR("自动清除的盗号程序数：3", Counter(g, IDC_LABELAUTODEL));
    CHECK_EQ_STR("手动清除的盗号程序数：0", Counter(g, IDC_LABELFIXDEL));
    // Ended processes stay listed until the next refresh.
    CHECK(Listed(g, trojan1.id));

    // A second report about the same program finds nothing left to end.
    Report(dir, "name", "trojan.exe");
    CHECK(WaitUntil([&] { return History(g).size() == 6; }, 5000));
    CHECK_EQ_STR("自动清除的盗号程序数：3", Counter(g, IDC_LABELAUTODEL));

    // The match steps by characters: "a.exe" does not occur in a name whose
    // double-byte character ends in the byte 'a' (0x81 0x61, then ".exe").
    Process a = StartFixtureAs("idle.exe", dir, "a.exe");
    Report(dir, "hex", "81612e657865");
    CHECK(WaitUntil([&] { return History(g).size() == 7; }, 5000));
    Sleep(300);
    CHECK(IsRunning(a));
    Kill(a);
    Kill(other);
    ExitGuard(g);
}

// A report that carries the reader's id ends the reader and the other
// running instances of its executable file, nothing else: neither a
// program of the same name in another folder nor one whose name occurs in
// the reported name, and never the guard itself.
E2E_CASE(autokill_by_id)
{
    std::string dir = FreshProgramDir("autokill_by_id");
    std::string one = JoinPath(dir, "one"), two = JoinPath(dir, "two");
    CreateDirectoryA(one.c_str(), NULL);
    CreateDirectoryA(two.c_str(), NULL);
    Guard g = StartGuard(dir);
    if (!g.main) return CHECK(false);
    SendMessageA(Control(g, IDC_CHECKREFRESH), BM_SETCHECK, BST_UNCHECKED, 0);
    Process reader = StartFixtureAs("idle.exe", one, "qqa.exe");
    Process sibling = Start(JoinPath(dir, "ONE\\QQA.EXE"));  // the same file, named in other case
    Process namesake = StartFixtureAs("idle.exe", two, "qqa.exe");
    Process contained = StartFixtureAs("idle.exe", dir, "a.exe");
    Sleep(500);

    Report(dir, "id " + std::to_string(reader.id), "qqa.exe");
    CHECK(WaitExit(reader, 5000) && WaitExit(sibling, 5000));
    CHECK(IsRunning(namesake) && IsRunning(contained));
    std::vector<std::string> h = History(g);
    CHECK(h.size() == 4);
    if (h.size() == 4) {
        CHECK(IsStamped(h[1], " 内存中发现盗号程序: qqa.exe"));
        CHECK(IsStamped(h[2], " 结束盗号程序成功: qqa.exe") && IsStamped(h[3], " 结束盗号程序成功: qqa.exe"));
    }
    std::vector<std::string> log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    CHECK(log.size() == 2 + 2 * 3);
    for (size_t i = 2; i + 2 < log.size(); i += 3) {
        CHECK_EQ_STR(" 自动结束盗号程序成功: ", log[i + 1]);
        CHECK_EQ_STR("qqa.exe", log[i + 2]);
    }
    CHECK_EQ_STR("已发现盗号程序个数：2", Counter(g, IDC_LABELSHIT));
    CHECK_EQ_STR("自动清除的盗号程序数：2", Counter(g, IDC_LABELAUTODEL));

    // The guard's own id: an alert, and nothing is ended.
    Report(dir, "id " + std::to_string(g.process.id), "Tavrin.exe");
    CHECK(IsRunning(g.process));
    CHECK(History(g).size() == 5);
    CHECK_EQ_STR("自动清除的盗号程序数：2", Counter(g, IDC_LABELAUTODEL));

    // Another process of the guard's own file (held before its first
    // instruction, so it makes no window): it is ended, the guard is not.
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION twin = {};
    std::string guardFile = JoinPath(dir, "Tavrin.exe");
    CHECK(CreateProcessA(guardFile.c_str(), NULL, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, dir.c_str(), &si, &twin));
    Report(dir, "id " + std::to_string(twin.dwProcessId), "Tavrin.exe");
    CHECK(WaitForSingleObject(twin.hProcess, 5000) == WAIT_OBJECT_0);
    CHECK(IsRunning(g.process));
    h = History(g);
    CHECK(h.size() == 7 && IsStamped(h.back(), " 结束盗号程序成功: Tavrin.exe"));
    CHECK_EQ_STR("自动清除的盗号程序数：3", Counter(g, IDC_LABELAUTODEL));
    CloseHandle(twin.hThread);
    CloseHandle(twin.hProcess);

    Kill(namesake);
    Kill(contained);
    ExitGuard(g);
}

E2E_CASE(autokill_off)
{
    std::string dir = FreshProgramDir("autokill_off");
    Guard g = StartGuard(dir);
    if (!g.main) return CHECK(false);
    SendMessageA(Control(g, IDC_CHECKREFRESH), BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageA(Control(g, IDC_CHECKAUTOKILL), BM_SETCHECK, BST_UNCHECKED, 0);
    Process trojan = StartFixtureAs("idle.exe", dir, "trojan.exe");
    Report(dir, "name", "trojan.exe");
    CHECK(WaitUntil([&] { return History(g).size() == 2; }, 5000));
    Sleep(500);
    CHECK(IsRunning(trojan));
    CHECK(!Listed(g, trojan.id));  // the list was not refreshed
    CHECK_EQ_STR("已发现盗号程序个数：0", Counter(g, IDC_LABELSHIT));
    CHECK_EQ_STR("自动清除的盗号程序数：0", Counter(g, IDC_LABELAUTODEL));
    Kill(trojan);
    ExitGuard(g);
}

// Reports of every size and content: the name is cut at 1024 bytes and never crashes the guard.
E2E_CASE(report_contents)
{
    std::string dir = FreshProgramDir("report_contents");
    Guard g = StartGuard(dir);
    if (!g.main) return CHECK(false);
    const std::string alert = " 内存中发现盗号程序: ";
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
    Guard g = StartGuard(dir);
    if (!g.main) return CHECK(false);
    SendMessageA(Control(g, IDC_CHECKREFRESH), BM_SETCHECK, BST_UNCHECKED, 0);
    HWND list = Control(g, IDC_LISTVIEWMAIN);
    auto select = [&](DWORD pid) {
        std::vector<Row> rows = ListRows(list, 3);
        for (size_t i = 0; i < rows.size(); ++i)
            if ((DWORD)strtol(rows[i][1].c_str(), NULL, 10) == pid) return SelectListRow(list, (int)i), true;
        return false;
    };
    std::string logBefore = WindowText(Control(g, IDC_TEXTRECORD));

    // No: nothing ends, nothing is written.
    CHECK(select(victim.id));
    Click(g.main, IDC_COMMANDKILL);
    HWND box = WaitMessageBox(g.process.id, "请确认");
    CHECK_EQ_STR("确定要结束进程: victim_k.exe吗?", MessageBoxText(box));
    AnswerMessageBox(box, IDNO);
    Sleep(500);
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
    CHECK_EQ_STR("已发现盗号程序个数：1", Counter(g, IDC_LABELSHIT));
    CHECK_EQ_STR("自动清除的盗号程序数：0", Counter(g, IDC_LABELAUTODEL));
    std::vector<std::string> log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    CHECK(log.size() == 5 && log[3] == " 手动结束盗号程序成功: " && log[4] == "victim_k.exe");
    CHECK(!Listed(g, victim.id));  // the list was rebuilt

    // A process that has just ended cannot be opened: failure, nothing counted.
    Process gone = StartFixtureAs("idle.exe", dir, "gone_k.exe");
    Click(g.main, IDC_COMMANDREFRESH);
    CHECK(WaitUntil([&] { return select(gone.id); }, 5000));
    Kill(gone);
    WaitExit(gone, 5000);
    CloseHandle(gone.handle);  // no handle of ours keeps the ended process openable
    Click(g.main, IDC_COMMANDKILL);
    AnswerMessageBox(WaitMessageBox(g.process.id, "请确认"), IDYES);
    box = WaitMessageBox(g.process.id, "失败");
    CHECK_EQ_STR("结束进程失败,无法结束系统进程", MessageBoxText(box));
    AnswerMessageBox(box, IDOK);
    Sleep(500);
    CHECK_EQ_STR("手动清除的盗号程序数：1", Counter(g, IDC_LABELFIXDEL));
    CHECK_EQ_STR("已发现盗号程序个数：1", Counter(g, IDC_LABELSHIT));
    CHECK(Lines(WindowText(Control(g, IDC_TEXTRECORD))).size() == 5);

    // No row selected: nothing happens.
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    Click(g.main, IDC_COMMANDKILL);
    Sleep(500);
    HWND stray = FindProcessWindow(g.process.id, "#32770", NULL);
    CHECK(!stray || !IsWindowVisible(stray));
    ExitGuard(g);
}

E2E_CASE(record_file)
{
    std::string dir = FreshProgramDir("record_file");
    std::string record = JoinPath(dir, "Record.txt");
    Guard g = StartGuard(dir);
    if (!g.main) return CHECK(false);
    Click(g.main, IDC_COMMANDHISTORY);
    HWND warn = NULL;
    CHECK(WaitUntil([&] { return (warn = FindProcessWindow(g.process.id, FRMWARN_CLASS, NULL)) && IsWindowVisible(warn); }, 5000));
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

// Eight senders flood the guard with reports of names that match nothing.
static void Flood(bool autoKill)
{
    std::string dir = FreshProgramDir(autoKill ? "flood_on" : "flood_off");
    Guard g = StartGuard(dir);
    if (!g.main) return CHECK(false);
    SendMessageA(Control(g, IDC_CHECKREFRESH), BM_SETCHECK, BST_UNCHECKED, 0);
    if (!autoKill) SendMessageA(Control(g, IDC_CHECKAUTOKILL), BM_SETCHECK, BST_UNCHECKED, 0);
    // What is made once is made before counting: the history list and the
    // process list each make a few GDI objects when they first need their
    // scroll bars (the history after about ten rows, the process list when
    // more processes run than it shows), whatever the number of reports after.
    std::vector<Process> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(StartFixtureAs("idle.exe", dir, "idle.exe"));
    Process warmup = StartFixtureAs("reporter.exe", dir, "warmup.exe", "flood 20 warmup_");
    CHECK(WaitExit(warmup, 60000));
    CHECK(WaitUntil([&] { return History(g).size() == 21; }, 10000));
    HWND refresh = Control(g, IDC_COMMANDREFRESH);
    SendMessageA(g.main, WM_COMMAND, MAKEWPARAM(IDC_COMMANDREFRESH, BN_CLICKED), (LPARAM)refresh);
    RedrawWindow(g.main, NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
    // Counts the system really keeps (GetGuiResources and the process's own
    // handle count are stubs under Wine): the guard's entries in the system
    // handle table and in its GDI handle table.
    int handlesBefore = SystemHandleCount(g.process.id), gdiBefore = GdiObjectCount(g.process.id);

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
    int handlesAfter = SystemHandleCount(g.process.id), gdiAfter = GdiObjectCount(g.process.id);
    Note("handles %d -> %d, GDI objects %d -> %d", handlesBefore, handlesAfter, gdiBefore, gdiAfter);
    CHECK(handlesBefore > 0 && gdiBefore > 0);
    CHECK(handlesAfter == handlesBefore);
    CHECK(gdiAfter == gdiBefore);
    for (const Process& p : idle) Kill(p);
    ExitGuard(g);
}

E2E_CASE(flood_autokill_on) { Flood(true); }
E2E_CASE(flood_autokill_off) { Flood(false); }

// The whole chain: a stealer reads a victim's password box, msgsentry in the
// stealer reports it, the guard comes forward and ends the stealer.
E2E_CASE(stealer_chain)
{
    std::string dir = FreshProgramDir("stealer_chain");
    Guard g = StartGuard(dir);
    if (!g.main) return CHECK(false);
    SendMessageA(Control(g, IDC_CHECKREFRESH), BM_SETCHECK, BST_UNCHECKED, 0);
    Process victim = StartFixtureAs("hook_victim.exe", dir, "hook_victim.exe");
    CHECK(WaitUntil([] { return FindWindowA("HookVictim", NULL) != NULL; }, 10000));
    PostMessageA(g.main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    CHECK(WaitUntil([&] { return !IsWindowVisible(g.main); }, 5000));

    Process stealer = StartFixtureAs("hook_stealer.exe", dir, "stealer.exe", "pw get 1");
    CHECK(WaitExit(stealer, 15000));
    CHECK(ReadFileBytes(JoinPath(dir, "stealer.txt")).empty());  // ended inside its read
    CHECK(IsWindowVisible(g.main) && GetForegroundWindow() == g.main);
    std::vector<std::string> h = History(g);
    CHECK(h.size() == 3);
    if (h.size() == 3) {
        CHECK(IsStamped(h[1], " 内存中发现盗号程序: stealer.exe"));
        CHECK(IsStamped(h[2], " 结束盗号程序成功: stealer.exe"));
    }
    std::vector<std::string> log = Lines(WindowText(Control(g, IDC_TEXTRECORD)));
    CHECK(log.size() == 5 && log[3] == " 自动结束盗号程序成功: " && log[4] == "stealer.exe");
    CHECK_EQ_STR("已发现盗号程序个数：1", Counter(g, IDC_LABELSHIT));
    CHECK_EQ_STR("自动清除的盗号程序数：1", Counter(g, IDC_LABELAUTODEL));

    // Protection off: a newly started stealer reads undisturbed and nothing is reported.
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitUntil([&] { return History(g).size() == 4; }, 5000));
    Process late = StartFixtureAs("hook_stealer.exe", dir, "late.exe", "pw get 1");
    CHECK(WaitExit(late, 15000));
    CHECK(ReadFileBytes(JoinPath(dir, "stealer.txt")).find("text=secret-pw") != std::string::npos);
    Sleep(500);
    CHECK(History(g).size() == 4);
    Kill(victim);
    ExitGuard(g);
}
