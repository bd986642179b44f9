// The icons and the cursor packed into Tavrin.exe load as Windows loads
// them: every size each one holds, as 32-bit images with alpha (a clear
// background, a drawn picture), and the cursor with its hot spot.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "TestSupport.h"
#include "resource.h"

namespace {

struct Loaded {
    bool ok;
    int width, height;
    bool isIcon;
    DWORD hotX, hotY;
    int clear, opaque;   // pixels with alpha 0, and with alpha 255
};

Loaded Load(HMODULE exe, int id, UINT type, int size)
{
    Loaded r = {};
    HANDLE h = LoadImageA(exe, MAKEINTRESOURCEA(id), type, size, size, 0);
    if (!h) return r;
    ICONINFO info;
    if (GetIconInfo((HICON)h, &info) && info.hbmColor) {
        BITMAP bm;
        GetObjectA(info.hbmColor, sizeof bm, &bm);
        r.width = bm.bmWidth;
        r.height = bm.bmHeight;
        r.isIcon = info.fIcon != FALSE;
        r.hotX = info.xHotspot;
        r.hotY = info.yHotspot;
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = bm.bmWidth;
        bi.bmiHeader.biHeight = -bm.bmHeight;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        std::vector<DWORD> px((size_t)bm.bmWidth * bm.bmHeight);
        HDC dc = GetDC(NULL);
        r.ok = GetDIBits(dc, info.hbmColor, 0, bm.bmHeight, px.data(), &bi, DIB_RGB_COLORS) == bm.bmHeight;
        ReleaseDC(NULL, dc);
        for (DWORD p : px) {
            r.clear += (p >> 24) == 0;
            r.opaque += (p >> 24) == 255;
        }
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon((HICON)h);
    return r;
}

}  // namespace

TEST(GuardPictures, IconsAndCursorLoadAtEverySizeTheyHold)
{
    HMODULE exe = LoadLibraryExA((ExeDir() + "\\..\\bin\\Tavrin.exe").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(exe != NULL);
    // Every icon of guard/art/pictures.txt at the size of each of its drawings.
    struct { int id, size; } icons[] = {
#include "guard_icons.inc"
    };
    ASSERT_GT(sizeof icons / sizeof icons[0], 0u);
    for (auto& c : icons) {
        Loaded l = Load(exe, c.id, IMAGE_ICON, c.size);
        ASSERT_TRUE(l.ok) << "icon " << c.id << " at " << c.size;
        EXPECT_EQ(c.size, l.width) << "icon " << c.id;
        EXPECT_EQ(c.size, l.height) << "icon " << c.id;
        EXPECT_TRUE(l.isIcon) << "icon " << c.id;
        EXPECT_GT(l.clear, 0) << "icon " << c.id << " at " << c.size << " has no clear background";
        EXPECT_GT(l.opaque, 0) << "icon " << c.id << " at " << c.size << " has nothing drawn";
    }
    Loaded cursor = Load(exe, IDC_LINK_CURSOR, IMAGE_CURSOR, 32);
    ASSERT_TRUE(cursor.ok);
    EXPECT_FALSE(cursor.isIcon);
    EXPECT_EQ(32, cursor.width);
    EXPECT_EQ(10u, cursor.hotX);   // the tip of the raised finger
    EXPECT_EQ(1u, cursor.hotY);
    EXPECT_GT(cursor.clear, 0);
    EXPECT_GT(cursor.opaque, 0);
    FreeLibrary(exe);
}
