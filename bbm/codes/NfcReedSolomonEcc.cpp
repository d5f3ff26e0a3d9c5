#include "bbm/codes/NfcReedSolomonEcc.h"

#include "bbm/codes/ReedSolomon.h"

namespace {

constexpr int kRegisters = 8;
constexpr int kMessageSymbols = 462;  // ceil(519 * 8 / 9)

// GF(2^9) with x^9 + x^4 + 1, generator (x + a)(x + a^2)..(x + a^8).
const codes::ReedSolomon& Code()
{
    static const codes::ReedSolomon code({9, 0x211, kRegisters, 1});
    return code;
}

// The remainder of x^8 m(x) / g(x) into b[0..7] (b[7] the coefficient of x^7).
void Remainder(const unsigned char* data, u32 b[kRegisters])
{
    const codes::ReedSolomon& code = Code();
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
        code.Step(symbol, b);
    }
}

// Packs regs (count registers, the highest first, each least significant bit first) into bytes.
void Pack(const u32* regs, int count, unsigned char* out)
{
    codes::PackSymbolsLsbFirst(regs, count, 9, true, out);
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
