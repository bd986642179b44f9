// SHA-256 through the system's cryptographic provider (the AES provider,
// which has it from XP SP3 on). Without one nothing hashes: callers then
// trust nothing.
#pragma once
#include <windows.h>

enum { Sha256Bytes = 32, Sha256HexChars = 64 };

bool Sha256(const void* data, DWORD size, BYTE digest[Sha256Bytes]);
// The digest of a file's content, read while others may read it too; false
// when it cannot be opened or read whole.
bool Sha256OfFile(const char* path, BYTE digest[Sha256Bytes]);
// The digest in lower-case hex, NUL-terminated (Sha256HexChars + 1 bytes).
void Sha256Hex(const BYTE digest[Sha256Bytes], char* hex);
