// Binary BCH encoders over GF(2^m): the code of a bit string is the remainder of m(x) x^r divided by
// the generator g(x) of degree r, the least common multiple of the minimal polynomials of
// a, a^3, .., a^(2t-1) (a = x), optionally times (x + 1). The first message bit is the coefficient of
// highest degree. Schemes differ in how their bytes become the bit string and how the r remainder
// bits are stored; both are chosen per call.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "include/NandTypes.h"

namespace codes {

struct BchParams {
    int m;              // field bits, 2..16
    u32 primitivePoly;  // with its x^m term, e.g. 0x201B for x^13 + x^4 + x^3 + x + 1
    int t;              // bit errors corrected (2t - 1 below 2^m - 1)
    bool timesXPlusOne; // g(x) multiplied by (x + 1)
};

// How bytes enter the message.
struct BchInput {
    bool lsbFirst = false;      // each byte from bit 0 up (otherwise from bit 7 down)
    bool pairsSwapped = false;  // bytes taken in the order 1, 0, 3, 2, .. (an even count)
    bool inverted = false;      // every bit inverted
};

// How the remainder is stored.
struct BchOutput {
    // false: the coefficients from x^(r-1) down, most significant bit of byte 0 first, zero bits after
    // the last; true: bit j of byte k the coefficient of x^(8k + j).
    bool lowestFirst = false;
    int bytes = 0;
    bool complemented = false;  // every stored bit (padding included) inverted
    bool pairsSwapped = false;  // bytes 2i and 2i + 1 exchanged
};

class BinaryBch {
public:
    static constexpr int kWords = 4;
    static constexpr int kMaxParityBits = 64 * kWords;
    // The remainder register: the coefficient of x^(r-1) in bit 63 of word 0, downward; bits below
    // x^0 are 0.
    using Register = std::array<u64, kWords>;

    explicit BinaryBch(const BchParams& params);

    // Degree of the generator; 0 when it is below 8 or above kMaxParityBits (no code is then computed).
    int ParityBits() const { return r_; }
    // Coefficient of x^i of the generator, i = 0..r.
    bool Generator(int i) const { return generator_[size_t(i)] != 0; }

    // Feeds data[0..bytes-1] into the register (which starts all 0).
    void Update(Register& reg, const u8* data, size_t bytes, const BchInput& in) const;
    // Coefficient of x^degree of the remainder.
    bool Coefficient(const Register& reg, int degree) const;
    void Store(const Register& reg, const BchOutput& out, u8* bytes) const;

    // The code of data[0..bytes-1] into out.
    void Encode(const u8* data, size_t bytes, const BchInput& in, const BchOutput& outLayout, u8* out) const;

private:
    int r_ = 0;
    int words_ = 0;
    std::vector<u8> generator_;  // coefficients of x^0..x^r
    std::vector<Register> table_;  // remainder of v(x) x^r for each byte value v, bit 7 highest
};

}  // namespace codes
