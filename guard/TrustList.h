// The trusted programs' file: what it holds and how it is read and written.
// A text file of CR LF lines in the ANSI code page:
//     Tavrin trusted programs 1
//     <SHA-256 of the program's file, 64 lower-case hex digits> <full path>
//     ...
//     end <number of programs> <SHA-256 of every byte before this line>
// Anything else, a line cut short, a count or a sum that does not match, or
// a byte after the end line, makes the whole file bad: nothing in it is
// taken. The sum finds damage, not intent: whoever can write the file can
// write a good one (Trust.h says what the guard does about that).
#pragma once
#include "Sha256.h"
#include <windows.h>

enum { TrustEntriesMax = 64, TrustFileLimit = 32 * 1024 };

struct TrustEntry {
    BYTE hash[Sha256Bytes];
    char path[MAX_PATH];
};
struct TrustList {
    int count;
    TrustEntry entries[TrustEntriesMax];
};

// The file's content into list; false (list empty) when it is bad.
bool ParseTrustList(const char* bytes, DWORD size, TrustList* list);
// The file's content for list; its length, or 0 when it does not fit in size.
DWORD FormatTrustList(const TrustList& list, char* out, DWORD size);

enum TrustFileState { TrustFileGood, TrustFileMissing, TrustFileBad };
// What the file at path says now. digest: the SHA-256 of its bytes as read
// (all zero when it is missing), so that a later look can tell whether it
// changed.
TrustFileState ReadTrustFile(const char* path, TrustList* list, BYTE digest[Sha256Bytes]);
// Writes list to path whole or not at all (a new file moved over the old);
// digest as ReadTrustFile gives it for what was written.
bool WriteTrustFile(const char* path, const TrustList& list, BYTE digest[Sha256Bytes]);
