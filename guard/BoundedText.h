// Text built into fixed buffers from input the guard does not control
// (locale formats, reported names, process and module names and paths,
// registry values). Every function here writes at most size bytes, NUL
// included, and cuts a text that does not fit at a character boundary of
// the ANSI code page: a double-byte character is kept whole or left out,
// never split.
#pragma once
#include <windows.h>

// How many bytes of text, up to its NUL but at most length bytes (length
// -1: no limit), fit into room bytes without splitting a character. A lead
// byte with nothing after it is half a character and is left out.
int FittingLength(const char* text, int length, int room);
// Copies text into buffer, cut to fit.
void CopyText(char* buffer, int size, const char* text);
// Copies at most length bytes of text (which need not end in NUL; it ends
// at a NUL among them), cut to fit.
void CopyTextBytes(char* buffer, int size, const char* text, int length);
// Appends text to the NUL-terminated text in buffer, cut to fit.
void AppendText(char* buffer, int size, const char* text);
// wsprintfA's formats, bounded: the result is cut to fit.
void FormatText(char* buffer, int size, const char* format, ...);
