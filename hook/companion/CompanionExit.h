// How TavrinHook64.exe ends: its exit codes, read by the guard when the
// program ends before it has set its hook.
#pragma once

enum CompanionExitCode {
    CompanionStopped = 0,       // stopped on request, hook removed
    CompanionBadArguments = 1,  // not started by the guard
    CompanionNoLibrary = 2,     // msgsentry64.dll could not be loaded
    CompanionNoExport = 3,      // msgsentry64.dll lacks SetHook or UnHook
};
