#include "BoundedText.h"
#include <shlwapi.h>
#include <stdarg.h>

int FittingLength(const char* text, int length, int room)
{
    int fits = 0;
    while ((length < 0 || fits < length) && text[fits]) {
        int step = 1;
        if (IsDBCSLeadByte((BYTE)text[fits])) {
            // Half a character at the end is left out.
            if ((length >= 0 && fits + 1 >= length) || !text[fits + 1]) break;
            step = 2;
        }
        if (fits + step > room) break;
        fits += step;
    }
    return fits;
}

void CopyTextBytes(char* buffer, int size, const char* text, int length)
{
    if (size <= 0) return;
    int n = text ? FittingLength(text, length, size - 1) : 0;
    MoveMemory(buffer, text, n);
    buffer[n] = 0;
}

void CopyText(char* buffer, int size, const char* text) { CopyTextBytes(buffer, size, text, -1); }

void AppendText(char* buffer, int size, const char* text)
{
    if (size <= 0) return;
    int used = FittingLength(buffer, -1, size - 1);
    CopyText(buffer + used, size - used, text);
}

void FormatText(char* buffer, int size, const char* format, ...)
{
    // Formatted into a buffer of its own with a bound (a result that does
    // not fit may end in half a character there), then cut cleanly to the
    // caller's buffer.
    char formatted[2048];
    va_list args;
    va_start(args, format);
    wvnsprintfA(formatted, sizeof formatted, format, args);
    va_end(args);
    formatted[sizeof formatted - 1] = 0;
    CopyText(buffer, size, formatted);
}
