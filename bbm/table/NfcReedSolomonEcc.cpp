#include "bbm/table/NfcReedSolomonEcc.h"

#include <array>

namespace {

constexpr u32 kFieldPoly = 0x211;  // x^9 + x^4 + 1
constexpr u32 kOrder = 511;        // nonzero elements of GF(2^9)
constexpr int kRegisters = 8;
constexpr int kMessageSymbols = 462;  // ceil(519 * 8 / 9)

struct FieldTables {
    std::array<u32, 512> dec2gf{};  // dec2gf[n] = alpha^n
    std::array<u32, 512> gf2dec{};  // gf2dec[v] = log v; gf2dec[1] = 511, gf2dec[0] = 0
};

constexpr FieldTables MakeTables()
{
    FieldTables t{};
    u32 v = 1;
    for (u32 n = 0; n < kOrder; ++n) {
        t.dec2gf[n] = v;
        t.gf2dec[v] = n;
        v <<= 1;
        if (v & 0x200)
            v ^= kFieldPoly;
    }
    t.dec2gf[kOrder] = 1;
    t.gf2dec[1] = kOrder;
    return t;
}

constexpr FieldTables kField = MakeTables();

// Logs of the generator's coefficients g7..g0, in the order the registers b7..b0 take them.
constexpr u32 kGeneratorLogs[kRegisters] = {36, 427, 227, 130, 112, 121, 209, 400};  // g0..g7

// The remainder of x^8 m(x) / g(x) into b[0..7] (b[7] the coefficient of x^7).
void Remainder(const unsigned char* data, u32 b[kRegisters])
{
    for (int k = 0; k < kRegisters; ++k)
        b[k] = 0;
    u32 bits = 0;   // complemented input bits not yet taken, least significant first
    int held = 0;
    int next = 0;
    for (int j = 0; j < kMessageSymbols; ++j) {
        while (held < 9 && next < NfcReedSolomonEcc::kCoveredBytes) {
            bits |= u32(u8(~data[next++])) << held;
            held += 8;
        }
        const u32 symbol = bits & 0x1FF;  // the last symbol has only 3 bits left; the rest is 0
        bits >>= 9;
        held = held > 9 ? held - 9 : 0;

        const u32 fb = symbol ^ b[7];
        if (fb == 0) {
            for (int k = kRegisters - 1; k > 0; --k)
                b[k] = b[k - 1];
            b[0] = 0;
            continue;
        }
        const u32 f = kField.gf2dec[fb];
        for (int k = kRegisters - 1; k > 0; --k)
            b[k] = b[k - 1] ^ kField.dec2gf[(f + kGeneratorLogs[k]) % kOrder];
        b[0] = kField.dec2gf[(f + kGeneratorLogs[0]) % kOrder];
    }
}

// Packs regs (count registers, the highest first, each least significant bit first) into bytes.
void Pack(const u32* regs, int count, unsigned char* out)
{
    u32 acc = 0;
    int held = 0;
    int o = 0;
    for (int k = count - 1; k >= 0; --k) {
        acc |= (regs[k] & 0x1FF) << held;
        held += 9;
        while (held >= 8) {
            out[o++] = u8(acc);
            acc >>= 8;
            held -= 8;
        }
    }
    if (held > 0)
        out[o] = u8(acc);
}

}  // namespace

void NfcReedSolomonEcc::Encode(const unsigned char* data, unsigned char* parity)
{
    u32 b[kRegisters];
    Remainder(data, b);
    unsigned char packed[kParityBytes];
    Pack(b, kRegisters, packed);
    for (int i = 0; i < kParityBytes; ++i)
        parity[i] = u8(~packed[i]);
}

int NfcReedSolomonEcc::calc_ecc(const unsigned char* data, unsigned char* ecc)
{
    Encode(data, ecc + 7);
    return 0;
}

int NfcReedSolomonEcc::calc_spare(char flag, int pairs, unsigned int* regs, unsigned char* buf)
{
    if (flag != 0 || pairs <= 0)
        return 0;
    constexpr int kMaxPairs = 16;
    if (pairs > kMaxPairs)
        return 0;
    const int count = 2 * pairs;
    const int bytes = (9 * count + 7) / 8;
    unsigned char packed[(9 * 2 * kMaxPairs + 7) / 8];
    Pack(regs, count, packed);
    for (int i = 0; i < bytes; ++i)
        buf[kCoveredBytes + i] = u8(~packed[i]);
    return 0;
}

int NfcReedSolomonEcc::ComputeNFC_ECC_IMX35(unsigned char* page, unsigned char* out, int offset)
{
    Encode(page + offset, out);
    return 0;
}
