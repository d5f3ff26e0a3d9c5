// "Monahans with AtmelECC": the two 3-byte codes of each 512-byte part of the table page, in the
// device's byte order on 8- and 16-bit devices and in their own order under "ECC Byte Swap
// Enable". The table and everything else the scheme shares with "Monahans BBM" is tested there.
#include <string>
#include <vector>

#include "tests/bbm/replace/MonahansFixture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace montest;

using BbmMonahansAtmel = MonahansFixture;

// The main area's 512-byte sectors 1 to 3 are chosen with known codes; sector 0 holds the
// table and its code comes from the textbook 256-byte code of each half.
TEST_F(BbmMonahansAtmel, SpareAreaSettingPutsTheTwoThreeByteCodesIntoTheTablePage)
{
    u8* image = m_window.at(0, 63);
    for (u32 i = 0; i < 2048; ++i)
        image[i] = 0;
    image[512] = 0x01;  // part 1, byte 0 bit 0
    struct Case {
        const char* geometry;
        u32 byteSwap;
        Bytes part1Code;
        bool exchanged;  // code bytes of each bus word exchanged
    };
    const Case cases[] = {
        {"x8-2k", 0, {0xAA, 0xA9, 0xAB, 0xFF, 0xFF, 0xFF}, false},
        // The swap setting does nothing on 8-bit devices.
        {"x8-2k", 1, {0xAA, 0xA9, 0xAB, 0xFF, 0xFF, 0xFF}, false},
        {"x16", 0, {0xA9, 0xAA, 0xFF, 0xAB, 0xFF, 0xFF}, true},
        {"x16", 1, {0xAA, 0xA9, 0xAB, 0xFF, 0xFF, 0xFF}, false},
    };
    host().setFeature("Spare area", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.geometry << " byte swap " << c.byteSwap);
        host().setFeature("ECC Byte Swap Enable", c.byteSwap);
        auto m = ready(BBMgr_Monahans_AtmelECC::Construct, device(c.geometry));
        ASSERT_EQ(powerUp(*m, 1024, Lists({}, {7})).result, 0);
        const PageAnswer a = ask(*m, 0, 63);
        ASSERT_EQ(a.result, 0);
        const bool wide = std::string(c.geometry) == "x16";
        for (int s : {0, 1}) {
            SCOPED_TRACE(s);
            Bytes table;
            Field(table, 0x524E, wide);
            Field(table, s == 1 ? 1 : 0, wide);
            if (s == 1) {
                Field(table, 7, wide);
                Field(table, 1023, wide);
            }
            Bytes expected = tablePage(table, 16);
            const auto lo = refcodes::MonahansHalf256(expected.data());
            const auto hi = refcodes::MonahansHalf256(expected.data() + 256);
            const u8 part0[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
            for (int k = 0; k < 6; ++k) {
                expected[2048 + 40 + k] = part0[c.exchanged ? k ^ 1 : k];
                expected[2048 + 46 + k] = c.part1Code[size_t(k)];
            }
            for (int k = 52; k < 64; ++k)
                expected[2048 + k] = 0xFF;
            EXPECT_EQ(a.bytes[s], expected);
        }
    }
}

}  // namespace
