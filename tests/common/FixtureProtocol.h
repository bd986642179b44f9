// What the end-to-end driver and the fixture programs say to each other: the
// classes of the fixtures' windows, the messages the driver sends them (each
// fixture acts on sent messages only: a posted one changes nothing), and the
// words that name a read path in a reader fixture's arguments and in the
// cases' tables. A fixture's own file says what it does with each.
#pragma once
#include "GuardContract.h"
#include <windows.h>
#include <string.h>

// ---- Window classes

#define RECEIVER_CLASS FRMMAIN_CLASS      // hook_receiver.exe, the stand-in guard: of the guard's class, as msgsentry looks for it
#define DECOY_CLASS "HookDecoy"           // hook_attacker.exe's window captioned as the guard's
#define VICTIM_CLASS "HookVictim"         // hook_victim.exe, the boxes a stealer reads
#define VICTIM_HUNG_CLASS "HookVictimHung"
#define BOX_OWNER_CLASS "BoxOwner"        // box_owner.exe, the boxes that refuse
#define KEY_VICTIM_CLASS "KeyVictim"      // key_victim.exe, the box the keys are typed into

// ---- hook_receiver.exe: the stand-in guard's switches

enum ReceiverMessage : UINT {
    ReceiverUnhook = WM_APP,           // protection off: UnHook, its replies say off
    ReceiverSetHook = WM_APP + 1,      // protection on again: SetHook
    ReceiverHookRunning = WM_APP + 2,  // answers msgsentry's HookRunning()
    ReceiverReplyWindow = WM_APP + 3,  // its replies name the window wParam instead of its own
};

// ---- box_owner.exe: the program whose boxes refuse

enum BoxOwnerMessage : UINT {
    OwnerMakeLateBox = WM_APP,         // makes boxes 106, 107 (frame-pw) and 110 (rich-pw) now
    OwnerMaskLaterBox = WM_APP + 1,    // gives boxes 103, 108 and 109 a password character
    OwnerReadOwnBoxes = WM_APP + 2,    // reads every box itself, from two threads (owner.txt)
    OwnerHasSentry = WM_APP + 3,       // 1 when msgsentry of its kind is loaded in it
    OwnerHoldRead = WM_APP + 4,        // (posted) holds a read of 101 open while another program's waits
    OwnerEndReaders = WM_APP + 5,      // ends 70 threads inside their reads of 101
    OwnerSetCaption = WM_APP + 6,      // sets the system-kept caption of 101 to its text (DefWindowProc)
};

// ---- key_victim.exe: the box the keys are typed into, and the readers inside its program

enum KeyVictimMessage : UINT {
    VictimReport = WM_APP,             // writes victim.txt (what its boxes hold, what its readers saw)
};
enum { VictimBoxId = 201, VictimPlainId = 202 };

// ---- The read paths of the reader fixtures (hook_stealer.exe, box_reader.exe)

enum ReadEntry {
    ViaSendMessage,         // SendMessageA/W
    ViaSendMessageTimeout,  // SendMessageTimeoutA/W, 1 s
    ViaSendDlgItemMessage,  // SendDlgItemMessageA/W on the box's parent and id
    ViaMessageCall,         // win32u's NtUserMessageCall called directly, as a send
};

struct ReadPath {
    const char* word;  // as it stands in the arguments
    ReadEntry entry;
    bool wide;
};

static const ReadPath ReadPaths[] = {
    {"sma", ViaSendMessage, false},         {"smw", ViaSendMessage, true},
    {"smta", ViaSendMessageTimeout, false}, {"smtw", ViaSendMessageTimeout, true},
    {"sdia", ViaSendDlgItemMessage, false}, {"sdiw", ViaSendDlgItemMessage, true},
    {"nmca", ViaMessageCall, false},        {"nmcw", ViaMessageCall, true},
};

// Whether the blank-separated arguments hold this word.
static inline bool HasWord(const char* args, const char* word)
{
    size_t n = strlen(word);
    for (const char* p = args; (p = strstr(p, word)) != NULL; p += n) {
        bool starts = p == args || p[-1] == ' ';
        bool ends = p[n] == 0 || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// The read path the arguments name; SendMessageA when they name none.
static inline const ReadPath& ReadPathIn(const char* args)
{
    for (const ReadPath& p : ReadPaths)
        if (HasWord(args, p.word)) return p;
    return ReadPaths[0];
}

// A reader's second thread watches the buffer of each read under way and
// writes this, then what it saw, as soon as text shows there.
#define SEEN_WORD "seen="
