/*
 * Builds the spare codes by running the line/column parity set of a block through a fixed bit
 * layout and storing the resulting word low byte first. The two entry points differ in block
 * length, index width, layout and code size. Each layout is a local static, built on first use and
 * then shared.
 */
#include "bbm/codes/Ecc2.h"

#include "bbm/codes/LineColumnParity.h"

namespace {

using codes::Column;
using codes::kZeroBit;
using codes::Line;
using codes::Not;

const codes::ParityLayout& HalfSectorLayout()
{
    // The position of an entry is its code bit: Line(0, 0) is entry 15, hence bit 7 of code[1].
    static const codes::ParityLayout layout{
        Not(Line(1, 0)),   Not(Line(2, 0)),   Not(Line(3, 0)),   Not(Line(4, 0)),
        Not(Line(5, 0)),   Not(Line(6, 0)),   Not(Line(7, 0)),   kZeroBit,
        Not(Line(5, 1)),   Not(Line(6, 1)),   Not(Line(7, 1)),   kZeroBit,
        Not(Column(0, 0)), Not(Column(1, 0)), Not(Column(2, 0)), Not(Line(0, 0)),
        Not(Column(0, 1)), Not(Column(1, 1)), Not(Column(2, 1)), Not(Line(0, 1)),
        Not(Line(1, 1)),   Not(Line(2, 1)),   Not(Line(3, 1)),   Not(Line(4, 1))};
    return layout;
}

const codes::ParityLayout& SpareLayout()
{
    static const codes::ParityLayout layout{
        Not(Column(0, 0)), Not(Column(1, 0)), Not(Column(2, 0)), Not(Line(0, 0)),
        Not(Line(1, 0)),   Not(Line(2, 0)),   Not(Line(3, 0)),   kZeroBit,
        Not(Column(0, 1)), Not(Column(1, 1)), Not(Column(2, 1)), Not(Line(0, 1)),
        Not(Line(1, 1)),   Not(Line(2, 1)),   Not(Line(3, 1)),   kZeroBit};
    return layout;
}

}  // namespace

void make_ecc_256_ECC2(u8* code, const u8* data)
{
    codes::StoreLE(codes::ParityCode(data, 256, 8, HalfSectorLayout()), code, 3);
}

void make_ecc_8_ECC2(u8* code, const u8* data)
{
    // Eight bytes need 3 index bits; the fourth makes Line(3, 0) the parity of the whole block.
    codes::StoreLE(codes::ParityCode(data, 8, 4, SpareLayout()), code, 2);
}
