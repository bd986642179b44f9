// Helpers every part of the guard shares: time stamps, the program
// directory, the quoted line form of the record files and blank trimming.
#pragma once
#include <windows.h>

// The current local time in the system's default time format.
void TimeStamp(char* buffer, int size);
// The current date in the system's short date format.
void DateStamp(char* buffer, int size);
// The directory of the guard's executable, without a trailing separator,
// followed by "\" and the file name.
void ProgramFile(const char* fileName, char* buffer, int size);
// Where a record file of the guard (Record.txt, ProcessLog.txt) is kept:
// beside the program while its folder takes new files (a copy unpacked
// anywhere), otherwise in the user's application-data folder under "Tavrin"
// (a copy installed where the user may not write).
void RecordFile(const char* fileName, char* buffer, int size);
// Appends one record line ("text" CR LF) to the file; false when it could not be written.
bool AppendRecordLine(const char* path, const char* text);
// Starts Notepad on a file, with a normal focused window; tells the user
// when it cannot be started.
void OpenInNotepad(HWND owner, const char* path);
// Copies text without the blanks (spaces) at both ends; text and out may be the same buffer.
void TrimBlanks(const char* text, char* out, int size);
