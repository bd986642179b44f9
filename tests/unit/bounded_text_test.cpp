// Text cut to a buffer keeps whole characters of code page 936 (the tests
// run with it as the ANSI code page): 盗 is B5 C1, 号 is BA C5.
#include "BoundedText.h"
#include <gtest/gtest.h>
#include <string>

TEST(BoundedText, RunsInCodePage936) { ASSERT_EQ(936u, GetACP()); }

TEST(BoundedText, CutsBetweenCharacters)
{
    const struct {
        const char* text;
        int size;
        const char* kept;
    } cases[] = {
        {"ab\xb5\xc1" "cd", 16, "ab\xb5\xc1" "cd"},
        {"ab\xb5\xc1" "cd", 5, "ab\xb5\xc1"},
        {"ab\xb5\xc1" "cd", 4, "ab"},          // 盗 would be split
        {"a\xb5\xc1\xba\xc5", 5, "a\xb5\xc1"},  // 号 would be split
        {"\xb5\xc1\xba\xc5", 5, "\xb5\xc1\xba\xc5"},
        {"ab\xb5", 16, "ab"},                  // half a character at the end
        {"abc", 1, ""},
    };
    for (auto& c : cases) {
        char buffer[32];
        memset(buffer, 0x7f, sizeof buffer);
        CopyText(buffer, c.size, c.text);
        EXPECT_STREQ(c.kept, buffer) << c.text << " into " << c.size;
        for (int i = c.size; i < (int)sizeof buffer; ++i) ASSERT_EQ(0x7f, buffer[i]) << "written past the buffer";
    }
}

TEST(BoundedText, BytesEndAtTheirLengthOrNul)
{
    char buffer[16];
    CopyTextBytes(buffer, sizeof buffer, "ab\0cd", 5);
    EXPECT_STREQ("ab", buffer);
    CopyTextBytes(buffer, sizeof buffer, "a\xb5\xc1" "b", 2);  // the length ends inside 盗
    EXPECT_STREQ("a", buffer);
    CopyTextBytes(buffer, sizeof buffer, "a\xb5", 2);
    EXPECT_STREQ("a", buffer);
}

TEST(BoundedText, AppendsAndFormatsWithinTheBuffer)
{
    char buffer[8];
    memset(buffer, 0x7f, sizeof buffer);
    CopyText(buffer, 6, "12");
    AppendText(buffer, 6, "\xb5\xc1\xba\xc5");
    EXPECT_STREQ("12\xb5\xc1", buffer);
    EXPECT_EQ(0x7f, buffer[6]);

    FormatText(buffer, 7, "%s%d", "\xb5\xc1\xba\xc5", 123);
    EXPECT_STREQ("\xb5\xc1\xba\xc5" "12", buffer);
    std::string name(1500, 'x');
    char wide[1200];
    FormatText(wide, sizeof wide, "[%s]", name.c_str());
    EXPECT_EQ(std::string("[") + std::string(sizeof wide - 2, 'x'), wide);
}
