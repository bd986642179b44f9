/*
 * Writes a hand-made image's bytes to a file and gives the tests a scratch folder under the
 * temporary path.
 */
#include "pe_writer.h"

bool WritePeImage(const std::string& path, const ImageLayout& layout, DWORD base)
{
    std::vector<uint8_t> file = PeImageBytes(layout, base);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(f, file.data(), (DWORD)file.size(), &written, NULL);
    CloseHandle(f);
    // A short write counts as failure.
    return ok && written == file.size();
}

std::string TempDir()
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    std::string d = std::string(dir) + "tavrin_impcheck";
    CreateDirectoryA(d.c_str(), NULL);
    return d;
}
