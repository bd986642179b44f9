// The guard's decisions, driven request by request as the report pipe hands
// them over: what each one writes to the event sink and which processes it
// ends. The readers are real processes (copies of this program, each with a
// window of its own); the boxes are windows of this program, which stands
// for the box's owner and its msgsentry.
#include "Events.h"
#include "GuardContract.h"
#include "Protection.h"
#include "Reports.h"
#include "Suspects.h"
#include "Trust.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Installed as the decision's clock; the Later step and the end of each case move it on.
static DWORD FakeNow = 100000;
static DWORD FakeClock() { return FakeNow; }

static const std::string ReaderName = "decision_reader.exe";
// The running test program's file name, which Reader copies to make each reader.
static const std::string OwnName = "decision_test.exe";

// A reader: a copy of this program that makes a top-level window and waits.
struct Reader {
    PROCESS_INFORMATION pi = {};
    // The reader's window once Find has seen it; it stays null if the process never shows one.
    HWND window = NULL;
    Reader()
    {
        std::string exe = ExeDir() + "\\" + ReaderName;
        CopyFileA((ExeDir() + "\\" + OwnName).c_str(), exe.c_str(), FALSE);
        std::string line = "\"" + exe + "\" --reader";
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        // On failure pi stays zeroed and window null, which the test asserts on.
        if (!CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return;
        // Polls up to 400 times at 25 ms, about ten seconds, for the copy's first window.
        for (int i = 0; i < 400 && !window; ++i) {
            EnumWindows(Find, (LPARAM)this);
            if (!window) Sleep(25);
        }
    }
    ~Reader()
    {
        if (!pi.hProcess) return;
        // Ends the reader unless a case already has, waiting up to 5 seconds before the handles
        // close.
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    static BOOL CALLBACK Find(HWND hwnd, LPARAM self)
    {
        Reader* r = (Reader*)self;
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        // Any top-level window of the reader's process will do; returning FALSE once one is found
        // stops EnumWindows.
        if (pid == r->pi.dwProcessId) r->window = hwnd;
        return !r->window;
    }
    // The handle the pipe would have opened, handed to the decision.
    HANDLE Handle() const
    {
        HANDLE h = NULL;
        DuplicateHandle(GetCurrentProcess(), pi.hProcess, GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS);
        return h;
    }
    // Whether it ends (soon: TerminateProcess returns before the process has gone).
    bool Ended(DWORD waitMs) const { return WaitForSingleObject(pi.hProcess, waitMs) == WAIT_OBJECT_0; }
};

static int ReaderMain()
{
    // The top-level window that the test finds, moves the bait into and gives as owner to a popup.
    CreateWindowExA(0, "STATIC", "reader", WS_OVERLAPPED, 0, 0, 50, 50, NULL, NULL, NULL, NULL);
    for (;;) {
        MSG m;
        while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        MsgWaitForMultipleObjects(0, NULL, FALSE, 60000, QS_ALLINPUT);
    }
}

// What a case does: who sends what about which window.
enum Who { ByReader, ByOwner, ByOther };           // the reader, this program (the box's owner), a second reader
// A password box of ours, a window of ours that is none, our box moved into
// the reader's window, our box in a window of ours that the reader's window owns.
enum Which { TheBox, PlainWindow, BaitBox, OwnedBaitBox };
// TrustOnce: the user trusts the reader's process from an alert;
// RefusedPasses: a refusal whose reply lets the read pass (every other
// refusal's reply refuses it); RefusedOfLine: a refusal of EM_GETLINE (every
// other request is of WM_GETTEXT); SetsHook: a hook's announcement.
enum Step { Read, Refused, ReadOfOwnBox, ReadNamingOther, OldReport, OldReportByName, Later, TrustOnce, RefusedPasses,
            RefusedOfLine, SetsHook };
struct Action {
    Step step;
    Who who;
    Which which;
    // Sent in the request as the count of reports the sender could not deliver; the case sending 3
    // expects a history entry counting 3 ahead of the alert.
    uint32_t missed;
};

struct Expected {
    int kind;
    const char* text;   // the entry's end (after its time stamp)
};

// One scenario: the settings, the actions in order, the whole expected event list and whether the
// reader must end.
struct Case {
    const char* name;
    bool protection, autoKill;
    std::vector<Action> actions;
    std::vector<Expected> events;
    bool readerEnded;
    uint32_t verdict = 0;   // the last hook announcement's (RequestHook)
};

static const char* const Found = " 内存中发现盗号程序: decision_reader.exe";
static const char* const Ended = " 结束盗号程序成功: decision_reader.exe";
static const char* const AutoEnded = " 自动结束盗号程序成功: \r\ndecision_reader.exe";
static const char* const RefusedEntry = " 密码框拒绝了其他程序的读取: decision_test.exe";
// The activity line's form of RefusedEntry, with a line break before the program's name.
static const char* const RefusedLine = " 密码框拒绝了其他程序的读取: \r\ndecision_test.exe";
static const char* const UnverifiedReader = " 收到无法验证的报告(已忽略): decision_reader.exe";
static const char* const HookFound =
    " 发现设置钩子的盗号程序: decision_reader.exe (取消息钩子 WH_GETMESSAGE), 钩子库: C:\\keys\\钩子.dll";
static const char* const Bait = " 发现放入 decision_reader.exe 窗口的诱饵密码框(未结束该程序), 放置者: decision_test.exe";

// In the repeated-refusals case the first of four refusals alerts and asks for a bring-in; the
// other three are held and, once Later moves the clock by RefusalAlertGapMs and flushes, come out
// as one entry counting 3. The refusal after that alerts again without its own bring-in event, and
// a single bring-in closes the list.
static const Case Cases[] = {
    {"read announced, never confirmed: an alert, no end", true, true,
     {{Read, ByReader, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, Found}},
     false},
    {"read confirmed by the box's refusal: the reader is ended", true, true,
     {{Read, ByReader, TheBox, 0}, {Refused, ByOwner, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, Found}, {EventHistory, Ended}, {EventActivity, AutoEnded}, {EventCounters, ""}},
     true},
    {"refusal that no read explains: an alert naming the box's program, a bring-in pass", true, true,
     {{Refused, ByOwner, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, RefusedEntry}, {EventActivity, RefusedLine}, {EventBringIn, ""}},
     false},
    {"forged refusal: the sender names a window not its own", true, true,
     {{Read, ByReader, TheBox, 0}, {Refused, ByReader, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, Found}, {EventHistory, UnverifiedReader}},
     false},
    {"unverified refusal: a window of the sender's that is no box", true, true,
     {{Refused, ByOwner, PlainWindow, 0}},
     {{EventHistory, " 收到无法验证的报告(已忽略): decision_test.exe"}},
     false},
    {"unverified read: the box is not the named owner's, or the reader's own", true, true,
     {{ReadNamingOther, ByReader, TheBox, 0}, {ReadOfOwnBox, ByReader, TheBox, 0}, {Refused, ByOwner, TheBox, 0}},
     {{EventHistory, UnverifiedReader}, {EventHistory, UnverifiedReader}, {EventAlert, ""}, {EventHistory, RefusedEntry},
      {EventActivity, RefusedLine}, {EventBringIn, ""}},
     false},
    {"repeated refusals: one alert, the rest summed once the sender is quiet; bring-in asks held to one in BringInGapMs", true, true,
     {{Refused, ByOwner, TheBox, 0}, {Refused, ByOwner, TheBox, 0}, {Refused, ByOwner, TheBox, 0},
      {Refused, ByOwner, TheBox, 0}, {Later, ByOwner, TheBox, 0}, {Refused, ByOwner, TheBox, 0},
      {Read, ByReader, TheBox, 0}, {Later, ByOwner, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, RefusedEntry}, {EventActivity, RefusedLine}, {EventBringIn, ""},
      {EventHistory, " 密码框又拒绝了其他程序的读取(共 3 次): decision_test.exe"}, {EventAlert, ""},
      {EventHistory, RefusedEntry}, {EventActivity, RefusedLine}, {EventAlert, ""}, {EventHistory, Found},
      {EventBringIn, ""}},
     false},
    {"repeated read: each refusal confirms one read, the old report repeats it once", true, false,
     {{Read, ByReader, TheBox, 0}, {OldReport, ByReader, TheBox, 0}, {OldReport, ByReader, TheBox, 0},
      {Refused, ByOwner, TheBox, 0}, {Refused, ByOwner, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, Found}, {EventHistory, " 收到无法验证的报告(已忽略): reported.exe"},
      {EventAlert, ""}, {EventHistory, RefusedEntry}, {EventActivity, RefusedLine}, {EventBringIn, ""}},
     false},
    {"reports it missed are counted", true, true,
     {{Read, ByReader, TheBox, 3}},
     {{EventHistory, " 有报告未能及时送达(共 3 次): decision_reader.exe"}, {EventAlert, ""}, {EventHistory, Found}},
     false},
    {"protection off: nothing is told, no one is ended", false, true,
     {{Read, ByReader, TheBox, 0}, {Refused, ByOwner, TheBox, 0}, {Refused, ByReader, TheBox, 0}},
     {},
     false},
    {"auto-kill off: the confirmed reader is named, not ended", true, false,
     {{Read, ByReader, TheBox, 0}, {Refused, ByOwner, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, Found}},
     false},
    {"bait: our box in the reader's window ends no one and names us", true, true,
     {{Read, ByReader, BaitBox, 0}, {Refused, ByOwner, BaitBox, 0}},
     {{EventAlert, ""}, {EventHistory, Bait}},
     false},
    {"bait: our box in a window that the reader's window owns", true, true,
     {{Read, ByReader, OwnedBaitBox, 0}, {Refused, ByOwner, OwnedBaitBox, 0}},
     {{EventAlert, ""}, {EventHistory, Bait}},
     false},
    {"trusted reader: no alert, the box lets its read pass, its old report repeats the read, it lives", true, true,
     {{TrustOnce, ByReader, TheBox, 0}, {Read, ByReader, TheBox, 0}, {OldReport, ByReader, TheBox, 0},
      {RefusedPasses, ByOwner, TheBox, 0}},
     {},
     false},
    {"reader trusted after its alert: its earlier read is still dealt with, its next passes", true, false,
     {{Read, ByReader, TheBox, 0}, {TrustOnce, ByReader, TheBox, 0}, {Read, ByReader, TheBox, 0},
      {Refused, ByOwner, TheBox, 0}, {RefusedPasses, ByOwner, TheBox, 0}, {Refused, ByOwner, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, Found}, {EventAlert, ""}, {EventHistory, RefusedEntry}, {EventActivity, RefusedLine},
      {EventBringIn, ""}},
     false},
    {"a trusted reader's read passes only by the refusal of the message it announced", true, true,
     {{TrustOnce, ByReader, TheBox, 0}, {Read, ByReader, TheBox, 0}, {RefusedOfLine, ByOwner, TheBox, 0},
      {RefusedPasses, ByOwner, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, RefusedEntry}, {EventActivity, RefusedLine}, {EventBringIn, ""}},
     false},
    {"a stranger's read and a trusted reader's of the same box: a refusal is the stranger's until it is confirmed", true, false,
     {{TrustOnce, ByReader, TheBox, 0}, {Read, ByReader, TheBox, 0}, {Read, ByOther, TheBox, 0},
      {Refused, ByOwner, TheBox, 0}, {RefusedPasses, ByOwner, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, Found}},
     false},
    {"hook announced: an alert naming the kind and the library, the setter ended inside its call", true, true,
     {{SetsHook, ByReader, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, HookFound}, {EventHistory, Ended}, {EventActivity, AutoEnded}, {EventCounters, ""}},
     true, HookRefused},
    {"hook announced, auto-kill off: named, its call refused, not ended", true, false,
     {{SetsHook, ByReader, TheBox, 0}},
     {{EventAlert, ""}, {EventHistory, HookFound}},
     false, HookRefused},
    {"hook announced, protection off: nothing is told or refused", false, true,
     {{SetsHook, ByReader, TheBox, 0}},
     {},
     false, 0},
    {"the guard's own hook: nothing is told or refused", true, true,
     {{SetsHook, ByOwner, TheBox, 0}},
     {},
     false, 0},
};

static bool EndsWith(const std::string& s, const std::string& tail)
{
    // An empty tail matches any text; the size check keeps the start offset from going below zero.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

static std::vector<GuardEvent> TakeAll()
{
    // Drains the event sink into a vector, in the order the events are taken.
    std::vector<GuardEvent> all;
    GuardEvent e;
    while (TakeEvent(&e)) all.push_back(e);
    return all;
}

// Whether the reply lets the read pass.
static bool Ask(uint32_t kind, DWORD sender, HANDLE process, HWND window, DWORD boxProcess, uint32_t missed,
                uint32_t message = WM_GETTEXT)
{
    // The window is widened to 64 bits; the message, the box's process and the missed count
    // follow, with 0 in the last field, which AskHook fills with the library's length.
    GuardRequest r = {GuardRequestMagic, kind, (uint64_t)(ULONG_PTR)window, message, boxProcess, missed, 0};
    // Stays 0 unless DecideRequest writes it, and only GuardReplyLetPass counts as letting the
    // read pass.
    uint32_t verdict = 0;
    DecideRequest(r, sender, process, NULL, &verdict);
    return verdict == GuardReplyLetPass;
}

// A global WH_GETMESSAGE hook with its library; the verdict the reply carries.
static uint32_t AskHook(DWORD sender, HANDLE process)
{
    static const wchar_t library[] = L"C:\\keys\\\u94a9\u5b50.dll";
    // The hook kind rides where a read's message goes, and the library's length in wide characters
    // goes in the last field, with its characters handed to DecideRequest separately.
    GuardRequest r = {GuardRequestMagic, RequestHook, 0, WH_GETMESSAGE, 0, 0, (uint32_t)wcslen(library)};
    uint32_t verdict = 0;
    DecideRequest(r, sender, process, library, &verdict);
    return verdict;
}

TEST(Decision, RequestsThroughTheDecision)
{
    // Restored to NULL once the last case is done.
    SetDecisionClock(FakeClock);
    // This program's own frame, with a password box and a plain window as its children.
    HWND frame = CreateWindowExA(0, "STATIC", "frame", WS_OVERLAPPED, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
    HWND box = CreateWindowExA(0, "EDIT", "pw", WS_CHILD | ES_PASSWORD, 0, 0, 100, 20, frame, NULL, NULL, NULL);
    HWND plain = CreateWindowExA(0, "STATIC", "plain", WS_CHILD, 0, 30, 100, 20, frame, NULL, NULL, NULL);
    ASSERT_TRUE(frame && box && plain);
    DWORD self = GetCurrentProcessId();
    // Checked alive after every case, so ending anything but the case's reader fails the case.
    Reader other;   // a bystander, never ended
    ASSERT_TRUE(other.window != NULL);
    std::unique_ptr<Reader> kept;   // a reader lives on into the next case unless a case ended it
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        // Reads, refusals and trust are reset and the queue drained, so a case sees nothing of the
        // previous case's state.
        ForgetReads();
        ForgetRefusals();
        ResetTrust((ExeDir() + "\\no-trusted-programs.txt").c_str());
        TakeAll();
        SetProtectionOn(c.protection);
        SetAutoKillOn(c.autoKill);
        // A new reader when none exists yet or the last case ended it; otherwise the same process
        // carries over.
        if (!kept || WaitForSingleObject(kept->pi.hProcess, 0) == WAIT_OBJECT_0) kept.reset(new Reader);
        Reader& reader = *kept;
        ASSERT_TRUE(reader.window != NULL);
        // The bait: a password box of ours, moved into the reader's window.
        HWND bait = CreateWindowExA(0, "EDIT", "bait", WS_CHILD | ES_PASSWORD, 0, 0, 100, 20, frame, NULL, NULL, NULL);
        // SetParent returns the old parent, here frame, so null means the move into the reader's
        // window failed.
        ASSERT_TRUE(SetParent(bait, reader.window) != NULL);
        // A popup given the reader's window as parent gets it as owner, which the assert below
        // checks through GW_OWNER.
        HWND owned = CreateWindowExA(0, "STATIC", "owned", WS_POPUP, 0, 0, 100, 50, reader.window, NULL, NULL, NULL);
        HWND ownedBait = CreateWindowExA(0, "EDIT", "bait", WS_CHILD | ES_PASSWORD, 0, 0, 100, 20, owned, NULL, NULL, NULL);
        ASSERT_TRUE(ownedBait && GetWindow(owned, GW_OWNER) == reader.window);
        std::vector<GuardEvent> got;
        uint32_t verdict = 0;
        for (const Action& a : c.actions) {
            // ByOwner has no Reader: the sender is this process and no process handle goes with
            // the request.
            const Reader* by = a.who == ByReader ? &reader : a.who == ByOther ? &other : NULL;
            DWORD sender = by ? by->pi.dwProcessId : self;
            // A fresh duplicate per action; the steps that do not hand it to a decision close it
            // themselves.
            HANDLE process = by ? by->Handle() : NULL;
            HWND window = a.which == TheBox ? box : a.which == PlainWindow ? plain : a.which == BaitBox ? bait : ownedBait;
            switch (a.step) {
            // Read and Refused must get a reply that does not let the read pass; RefusedPasses
            // must get one that does.
            case Read: EXPECT_FALSE(Ask(RequestRead, sender, process, window, self, a.missed)); break;
            case Refused: EXPECT_FALSE(Ask(RequestRefused, sender, process, window, self, a.missed)); break;
            case RefusedPasses: EXPECT_TRUE(Ask(RequestRefused, sender, process, window, self, a.missed)); break;
            case RefusedOfLine: EXPECT_FALSE(Ask(RequestRefused, sender, process, window, self, a.missed, EM_GETLINE)); break;
            case TrustOnce: {
                // The trust's own history entry is the window's business, not the decision's.
                for (const GuardEvent& e : TakeAll()) got.push_back(e);
                char name[MAX_PATH];
                // The reader is noted as alerted and then trusted once; TrustDone must come back,
                // and the events the trust makes are discarded by the TakeAll after it.
                EXPECT_EQ(TrustAlertedOnce(NoteAlertedProgram(process, sender), name, sizeof name), TrustDone);
                CloseHandle(process);
                TakeAll();
                break;
            }
            // The reader names itself as the box's process, which the cases expect to be ignored
            // as unverified.
            case ReadOfOwnBox: Ask(RequestRead, sender, process, window, sender, a.missed); break;
            // Names the bystander as the box's owner, though the box belongs to this program.
            case ReadNamingOther: Ask(RequestRead, sender, process, window, other.pi.dwProcessId, a.missed); break;
            case OldReport:
            case OldReportByName: {
                char name[] = "reported.exe";
                // dwData carries the sender's id for OldReport and 0 for OldReportByName; cbData
                // is 12, the name without its NUL.
                COPYDATASTRUCT report = {a.step == OldReport ? sender : 0, sizeof name - 1, name};
                HandleOldReport((LPARAM)&report);
                if (process) CloseHandle(process);
                break;
            }
            // The owner's request comes with no handle, so this process is opened for it.
            case SetsHook: verdict = AskHook(sender, process ? process : OpenProcess(PROCESS_ALL_ACCESS, FALSE, sender)); break;
            case Later:
                if (process) CloseHandle(process);
                // Moves the clock past the refusal gap before flushing, so held refusals come out
                // summed.
                FakeNow += RefusalAlertGapMs;
                FlushHeldRefusals();
                break;
            }
        }
        for (const GuardEvent& e : TakeAll()) got.push_back(e);
        EXPECT_EQ(got.size(), c.events.size());
        for (size_t i = 0; i < got.size() && i < c.events.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.events[i].kind) << "event " << i;
            EXPECT_TRUE(EndsWith(got[i].text, c.events[i].text)) << "event " << i << ": [" << got[i].text << "]";
            // Every history entry the decision writes must carry the suspect icon.
            if (got[i].kind == EventHistory)
                EXPECT_EQ(got[i].icon, IconSuspect);
        }
        // The last hook announcement's verdict; 0 when the case made none or nothing was refused.
        EXPECT_EQ(verdict, c.verdict);
        // No event of the case may have been dropped by the sink.
        EXPECT_EQ(TakeDroppedEvents(), 0u);
        // An expected end gets 10 seconds; a reader expected to live is checked without waiting.
        EXPECT_EQ(reader.Ended(c.readerEnded ? 10000 : 0), c.readerEnded);
        EXPECT_FALSE(WaitForSingleObject(other.pi.hProcess, 0) == WAIT_OBJECT_0);
        // Destroying owned also destroys ownedBait, its child; the box and the plain window stay
        // for the next case.
        DestroyWindow(bait);
        DestroyWindow(owned);
        FakeNow += 60000;   // nothing of this case is under way in the next
    }
    DestroyWindow(frame);
    SetDecisionClock(NULL);
}

int main(int argc, char** argv)
{
    // The copies made by Reader land here and serve a window until they are ended.
    if (argc > 1 && std::string(argv[1]) == "--reader") return ReaderMain();
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    DeleteFileA((ExeDir() + "\\" + ReaderName).c_str());   // every reader has ended
    return result;
}
