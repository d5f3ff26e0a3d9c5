// The two-bit table and the signature record of the flash bad-block table page.
#include <vector>

#include <gtest/gtest.h>

#include "bbm/table/LinuxBbtPage.h"

namespace {

using Bytes = std::vector<u8>;
using List = std::vector<BadBlockMgr::BadBlkTable>;

Bytes tableOf(const List& bad, u32 bytes = 512)
{
    Bytes t(bytes, 0xFF);
    LinuxBbtPage::ClearBadBlocks(t.data(), bytes, bad.data(), u32(bad.size()));
    return t;
}

TEST(LinuxBbtPage, EachBlockClearsItsTwoBits)
{
    struct Case {
        u32 block;
        u32 byte;
        u8 value;
    };
    const Case cases[] = {{0, 0, 0xFC}, {5, 1, 0xF3}, {2046, 511, 0xCF}, {2047, 511, 0x3F}};
    for (const Case& c : cases) {
        Bytes expected(512, 0xFF);
        expected[c.byte] = c.value;
        EXPECT_EQ(tableOf({{c.block, 0}}), expected) << "block " << c.block;
    }
    Bytes all(512, 0xFF);
    all[1] = 0x00;  // blocks 4..7
    EXPECT_EQ(tableOf({{4, 0}, {5, 0}, {6, 0}, {7, 0}}), all);
}

TEST(LinuxBbtPage, DuplicatesAndBlocksBeyondTheTable)
{
    EXPECT_EQ(tableOf({{9, 0}, {9, 0}, {3, 0}}), tableOf({{3, 0}, {9, 0}}));
    Bytes t(16, 0xFF);
    const List beyond = {{64, 0}, {0xFFFFFFFF, 0}, {63, 0}};
    const Bytes guard(8, 0xA5);
    t.insert(t.end(), guard.begin(), guard.end());
    LinuxBbtPage::ClearBadBlocks(t.data(), 16, beyond.data(), u32(beyond.size()));
    Bytes expected(16, 0xFF);
    expected[15] = 0x3F;
    expected.insert(expected.end(), guard.begin(), guard.end());
    EXPECT_EQ(t, expected);
}

TEST(LinuxBbtPage, SignatureRecords)
{
    Bytes rec(9, 0x00);
    LinuxBbtPage::PlaceSignatureRecord(rec.data() + 1, LinuxBbtPage::Table::Main);
    EXPECT_EQ(rec, (Bytes{0x00, 0x42, 0x62, 0x74, 0x30, 0x01, 0xFF, 0xFF, 0x00}));
    LinuxBbtPage::PlaceSignatureRecord(rec.data() + 1, LinuxBbtPage::Table::Mirror);
    EXPECT_EQ(rec, (Bytes{0x00, 0x31, 0x74, 0x62, 0x42, 0x01, 0xFF, 0xFF, 0x00}));
}

}  // namespace
