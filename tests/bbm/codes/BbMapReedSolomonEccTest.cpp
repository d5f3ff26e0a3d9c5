// The map chunks' parity: the known answers and generator, and the reference Reed-Solomon decoder
// over GF(2^10), which must find every stored parity a codeword and correct up to 4 symbol errors.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/BbMapReedSolomonEcc.h"
#include "support/RefCodes.h"

namespace {

using Bytes = std::vector<u8>;
using Parity = std::array<u8, 10>;

Parity parityOf(const Bytes& chunk)
{
    Parity p{};
    BbMapReedSolomonEcc::Encode(chunk.data(), p.data());
    return p;
}

Bytes pseudoRandom(u32 seed, size_t n)
{
    Bytes s(n);
    u32 x = seed;
    for (u8& b : s) {
        x = x * 1103515245u + 12345u;
        b = u8(x >> 16);
    }
    return s;
}

TEST(BbMapReedSolomonEcc, KnownAnswersAndGenerator)
{
    EXPECT_EQ(parityOf(Bytes(512, 0xFF)), (Parity{0x3F, 0x27, 0x56, 0xF5, 0x29, 0xD8, 0x61, 0xD9, 0x9D, 0x14}));
    EXPECT_EQ(parityOf(Bytes(512, 0x00)), Parity{});
    const u32 g[9] = {836, 587, 58, 928, 663, 323, 51, 510, 1};
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ(BbMapReedSolomonEcc::Generator(i), g[i]) << "x^" << i;
}

TEST(BbMapReedSolomonEcc, TheReferenceDecoderTakesEveryParityAndCorrectsFourSymbols)
{
    const refcodes::Field& f = refcodes::BbMapField();
    for (u32 seed : {1u, 2u, 3u, 99u}) {
        SCOPED_TRACE(seed);
        Bytes chunk = pseudoRandom(seed, 512);
        const Parity p = parityOf(chunk);
        std::vector<u32> c = refcodes::BbMapCodeword(chunk.data(), p.data());
        EXPECT_EQ(refcodes::Syndromes(f, c, 1, 8), std::vector<u32>(8, 0));
        const std::vector<u32> sent = c;
        // Four symbols hit: data and parity alike.
        c[519] ^= 0x0FF;
        c[300] ^= 0x001;
        c[8] ^= 0x155;
        c[0] ^= 0x3FF;
        ASSERT_TRUE(refcodes::RsCorrect(f, c, 8, 1));
        EXPECT_EQ(c, sent);
    }
    // The long division of the test kit gives the same bytes.
    for (u32 seed : {5u, 6u}) {
        const Bytes chunk = pseudoRandom(seed, 512);
        const Parity p = parityOf(chunk);
        EXPECT_EQ(Bytes(p.begin(), p.end()), refcodes::BbMapParity(chunk.data()));
    }
    // One data bit changes the parity.
    Bytes chunk(512, 0xFF);
    chunk[511] = 0xFE;
    EXPECT_NE(parityOf(chunk), parityOf(Bytes(512, 0xFF)));
}

}  // namespace
