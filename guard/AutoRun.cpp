#include "AutoRun.h"
#include "BoundedText.h"
#include "GuardContract.h"
#include "Shared.h"
#include <windows.h>

#define RUN_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Run"

void RegisterAutoRun()
{
    // The command line in quotes: an unquoted "C:\Program Files\..." would let
    // the system start a planted "C:\Program.exe" at logon instead.
    char path[MAX_PATH + 16];
    ProgramFile(GUARD_FILE_NAME, path, sizeof path);
    if (!path[0]) return;
    char command[MAX_PATH + 20];
    FormatText(command, sizeof command, "\"%s\"", path);

    HKEY key = NULL;
    RegCreateKeyA(HKEY_LOCAL_MACHINE, RUN_KEY, &key);
    RegSetValueExA(key, "Tavrin", 0, REG_SZ, (const BYTE*)command, lstrlenA(command) + 1);
    RegCloseKey(key);
}
