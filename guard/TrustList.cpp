/*
 * Converts trust lists to and from their file text, and reads and writes that file. ParseTrustList
 * walks CR LF lines after a fixed header, collecting hash and path pairs up to an end line whose
 * count and sum must match and which must close the file. FormatTrustList builds exactly that
 * text, so its output parses back to the same list. ReadTrustFile caps the size, and hashes
 * whatever it read even when the file is bad, so a later look can tell whether it changed.
 * WriteTrustFile writes a side file and moves it over the old one.
 */
#include "TrustList.h"
#include "BoundedText.h"

static const char Header[] = "Tavrin trusted programs 1\r\n";
static const int HeaderLength = sizeof Header - 1;

static int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Upper-case digits are refused, so each hash has only one spelling in the file.
    return -1;
}

// 64 lower-case hex digits at text into digest.
static bool ParseHash(const char* text, BYTE* digest)
{
    for (int i = 0; i < Sha256Bytes; ++i) {
        int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // For example, "3f" gives 3*16+15 = 63.
        digest[i] = (BYTE)(high * 16 + low);
    }
    return true;
}

// The line that starts at bytes[at]: its length without CR LF, and where the
// next starts; false when no CR LF ends it or a control byte is in it.
static bool NextLine(const char* bytes, DWORD size, DWORD at, DWORD* length, DWORD* next)
{
    for (DWORD i = at; i < size; ++i) {
        unsigned char c = (unsigned char)bytes[i];
        if (c == '\r') {
            // A lone CR, or a CR as the last byte, makes the line bad.
            if (i + 1 >= size || bytes[i + 1] != '\n') return false;
            *length = i - at;
            *next = i + 2;
            return true;
        }
        // Any other control byte, including a bare LF or a tab, makes the line bad.
        if (c < 0x20) return false;
    }
    // Reaching the end without CR LF means the last line was cut short.
    return false;
}

static bool ParseEnd(const char* line, DWORD length, const char* bytes, DWORD before, int count)
{
    char expected[32];
    // A count of 2 gives "end 2 ", which must be followed by exactly 64 hex digits and nothing
    // else.
    FormatText(expected, sizeof expected, "end %d ", count);
    DWORD n = (DWORD)lstrlenA(expected);
    BYTE told[Sha256Bytes], sum[Sha256Bytes];
    // The sum covers bytes up to the start of the end line: the header and every entry line.
    return length == n + Sha256HexChars && CompareStringA(LOCALE_INVARIANT, 0, line, n, expected, n) == CSTR_EQUAL &&
           ParseHash(line + n, told) && Sha256(bytes, before, sum) && memcmp(told, sum, Sha256Bytes) == 0;
}

bool ParseTrustList(const char* bytes, DWORD size, TrustList* list)
{
    list->count = 0;
    if (size < (DWORD)HeaderLength || memcmp(bytes, Header, HeaderLength) != 0) return false;
    DWORD at = HeaderLength, length, next;
    TrustList read;
    read.count = 0;
    while (NextLine(bytes, size, at, &length, &next)) {
        const char* line = bytes + at;
        // The first line starting with "end " must be the end line and the last bytes of the file.
        if (length > 4 && memcmp(line, "end ", 4) == 0) {
            if (next != size || !ParseEnd(line, length, bytes, at, read.count)) return false;
            *list = read;
            return true;
        }
        // An entry line is 64 hex digits, one space, then a path of 1 to MAX_PATH-1 bytes; a
        // 70-byte line holds a 5-byte path.
        DWORD pathLength = length - Sha256HexChars - 1;
        if (read.count == TrustEntriesMax || length <= Sha256HexChars + 1 || line[Sha256HexChars] != ' ' ||
            pathLength >= MAX_PATH)
            return false;
        TrustEntry& e = read.entries[read.count++];
        if (!ParseHash(line, e.hash)) return false;
        CopyMemory(e.path, line + Sha256HexChars + 1, pathLength);
        e.path[pathLength] = 0;
        at = next;
    }
    // The lines ran out before an end line appeared.
    return false;
}

DWORD FormatTrustList(const TrustList& list, char* out, DWORD size)
{
    DWORD used = 0;
    auto put = [&](const char* text, DWORD n) {
        // put refuses anything that would overrun out, and any refusal makes the whole result 0.
        if (used + n > size) return false;
        CopyMemory(out + used, text, n);
        used += n;
        return true;
    };
    if (!put(Header, HeaderLength)) return 0;
    for (int i = 0; i < list.count && i < TrustEntriesMax; ++i) {
        const TrustEntry& e = list.entries[i];
        char hex[Sha256HexChars + 1];
        Sha256Hex(e.hash, hex);
        int pathLength = lstrlenA(e.path);
        // An empty or over-long path is refused rather than writing a line the parser would
        // reject.
        if (pathLength == 0 || pathLength >= MAX_PATH) return 0;
        if (!put(hex, Sha256HexChars) || !put(" ", 1) || !put(e.path, pathLength) || !put("\r\n", 2)) return 0;
    }
    BYTE sum[Sha256Bytes];
    // The sum covers everything written so far, which is what ParseEnd computes again when
    // reading.
    if (!Sha256(out, used, sum)) return 0;
    char hex[Sha256HexChars + 1], end[128];
    Sha256Hex(sum, hex);
    FormatText(end, sizeof end, "end %d %s\r\n", list.count, hex);
    return put(end, lstrlenA(end)) ? used : 0;
}

TrustFileState ReadTrustFile(const char* path, TrustList* list, BYTE digest[Sha256Bytes])
{
    list->count = 0;
    ZeroMemory(digest, Sha256Bytes);
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Only a missing file or folder counts as Missing; any other failure to open, such as
        // access being denied, makes the file bad.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TrustFileMissing : TrustFileBad;
    }
    char* bytes = (char*)HeapAlloc(GetProcessHeap(), 0, TrustFileLimit + 1);
    DWORD size = 0;
    bool whole = bytes != NULL;
    // One byte more than a file may hold: a longer file is bad.
    while (whole && size <= (DWORD)TrustFileLimit) {
        // The spare byte past the limit lets an over-long file be noticed.
        DWORD n = 0;
        if (!ReadFile(file, bytes + size, TrustFileLimit + 1 - size, &n, NULL)) whole = false;
        // A read of 0 bytes marks the end of the file.
        if (n == 0) break;
        size += n;
    }
    CloseHandle(file);
    bool good = whole && size <= (DWORD)TrustFileLimit && Sha256(bytes, size, digest) && ParseTrustList(bytes, size, list);
    // A bad file still gets its digest so a change can be seen later; a failed read leaves it
    // zero.
    if (whole && !good) Sha256(bytes, size, digest);
    if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
    return good ? TrustFileGood : TrustFileBad;
}

bool WriteTrustFile(const char* path, const TrustList& list, BYTE digest[Sha256Bytes])
{
    char* bytes = (char*)HeapAlloc(GetProcessHeap(), 0, TrustFileLimit);
    if (!bytes) return false;
    DWORD size = FormatTrustList(list, bytes, TrustFileLimit);
    char fresh[MAX_PATH + 16];
    FormatText(fresh, sizeof fresh, "%s.new", path);
    // When the side-file name was cut short, nothing is written.
    bool ok = size && lstrlenA(fresh) == lstrlenA(path) + 4 && Sha256(bytes, size, digest);
    if (ok) {
        // CREATE_ALWAYS replaces any side file left from an earlier attempt.
        HANDLE file = CreateFileA(fresh, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD written = 0;
        ok = file != INVALID_HANDLE_VALUE && WriteFile(file, bytes, size, &written, NULL) && written == size;
        // The file is flushed and closed even after a failed write, and both results count.
        if (file != INVALID_HANDLE_VALUE) ok = FlushFileBuffers(file) && CloseHandle(file) && ok;
        // The old file is replaced only after the whole new content has reached the disk.
        ok = ok && MoveFileExA(fresh, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!ok) DeleteFileA(fresh);
    }
    HeapFree(GetProcessHeap(), 0, bytes);
    return ok;
}
