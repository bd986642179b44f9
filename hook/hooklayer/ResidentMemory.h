// Memory for trampolines and other code that must outlive the module that
// asked for it: a thread may still return into it after that module is
// gone. It is never given back, and it is shared by every load of every
// library of the process that uses this layer: one reservation per process
// (on x64 one per +-2 GB neighbourhood), found again at each load, so a
// library loaded and unloaded again and again reuses what it wrote the
// first time. Code pages are executable and read-only outside a run of
// writes; data pages are read-write.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

// The code block made before under this identity (any bytes that determine
// the block's content), or a new zeroed one of `size` bytes; *fresh tells
// which. closeTo (x64 only): the block lies within +-2 GB of it (null:
// anywhere). Null when no memory can be had.
uint8_t* ResidentCodeBlock(const void* identity, size_t identitySize, size_t size, const void* closeTo, bool* fresh);
// The same for a read-write data block.
void* ResidentDataBlock(const void* identity, size_t identitySize, size_t size, bool* fresh);
// Copies bytes into resident code. The pages written stay writable (and
// executable) until SealResidentCode, which a run of writes must end with.
bool WriteResidentCode(uint8_t* at, const void* bytes, size_t size);
// Makes every resident code page written since the last seal read-only again.
void SealResidentCode();

#ifdef _WIN64
// Registers unwind data for resident code: `functions` (begin/end/unwind
// addresses relative to base, kept in resident memory by the caller) for
// code at base. Registering the same table again is harmless. False when the
// system has no way to register it.
bool RegisterResidentUnwind(uint8_t* base, RUNTIME_FUNCTION* functions, DWORD count);
#endif
