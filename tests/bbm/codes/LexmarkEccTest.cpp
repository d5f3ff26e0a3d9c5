// The Lexmark table sector's CRC byte and Hamming word against known answers, the CRC-16/MCRF4XX
// catalogue model computed bit by bit, and the textbook line/column parities.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/LexmarkEcc.h"
#include "support/RefCodes.h"

namespace {

using Sector = std::vector<u8>;

// A linear congruential generator modulo 2^32. Each byte comes from bits 16..23 because the low
// bits of such a generator repeat after short periods. The same seed gives the same sector, so the
// traced seed is enough to rebuild a failing case; seed 1 starts with 0xC6.
Sector pseudoRandom(u32 seed)
{
    Sector s(512);
    u32 x = seed;
    for (u8& b : s) {
        x = x * 1103515245u + 12345u;
        b = static_cast<u8>(x >> 16);
    }
    return s;
}

// The lookup needs an exact match on the full name. Wrapping it in std::string makes == compare
// text, not pointers.
const refcodes::CrcModel& mcrf4xx()
{
    const auto& all = refcodes::CrcCatalogue();
    return *std::find_if(all.begin(), all.end(),
                         [](const refcodes::CrcModel& m) { return std::string(m.name) == "CRC-16/MCRF4XX"; });
}

TEST(LexmarkEcc, KnownAnswers)
{
    struct Case {
        const char* what;
        Sector data;
        unsigned int ecc;
        int crc;  // -1: no known answer (the catalogue test covers it)
    };
    Sector one(512, 0);
    one[0] = 0x01;
    const Case cases[] = {
        {"zeros", Sector(512, 0x00), 0x00000000, 0x68},
        {"0xFF", Sector(512, 0xFF), 0x00000000, 0x96},
        {"byte 0 is 0x01", one, 0x0FFF0000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts nonzero so that an expected word of 0 proves the call wrote it.
        unsigned int ecc = 0xDEADBEEF;
        unsigned char crc = 0;
        GenerateECCandCRC_512(c.data.data(), &ecc, &crc);
        EXPECT_EQ(ecc, c.ecc);
        if (c.crc >= 0) {
            EXPECT_EQ(crc, c.crc);
        }
    }
}

TEST(LexmarkEcc, TheCrcByteIsTheLowByteOfCrc16Mcrf4xx)
{
    const refcodes::CrcModel& m = mcrf4xx();
    const u8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Checks the bit-serial reference on its own first, so a mismatch in the loop points at the
    // table sector's code.
    ASSERT_EQ(refcodes::BitwiseCrc(m, check, sizeof check), 0x6F91u);
    for (u32 seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const Sector s = pseudoRandom(seed);
        unsigned int ecc = 0;
        unsigned char crc = 0;
        GenerateECCandCRC_512(s.data(), &ecc, &crc);
        EXPECT_EQ(crc, refcodes::BitwiseCrc(m, s.data(), s.size()) & 0xFF);
    }
}

TEST(LexmarkEcc, TheHammingWordIsTheTextbookParitiesAndLocatesASingleBit)
{
    for (u32 seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const Sector s = pseudoRandom(seed);
        unsigned int ecc = 0;
        unsigned char crc = 0;
        GenerateECCandCRC_512(s.data(), &ecc, &crc);
        EXPECT_EQ(ecc, refcodes::LexmarkHammingWord(s.data()));
        // One flipped bit changes 12 bits; the high copy's changed bits are the bit's address
        // complemented.
        Sector flipped = s;
        // 37 is odd, so the 40 seeds hit 40 different bytes, and the bit number runs through 0..7.
        // Seed 14 gives byte 6, bit 6.
        const u32 byte = (seed * 37) % 512, bit = seed % 8;
        flipped[byte] ^= static_cast<u8>(1u << bit);
        unsigned int ecc2 = 0;
        GenerateECCandCRC_512(flipped.data(), &ecc2, &crc);
        // Parity is linear, so the sector's contents cancel and only the flipped bit's address
        // remains. Byte 6, bit 6 is address 0x036, giving 0x0FC90036.
        const u32 diff = ecc ^ ecc2;
        EXPECT_EQ(__builtin_popcount(diff), 12);
        const u32 low = (diff >> 3 & 0x1FF) << 3 | (diff & 7);
        EXPECT_EQ(low, byte << 3 | bit);
    }
}

}  // namespace
