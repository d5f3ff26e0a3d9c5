#include "bbm/codes/MonahansEcc.h"

#include "bbm/codes/LineColumnParity.h"

namespace {

constexpr u32 kWords = 256;
constexpr u32 kHalfBytes = 256;

// Compute256 as a layout of the line/column set of the half as stored. Reading it pair-swapped
// inverts byte-index bit 0, which exchanges the two members of line pair 0; the columns stay.
//   byte 0: L(4,0) L(4,1) .. L(7,0) L(7,1)
//   byte 1: L(0,1) L(0,0) L(1,0) L(1,1) .. L(3,0) L(3,1)
//   byte 2: 1 1 C(0,0) C(0,1) C(1,0) C(1,1) C(2,0) C(2,1)
// every bit complemented (the two constant bits end up 1).
const codes::ParityLayout& Half256Layout()
{
    using codes::Column;
    using codes::Line;
    using codes::Not;
    static const codes::ParityLayout layout{
        Not(Line(4, 0)),   Not(Line(4, 1)),   Not(Line(5, 0)),   Not(Line(5, 1)),   Not(Line(6, 0)),
        Not(Line(6, 1)),   Not(Line(7, 0)),   Not(Line(7, 1)),   Not(Line(0, 1)),   Not(Line(0, 0)),
        Not(Line(1, 0)),   Not(Line(1, 1)),   Not(Line(2, 0)),   Not(Line(2, 1)),   Not(Line(3, 0)),
        Not(Line(3, 1)),   codes::kOneBit,    codes::kOneBit,    Not(Column(0, 0)), Not(Column(0, 1)),
        Not(Column(1, 0)), Not(Column(1, 1)), Not(Column(2, 0)), Not(Column(2, 1))};
    return layout;
}

// The XOR of the eight 2-bit symbols of a 16-bit word.
inline u32 SymbolXor(u32 w)
{
    w ^= w >> 8;
    w ^= w >> 4;
    w ^= w >> 2;
    return w & 3u;
}

}  // namespace

void Compute256(const u8* data, u8* code)
{
    codes::StoreLE(codes::ParityCode(data, kHalfBytes, 8, Half256Layout()), code, 3);
}

void ECC_Monahans_2_3BByte(const u8* data, u8* code)
{
    Compute256(data, code);
    Compute256(data + kHalfBytes, code + 3);
}

void ECC_Monahans_6BYTE(const u8* data, u8* code, u8 width)
{
    // Address bits 0..2 select the symbol within a word: they come from the XOR of all words.
    // Address bits 3..10 are the word index: for each symbol bit, the XOR of the indexes of the
    // words whose symbol XOR has that bit set gives the "set" members; the "clear" members are the
    // total XOR of all symbols less those.
    const int hi = width == 2 ? 0 : 1;
    u32 all = 0;
    u32 set0 = 0;  // word-index bits of P1, symbol bit 0
    u32 set1 = 0;  // symbol bit 1
    for (u32 i = 0; i < kWords; ++i) {
        const u32 w = u32(data[2 * i + 1 - hi]) | u32(data[2 * i + hi]) << 8;
        all ^= w;
        const u32 s = SymbolXor(w);
        set0 ^= i & (0u - (s & 1u));
        set1 ^= i & (0u - (s >> 1));
    }
    const u32 total = SymbolXor(all);
    u32 p0[11];
    u32 p1[11];
    for (int k = 0; k < 3; ++k) {
        u32 clear = 0;
        u32 set = 0;
        for (int q = 0; q < 8; ++q) {
            const u32 sym = (all >> (2 * q)) & 3u;
            if ((q >> k) & 1)
                set ^= sym;
            else
                clear ^= sym;
        }
        p0[k] = clear;
        p1[k] = set;
    }
    for (int k = 3; k < 11; ++k) {
        const int b = k - 3;
        p1[k] = ((set0 >> b) & 1u) | ((set1 >> b) & 1u) << 1;
        p0[k] = total ^ p1[k];
    }
    u64 bits = 0;
    for (int k = 0; k < 11; ++k)
        bits |= u64(p0[k]) << (2 * k) | u64(p1[k]) << (22 + 2 * k);
    for (int m = 0; m < 6; ++m)
        code[m] = u8(bits >> (8 * m));
}
