#include "Shared.h"

void TimeStamp(char* buffer, int size)
{
    if (!GetTimeFormatA(LOCALE_USER_DEFAULT, 0, NULL, NULL, buffer, size)) buffer[0] = 0;
}

void DateStamp(char* buffer, int size)
{
    if (!GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, NULL, NULL, buffer, size)) buffer[0] = 0;
}

void ProgramFile(const char* fileName, char* buffer, int size)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    if (n == 0 || n >= sizeof path) path[0] = 0;
    char* slash = NULL;
    for (char* p = path; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/') slash = p;
    if (slash) *slash = 0;
    if (!path[0] || lstrlenA(path) + lstrlenA(fileName) + 2 > size) {
        buffer[0] = 0;
        return;
    }
    lstrcpyA(buffer, path);
    lstrcatA(buffer, "\\");
    lstrcatA(buffer, fileName);
}

bool AppendRecordLine(const char* path, const char* text)
{
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD length = lstrlenA(text), written = 0;
    bool ok = WriteFile(file, "\"", 1, &written, NULL) && written == 1;
    ok = ok && WriteFile(file, text, length, &written, NULL) && written == length;
    ok = ok && WriteFile(file, "\"\r\n", 3, &written, NULL) && written == 3;
    ok = CloseHandle(file) && ok;
    return ok;
}

void OpenInNotepad(HWND owner, const char* fileName)
{
    char path[MAX_PATH + 16], command[MAX_PATH + 32];
    ProgramFile(fileName, path, sizeof path);
    wsprintfA(command, "notepad %s", path);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi;
    if (CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return;
    }
    char message[MAX_PATH + 64];
    wsprintfA(message, "无法启动记事本打开：%s", path);
    MessageBoxA(owner, message, "失败", MB_OK | MB_ICONERROR);
}

void TrimBlanks(const char* text, char* out, int size)
{
    while (*text == ' ') ++text;
    int length = lstrlenA(text);
    while (length > 0 && text[length - 1] == ' ') --length;
    if (length > size - 1) length = size - 1;
    MoveMemory(out, text, length);
    out[length] = 0;
}
