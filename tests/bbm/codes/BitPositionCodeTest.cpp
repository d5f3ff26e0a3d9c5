// The bit-position code against its known answers and the closed form of the test kit.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/BitPositionCode.h"
#include "support/Bytes.h"
#include "support/RefCodes.h"

namespace {

using Bytes = std::vector<u8>;

TEST(BitPositionCode, KnownAnswers)
{
    struct Case {
        const char* what;
        Bytes data;
        u32 code;  // stored low byte first
    };
    Bytes one(2048, 0x00);
    one[0] = 0x01;
    Bytes nine(2048, 0x00);
    nine[1] = 0x01;  // bit index 8
    // The list page without bad blocks: magic, its CRC, count 0, the rest erased.
    Bytes page(2048, 0xFF);
    const Bytes head = testkit::HexBytes("42 23 1A BB 7C 8C 68 81 00 00");
    std::copy(head.begin(), head.end(), page.begin());
    const Case cases[] = {
        {"2048 zero bytes", Bytes(2048, 0x00), 0x00000000},     // 00 00 00 00
        {"bit 0 of byte 0", one, 0x0000FFFF},                   // FF FF 00 00
        {"bit 0 of byte 1", nine, 0x0008FFF7},                  // F7 FF 08 00
        {"the empty list page", page, 0x0026FFD9},              // D9 FF 26 00
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codes::BitPositionCode(c.data.data(), static_cast<u32>(c.data.size())), c.code) << c.what;
        EXPECT_EQ(refcodes::BitPositionXor(c.data.data(), c.data.size()), c.code) << c.what << " (reference)";
    }
}

TEST(BitPositionCode, EqualsTheClosedFormAndCountsWholeWordsOnly)
{
    std::mt19937 rng(166);
    for (u32 n : {4u, 64u, 2048u, 8192u}) {
        Bytes d(n);
        for (u8& b : d)
            b = static_cast<u8>(rng());
        EXPECT_EQ(codes::BitPositionCode(d.data(), n), refcodes::BitPositionXor(d.data(), n)) << n << " bytes";
        // Bytes past the last whole 32-bit word do not count.
        Bytes longer = d;
        longer.insert(longer.end(), {0xA5, 0x5A, 0xFF});
        EXPECT_EQ(codes::BitPositionCode(longer.data(), n + 3), codes::BitPositionCode(d.data(), n)) << n << " bytes";
    }
    // One flipped bit moves the code by its index and complement.
    Bytes d(2048, 0x00);
    d[300] = 0x10;  // index 2404 = 0x964
    EXPECT_EQ(codes::BitPositionCode(d.data(), 2048), (0x964u << 16) | (0xFFFFu - 0x964u));
}

}  // namespace
