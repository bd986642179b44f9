// The main window: start-up, process list and counters, refresh, tray, exit.
#include "ControlIds.h"
#include "e2e.h"
#include <commctrl.h>
#include <stdlib.h>

static const char* const CounterTexts[] = {"活动进程总数：", "已发现盗号程序个数：", "自动清除的盗号程序数：",
                                           "手动清除的盗号程序数："};
static const int CounterIds[] = {IDC_LABELALLPROCESS, IDC_LABELSHIT, IDC_LABELAUTODEL, IDC_LABELFIXDEL};

// Rows numbered 1..n, ids as signed decimal text, names as the snapshot gives them.
static void CheckProcessList(const Guard& g)
{
    std::vector<Row> rows = ListRows(Control(g, IDC_LISTVIEWMAIN), 3);
    CHECK(!rows.empty());
    auto snapshot = ProcessSnapshot();
    for (size_t i = 0; i < rows.size(); ++i) {
        CHECK_EQ_STR(std::to_string(i + 1), rows[i][0]);
        DWORD pid = (DWORD)strtol(rows[i][1].c_str(), NULL, 10);
        CHECK_EQ_STR(std::to_string((int)pid), rows[i][1]);
        for (size_t j = 0; j < i; ++j) CHECK(rows[j][1] != rows[i][1]);
        bool known = false;
        for (auto& p : snapshot) known |= p.first == pid && p.second == rows[i][2];
        if (!known) Note("row %d (%s %s) not in the snapshot", (int)i + 1, rows[i][1].c_str(), rows[i][2].c_str());
        CHECK(known);
    }
    CHECK(ProcessRow(g, g.process.id, "Tavrin.exe") >= 0);
    CHECK_EQ_STR(CounterTexts[0] + std::to_string(rows.size()), WindowText(Control(g, IDC_LABELALLPROCESS)));
}

E2E_CASE(startup)
{
    Guard g = StartGuard(FreshProgramDir("startup"));
    CHECK_EQ_STR("Tavrin v1.0", WindowText(g.main));

    RECT client, window;
    GetClientRect(g.main, &client);
    CHECK(client.right == 516 && client.bottom == 399);
    GetWindowRect(g.main, &window);
    int cx = (window.left + window.right) / 2, cy = (window.top + window.bottom) / 2;
    CHECK(abs(cx - GetSystemMetrics(SM_CXSCREEN) / 2) <= 1 && abs(cy - GetSystemMetrics(SM_CYSCREEN) / 2) <= 1);
    LONG style = GetWindowLongA(g.main, GWL_STYLE);
    CHECK((style & WS_MINIMIZEBOX) && !(style & WS_MAXIMIZEBOX) && !(style & WS_THICKFRAME));

    CheckProcessList(g);
    for (int i = 1; i < 4; ++i) CHECK_EQ_STR(std::string(CounterTexts[i]) + "0", WindowText(Control(g, CounterIds[i])));
    for (int id : {IDC_CHECKAUTORUN, IDC_CHECKREFRESH, IDC_CHECKAUTOKILL}) CHECK(IsChecked(Control(g, id)));
    CHECK(!IsWindowEnabled(Control(g, IDC_COMMANDSTART)));
    CHECK(IsWindowEnabled(Control(g, IDC_COMMANDSTOP)));
    CHECK_EQ_STR("Tavrin  1.0", WindowText(Control(g, IDC_LABELENAME)));
    ExitGuard(g);
}

// The caption 设置 of the frame shows in the frame's text colour (white) on
// its back colour, read off the screen: a visual style left on the frame
// draws it in the style's dark text colour instead.
E2E_CASE(setting_frame_caption)
{
    Guard g = StartGuard(FreshProgramDir("setting_frame_caption"));
    HWND frame = Control(g, IDC_FRAMESETTING);
    CHECK_EQ_STR("设置", WindowText(frame));
    RedrawWindow(g.main, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Under the caption: right of the frame's left edge, above its top line;
    // read again until the drawing has reached the screen.
    int light = 0, dark = 0;
    WaitUntil([&] {
        RECT r;
        GetWindowRect(frame, &r);
        HDC screen = GetDC(NULL);
        light = dark = 0;
        for (int y = r.top; y < r.top + 14; ++y)
            for (int x = r.left + 10; x < r.left + 30; ++x) {
                COLORREF c = GetPixel(screen, x, y);
                if (GetRValue(c) >= 0xE0 && GetGValue(c) >= 0xE0 && GetBValue(c) >= 0xE0) ++light;
                if (GetRValue(c) <= 0x50 && GetGValue(c) <= 0x50 && GetBValue(c) <= 0x50) ++dark;
            }
        ReleaseDC(NULL, screen);
        return light >= 10 && dark == 0;
    }, 5000);
    if (light < 10 || dark) Note("caption pixels: %d light, %d dark", light, dark);
    CHECK(light >= 10);
    CHECK(dark == 0);
    ExitGuard(g);
}

E2E_CASE(refresh)
{
    std::string dir = FreshProgramDir("refresh");
    // A msgsentry.dll that says its hook thread has stopped while
    // hooklost.txt lies beside it: the guard's next tick sets the hook again
    // and says so in the history, which shows when a tick has come.
    REQUIRE(CopyFileA(JoinPath(TestsDir(), "sentry_standin.dll").c_str(), JoinPath(dir, "msgsentry.dll").c_str(), FALSE));
    Guard g = StartGuard(dir);
    HWND list = Control(g, IDC_LISTVIEWMAIN);

    // The button renumbers from 1 and picks up a new process.
    Process first = StartFixtureAs("idle.exe", dir, "idle_first.exe");
    Click(g.main, IDC_COMMANDREFRESH);
    CHECK(WaitUntil([&] { return ProcessRow(g, first.id, "idle_first.exe") >= 0; }, 5000));
    CheckProcessList(g);

    // With CheckRefresh cleared the timer changes nothing (one tick, seen
    // by the hook set again in it)...
    SendMessageA(Control(g, IDC_CHECKREFRESH), BM_SETCHECK, BST_UNCHECKED, 0);
    Process second = StartFixtureAs("idle.exe", dir, "idle_second.exe");
    size_t entries = History(g).size();
    HANDLE lost = CreateFileA(JoinPath(dir, "hooklost.txt").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written;
    CHECK(WriteFile(lost, "once", 4, &written, NULL));
    CloseHandle(lost);
    CHECK(WaitUntil([&] { return History(g).size() == entries + 1; }, 15000));
    CHECK(ProcessRow(g, second.id, "idle_second.exe") < 0);
    // ...and checked again, the next tick refreshes.
    SendMessageA(Control(g, IDC_CHECKREFRESH), BM_SETCHECK, BST_CHECKED, 0);
    CHECK(WaitUntil([&] { return ProcessRow(g, second.id, "idle_second.exe") >= 0; }, 15000));
    CheckProcessList(g);

    // After a process has ended its row goes and none is left over from the
    // fill before; the view forgets its selection and shows the first row at
    // the top again. Enough processes run for the list to scroll.
    std::vector<Process> more;
    for (int i = 0; i < 12; ++i) more.push_back(StartFixtureAs("idle.exe", dir, "idle_more.exe"));
    Click(g.main, IDC_COMMANDREFRESH);
    CHECK(WaitUntil([&] { return ProcessRow(g, more.back().id, "idle_more.exe") >= 0; }, 5000));
    SendMessageA(Control(g, IDC_CHECKREFRESH), BM_SETCHECK, BST_UNCHECKED, 0);
    int last = (int)ListRows(list, 3).size() - 1;
    SelectListRow(list, last);
    SendMessageA(list, LVM_ENSUREVISIBLE, last, FALSE);
    CHECK(SendMessageA(list, LVM_GETTOPINDEX, 0, 0) > 0);
    Kill(first);
    CHECK(WaitExit(first, 5000));
    Click(g.main, IDC_COMMANDREFRESH);
    CHECK(WaitUntil([&] { return ProcessRow(g, first.id, "idle_first.exe") < 0; }, 5000));
    CheckProcessList(g);
    CHECK(SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED) == -1);
    CHECK(SendMessageA(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED) == -1);
    CHECK(SendMessageA(list, LVM_GETTOPINDEX, 0, 0) == 0);
    for (const Process& p : more) Kill(p);
    Kill(second);
    ExitGuard(g);
}

E2E_CASE(tray)
{
    Guard g = StartGuard(FreshProgramDir("tray"));
    // Minimise hides the window: no taskbar button, only the tray icon.
    PostMessageA(g.main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    CHECK(WaitUntil([&] { return !IsWindowVisible(g.main); }, 5000));

    // Lookalikes are handled normally: none of them restores the window.
    SendMessageA(g.main, WM_MOUSEMOVE, 0, 515);
    SendMessageA(g.main, 2025, 0, WM_LBUTTONDOWN);
    SendMessageA(g.main, 2025, 0, WM_RBUTTONDBLCLK);
    Sleep(300);   // a restore would show at once, or after a message the guard posted itself: the time for that
    CHECK(!IsWindowVisible(g.main));

    // The tray double-click restores it.
    SendMessageA(g.main, 2025, 0, WM_LBUTTONDBLCLK);
    CHECK(WaitUntil([&] { return IsWindowVisible(g.main) && !IsIconic(g.main); }, 5000));

    // A message other than WM_SYSCOMMAND carrying 61472 does not hide it.
    SendMessageA(g.main, WM_NULL, SC_MINIMIZE, 0);
    SendMessageA(g.main, WM_USER + 1, SC_MINIMIZE, 0);
    Sleep(300);   // as above, for a hide
    CHECK(IsWindowVisible(g.main) && !IsIconic(g.main));
    ExitGuard(g);
}

E2E_CASE(exit)
{
    Guard g = StartGuard(FreshProgramDir("exit"));
    // No keeps everything as it was; closing again asks again.
    PostMessageA(g.main, WM_CLOSE, 0, 0);
    HWND box = WaitMessageBox(g.process.id, "请确认");
    CHECK(box != NULL);
    CHECK_EQ_STR("确定要退出Tavrin吗？", MessageBoxText(box));
    AnswerMessageBox(box, IDNO);
    CHECK(WaitUntil([&] { return !IsWindow(box); }, 5000));
    Sleep(300);   // an exit would follow the box at once: the time for it to show
    CHECK(IsRunning(g.process) && IsWindowVisible(g.main));
    CHECK(!IsWindowEnabled(Control(g, IDC_COMMANDSTART)) && IsWindowEnabled(Control(g, IDC_COMMANDSTOP)));
    // Yes ends the process.
    ExitGuard(g);
    CHECK(!IsWindow(g.main));
}
