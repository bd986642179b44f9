// What a stealer tries instead of reading: ordering the guard about with
// messages, and baiting it into ending an innocent program.
#include "GuardContract.h"
#include "ControlIds.h"
#include "e2e.h"
#include <string>

static const char* const StopText = "  Tavrin - 防盗系统停止";

// Posted and cross-thread orders change nothing: protection stays on, the
// guard lives, its window stays as it was, and its history says nothing.
// The same holds inside the system's modal loop of its exit question,
// which no outside message answers or ends. The user's click still works.
E2E_CASE(outside_orders)
{
    std::string dir = FreshProgramDir("outside_orders");
    Guard g = StartGuard(dir, StillList);
    HWND stop = Control(g, IDC_COMMANDSTOP);
    DWORD thread = GetWindowThreadProcessId(g.main, NULL);
    // kernel32 lies at the same address in every 32-bit process here.
    LPARAM exitProcess = (LPARAM)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "ExitProcess");
    size_t entries = History(g).size();
    const WPARAM stopClick = MAKEWPARAM(IDC_COMMANDSTOP, BN_CLICKED);
    auto order = [&] {
        PostMessageA(g.main, WM_COMMAND, stopClick, (LPARAM)stop);
        PostMessageA(stop, BM_CLICK, 0, 0);
        PostMessageA(g.main, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        PostMessageA(g.main, WM_NOTIFY, IDC_LISTVIEWMAIN, 0x10);   // a pointer to nowhere
        PostMessageA(g.main, WM_TIMER, IDT_TIMERREFRESH, exitProcess);
        PostThreadMessageA(thread, WM_TIMER, 1, exitProcess);
        PostThreadMessageA(thread, WM_COMMAND, stopClick, (LPARAM)stop);
        PostThreadMessageA(thread, WM_QUIT, 0, 0);
        DWORD_PTR r;
        SendMessageTimeoutA(g.main, WM_COMMAND, stopClick, (LPARAM)stop, SMTO_BLOCK, 5000, &r);
        SendMessageTimeoutA(stop, BM_CLICK, 0, 0, SMTO_BLOCK, 5000, &r);
        SendMessageTimeoutA(g.main, WM_SYSCOMMAND, SC_MAXIMIZE, 0, SMTO_BLOCK, 5000, &r);
        SendMessageTimeoutA(g.main, WM_NOTIFY, IDC_LISTVIEWMAIN, 0x10, SMTO_BLOCK, 5000, &r);
    };
    order();
    // While the exit question is open: an answer posted for the user, and the orders again.
    PostMessageA(g.main, WM_CLOSE, 0, 0);
    HWND question = WaitMessageBox(g.process.id, "请确认");
    REQUIRE(question != NULL);
    PostMessageA(question, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
    order();
    WaitPostedHandled(g);
    CHECK(IsRunning(g.process));
    CHECK(IsWindow(question));
    AnswerMessageBox(question, IDNO);
    CHECK(WaitUntil([&] { return !IsWindow(question); }, 5000));
    ClickNow(g.main, IDC_CHECKREFRESH);
    CHECK(IsRunning(g.process) && IsWindow(g.main));
    CHECK(IsWindowEnabled(stop) && !IsWindowEnabled(Control(g, IDC_COMMANDSTART)));
    CHECK(!IsZoomed(g.main));
    CHECK(History(g).size() == entries);
    // Protection is on: the guard's reply to a pipe client says so.
    Process probe = StartFixtureAs("guardclient.exe", dir, "probe.exe", "refused " + std::to_string(g.process.id) + " 0");
    DWORD code = 0;
    CHECK(WaitExit(probe, 30000, &code) && code == 11);

    // The window shows the guard's state, whatever another program makes it show.
    SendMessageA(Control(g, IDC_CHECKAUTOKILL), BM_SETCHECK, BST_UNCHECKED, 0);
    EnableWindow(stop, FALSE);
    CHECK(WaitUntil([&] { return IsChecked(Control(g, IDC_CHECKAUTOKILL)) && IsWindowEnabled(stop); }, 10000));

    // The user's click.
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitUntil([&] { return IsStamped(History(g).back(), StopText); }, 5000));
    ExitGuard(g);
}

// Clicks and keys posted for the user: presses of 停止 with the mouse's
// buttons and keys, and the exit question's 是 pressed, typed or chosen by
// Return while the question is open, change nothing. The user's own click
// and key still work. Nor do releases and context-menu requests that
// would open the system menu, whose loop would hold the window's thread.
E2E_CASE(posted_input)
{
    std::string dir = FreshProgramDir("posted_input");
    Guard g = StartGuard(dir, StillList);
    size_t entries = History(g).size();
    auto post = [&](const char* mode) {
        Process poster = StartFixtureAs("input_poster.exe", dir, "input_poster.exe", mode);
        DWORD code = 1;
        CHECK(WaitExit(poster, 15000, &code) && code == 0);
        WaitPostedHandled(g);
    };
    post("stop");
    // The double-click on the system-menu icon asked nothing.
    CHECK(FindProcessWindow(g.process.id, "#32770", "请确认") == NULL);
    // Releases with no press before them, and context-menu requests, open no menu.
    post("menu");
    Sleep(500);
    HWND menu = FindProcessWindow(g.process.id, "#32768", NULL);
    CHECK(menu == NULL || !IsWindowVisible(menu));
    PostMessageA(g.main, WM_CLOSE, 0, 0);
    HWND question = WaitMessageBox(g.process.id, "请确认");
    REQUIRE(question != NULL);
    post("answer");
    CHECK(IsRunning(g.process) && IsWindow(question));
    AnswerMessageBox(question, IDNO);
    CHECK(WaitUntil([&] { return !IsWindow(question); }, 5000));
    CHECK(IsWindowEnabled(Control(g, IDC_COMMANDSTOP)) && !IsWindowEnabled(Control(g, IDC_COMMANDSTART)));
    CHECK(History(g).size() == entries);
    Process probe = StartFixtureAs("guardclient.exe", dir, "probe.exe", "refused " + std::to_string(g.process.id) + " 0");
    DWORD code = 0;
    CHECK(WaitExit(probe, 30000, &code) && code == 11);

    // The user's click on 停止, and the user's Return on the exit question.
    Click(g.main, IDC_COMMANDSTOP);
    CHECK(WaitUntil([&] { return !History(g).empty() && IsStamped(History(g).back(), StopText); }, 5000));
    PostMessageA(g.main, WM_CLOSE, 0, 0);
    question = WaitMessageBox(g.process.id, "请确认");
    REQUIRE(question != NULL);
    SetForegroundWindow(question);
    INPUT key[2] = {};
    key[0].type = key[1].type = INPUT_KEYBOARD;
    key[0].ki.wVk = key[1].ki.wVk = VK_RETURN;
    key[1].ki.dwFlags = KEYEVENTF_KEYUP;
    WaitUntil([&] { return GetForegroundWindow() == question; }, 5000);
    SendInput(2, key, sizeof(INPUT));
    CHECK(WaitExit(g.process, 15000));
}

// The bait: a planter moves its own password box into an innocent
// program's window, under the id of a field that program reads with
// GetDlgItemText. The innocent program's msgsentry announces a read of
// another program's password box, and the planter's box refuses it; the
// box hangs in the reader's own window, so no one is ended, and the
// history names the planter.
E2E_CASE(bait_read)
{
    std::string dir = FreshProgramDir("bait_read");
    Guard g = StartGuard(dir, StillList);
    Process victim = StartFixtureAs("bait_victim.exe", dir, "bait_victim.exe");
    REQUIRE(WaitUntil([&] { return FindProcessWindow(victim.id, "BaitVictim", NULL) != NULL; }, 15000));
    Process planter = StartFixtureAs("bait_planter.exe", dir, "bait_planter.exe");
    REQUIRE(WaitUntil([&] { return ReadFileBytes(JoinPath(dir, "bait_planter.txt")) == "planted\r\n"; }, 20000));
    HANDLE read = OpenEventA(EVENT_MODIFY_STATE, FALSE, ("BaitVictimRead." + std::to_string(victim.id)).c_str());
    REQUIRE(read != NULL);
    size_t entries = History(g).size();
    SetEvent(read);
    CHECK(WaitUntil([&] { return !ReadFileBytes(JoinPath(dir, "bait_victim.txt")).empty(); }, 15000));
    CHECK(WaitUntil([&] { return History(g).size() > entries; }, 5000));
    // The victim read, got nothing of the planted box, and lives.
    CHECK_EQ_STR("text=\r\n", ReadFileBytes(JoinPath(dir, "bait_victim.txt")));
    Sleep(1000);   // an end would follow the box's refusal at once
    CHECK(IsRunning(victim) && IsRunning(planter));
    std::vector<std::string> h = History(g);
    CHECK(h.size() == entries + 1);
    if (h.size() == entries + 1)
        CHECK(IsStamped(h.back(), " 发现放入 bait_victim.exe 窗口的诱饵密码框(未结束该程序), 放置者: bait_planter.exe"));
    CHECK_EQ_STR("自动清除的盗号程序数：0", Counter(g, IDC_LABELAUTODEL));
    CloseHandle(read);
    Kill(planter);
    Kill(victim);
    ExitGuard(g);
}
