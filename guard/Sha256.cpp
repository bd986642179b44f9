/*
 * Computes SHA-256 digests through the system's cryptographic provider, for a memory block or a
 * file read in chunks, and writes a digest as lower-case hex. Both hashing routes use HashRun,
 * which gets the shared provider, creates a hash object, feeds it data and reads the 32-byte
 * value. Its destructor frees the hash object on every path, including failures.
 */
#include "Sha256.h"
#include <wincrypt.h>

#ifndef CALG_SHA_256
#define CALG_SHA_256 0x0000800c
#endif

// The provider is taken once and kept (taking it costs milliseconds); a
// thread that loses the race to keep its own gives it back.
static HCRYPTPROV Provider()
{
    static volatile LONG_PTR kept;
    // Comparing NULL with NULL reads kept atomically without changing it.
    HCRYPTPROV provider = (HCRYPTPROV)InterlockedCompareExchangePointer((void* volatile*)&kept, NULL, NULL);
    if (provider) return provider;
    if (!CryptAcquireContextA(&provider, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) return 0;
    // Only the first thread to store its provider gets NULL back; later threads release theirs and
    // use the stored one.
    HCRYPTPROV first = (HCRYPTPROV)InterlockedCompareExchangePointer((void* volatile*)&kept, (void*)provider, NULL);
    if (!first) return provider;
    CryptReleaseContext(provider, 0);
    return first;
}

// One hash object; Add is called until the data is done.
struct HashRun {
    HCRYPTHASH hash = 0;
    bool Open()
    {
        HCRYPTPROV provider = Provider();
        return provider && CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash);
    }
    // Zero bytes succeed without calling CryptHashData, so an empty block still yields a digest.
    bool Add(const void* data, DWORD size) { return size == 0 || CryptHashData(hash, (const BYTE*)data, size, 0); }
    bool Finish(BYTE digest[Sha256Bytes])
    {
        DWORD n = Sha256Bytes;
        // Fails unless exactly 32 bytes come back.
        return CryptGetHashParam(hash, HP_HASHVAL, digest, &n, 0) && n == Sha256Bytes;
    }
    ~HashRun()
    {
        if (hash) CryptDestroyHash(hash);
    }
};

bool Sha256(const void* data, DWORD size, BYTE digest[Sha256Bytes])
{
    HashRun run;
    return run.Open() && run.Add(data, size) && run.Finish(digest);
}

bool Sha256OfFile(const char* path, BYTE digest[Sha256Bytes])
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    HashRun run;
    bool ok = run.Open();
    static const DWORD Chunk = 64 * 1024;
    BYTE* buffer = ok ? (BYTE*)HeapAlloc(GetProcessHeap(), 0, Chunk) : NULL;
    ok = buffer != NULL;
    // ReadFile returning 0 bytes marks the end of the file; any read or hash failure leaves ok
    // false.
    for (DWORD n = 0; ok; ) {
        ok = ReadFile(file, buffer, Chunk, &n, NULL) != FALSE;
        if (!ok || n == 0) break;
        ok = run.Add(buffer, n);
    }
    if (buffer) HeapFree(GetProcessHeap(), 0, buffer);
    CloseHandle(file);
    return ok && run.Finish(digest);
}

void Sha256Hex(const BYTE digest[Sha256Bytes], char* hex)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < Sha256Bytes; ++i) {
        // The high nibble comes first: byte 0x3a gives "3a".
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    // The NUL goes at index 64, so hex needs 65 bytes.
    hex[Sha256HexChars] = 0;
}
