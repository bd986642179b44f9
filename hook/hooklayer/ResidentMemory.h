// Memory for trampolines and other code that must outlive the module that
// asked for it: a thread may still return into it after that module is
// gone. It is never given back. Pages are executable and read-only outside
// a write.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Room for size bytes of code; null when no memory can be had.
uint8_t* ReserveResidentCode(size_t size);
// Copies bytes into reserved code, making the page writable for the copy.
bool WriteResidentCode(uint8_t* at, const void* bytes, size_t size);
// A zeroed read-write block that is never given back either.
void* ResidentData(size_t size);
