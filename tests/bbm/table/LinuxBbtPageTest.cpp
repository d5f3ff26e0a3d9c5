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

TEST(LinuxBbtPage, SwappedRecordAndTheReadersSignatureCheck)
{
    Bytes rec(7, 0x00);
    LinuxBbtPage::PlaceSwappedSignatureRecord(rec.data(), LinuxBbtPage::Table::Main);
    EXPECT_EQ(rec, (Bytes{0x62, 0x42, 0x30, 0x74, 0xFF, 0x01, 0xFF}));
    LinuxBbtPage::PlaceSwappedSignatureRecord(rec.data(), LinuxBbtPage::Table::Mirror);
    EXPECT_EQ(rec, (Bytes{0x74, 0x31, 0x42, 0x62, 0xFF, 0x01, 0xFF}));

    // Six bytes count: the signature, the version and one 0xFF.
    struct Case {
        Bytes bytes;
        bool main;
        bool mirror;
    };
    const Case cases[] = {
        {{0x42, 0x62, 0x74, 0x30, 0x01, 0xFF, 0x00}, true, false},
        {{0x31, 0x74, 0x62, 0x42, 0x01, 0xFF, 0xFF}, false, true},
        {{0x42, 0x62, 0x74, 0x30, 0x02, 0xFF, 0xFF}, false, false},
        {{0x42, 0x62, 0x74, 0x30, 0x01, 0xFE, 0xFF}, false, false},
        {{0x62, 0x42, 0x30, 0x74, 0xFF, 0x01, 0xFF}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinuxBbtPage::HasSignatureRecord(c.bytes.data(), LinuxBbtPage::Table::Main), c.main);
        EXPECT_EQ(LinuxBbtPage::HasSignatureRecord(c.bytes.data(), LinuxBbtPage::Table::Mirror), c.mirror);
    }
}

TEST(LinuxBbtPage, TheSecondSubPagePlacementAndTheReader)
{
    // Blocks 2048 and 4095 land behind the first sub-page's 16 spare bytes; 2047 before them.
    Bytes page(1056, 0xFF);
    const List bad = {{2047, 0}, {2048, 0}, {4095, 0}, {4096, 0}};
    LinuxBbtPage::ClearBadBlocks(page.data(), 1024, bad.data(), u32(bad.size()), LinuxBbtPage::Placement::SecondSubPage);
    Bytes expected(1056, 0xFF);
    expected[511] = 0x3F;
    expected[528] = 0xFC;
    expected[1039] = 0x3F;
    EXPECT_EQ(page, expected);

    // The reader: both bits 0 is bad, 01 and 10 are good; bytes 512-527 are not table bytes.
    Bytes table(1056, 0xFF);
    table[0] = 0xF6;    // blocks 0 (10) and 1 (01): good; 2, 3 good
    table[1] = 0x3C;    // blocks 4 (00) and 7 (00)
    table[512] = 0x00;  // the signature's place
    table[528] = 0xCF;  // block 2050
    std::vector<u32> got;
    LinuxBbtPage::ForEachBadBlock(table.data(), 1024, 4096, LinuxBbtPage::Placement::SecondSubPage,
                                  [&](u32 b) { got.push_back(b); });
    EXPECT_EQ(got, (std::vector<u32>{4, 7, 2050}));
    // Linear, and no further than the device's blocks.
    got.clear();
    LinuxBbtPage::ForEachBadBlock(table.data(), 1024, 6, LinuxBbtPage::Placement::Linear,
                                  [&](u32 b) { got.push_back(b); });
    EXPECT_EQ(got, (std::vector<u32>{4}));
}

}  // namespace
