#include "bbm/BBEcc.h"

#include "include/ByteOrder.h"

u8 ecc_gen[3];
u8 imi_ecc_gen[16];

namespace {

constexpr u32 kSectorBytes = 512;
constexpr u32 kStreamBytes = 256;

// Parity of a nibble (first 16) and its inverse (last 16): the high nibble's parity chooses the
// half in which the low nibble is looked up.
const u8 kNibbleParity[32] = {
    0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0,
    1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1,
};

inline u32 byteParity(u8 v)
{
    return kNibbleParity[(kNibbleParity[v >> 4] << 4) | (v & 0x0F)];
}

inline u32 wordParity(u32 v)
{
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    return (0x6996u >> (v & 0x0F)) & 1u;
}

// Bits 0..5: CP0-even, CP0-odd, CP1-even, CP1-odd, CP2-even, CP2-odd of the byte value;
// bit 6: parity of the whole byte.
struct ColumnParityTable {
    u8 entry[256];
    constexpr ColumnParityTable() : entry()
    {
        for (int v = 0; v < 256; ++v) {
            auto bit = [v](int n) { return (v >> n) & 1; };
            const int cp0e = bit(0) ^ bit(2) ^ bit(4) ^ bit(6);
            const int cp0o = bit(1) ^ bit(3) ^ bit(5) ^ bit(7);
            const int cp1e = bit(0) ^ bit(1) ^ bit(4) ^ bit(5);
            const int cp1o = bit(2) ^ bit(3) ^ bit(6) ^ bit(7);
            const int cp2e = bit(0) ^ bit(1) ^ bit(2) ^ bit(3);
            const int cp2o = bit(4) ^ bit(5) ^ bit(6) ^ bit(7);
            entry[v] = static_cast<u8>(cp0e | cp0o << 1 | cp1e << 2 | cp1o << 3 | cp2e << 4 | cp2o << 5 |
                                       (cp0e ^ cp0o) << 6);
        }
    }
};
constexpr ColumnParityTable kColumnParity;

// Column parity bits CP0-even .. CP2-odd (bits 0..5) of one byte value, computed.
u32 columnBits(u8 x)
{
    return kColumnParity.entry[x] & 0x3Fu;
}

// Interleaves line parities: bit 2k = LPk-even, bit 2k + 1 = LPk-odd for k = 0..n-1, where
// LPk-odd is bit k of oddIndexXor and LPk-even is that XOR total.
u32 interleaveLines(u32 oddIndexXor, u32 total, int n)
{
    u32 out = 0;
    for (int k = 0; k < n; ++k) {
        const u32 odd = (oddIndexXor >> k) & 1u;
        out |= (odd ^ total) << (2 * k);
        out |= odd << (2 * k + 1);
    }
    return out;
}

// Line parities of a sector: the parity of the bytes with bit k of their index set is bit k of
// the XOR of the indexes of the bytes with odd parity; the even one adds the total parity.
void sectorCode(const u8* data, u8* out)
{
    u32 oddIndexXor = 0;
    u32 total = 0;
    u8 x = 0;
    for (u32 i = 0; i < kSectorBytes; ++i) {
        x = static_cast<u8>(x ^ data[i]);
        if (byteParity(data[i])) {
            oddIndexXor ^= i;
            total ^= 1u;
        }
    }
    const u32 lines = interleaveLines(oddIndexXor, total, 9);
    out[0] = static_cast<u8>(lines);
    out[1] = static_cast<u8>(lines >> 8);
    out[2] = static_cast<u8>(((lines >> 16) & 0x03u) | (columnBits(x) << 2));
}

void streamCode(const u8* data, u8* out)
{
    u32 oddIndexXor = 0;
    u32 total = 0;
    u32 col = 0;
    for (u32 i = 0; i < kStreamBytes; ++i) {
        const u8 e = kColumnParity.entry[data[i]];
        col ^= e & 0x3Fu;
        if (e & 0x40u) {
            oddIndexXor ^= i;
            total ^= 1u;
        }
    }
    const u32 lines = interleaveLines(oddIndexXor, total, 8);
    out[0] = static_cast<u8>(lines);
    out[1] = static_cast<u8>(lines >> 8);
    out[2] = static_cast<u8>(0x03u | (col << 2));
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
    // Word w holds bytes 4w..4w+3 numbered from its least significant byte, so bits 0 and 1 of
    // a byte's number come from its place in the word and bits 2..8 from w.
    u32 x = 0;
    u32 oddWordXor = 0;
    for (u32 w = 0; w < kSectorBytes / 4; ++w) {
        const u32 word = LoadBE32(data + 4 * w);
        x ^= word;
        if (wordParity(word))
            oddWordXor ^= w;
    }
    const u32 total = wordParity(x);
    const u32 lp0Odd = wordParity(x & 0xFF00FF00u);  // bytes 1 and 3 of each word
    const u32 lp1Odd = wordParity(x & 0xFFFF0000u);  // bytes 2 and 3 of each word
    const u32 oddIndexXor = lp0Odd | lp1Odd << 1 | oddWordXor << 2;
    const u32 lines = interleaveLines(oddIndexXor, total, 9);
    const u8 column = static_cast<u8>(x ^ x >> 8 ^ x >> 16 ^ x >> 24);
    ecc_gen[0] = static_cast<u8>(lines);
    ecc_gen[1] = static_cast<u8>(lines >> 8);
    ecc_gen[2] = static_cast<u8>(((lines >> 16) & 0x03u) | (columnBits(column) << 2));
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
