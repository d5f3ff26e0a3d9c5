// The controller's sub-page parity: the known answers, its coverage, and a Reed-Solomon decoder of the
// test's own that must find every stored parity a codeword and correct up to 4 symbol errors in it.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/NfcReedSolomonEcc.h"

namespace {

using Bytes = std::vector<u8>;
using Parity = std::array<u8, 9>;

Parity parityOf(const Bytes& subPage)
{
    Parity p{};
    NfcReedSolomonEcc::Encode(subPage.data(), p.data());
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

Bytes signatureSubPage(const char* sig)
{
    Bytes s(519, 0xFF);
    std::memcpy(&s[512], sig, 4);
    s[516] = 0x01;
    return s;
}

TEST(NfcReedSolomonEcc, KnownAnswers)
{
    struct Case {
        const char* name;
        Bytes data;
        Parity parity;
    };
    const Case cases[] = {
        {"erased", Bytes(519, 0xFF), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"zeros", Bytes(519, 0x00), {0x0F, 0xBD, 0xB0, 0x78, 0xC0, 0x40, 0x41, 0xB5, 0x28}},
        {"Bbt0", signatureSubPage("Bbt0"), {0xC8, 0x7C, 0xA1, 0xAC, 0xF5, 0xD9, 0x62, 0xB7, 0xEB}},
        {"1tbB", signatureSubPage("1tbB"), {0xC8, 0x2B, 0x8B, 0xC6, 0x30, 0x9A, 0xEB, 0x9B, 0x35}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parityOf(c.data), c.parity) << c.name;
}

TEST(NfcReedSolomonEcc, EntryPointsPlaceTheSameParity)
{
    Bytes page = pseudoRandom(7, 1056);
    const Parity at0 = parityOf(Bytes(page.begin(), page.begin() + 519));
    const Parity at528 = parityOf(Bytes(page.begin() + 528, page.begin() + 528 + 519));

    std::array<u8, 16> ecc;
    ecc.fill(0x5A);
    EXPECT_EQ(NfcReedSolomonEcc::calc_ecc(page.data(), ecc.data()), 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(ecc[i], 0x5A) << "spare byte " << i << " is not the parity's";
    EXPECT_TRUE(std::equal(at0.begin(), at0.end(), ecc.begin() + 7));

    Parity out{};
    EXPECT_EQ(NfcReedSolomonEcc::ComputeNFC_ECC_IMX35(page.data(), out.data(), 528), 0);
    EXPECT_EQ(out, at528);

    // Registers b0 = 0x1FF and b7 = 1, the rest 0: packed, complemented and placed at byte 519, only when
    // the flag is 0.
    unsigned int regs[8] = {0x1FF, 0, 0, 0, 0, 0, 0, 0x001};  // b0 = 0x1FF, b7 = 1
    Bytes buf(528, 0x00);
    EXPECT_EQ(NfcReedSolomonEcc::calc_spare(1, 4, regs, buf.data()), 0);
    EXPECT_EQ(buf, Bytes(528, 0x00));
    EXPECT_EQ(NfcReedSolomonEcc::calc_spare(0, 4, regs, buf.data()), 0);
    // b7 first, least significant bit first: bit 0 set, then 62 zero bits, then b0's nine ones (bits 63..71).
    const Bytes stored(buf.begin() + 519, buf.end());
    EXPECT_EQ(stored, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}));
}

TEST(NfcReedSolomonEcc, CoversExactlyBytesZeroTo518)
{
    const Bytes base = pseudoRandom(11, 528);
    const Parity p = parityOf(base);
    for (size_t byte : {0u, 1u, 255u, 511u, 512u, 516u, 518u}) {
        for (int bit : {0, 7}) {
            Bytes changed = base;
            changed[byte] ^= u8(1u << bit);
            EXPECT_NE(parityOf(changed), p) << "byte " << byte << " bit " << bit;
        }
    }
    for (size_t byte = 519; byte < 528; ++byte) {
        Bytes changed = base;
        changed[byte] ^= 0xFF;
        EXPECT_EQ(parityOf(changed), p) << "byte " << byte;
    }
}

// --- an independent decoder over GF(2^9), x^9 + x^4 + 1 -------------------------------------------

class Gf512 {
public:
    Gf512()
    {
        u32 v = 1;
        for (u32 n = 0; n < 511; ++n) {
            exp_[n] = exp_[n + 511] = v;
            log_[v] = n;
            v = (v << 1) ^ ((v & 0x100) ? 0x211 : 0);
        }
    }
    u32 mul(u32 a, u32 b) const { return a && b ? exp_[log_[a] + log_[b]] : 0; }
    u32 div(u32 a, u32 b) const { return a ? exp_[log_[a] + 511 - log_[b]] : 0; }
    u32 pow(u32 n) const { return exp_[n % 511]; }

private:
    u32 exp_[1022]{};
    u32 log_[512]{};
};

const Gf512& field()
{
    static const Gf512 f;
    return f;
}

// The codeword as 470 symbols indexed by degree: degree 8 + 461 - j holds message symbol j (the
// complemented sub-page bits, least significant first), degrees 7..0 the parity registers b7..b0
// recovered from the stored bytes (complemented, b7 first, least significant bit first).
std::vector<u32> codeword(const Bytes& data519, const Parity& stored)
{
    std::vector<u32> c(470, 0);
    for (int j = 0; j < 462; ++j) {
        u32 sym = 0;
        for (int t = 0; t < 9; ++t) {
            const int s = 9 * j + t;
            if (s < 519 * 8 && !((data519[s / 8] >> (s % 8)) & 1))
                sym |= 1u << t;
        }
        c[8 + 461 - j] = sym;
    }
    for (int k = 0; k < 8; ++k) {
        u32 reg = 0;
        for (int t = 0; t < 9; ++t) {
            const int p = 9 * (7 - k) + t;
            if (!((stored[p / 8] >> (p % 8)) & 1))
                reg |= 1u << t;
        }
        c[k] = reg;
    }
    return c;
}

std::array<u32, 8> syndromes(const std::vector<u32>& c)
{
    const Gf512& f = field();
    std::array<u32, 8> s{};
    for (int i = 1; i <= 8; ++i) {
        u32 acc = 0;  // Horner from the highest degree
        for (size_t d = c.size(); d-- > 0;)
            acc = f.mul(acc, f.pow(i)) ^ c[d];
        s[i - 1] = acc;
    }
    return s;
}

u32 evaluate(const std::vector<u32>& poly, u32 x)
{
    u32 acc = 0;
    for (size_t d = poly.size(); d-- > 0;)
        acc = field().mul(acc, x) ^ poly[d];
    return acc;
}

// Berlekamp-Massey, Chien search and Forney; answers false when the errors cannot be located.
bool correct(std::vector<u32>& c)
{
    const Gf512& f = field();
    const std::array<u32, 8> s = syndromes(c);
    std::vector<u32> lambda{1}, prev{1};
    int l = 0, m = 1;
    u32 b = 1;
    for (int n = 0; n < 8; ++n) {
        u32 d = s[n];
        for (int i = 1; i <= l && i < int(lambda.size()); ++i)
            d ^= f.mul(lambda[i], s[n - i]);
        if (d == 0) {
            ++m;
            continue;
        }
        std::vector<u32> next = lambda;
        if (next.size() < prev.size() + m)
            next.resize(prev.size() + m, 0);
        const u32 coef = f.div(d, b);
        for (size_t i = 0; i < prev.size(); ++i)
            next[i + m] ^= f.mul(coef, prev[i]);
        if (2 * l <= n) {
            prev = lambda;
            l = n + 1 - l;
            b = d;
            m = 1;
        } else {
            ++m;
        }
        lambda = next;
    }
    // Omega = S(x) Lambda(x) mod x^8, S(x) = S1 + S2 x + ...
    std::vector<u32> omega(8, 0);
    for (int i = 0; i < 8; ++i)
        for (size_t j = 0; j < lambda.size() && i + j < 8; ++j)
            omega[i + j] ^= f.mul(s[i], lambda[j]);
    std::vector<u32> derivative(lambda.size() > 1 ? lambda.size() - 1 : 1, 0);
    for (size_t j = 1; j < lambda.size(); j += 2)
        derivative[j - 1] = lambda[j];

    int found = 0;
    for (int deg = 0; deg < int(c.size()); ++deg) {
        const u32 xInv = f.pow(511 - deg % 511);
        if (evaluate(lambda, xInv) != 0)
            continue;
        c[deg] ^= f.div(evaluate(omega, xInv), evaluate(derivative, xInv));
        ++found;
    }
    return found == l;
}

TEST(NfcReedSolomonEcc, StoredParityMakesACodeword)
{
    const Bytes samples[] = {Bytes(519, 0xFF), Bytes(519, 0x00), signatureSubPage("Bbt0"), pseudoRandom(1, 519),
                             pseudoRandom(2, 519)};
    for (const Bytes& d : samples)
        EXPECT_EQ(syndromes(codeword(d, parityOf(d))), (std::array<u32, 8>{})) << "sample " << &d - samples;
}

TEST(NfcReedSolomonEcc, ADecoderCorrectsUpToFourSymbolErrors)
{
    struct Case {
        std::vector<int> degrees;  // symbols hit
        u32 seed;
    };
    const Case cases[] = {
        {{469}, 3},               // the first message symbol
        {{8, 0}, 4},              // the last (3-bit) message symbol and a parity symbol
        {{100, 7, 300}, 5},
        {{469, 250, 9, 3}, 6},
        {{1, 2, 3, 4}, 7},        // parity symbols only
    };
    for (const Case& k : cases) {
        const Bytes data = pseudoRandom(k.seed, 519);
        const std::vector<u32> sent = codeword(data, parityOf(data));
        std::vector<u32> received = sent;
        u32 x = k.seed;
        for (int deg : k.degrees) {
            x = x * 1103515245u + 12345u;
            received[deg] ^= 1 + (x >> 8) % 511;
        }
        ASSERT_NE(received, sent);
        EXPECT_TRUE(correct(received)) << "case seed " << k.seed;
        EXPECT_EQ(received, sent) << "case seed " << k.seed;
    }
}

}  // namespace
