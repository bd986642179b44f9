#include "Libraries.h"
#include <windows.h>

typedef void(WINAPI* HookSwitch)();

static HMODULE MsgSentry;

static HookSwitch BindMsgSentry(const char* routine)
{
    char message[512];
    if (!MsgSentry) MsgSentry = LoadLibraryA("msgsentry.dll");
    if (!MsgSentry) {
        DWORD error = GetLastError();
        if (error == ERROR_MOD_NOT_FOUND && GetFileAttributesA("msgsentry.dll") != INVALID_FILE_ATTRIBUTES)
            wsprintfA(message, "无法加载 msgsentry.dll 所需的库文件 (错误 %lu)，程序将退出。", error);
        else
            wsprintfA(message, "找不到 msgsentry.dll 或它所需的库文件 (错误 %lu)，程序将退出。", error);
    } else {
        HookSwitch fn = (HookSwitch)(void*)GetProcAddress(MsgSentry, routine);
        if (fn) return fn;
        wsprintfA(message, "在 msgsentry.dll 中找不到函数 %s，程序将退出。", routine);
    }
    MessageBoxA(NULL, message, "Tavrin", MB_OK | MB_ICONERROR);
    ExitProcess(1);
}

void SetHook()
{
    static HookSwitch fn;
    if (!fn) fn = BindMsgSentry("SetHook");
    fn();
}

void UnHook()
{
    static HookSwitch fn;
    if (!fn) fn = BindMsgSentry("UnHook");
    fn();
}
