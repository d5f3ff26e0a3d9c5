// The configuration and signature records, byte by byte.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "frame/LmAlgMain.h"

namespace {

u32 wordBE(const u8* p)
{
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}

bool allZero(const u8* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

std::vector<std::string> splitLines(const std::string& s)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t lf = s.find('\n', start);
        lines.push_back(s.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos)
            return lines;
        start = lf + 1;
    }
}

bool isDigits(const std::string& s, size_t at, size_t n)
{
    if (s.size() < at + n)
        return false;
    for (size_t i = at; i < at + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// "Month DD YYYY HH:MM:SS" with the full month name.
bool isBuildDate(const std::string& s)
{
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    for (const char* m : months) {
        const std::string month = std::string(m) + " ";
        if (s.compare(0, month.size(), month) != 0)
            continue;
        const size_t d = month.size();
        return s.size() == d + 16 && isDigits(s, d, 2) && s[d + 2] == ' ' && isDigits(s, d + 3, 4) && s[d + 7] == ' ' &&
               isDigits(s, d + 8, 2) && s[d + 10] == ':' && isDigits(s, d + 11, 2) && s[d + 13] == ':' &&
               isDigits(s, d + 14, 2);
    }
    return false;
}

bool isUpperHex(const std::string& s)
{
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F'))
            return false;
    return true;
}

TEST(FrameRecords, ConfigurationRecordLayout)
{
    const u8* r = lm_configuration.data();
    ASSERT_EQ(lm_configuration.size(), 4164u);
    EXPECT_EQ(wordBE(r + 0x00), 0x2BAD4ADAu);
    EXPECT_EQ(wordBE(r + 0x04), 4096u);
    EXPECT_EQ(wordBE(r + 0x08), 270u);
    EXPECT_TRUE(allZero(r + 0x0C, 8));
    EXPECT_EQ(wordBE(r + 0x14), 0u);  // own address: no loader relocates it here
    EXPECT_TRUE(allZero(r + 0x18, 12));

    const std::string title(reinterpret_cast<const char*>(r + 0x24));
    EXPECT_EQ(title, "OSE load module");
    EXPECT_TRUE(allZero(r + 0x24 + title.size(), 32 - title.size()));

    const std::string expected =
        "OSE_LM_IDENTITY=6E41908B\n"
        "OSE_LM_STACK_SIZES=64,128,256,512,0x400,0x800,0x1000,0x2000\n"
        "OSE_LM_SIGNAL_SIZES=8,16,32,64,128,0x100,0x400,0x1000\n"
        "OSE_LM_POOL_SIZE=0x8000\n"
        "OSE_LM_SUPERVISOR_MODE=YES\n"
        "OSE_LM_MAIN_NAME=6E41908B\n"
        "OSE_LM_MAIN_STACK_SIZE=0x1000\n"
        "OSE_LM_MAIN_PRIORITY=20\n";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 0x44), 270), expected);
    EXPECT_TRUE(allZero(r + 0x44 + 270, 4096 - 270));
}

TEST(FrameRecords, SignatureRecordLayout)
{
    const u8* r = algo_signature.data();
    ASSERT_EQ(algo_signature.size(), 1052u);
    const std::string banner(reinterpret_cast<const char*>(r));
    EXPECT_EQ(banner, "Quarrick Corporation Algorithm");
    EXPECT_TRUE(allZero(r + banner.size(), 40 - banner.size()));

    const std::string text(reinterpret_cast<const char*>(r + 40));
    ASSERT_LT(text.size(), 1000u);
    EXPECT_TRUE(allZero(r + 40 + text.size(), 1000 - text.size()));  // terminator and padding
    EXPECT_TRUE(allZero(r + 1040, 12));

    const std::vector<std::string> lines = splitLines(text);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "OS=OSE 4.3.1");
    ASSERT_EQ(lines[1].rfind("Compiler=", 0), 0u);
    EXPECT_GT(lines[1].size(), 9u);
    EXPECT_NE(lines[1][9], ' ');
    ASSERT_EQ(lines[2].rfind("Builddate=", 0), 0u);
    EXPECT_TRUE(isBuildDate(lines[2].substr(10))) << lines[2];
    EXPECT_EQ(lines[3], "Encryption=1");
    ASSERT_EQ(lines[4].rfind("Signature=", 0), 0u);
    EXPECT_EQ(lines[4].size(), 10u + 40u);
    EXPECT_TRUE(isUpperHex(lines[4].substr(10))) << lines[4];
}

}  // namespace
