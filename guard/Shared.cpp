#include "Shared.h"
#include "BoundedText.h"
#include <shlobj.h>

// The user's formats come from the registry and may be of any length: the
// text is made whole in a buffer of its own (in a fixed form when even that
// is too small) and then cut to the caller's buffer.
void TimeStamp(char* buffer, int size)
{
    char full[1024];
    if (!GetTimeFormatA(LOCALE_USER_DEFAULT, 0, NULL, NULL, full, sizeof full) &&
        !GetTimeFormatA(LOCALE_USER_DEFAULT, 0, NULL, "HH':'mm':'ss", full, sizeof full))
        full[0] = 0;
    CopyText(buffer, size, full);
}

void DateStamp(char* buffer, int size)
{
    char full[1024];
    if (!GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, NULL, NULL, full, sizeof full) &&
        !GetDateFormatA(LOCALE_USER_DEFAULT, 0, NULL, "yyyy'-'MM'-'dd", full, sizeof full))
        full[0] = 0;
    CopyText(buffer, size, full);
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
    // A path that does not fit is no path: nothing is cut from it.
    if (!path[0] || lstrlenA(path) + lstrlenA(fileName) + 2 > size) {
        if (size > 0) buffer[0] = 0;
        return;
    }
    FormatText(buffer, size, "%s\\%s", path, fileName);
}

// The program folder takes new files: a probe file can be made there; it
// goes again when closed.
static bool ProgramFolderTakesFiles()
{
    char probe[MAX_PATH + 32];
    ProgramFile("Tavrin.probe", probe, sizeof probe);
    if (!probe[0]) return false;
    HANDLE file = CreateFileA(probe, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                              NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

void RecordFile(const char* fileName, char* buffer, int size)
{
    char folder[MAX_PATH + 16];
    if (!ProgramFolderTakesFiles() && SHGetFolderPathA(NULL, CSIDL_APPDATA | CSIDL_FLAG_CREATE, NULL, 0, folder) == S_OK &&
        lstrlenA(folder) + lstrlenA(fileName) + 9 <= size) {
        AppendText(folder, sizeof folder, "\\Tavrin");
        CreateDirectoryA(folder, NULL);
        FormatText(buffer, size, "%s\\%s", folder, fileName);
        return;
    }
    // Beside the program; also when there is no application-data folder, so
    // that a failing save names the file it tried.
    ProgramFile(fileName, buffer, size);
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

void OpenInNotepad(HWND owner, const char* path)
{
    char command[MAX_PATH * 2 + 16];
    FormatText(command, sizeof command, "notepad %s", path);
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
    char message[MAX_PATH * 2 + 64];
    FormatText(message, sizeof message, "无法启动记事本打开：%s", path);
    MessageBoxA(owner, message, "失败", MB_OK | MB_ICONERROR);
}

void TrimBlanks(const char* text, char* out, int size)
{
    while (*text == ' ') ++text;
    int length = lstrlenA(text);
    while (length > 0 && text[length - 1] == ' ') --length;
    length = FittingLength(text, length, size - 1);
    MoveMemory(out, text, length);
    out[length] = 0;
}
