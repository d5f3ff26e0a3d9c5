/*
 * Computes complemented parity codes of a sector or of three bytes and returns them as integers,
 * leaving storage to the caller. The word entry point converts its input to bytes and shares the
 * byte path.
 */
#include "bbm/codes/SmartMediaEcc.h"

#include "bbm/codes/LineColumnParity.h"

namespace {

using codes::Column;
using codes::Line;
using codes::Not;

// Word-index bit n is byte-index bit n + 1 (line pair n + 1); position bits 0..2 are the column
// pairs, position bit 3 is byte-index bit 0 (line pair 0).
const codes::ParityLayout& SectorLayout()
{
    // Flipping one data bit toggles one member of every pair. For bit 0 of byte 2 that is Line(1,
    // 1) and the "clear" member of the other pairs, a change of 0x555556.
    static const codes::ParityLayout layout{
        Not(Line(1, 0)),   Not(Line(1, 1)),   Not(Line(2, 0)),   Not(Line(2, 1)),   Not(Line(3, 0)),
        Not(Line(3, 1)),   Not(Line(4, 0)),   Not(Line(4, 1)),   Not(Line(5, 0)),   Not(Line(5, 1)),
        Not(Line(6, 0)),   Not(Line(6, 1)),   Not(Line(7, 0)),   Not(Line(7, 1)),   Not(Line(8, 0)),
        Not(Line(8, 1)),   Not(Column(0, 0)), Not(Column(0, 1)), Not(Column(1, 0)), Not(Column(1, 1)),
        Not(Column(2, 0)), Not(Column(2, 1)), Not(Line(0, 0)),   Not(Line(0, 1))};
    return layout;
}

const codes::ParityLayout& ThreeByteLayout()
{
    // Ten sources leave code bits 10 and up at 0.
    static const codes::ParityLayout layout{
        Not(Line(1, 0)),   Not(Line(1, 1)),   Not(Column(0, 0)), Not(Column(0, 1)), Not(Column(1, 0)),
        Not(Column(1, 1)), Not(Column(2, 0)), Not(Column(2, 1)), Not(Line(0, 0)),   Not(Line(0, 1))};
    return layout;
}

}  // namespace

u32 make_ecc_256word(const u16* words)
{
    u8 bytes[512];
    for (int i = 0; i < 256; ++i) {
        // Splitting by shifts keeps the code independent of the host's byte order.
        bytes[2 * i] = u8(words[i]);
        bytes[2 * i + 1] = u8(words[i] >> 8);
    }
    return make_ecc_512byte(bytes);
}

u32 make_ecc_512byte(const u8* data)
{
    return codes::ParityCode(data, 512, 9, SectorLayout());
}

u32 make_ecc_3byte(const u8* data)
{
    return codes::ParityCode(data, 3, 2, ThreeByteLayout());
}
