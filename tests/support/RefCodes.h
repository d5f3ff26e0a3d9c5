// Reference codes for the tests, written from the textbook definitions and independent of the
// engines in bbm/codes: the line/column (Hamming) parities bit by bit, a Galois field, a Reed-Solomon
// decoder and a binary BCH decoder (syndromes, Berlekamp-Massey, Chien search, Forney), a bit-serial
// CRC and the standard CRC catalogue's check values.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "include/NandTypes.h"

namespace refcodes {

// ---------------------------------------------------------------- line/column parities

// For each address bit q (data bit b of byte i has address 8i + b): the parities of the data bits
// whose address has bit q clear ([q][0]) and set ([q][1]), one data bit at a time.
inline std::vector<std::array<int, 2>> AddressParities(const u8* data, size_t bytes, int addressBits)
{
    std::vector<std::array<int, 2>> p(size_t(addressBits), std::array<int, 2>{0, 0});
    for (size_t i = 0; i < bytes; ++i)
        for (int b = 0; b < 8; ++b) {
            if (!((data[i] >> b) & 1))
                continue;
            const size_t a = 8 * i + size_t(b);
            for (int q = 0; q < addressBits; ++q)
                p[size_t(q)][(a >> q) & 1] ^= 1;
        }
    return p;
}

// The textbook 512-byte SmartMedia Hamming code: line parities LP0..LP17 over the byte index (LP2k
// of the bytes whose index has bit k clear, LP2k+1 of those with it set), then column parities
// CP0..CP5 over the bit index (CP0 bits 0,2,4,6, CP1 bits 1,3,5,7, CP2 bits 0,1,4,5, CP3 bits
// 2,3,6,7, CP4 bits 0..3, CP5 bits 4..7): byte 0 = LP7..LP0, byte 1 = LP15..LP8, byte 2 = CP5..CP0
// LP17 LP16 (most significant bit first); with complement every bit inverted.
inline std::array<u8, 3> SmartMedia512(const u8* data, bool complement)
{
    int lp[18] = {};
    int cp[6] = {};
    for (int i = 0; i < 512; ++i) {
        for (int j = 0; j < 8; ++j) {
            if (!((data[i] >> j) & 1))
                continue;
            for (int k = 0; k < 9; ++k)
                lp[2 * k + ((i >> k) & 1)] ^= 1;
            cp[(j & 1) ? 1 : 0] ^= 1;
            cp[(j & 2) ? 3 : 2] ^= 1;
            cp[(j & 4) ? 5 : 4] ^= 1;
        }
    }
    u32 v = 0;
    for (int k = 0; k < 18; ++k)
        v |= u32(lp[k]) << k;
    for (int k = 0; k < 6; ++k)
        v |= u32(cp[k]) << (18 + k);
    if (complement)
        v = ~v;
    return {u8(v), u8(v >> 8), u8(v >> 16)};
}

// The address-parity code of 512 bytes: for each of the 12 bit-address bits the parities of the
// bits whose address bit k is 0 / 1, in bit k of bytes 0 / 1 (k < 8) or bits k - 8 / k - 4 of
// byte 2. Width 1: the address is the byte address 8i + b; width 2 (16-bit bus words held high
// byte first): the byte address with bit 3 inverted.
inline std::array<u8, 3> AddressParity3(const u8* data, int width)
{
    std::vector<std::array<int, 2>> p = AddressParities(data, 512, 12);
    if (width == 2)
        std::swap(p[3][0], p[3][1]);
    std::array<u8, 3> c = {0, 0, 0};
    for (int k = 0; k < 8; ++k) {
        c[0] = u8(c[0] | p[size_t(k)][0] << k);
        c[1] = u8(c[1] | p[size_t(k)][1] << k);
    }
    for (int k = 8; k < 12; ++k)
        c[2] = u8(c[2] | p[size_t(k)][0] << (k - 8) | p[size_t(k)][1] << (k - 4));
    return c;
}

// The address of a single flipped data bit from the parities before and after: every pair must have
// changed in exactly one member, the changed "set" members spell the address. False otherwise.
inline bool LocateSingleBit(const std::vector<std::array<int, 2>>& before,
                            const std::vector<std::array<int, 2>>& after, u32& address)
{
    address = 0;
    for (size_t q = 0; q < before.size(); ++q) {
        const int d0 = before[q][0] ^ after[q][0];
        const int d1 = before[q][1] ^ after[q][1];
        if (d0 == d1)
            return false;
        address |= u32(d1) << q;
    }
    return true;
}

// ---------------------------------------------------------------- Monahans codes

// The Monahans 6-byte code one data bit at a time (width 1: 8-bit device, 2: 16-bit): data bit b
// of byte j is bit w of word j / 2 (w = b on the word's low byte, 8 + b on its high byte), that is
// bit w % 2 of symbol w / 2, whose address is 8 x (j / 2) + w / 2. P0[k] / P1[k] (at bits 2k and
// 22 + 2k of the 48-bit little-endian code) are the XOR of the symbols whose address has bit k
// clear / set.
inline std::array<std::array<int, 2>, 11> MonahansSymbolParities(const u8* s, u8 width)
{
    std::array<std::array<int, 2>, 11> p{};  // p[k][v]: 2-bit XOR of the symbols with address bit k = v
    for (u32 j = 0; j < 512; ++j)
        for (int b = 0; b < 8; ++b) {
            if (!((s[j] >> b) & 1))
                continue;
            const bool highByte = width == 1 ? (j & 1) != 0 : (j & 1) == 0;
            const int w = b + (highByte ? 8 : 0);
            const u32 address = 8 * (j / 2) + u32(w / 2);
            for (int k = 0; k < 11; ++k)
                p[size_t(k)][(address >> k) & 1] ^= 1 << (w % 2);
        }
    return p;
}

// The code of s[0..511].
inline std::array<u8, 6> MonahansSixByte(const u8* s, u8 width)
{
    const auto p = MonahansSymbolParities(s, width);
    u64 bits = 0;
    for (int k = 0; k < 11; ++k)
        bits |= u64(p[size_t(k)][0]) << (2 * k) | u64(p[size_t(k)][1]) << (22 + 2 * k);
    std::array<u8, 6> c{};
    for (int m = 0; m < 6; ++m)
        c[size_t(m)] = static_cast<u8>(bits >> (8 * m));
    return c;
}

// The textbook 256-byte SmartMedia code: LP0..LP15 over the byte index (LP2k of the bytes whose
// index has bit k clear, LP2k+1 of those with it set), CP0..CP5 over the bit index; stored
// complemented: byte 0 = ~LP7..~LP0, byte 1 = ~LP15..~LP8, byte 2 = ~CP5..~CP0 1 1 (most
// significant bit first).
inline std::array<u8, 3> SmartMedia256(const u8* d)
{
    int lp[16] = {};
    int cp[6] = {};
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 8; ++j) {
            if (!((d[i] >> j) & 1))
                continue;
            for (int k = 0; k < 8; ++k)
                lp[2 * k + ((i >> k) & 1)] ^= 1;
            cp[(j & 1) ? 1 : 0] ^= 1;
            cp[(j & 2) ? 3 : 2] ^= 1;
            cp[(j & 4) ? 5 : 4] ^= 1;
        }
    u32 b0 = 0, b1 = 0, b2 = 0;
    for (int k = 0; k < 8; ++k) {
        b0 |= u32(lp[k]) << k;
        b1 |= u32(lp[8 + k]) << k;
    }
    for (int k = 0; k < 6; ++k)
        b2 |= u32(cp[k]) << (2 + k);
    return {static_cast<u8>(~b0), static_cast<u8>(~b1), static_cast<u8>(~b2)};
}

// The Monahans 3-byte code of a 256-byte half: the SmartMedia code of the half with the bytes of
// every pair exchanged, its two line-parity bytes exchanged.
inline std::array<u8, 3> MonahansHalf256(const u8* half)
{
    u8 swapped[256];
    for (int j = 0; j < 256; ++j)
        swapped[j] = half[j ^ 1];
    const auto c = SmartMedia256(swapped);
    return {c[1], c[0], c[2]};
}

// ---------------------------------------------------------------- GF(2^m)

class Field {
public:
    Field(int m, u32 poly) : order_((1u << m) - 1), exp_(2 * size_t(order_)), log_(size_t(order_) + 1)
    {
        u32 v = 1;
        for (u32 n = 0; n < order_; ++n) {
            exp_[n] = exp_[n + order_] = v;
            log_[v] = n;
            v <<= 1;
            if (v >> m)
                v ^= poly;
        }
    }
    u32 Order() const { return order_; }
    u32 Mul(u32 a, u32 b) const { return a && b ? exp_[log_[a] + log_[b]] : 0; }
    u32 Div(u32 a, u32 b) const { return a ? exp_[log_[a] + order_ - log_[b]] : 0; }
    // a^n for any integer n.
    u32 Pow(long long n) const
    {
        long long r = n % (long long)order_;
        if (r < 0)
            r += order_;
        return exp_[size_t(r)];
    }
    u32 Eval(const std::vector<u32>& poly, u32 x) const  // poly[d] the coefficient of x^d
    {
        u32 acc = 0;
        for (size_t d = poly.size(); d-- > 0;)
            acc = Mul(acc, x) ^ poly[d];
        return acc;
    }

private:
    u32 order_;
    std::vector<u32> exp_;
    std::vector<u32> log_;
};

// S_j = c(a^(first + j)), j = 0..count-1, c[d] the coefficient of x^d.
inline std::vector<u32> Syndromes(const Field& f, const std::vector<u32>& c, int first, int count)
{
    std::vector<u32> s(size_t(count), 0);
    for (int j = 0; j < count; ++j)
        s[size_t(j)] = f.Eval(c, f.Pow(first + j));
    return s;
}

// Berlekamp-Massey: the error locator Lambda (Lambda[0] = 1) of the syndromes s.
inline std::vector<u32> ErrorLocator(const Field& f, const std::vector<u32>& s)
{
    std::vector<u32> lambda{1}, prev{1};
    int l = 0, m = 1;
    u32 b = 1;
    for (int n = 0; n < int(s.size()); ++n) {
        u32 d = s[size_t(n)];
        for (int i = 1; i <= l && i < int(lambda.size()); ++i)
            d ^= f.Mul(lambda[size_t(i)], s[size_t(n - i)]);
        if (d == 0) {
            ++m;
            continue;
        }
        std::vector<u32> next = lambda;
        if (next.size() < prev.size() + size_t(m))
            next.resize(prev.size() + size_t(m), 0);
        const u32 coef = f.Div(d, b);
        for (size_t i = 0; i < prev.size(); ++i)
            next[i + size_t(m)] ^= f.Mul(coef, prev[i]);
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
    while (lambda.size() > 1 && lambda.back() == 0)
        lambda.pop_back();
    return lambda;
}

// Reed-Solomon with generator roots a^first .. a^(first + paritySymbols - 1): corrects c (symbols by
// degree) in place by Berlekamp-Massey, Chien search and Forney; false when the errors cannot be
// located (more than paritySymbols / 2).
inline bool RsCorrect(const Field& f, std::vector<u32>& c, int paritySymbols, int first)
{
    const std::vector<u32> s = Syndromes(f, c, first, paritySymbols);
    const std::vector<u32> lambda = ErrorLocator(f, s);
    const int l = int(lambda.size()) - 1;
    if (2 * l > paritySymbols)
        return false;
    // Omega = S(x) Lambda(x) mod x^n, S(x) = S_0 + S_1 x + ...
    std::vector<u32> omega(size_t(paritySymbols), 0);
    for (int i = 0; i < paritySymbols; ++i)
        for (size_t j = 0; j < lambda.size() && i + int(j) < paritySymbols; ++j)
            omega[size_t(i) + j] ^= f.Mul(s[size_t(i)], lambda[j]);
    std::vector<u32> derivative(lambda.size() > 1 ? lambda.size() - 1 : 1, 0);
    for (size_t j = 1; j < lambda.size(); j += 2)
        derivative[j - 1] = lambda[j];
    int found = 0;
    for (int deg = 0; deg < int(c.size()); ++deg) {
        const u32 xInv = f.Pow(-deg);
        if (f.Eval(lambda, xInv) != 0)
            continue;
        // e = X^(1 - first) Omega(X^-1) / Lambda'(X^-1), X = a^deg
        const u32 e = f.Mul(f.Pow((long long)deg * (1 - first)), f.Div(f.Eval(omega, xInv), f.Eval(derivative, xInv)));
        c[size_t(deg)] ^= e;
        ++found;
    }
    return found == l;
}

// Binary BCH with designed distance 2t + 1 (roots a^1 .. a^2t): corrects up to t flipped bits of
// bits (coefficients by degree) in place; false when the errors cannot be located.
inline bool BchCorrect(const Field& f, std::vector<u8>& bits, int t)
{
    std::vector<u32> c(bits.begin(), bits.end());
    const std::vector<u32> lambda = ErrorLocator(f, Syndromes(f, c, 1, 2 * t));
    const int l = int(lambda.size()) - 1;
    if (l > t)
        return false;
    int found = 0;
    for (int deg = 0; deg < int(bits.size()); ++deg)
        if (f.Eval(lambda, f.Pow(-deg)) == 0) {
            bits[size_t(deg)] ^= 1;
            ++found;
        }
    return found == l;
}

// True when every syndrome S_1 .. S_count of the binary word is 0.
inline bool BchIsCodeword(const Field& f, const std::vector<u8>& bits, int count)
{
    const std::vector<u32> s = Syndromes(f, std::vector<u32>(bits.begin(), bits.end()), 1, count);
    for (u32 v : s)
        if (v)
            return false;
    return true;
}

// The NFC sub-page as a codeword over GF(2^9) (x^9 + x^4 + 1) of 470 symbols indexed by degree:
// degree 8 + 461 - j holds message symbol j (the complemented sub-page bytes 0..518, least
// significant bit first, 9 bits a symbol, the last one 3 bits), degrees 7..0 the parity registers
// b7..b0 recovered from the 9 stored bytes (complemented, b7 first, least significant bit first).
inline std::vector<u32> NfcCodeword(const u8* data519, const u8* stored9)
{
    std::vector<u32> c(470, 0);
    for (int j = 0; j < 462; ++j) {
        u32 sym = 0;
        for (int t = 0; t < 9; ++t) {
            const int s = 9 * j + t;
            if (s < 519 * 8 && !((data519[s / 8] >> (s % 8)) & 1))
                sym |= 1u << t;
        }
        c[size_t(8 + 461 - j)] = sym;
    }
    for (int k = 0; k < 8; ++k) {
        u32 reg = 0;
        for (int t = 0; t < 9; ++t) {
            const int p = 9 * (7 - k) + t;
            if (!((stored9[p / 8] >> (p % 8)) & 1))
                reg |= 1u << t;
        }
        c[size_t(k)] = reg;
    }
    return c;
}

inline const Field& NfcField()
{
    static const Field f(9, 0x211);
    return f;
}

// The 32-bit Hamming word of a 512-byte Lexmark table sector from the parities above: LP0[8..0] in
// bits 27..19, the column parities of bit-index bit 2, 1, 0 clear in bits 18..16, LP1[8..0] in
// bits 11..3, those of bit-index bit 2, 1, 0 set in bits 2..0.
inline u32 LexmarkHammingWord(const u8* sector)
{
    const auto p = AddressParities(sector, 512, 12);
    u32 w = 0;
    for (int k = 0; k < 9; ++k) {
        w |= u32(p[size_t(3 + k)][0]) << (19 + k);
        w |= u32(p[size_t(3 + k)][1]) << (3 + k);
    }
    for (int n = 0; n < 3; ++n) {
        w |= u32(p[size_t(n)][0]) << (16 + n);
        w |= u32(p[size_t(n)][1]) << n;
    }
    return w;
}

// A bad-block map chunk as a codeword over GF(2^10) (x^10 + x^3 + 1) of 520 symbols indexed by
// degree: degree 519 - j holds data byte j (j = 0..511), degrees 0..7 the parity symbols P0..P7
// read from the 10 stored bytes as one 80-bit number, least significant byte and bit first.
inline std::vector<u32> BbMapCodeword(const u8* data512, const u8* stored10)
{
    std::vector<u32> c(520, 0);
    for (int j = 0; j < 512; ++j)
        c[size_t(519 - j)] = data512[j];
    for (int k = 0; k < 8; ++k) {
        u32 sym = 0;
        for (int t = 0; t < 10; ++t) {
            const int bit = 10 * k + t;
            if ((stored10[bit / 8] >> (bit % 8)) & 1)
                sym |= 1u << t;
        }
        c[size_t(k)] = sym;
    }
    return c;
}

inline const Field& BbMapField()
{
    static const Field f(10, 0x409);
    return f;
}

// The 10 stored parity bytes of a map chunk's 512 data bytes by long division over BbMapField():
// the remainder of the data (byte j at degree 519 - j) by (x + a)(x + a^2)..(x + a^8), packed
// P0 first, least significant bit first.
inline std::vector<u8> BbMapParity(const u8* data512)
{
    const Field& f = BbMapField();
    std::vector<u32> g{1};
    for (int i = 1; i <= 8; ++i) {
        std::vector<u32> next(g.size() + 1, 0);
        for (size_t d = 0; d < g.size(); ++d) {
            next[d + 1] ^= g[d];
            next[d] ^= f.Mul(g[d], f.Pow(i));
        }
        g = next;
    }
    std::vector<u32> c(520, 0);
    for (int j = 0; j < 512; ++j)
        c[size_t(519 - j)] = data512[j];
    for (int d = 519; d >= 8; --d) {
        const u32 lead = c[size_t(d)];
        if (lead == 0)
            continue;
        for (int k = 0; k <= 8; ++k)
            c[size_t(d - 8 + k)] ^= f.Mul(lead, g[size_t(k)]);
    }
    std::vector<u8> out(10, 0);
    for (int k = 0; k < 8; ++k)
        for (int t = 0; t < 10; ++t)
            if ((c[size_t(k)] >> t) & 1)
                out[size_t((10 * k + t) / 8)] = u8(out[size_t((10 * k + t) / 8)] | (1u << ((10 * k + t) % 8)));
    return out;
}

// ---------------------------------------------------------------- CRC

struct CrcModel {
    const char* name;
    int width;
    u32 poly;
    u32 init;
    bool refin;
    bool refout;
    u32 xorout;
    u32 check;  // of the nine bytes "123456789"
};

// The standard catalogue's 8-, 16- and 32-bit models and their check values.
inline const std::vector<CrcModel>& CrcCatalogue()
{
    static const std::vector<CrcModel> models = {
        {"CRC-32 (ISO-HDLC, zlib)", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xCBF43926},
        {"CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF, 0xFC891918},
        {"CRC-32/MPEG-2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0x00000000, 0x0376E6E7},
        {"CRC-32/CKSUM", 32, 0x04C11DB7, 0x00000000, false, false, 0xFFFFFFFF, 0x765E7680},
        {"CRC-32/JAMCRC", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0x00000000, 0x340BC6D9},
        {"CRC-32/ISCSI", 32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xE3069283},
        {"CRC-16/MCRF4XX", 16, 0x1021, 0xFFFF, true, true, 0x0000, 0x6F91},
        {"CRC-16/IBM-3740 (CCITT-FALSE)", 16, 0x1021, 0xFFFF, false, false, 0x0000, 0x29B1},
        {"CRC-16/KERMIT", 16, 0x1021, 0x0000, true, true, 0x0000, 0x2189},
        {"CRC-16/XMODEM", 16, 0x1021, 0x0000, false, false, 0x0000, 0x31C3},
        {"CRC-16/IBM-SDLC (X-25)", 16, 0x1021, 0xFFFF, true, true, 0xFFFF, 0x906E},
        {"CRC-16/GENIBUS", 16, 0x1021, 0xFFFF, false, false, 0xFFFF, 0xD64E},
        {"CRC-16/ARC", 16, 0x8005, 0x0000, true, true, 0x0000, 0xBB3D},
        {"CRC-16/MODBUS", 16, 0x8005, 0xFFFF, true, true, 0x0000, 0x4B37},
        {"CRC-8/SMBUS", 8, 0x07, 0x00, false, false, 0x00, 0xF4},
        {"CRC-8/I-432-1", 8, 0x07, 0x00, false, false, 0x55, 0xA1},
        {"CRC-8/MAXIM-DOW", 8, 0x31, 0x00, true, true, 0x00, 0xA1},
        {"CRC-8/ROHC", 8, 0x07, 0xFF, true, true, 0x00, 0xD0},
    };
    return models;
}

// The model computed one message bit at a time as a polynomial division (no tables).
inline u32 BitwiseCrc(const CrcModel& m, const u8* data, size_t bytes)
{
    auto reflect = [](u32 v, int width) {
        u32 r = 0;
        for (int b = 0; b < width; ++b)
            r |= ((v >> b) & 1u) << (width - 1 - b);
        return r;
    };
    const u64 top = u64(1) << (m.width - 1);
    const u64 mask = (u64(1) << m.width) - 1;
    u64 reg = m.init & mask;
    for (size_t i = 0; i < bytes; ++i) {
        for (int k = 0; k < 8; ++k) {
            const int bit = m.refin ? (data[i] >> k) & 1 : (data[i] >> (7 - k)) & 1;
            const bool fb = ((reg & top) != 0) != (bit != 0);
            reg = (reg << 1) & mask;
            if (fb)
                reg ^= m.poly;
        }
    }
    u32 out = u32(reg);
    if (m.refout)
        out = reflect(out, m.width);
    return (out ^ m.xorout) & u32(mask);
}

// ---------------------------------------------------------------- bit positions

// The 32-bit code of the set bits' positions from its closed form: for each set bit of overall
// index t (8 x byte + bit, bit 0 the least significant; t below 65536), the high half takes t and
// the low half 0xFFFF - t, all XORed together.
inline u32 BitPositionXor(const u8* data, size_t bytes)
{
    u32 high = 0;
    u32 low = 0;
    for (size_t i = 0; i < bytes; ++i)
        for (u32 b = 0; b < 8; ++b)
            if ((data[i] >> b) & 1) {
                const u32 t = u32(8 * i + b);
                high ^= t;
                low ^= 0xFFFFu - t;
            }
    return high << 16 | (low & 0xFFFF);
}

}  // namespace refcodes
