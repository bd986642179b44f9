// The hooks that msgsentry announces to the guard before the system sets
// them (RequestHook), one row each: X(kind, reach, name)
//   kind   the hook's id as SetWindowsHookEx takes it, or HookRawInputSink
//   reach  HookOnOthers: announced when it is set on every thread, or on a
//          thread of another process (then the system brings its library
//          into that program); HookAlways: announced whatever the thread
//          (it watches input system-wide and runs in the setter)
//   name   how the guard's history names it (UTF-8 here; only the guard,
//          which is built for code page 936, spells this column out)
// msgsentry's resident code reads the first two columns only, as compares.
#pragma once
#include <windows.h>

// A registration of raw input that goes on while its program is not in
// the foreground (RIDEV_INPUTSINK, RIDEV_EXINPUTSINK): no WH_ id takes it.
enum { HookRawInputSink = 0x100 };
enum HookReach { HookNotAnnounced = 0, HookOnOthers = 1, HookAlways = 2 };

#define GUARD_HOOK_KINDS(X)                                                    \
    X(WH_GETMESSAGE, HookOnOthers, "取消息钩子 WH_GETMESSAGE")                 \
    X(WH_CALLWNDPROC, HookOnOthers, "窗口过程钩子 WH_CALLWNDPROC")             \
    X(WH_CALLWNDPROCRET, HookOnOthers, "窗口过程返回钩子 WH_CALLWNDPROCRET")   \
    X(WH_CBT, HookOnOthers, "CBT 钩子 WH_CBT")                                 \
    X(WH_KEYBOARD, HookOnOthers, "键盘钩子 WH_KEYBOARD")                       \
    X(WH_MOUSE, HookOnOthers, "鼠标钩子 WH_MOUSE")                             \
    X(WH_MSGFILTER, HookOnOthers, "消息过滤钩子 WH_MSGFILTER")                 \
    X(WH_SYSMSGFILTER, HookOnOthers, "系统消息过滤钩子 WH_SYSMSGFILTER")       \
    X(WH_SHELL, HookOnOthers, "外壳钩子 WH_SHELL")                             \
    X(WH_DEBUG, HookOnOthers, "调试钩子 WH_DEBUG")                             \
    X(WH_FOREGROUNDIDLE, HookOnOthers, "前台空闲钩子 WH_FOREGROUNDIDLE")       \
    X(WH_JOURNALRECORD, HookOnOthers, "日志记录钩子 WH_JOURNALRECORD")         \
    X(WH_KEYBOARD_LL, HookAlways, "低级键盘钩子 WH_KEYBOARD_LL")               \
    X(HookRawInputSink, HookAlways, "后台原始输入 RIDEV_INPUTSINK")

// How far a hook of this kind must reach to be announced.
static inline __attribute__((always_inline)) int HookKindReach(int kind)
{
#define HOOK_KIND_REACH(k, reach, name) \
    if (kind == (k)) return reach;
    GUARD_HOOK_KINDS(HOOK_KIND_REACH)
#undef HOOK_KIND_REACH
    return HookNotAnnounced;
}
