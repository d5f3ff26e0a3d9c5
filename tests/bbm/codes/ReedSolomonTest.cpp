// The Reed-Solomon engine: generators, the members' known answers with their packing, and random
// messages whose codewords the reference decoder accepts and corrects symbol errors in.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/ReedSolomon.h"
#include "support/Bytes.h"
#include "support/RefCodes.h"

namespace {

using codes::ReedSolomon;
using Bytes = std::vector<u8>;

const ReedSolomon& nfc()  // GF(2^9), x^9 + x^4 + 1, 8 parity symbols from a^1
{
    static const ReedSolomon code({9, 0x211, 8, 1});
    return code;
}
const ReedSolomon& bbMap()  // GF(2^10), x^10 + x^3 + 1, 8 parity symbols from a^1
{
    static const ReedSolomon code({10, 0x409, 8, 1});
    return code;
}

TEST(ReedSolomon, GeneratorsAreTheProductsOfTheirRoots)
{
    // The coefficients the members state, x^0 first.
    const u32 bbMapG[9] = {836, 587, 58, 928, 663, 323, 51, 510, 1};
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ(bbMap().Generator(i), bbMapG[i]) << "x^" << i;
    const refcodes::Field f9(9, 0x211);
    const u32 nfcLogs[8] = {36, 427, 227, 130, 112, 121, 209, 400};  // logs of g0..g7
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(nfc().Generator(i), f9.Pow(nfcLogs[i])) << "x^" << i;
    EXPECT_EQ(nfc().Generator(8), 1u);

    // Another first root: the generator vanishes exactly at a^first .. a^(first + n - 1).
    const ReedSolomon rs8({8, 0x11D, 6, 0});
    const refcodes::Field f8(8, 0x11D);
    std::vector<u32> g(7);
    for (int i = 0; i <= 6; ++i)
        g[size_t(i)] = rs8.Generator(i);
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(f8.Eval(g, f8.Pow(j)), 0u) << "root a^" << j;
    EXPECT_NE(f8.Eval(g, f8.Pow(6)), 0u);
}

// The bad-block map parity: the 512 bytes as symbols (byte 0 highest), P0..P7 packed P0 first, 10
// bits each, least significant bit first.
Bytes bbMapParity(const Bytes& data)
{
    std::vector<u16> symbols(data.begin(), data.end());
    u32 p[8];
    bbMap().Encode(symbols.data(), symbols.size(), p);
    Bytes out(10);
    codes::PackSymbolsLsbFirst(p, 8, 10, false, out.data());
    return out;
}

TEST(ReedSolomon, MembersReproduceTheirKnownAnswers)
{
    EXPECT_EQ(bbMapParity(Bytes(512, 0xFF)), testkit::HexBytes("3F 27 56 F5 29 D8 61 D9 9D 14"));
    EXPECT_EQ(bbMapParity(Bytes(512, 0x00)), Bytes(10, 0x00));
    // The packing, bit by bit: P0 = 0x3FF, P7 = 1, the rest 0.
    const u32 regs[8] = {0x3FF, 0, 0, 0, 0, 0, 0, 1};
    Bytes packed(10);
    codes::PackSymbolsLsbFirst(regs, 8, 10, false, packed.data());
    EXPECT_EQ(packed, testkit::HexBytes("FF 03 00 00 00 00 00 00 40 00"));
    codes::PackSymbolsLsbFirst(regs, 8, 10, true, packed.data());
    EXPECT_EQ(packed, testkit::HexBytes("01 00 00 00 00 00 00 00 C0 FF"));
}

TEST(ReedSolomon, TheReferenceDecoderCorrectsUpToHalfTheParitySymbols)
{
    struct Case {
        const char* name;
        ReedSolomon code;
        int m;
        u32 poly;
        int n;
        int first;
        size_t k;  // message symbols
    };
    const Case cases[] = {
        {"GF(2^10), 8 from a^1", bbMap(), 10, 0x409, 8, 1, 512},
        {"GF(2^9), 8 from a^1", nfc(), 9, 0x211, 8, 1, 462},
        {"GF(2^8), 6 from a^0", ReedSolomon({8, 0x11D, 6, 0}), 8, 0x11D, 6, 0, 200},
        {"GF(2^8), 10 from a^3", ReedSolomon({8, 0x11D, 10, 3}), 8, 0x11D, 10, 3, 100},
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        const refcodes::Field f(c.m, c.poly);
        for (int errors = 0; errors <= c.n / 2; ++errors) {
            std::vector<u16> msg(c.k);
            for (u16& s : msg)
                s = u16(rng() & f.Order());
            std::vector<u32> p(size_t(c.n));
            c.code.Encode(msg.data(), msg.size(), p.data());
            // By degree: message symbol j at n + k - 1 - j, parity below.
            std::vector<u32> sent(c.k + size_t(c.n));
            for (size_t j = 0; j < c.k; ++j)
                sent[size_t(c.n) + c.k - 1 - j] = msg[j];
            std::copy(p.begin(), p.end(), sent.begin());
            EXPECT_EQ(refcodes::Syndromes(f, sent, c.first, c.n), std::vector<u32>(size_t(c.n), 0)) << c.name;
            std::vector<u32> received = sent;
            std::vector<size_t> hit;
            while (int(hit.size()) < errors) {
                const size_t at = rng() % sent.size();
                if (std::find(hit.begin(), hit.end(), at) == hit.end())
                    hit.push_back(at);
            }
            for (size_t at : hit)
                received[at] ^= 1 + rng() % f.Order();
            EXPECT_TRUE(refcodes::RsCorrect(f, received, c.n, c.first)) << c.name << ", " << errors << " errors";
            EXPECT_EQ(received, sent) << c.name << ", " << errors << " errors";
        }
    }
}

}  // namespace
