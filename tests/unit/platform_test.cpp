// The test bed itself: Wine must give the programs code page 936.
#include <gtest/gtest.h>
#include <windows.h>

TEST(Platform, AnsiCodePageIs936)
{
    EXPECT_EQ(936u, GetACP());
    // A GBK text round-trips through the ANSI code page.
    const char gbk[] = "活动进程总数：";
    wchar_t wide[16];
    ASSERT_EQ(8, MultiByteToWideChar(CP_ACP, 0, gbk, -1, wide, 16));
    EXPECT_EQ(L'活', wide[0]);
}
