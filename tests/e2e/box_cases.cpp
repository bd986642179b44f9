// The refusal in the box's own process: a program with password boxes of
// its own (box_owner) and readers with no window (box_reader), which never
// have msgsentry, read its boxes with protection on and off. The cases named
// mixed_* pair 32-bit and 64-bit programs in the 64-bit prefix.
#include "e2e.h"
#include <stdio.h>
#include <algorithm>
#include <richedit.h>

// The box owner starts first, so its first boxes are older than protection;
// then a stand-in guard (hook_receiver.exe as Tavrin.exe beside msgsentry,
// serving the guard's pipe, ending every reader announced to it as the guard
// with auto-kill does) sets the hook, and with a 64-bit owner a 64-bit
// stand-in sets msgsentry64's (the 64-bit library asks the same Tavrin.exe).
struct BoxScene {
    std::string dir;
    Process owner, receiver, receiver64;
    bool ownerX64;
    HWND main = NULL;

    BoxScene(const char* name, bool ownerX64) : ownerX64(ownerX64)
    {
        dir = FreshProgramDir(name);
        owner = StartFixtureOf(ownerX64, "box_owner.exe", dir, "box_owner.exe");
        REQUIRE(WaitUntil([&] { return (main = FindWindowA(BOX_OWNER_CLASS, NULL)) != NULL; }, 60000));
        receiver = StartFixtureAs("hook_receiver.exe", dir, "Tavrin.exe", "hook kill");
        REQUIRE(WaitUntil([&] { return FindProcessWindow(receiver.id, RECEIVER_CLASS, NULL) != NULL; }, 60000));
        WaitForInputIdle(receiver.handle, 30000);
        // A 64-bit reader that brings msgsentry in takes msgsentry64 from its folder.
        CopyFileA(JoinPath(JoinPath(BuildDir(), "bin"), "msgsentry64.dll").c_str(), JoinPath(dir, "msgsentry64.dll").c_str(), FALSE);
        if (ownerX64) {
            REQUIRE(WaitUntil([&] { return ReceiverHookSet(receiver); }, 30000));   // the 32-bit hook first (see hook_cases.cpp)
            CopyFileA(JoinPath(JoinPath(BuildDir(), "bin"), "msgsentry64.dll").c_str(), JoinPath(dir, "msgsentry64.dll").c_str(), FALSE);
            receiver64 = StartFixtureOf(true, "hook_receiver.exe", dir, COMPANION_FILE_NAME, "hook nopipe");
            REQUIRE(WaitUntil([&] { return FindProcessWindow(receiver64.id, RECEIVER_CLASS, NULL) != NULL; }, 60000));
            WaitForInputIdle(receiver64.handle, 30000);
        }
        // SetHook has brought the library into the owner (the hook's call for
        // the message asking brings it in, if nothing did before).
        REQUIRE(WaitUntil([&] {
            DWORD_PTR loaded = 0;
            return SendMessageTimeoutA(main, OwnerHasSentry, 0, 0, SMTO_NORMAL, 5000, &loaded) && loaded == 1;
        }, 30000));
    }
    ~BoxScene()
    {
        Kill(owner);
        Kill(receiver64);
        Kill(receiver);
    }
    // Protection on or off, as the guard's SetHook and UnHook switch it.
    void Protect(bool on)
    {
        for (HWND r : {FindProcessWindow(receiver.id, RECEIVER_CLASS, NULL), FindProcessWindow(receiver64.id, RECEIVER_CLASS, NULL)})
            if (r) SendMessageA(r, on ? ReceiverSetHook : ReceiverUnhook, 0, 0);
    }
    // The refusals the box's process told the stand-in guard of.
    int Refusals()
    {
        int n = 0;
        std::string mine = "req kind=2 from=" + std::to_string(owner.id) + " ";
        for (const std::string& l : FileLines(JoinPath(dir, "reports.txt"))) n += l.compare(0, mine.size(), mine) == 0;
        return n;
    }
    // The requests announcing a reader's reads that the stand-in got.
    std::vector<std::string> Announced(DWORD reader)
    {
        std::vector<std::string> out;
        std::string mine = "req kind=1 from=" + std::to_string(reader) + " ";
        for (const std::string& l : FileLines(JoinPath(dir, "reports.txt")))
            if (l.compare(0, mine.size(), mine) == 0) out.push_back(l);
        return out;
    }
    // Runs a reader with no window; its lines (and its id).
    std::vector<std::string> Read(bool x64, const std::string& args, DWORD* id = NULL)
    {
        DeleteFileA(JoinPath(dir, "reader.txt").c_str());
        Process p = StartFixtureOf(x64, "box_reader.exe", dir, "box_reader.exe", args);
        if (id) *id = p.id;
        DWORD code = 99;
        CHECK(WaitExit(p, 60000, &code));
        CHECK(code == 0);
        return FileLines(JoinPath(dir, "reader.txt"));
    }
};

struct ReadCase {
    const char* args;        // box, way, message (see box_reader.cpp)
    const char* protectedAs; // what the reader gets with protection on
    const char* plainAs;     // and with protection off (null: Wine's answer, not checked)
};

#define EARLY_W "0065 0061 0072 006c 0079 002d 0070 0077"
static const ReadCase ReadCases[] = {
    // Every way of asking, on the box older than protection.
    {"101", "ret=0 text=", "ret=8 text=early-pw"},
    {"101 smw", "ret=0 text=", "ret=8 text=" EARLY_W},
    {"101 smta", "ret=0 text=", "ret=8 text=early-pw"},
    {"101 smtw", "ret=0 text=", "ret=8 text=" EARLY_W},
    {"101 nmcw", "ret=0 text=", "ret=8 text=" EARLY_W},
    {"101 nmca", "ret=0 text=", "ret=8 text=early-pw"},
    // Without protection the answer to another program's EM_GETLINE is
    // Wine's: the box gets a size word of Wine's own, not the reader's (seen:
    // 116 whatever the reader wrote; 0 after some calls, so the box copies
    // nothing).
    {"101 line", "ret=0 text=", NULL},
    {"101 line smw", "ret=0 text=?", NULL},
    // The other boxes: made later, a password box only later, subclassed by
    // its program, of a class of the program's own.
    {"106", "ret=0 text=", "ret=7 text=late-pw"},
    {"103", "ret=0 text=", "ret=8 text=later-pw"},
    {"104", "ret=0 text=", "ret=6 text=sub-pw"},
    {"105 smtw", "ret=0 text=", "ret=6 text=006f 0064 0064 002d 0070 0077"},
    // What is no read of a password box passes.
    {"102", "ret=10 text=plain-text", "ret=10 text=plain-text"},
    {"101 len smw", "ret=8 text=", "ret=8 text="},
    {"104 len smw", "ret=1006 text=", "ret=1006 text="},
    // An ANSI WM_GETTEXTLENGTH from another process: Wine's user32 in the
    // reader's process works out the ANSI length by reading the text with a
    // second, wide WM_GETTEXT, which the box refuses like any other read.
    {"101 len", "ret=0 text=", "ret=8 text="},
    // A stealer that takes the password flag away first: the box stays a
    // password box for its life (last: the box stays unmasked).
    {"101 unmask", "ret=0 text=", "ret=8 text=early-pw"},
};

static void CheckReads(BoxScene& s, bool readerX64, bool on)
{
    for (const ReadCase& c : ReadCases) {
        std::vector<std::string> got = s.Read(readerX64, c.args);
        Note("%s reader %s, protection %s", readerX64 ? "64-bit" : "32-bit", c.args, on ? "on" : "off");
        CHECK(got.size() == 1);
        if (!on && !c.plainAs) continue;
        for (const std::string& line : got) {
            // "text=?": anything but the password (see hook_cases.cpp on a wide EM_GETLINE of an ANSI box).
            std::string expected = on ? c.protectedAs : c.plainAs;
            if (EndsWith(expected, "text=?")) {
                expected.pop_back();
                CHECK(line.find("0065 0061 0072 006c 0079") == std::string::npos);
                CHECK_EQ_STR(expected, line.substr(0, std::min(line.size(), expected.size())));
            } else {
                CHECK_EQ_STR(expected, line);
            }
        }
    }
}

// The owner's own reads, from its thread and from another: every text, its
// text copied and the rich edit's text range, with protection on.
static void CheckOwnerReads(BoxScene& s)
{
    DeleteFileA(JoinPath(s.dir, "owner.txt").c_str());
    CHECK(SendMessageA(s.main, OwnerReadOwnBoxes, 0, 0) == 1);
    std::vector<std::string> lines = FileLines(JoinPath(s.dir, "owner.txt"));
    const char* texts[] = {"early-pw", "plain-text", "later-pw", "sub-pw", "odd-pw", "late-pw", "frame-pw", "super-pw", "late2-pw", "rich-pw"};
    CHECK(lines.size() == 24);
    for (const char* who : {"own", "other"})
        for (int i = 0; i < 12; ++i) {
            char expected[64];
            if (i == 10) sprintf(expected, "101 copy %s text=early-pw", who);
            else if (i == 11) sprintf(expected, "110 range %s ret=7 text=rich-pw", who);
            else sprintf(expected, "%d %s ret=%d text=%s", 101 + i, who, (int)strlen(texts[i]), texts[i]);
            bool found = false;
            for (const std::string& l : lines) found = found || l == expected;
            if (!found) Note("missing: %s", expected);
            CHECK(found);
        }
}

// The ways a stealer tried to get past the refusal, each before any other
// read of the box it aims at, with protection on.
struct Attack {
    const char* what;
    const char* unguarded;   // what the stealer does first while protection is off (see box_reader.cpp), or null
    UINT owner;              // what the box's program is asked to do first (0: nothing)
    bool posted;             // posted to it, the stealer reading meanwhile (else sent, and done)
    const char* args;        // the stealer's read (see box_reader.cpp)
    const char* got;         // what the stealer must get; null: it is announced and ended before it writes a line
    const char* ownerLine;   // a line that owner.txt must then hold, or null
    UINT announced = 0;      // with got null: the request that the stealer's msgsentry announced
};

static const Attack Attacks[] = {
    {"a class procedure that puts its own in the subclass's place on its first message", NULL, 0, false, "107",
     "ret=0 text=", NULL},
    {"the same of a rich edit, its library loaded after msgsentry", NULL, 0, false, "110", "ret=0 text=", NULL},
    {"a superclassed edit that became a password box after it was made", NULL, 0, false, "108 smw", "ret=0 text=", NULL},
    {"the password character and the style bit taken away before the first read of a late password box", NULL, 0,
     false, "103 unmask mask", "ret=0 text= mask=42 bit=1", NULL},
    {"a late password box unmasked while protection was off, read once it is on", "109 unmask len", 0, false, "109",
     "ret=0 text=", NULL},
    {"a read waiting on the box's thread while the box's program has a read of that box open from another thread",
     NULL, OwnerHoldRead, true, "101", "ret=0 text=", "101 held ret=8 text=early-pw"},
    {"a read after threads of the box's program ended inside their reads of the box", NULL, OwnerEndReaders, false, "101",
     "ret=0 text=", NULL},
    // The other requests that carry the text out (the clipboard's text is
    // what the stealer gets), the rich edit's with every structure and
    // buffer allocated inside the box's process.
    {"the text selected and copied", NULL, 0, false, "101 copy", "ret=0 text=", NULL},
    {"the text selected and cut", NULL, 0, false, "101 cut", "ret=0 text=", NULL},
    {"a box unmasked while protection was off, its text copied", NULL, 0, false, "109 copy", "ret=0 text=", NULL},
    {"the rich edit's EM_GETTEXTEX", NULL, 0, false, "110 textex", "ret=0 text=", NULL},
    {"the rich edit's EM_GETTEXTRANGE", NULL, 0, false, "110 range", "ret=0 text=", NULL},
    {"the rich edit's EM_GETSELTEXT", NULL, 0, false, "110 seltext", "ret=0 text=", NULL},
    {"the rich edit's EM_STREAMOUT to a callback of the stealer's", NULL, 0, false, "110 stream", "ret=0 text=", NULL},
    {"the rich edit's EM_FINDTEXTEX of a piece of the password", NULL, 0, false, "110 find", "ret=-1 text=", NULL},
    // The caption the system keeps: set by the program itself through
    // DefWindowProc before msgsentry came, and again under it.
    {"the system-kept caption", NULL, 0, false, "101 caption", "ret=0 text=", NULL},
    {"the system-kept caption set again by the box's program", NULL, OwnerSetCaption, false, "101 ntcaption", "ret=0 text=", NULL},
    // A reader with msgsentry in it is announced, and ended, for each of
    // them, and for a box that no longer carries the bit.
    {"a reader that takes the mask away first", NULL, 0, false, "101 unmask sentry", NULL, NULL, WM_GETTEXT},
    {"a reader of a box unmasked while protection was off", NULL, 0, false, "109 sentry", NULL, NULL, WM_GETTEXT},
    {"a reader that copies", NULL, 0, false, "109 copy sentry", NULL, NULL, WM_COPY},
    {"a reader of the rich edit's text range", NULL, 0, false, "110 range sentry", NULL, NULL, EM_GETTEXTRANGE},
};

static void CheckAttacks(BoxScene& s, bool readerX64)
{
    for (const Attack& a : Attacks) {
        Note("attack: %s", a.what);
        DeleteFileA(JoinPath(s.dir, "owner.txt").c_str());
        if (a.unguarded) {
            s.Protect(false);
            s.Read(readerX64, a.unguarded);
            s.Protect(true);
        }
        if (a.owner && a.posted) CHECK(PostMessageA(s.main, a.owner, 0, 0));
        if (a.owner && !a.posted) CHECK(SendMessageA(s.main, a.owner, 0, 0) == 1);
        DWORD reader = 0;
        std::vector<std::string> got = s.Read(readerX64, a.args, &reader);
        if (!a.got) {
            // Ended inside its first request, before it wrote anything.
            CHECK(got.empty());
            std::vector<std::string> announced = s.Announced(reader);
            CHECK(announced.size() == 1);
            for (const std::string& l : announced) CHECK(l.find(" msg=" + std::to_string(a.announced) + " ") != std::string::npos);
            continue;
        }
        CHECK(got.size() == 1);
        for (const std::string& line : got) CHECK_EQ_STR(a.got, line);
        if (a.ownerLine)
            CHECK(WaitUntil([&] {
                for (const std::string& l : FileLines(JoinPath(s.dir, "owner.txt")))
                    if (l == a.ownerLine) return true;
                return false;
            }, 30000));
    }
}

static void Refusal(const char* name, bool ownerX64, bool readerX64)
{
    BoxScene s(name, ownerX64);
    CHECK(SendMessageA(s.main, OwnerMakeLateBox, 0, 0) == 1);    // a box made under protection
    CHECK(SendMessageA(s.main, OwnerMaskLaterBox, 0, 0) == 1);   // edits that become password boxes
    CheckAttacks(s, readerX64);
    int before = s.Refusals();
    CheckReads(s, readerX64, true);
    Note("refusals told to the guard: %d", s.Refusals() - before);
    CHECK(s.Refusals() - before >= 12);   // every refused read asked the guard
    CheckOwnerReads(s);
    // A second thread of the reader watching the buffer sees nothing either.
    std::vector<std::string> got = s.Read(readerX64, "101 x3 watch");
    CHECK(got.size() == 3);
    for (const std::string& line : got) CHECK_EQ_STR("ret=0 text=", line);
    s.Protect(false);
    CheckReads(s, readerX64, false);
    s.Protect(true);
    got = s.Read(readerX64, "101 smw");
    CHECK(got.size() == 1 && got[0] == "ret=0 text=");
}

E2E_CASE(box_refusal) { Refusal("box_refusal", false, false); }
E2E_CASE(mixed_box_refusal_64_reads_32) { Refusal("mixed_box_refusal_64_reads_32", false, true); }
E2E_CASE(mixed_box_refusal_32_reads_64) { Refusal("mixed_box_refusal_32_reads_64", true, false); }
