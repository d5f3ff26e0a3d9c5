/*
 * Computes two independent checks over the same 512 bytes: a CRC cut to its low byte and an
 * uncomplemented line/column parity word.
 */
#include "bbm/codes/LexmarkEcc.h"

#include "bbm/codes/Crc.h"
#include "bbm/codes/LineColumnParity.h"

namespace {

// Must stay the base-2 logarithm of kBytes, so that each byte has its own index.
constexpr int kLineBits = 9;  // 512 bytes
constexpr size_t kBytes = 512;

const codes::Crc& Crc16()
{
    static const codes::Crc crc({16, 0x1021, 0xFFFF, true, true, 0x0000});
    return crc;
}

const codes::ParityLayout& Layout()
{
    using codes::Column;
    using codes::kZeroBit;
    using codes::Line;
    // The "set" parities fill the low half and their "clear" partners sit 16 bits higher. Flipping
    // bit 3 of byte 5 (bit address 43) therefore toggles 0x02B in the low half and its 12-bit
    // complement 0xFD4 in the high half.
    static const codes::ParityLayout layout{
        Column(0, 1), Column(1, 1), Column(2, 1),                                                  // 0..2
        Line(0, 1), Line(1, 1), Line(2, 1), Line(3, 1), Line(4, 1), Line(5, 1), Line(6, 1),        // 3..9
        Line(7, 1), Line(8, 1),                                                                    // 10, 11
        kZeroBit, kZeroBit, kZeroBit, kZeroBit,                                                    // 12..15
        Column(0, 0), Column(1, 0), Column(2, 0),                                                  // 16..18
        Line(0, 0), Line(1, 0), Line(2, 0), Line(3, 0), Line(4, 0), Line(5, 0), Line(6, 0),        // 19..25
        Line(7, 0), Line(8, 0),                                                                    // 26, 27
    };
    return layout;
}

}  // namespace

void GenerateECCandCRC_512(const unsigned char* data, unsigned int* ecc, unsigned char* crc)
{
    *crc = static_cast<unsigned char>(Crc16().Compute(data, kBytes));
    *ecc = codes::ParityCode(data, kBytes, kLineBits, Layout());
}
