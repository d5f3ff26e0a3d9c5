#include "bbm/codes/BBEcc.h"

#include "bbm/codes/LineColumnParity.h"

u8 ecc_gen[3];
u8 imi_ecc_gen[16];

namespace {

constexpr u32 kSectorBytes = 512;
constexpr u32 kStreamBytes = 256;

// The EccGen3 layout: line pairs k = 0..8 in bits 2k, 2k + 1, then the column pairs.
const codes::ParityLayout& SectorLayout()
{
    using codes::Column;
    using codes::Line;
    static const codes::ParityLayout layout{
        Line(0, 0), Line(0, 1), Line(1, 0), Line(1, 1), Line(2, 0), Line(2, 1), Line(3, 0), Line(3, 1),
        Line(4, 0), Line(4, 1), Line(5, 0), Line(5, 1), Line(6, 0), Line(6, 1), Line(7, 0), Line(7, 1),
        Line(8, 0), Line(8, 1), Column(0, 0), Column(0, 1), Column(1, 0), Column(1, 1), Column(2, 0), Column(2, 1)};
    return layout;
}

// The EccGen3 layout with the members of line pairs 0 and 1 exchanged: the code of the sector with
// the bytes of every 32-bit word reversed (byte index bits 0 and 1 inverted).
const codes::ParityLayout& WordReversedLayout()
{
    using codes::Column;
    using codes::Line;
    static const codes::ParityLayout layout{
        Line(0, 1), Line(0, 0), Line(1, 1), Line(1, 0), Line(2, 0), Line(2, 1), Line(3, 0), Line(3, 1),
        Line(4, 0), Line(4, 1), Line(5, 0), Line(5, 1), Line(6, 0), Line(6, 1), Line(7, 0), Line(7, 1),
        Line(8, 0), Line(8, 1), Column(0, 0), Column(0, 1), Column(1, 0), Column(1, 1), Column(2, 0), Column(2, 1)};
    return layout;
}

// The stream layout: line pairs k = 0..7, bits 16 and 17 set, then the column pairs.
const codes::ParityLayout& StreamLayout()
{
    using codes::Column;
    using codes::Line;
    static const codes::ParityLayout layout{
        Line(0, 0), Line(0, 1), Line(1, 0), Line(1, 1), Line(2, 0), Line(2, 1), Line(3, 0), Line(3, 1),
        Line(4, 0), Line(4, 1), Line(5, 0), Line(5, 1), Line(6, 0), Line(6, 1), Line(7, 0), Line(7, 1),
        codes::kOneBit, codes::kOneBit, Column(0, 0), Column(0, 1), Column(1, 0), Column(1, 1), Column(2, 0),
        Column(2, 1)};
    return layout;
}

// Address bits 0..2 are the column pairs, 3..11 the line pairs 0..8; on the bus words of a 16-bit
// device address bit 3 is byte-index bit 0 inverted, so line pair 0 has its members exchanged.
codes::ParityLayout AddressLayout(bool busWords)
{
    using codes::Column;
    using codes::Line;
    codes::ParitySource sources[24];
    for (int v = 0; v < 2; ++v) {
        const auto address = [v, busWords](int k) {
            if (k < 3)
                return Column(k, v);
            return Line(k - 3, k == 3 && busWords ? 1 - v : v);
        };
        for (int k = 0; k < 8; ++k)
            sources[8 * v + k] = address(k);
        for (int k = 8; k < 12; ++k)
            sources[16 + 4 * v + (k - 8)] = address(k);
    }
    return codes::ParityLayout(sources, 24);
}

void sectorCode(const u8* data, u8* out)
{
    codes::StoreLE(codes::ParityCode(data, kSectorBytes, 9, SectorLayout()), out, 3);
}

void streamCode(const u8* data, u8* out)
{
    codes::StoreLE(codes::ParityCode(data, kStreamBytes, 8, StreamLayout()), out, 3);
}

}  // namespace

void EccGen3(const u8* data, bool complement)
{
    sectorCode(data, ecc_gen);
    if (complement) {
        for (u8& b : ecc_gen)
            b = static_cast<u8>(~b);
    }
}

void make_ecc_512(u8* data)
{
    codes::StoreLE(codes::ParityCode(data, kSectorBytes, 9, WordReversedLayout()), ecc_gen, 3);
}

void EccAddressParity3(const u8* data, u8* code, u8 width)
{
    static const codes::ParityLayout bytes = AddressLayout(false);
    static const codes::ParityLayout words = AddressLayout(true);
    codes::StoreLE(codes::ParityCode(data, kSectorBytes, 9, width == 2 ? words : bytes), code, 3);
}

void EccGen_S(const u8* data, u8* out)
{
    sectorCode(data, out);
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<u8>(~out[i]);
}

void stream_split(u16* words, u8* a, u8* b)
{
    for (u32 i = 0; i < kStreamBytes; ++i) {
        const u32 w = ((words[i] & 0xFFu) << 8) | (words[i] >> 8);
        u8 odd = 0;
        u8 even = 0;
        for (int k = 7; k >= 0; --k) {
            odd = static_cast<u8>(odd | ((w >> (2 * k + 1)) & 1u) << k);
            even = static_cast<u8>(even | ((w >> (2 * k)) & 1u) << k);
        }
        a[i] = odd;
        b[i] = even;
    }
}

void yaffs_ECCCalculate(const u8* a, const u8* b, u8* out)
{
    streamCode(a, out);
    streamCode(b, out + 3);
}

void EccGen_IMI6B(u16* words, u8* out)
{
    u8 a[kStreamBytes];
    u8 b[kStreamBytes];
    stream_split(words, a, b);
    yaffs_ECCCalculate(a, b, out);
}
