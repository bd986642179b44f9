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
// Appends one record line ("text" CR LF) to the file; false when it could not be written.
bool AppendRecordLine(const char* path, const char* text);
// Starts Notepad on a file of the program directory, with a normal focused
// window; tells the user when it cannot be started.
void OpenInNotepad(HWND owner, const char* fileName);
// Copies text without the blanks (spaces) at both ends; text and out may be the same buffer.
void TrimBlanks(const char* text, char* out, int size);
