/*
 * Encodes sectors with two shared BCH engines over one field, which are built on first use and
 * differ in their correction strength t. Each encoder fixes the covered length, the bit order and
 * the stored size.
 */
#include "bbm/codes/Gf13Bch.h"

namespace codes {

namespace {

constexpr u32 kPoly = 0x201B;

}  // namespace

const BinaryBch& Gf13BchT8()
{
    static const BinaryBch code(BchParams{13, kPoly, 8, false});
    return code;
}

const BinaryBch& Gf13BchT4()
{
    static const BinaryBch code(BchParams{13, kPoly, 4, false});
    return code;
}

void ECC_Skip_MX51_14BYTE(const u8* data, u8* code)
{
    Gf13BchT8().Encode(data, 524, kImx51BchInput, BchOutput{false, 14, true, true}, code);
}

void ECC_Skip_iMX51_8BYTE(const u8* data, u8* code)
{
    Gf13BchT4().Encode(data, 520, kImx51BchInput, BchOutput{false, 8, true, true}, code);
}

void Ecc_13B_BCH(const u8* data, u8* code)
{
    const BinaryBch& bch = Gf13BchT8();
    // One register carries the remainder through both updates, so their order is part of the code.
    BinaryBch::Register reg{};
    bch.Update(reg, data, 512, BchInput{true, true, false});
    // These bytes enter highest index first, so they are reversed by hand.
    const u8 tail[3] = {data[514], data[513], data[512]};
    bch.Update(reg, tail, 3, BchInput{true, false, false});
    bch.Store(reg, BchOutput{true, int(kEcc13Bytes), false, false}, code);
}

}  // namespace codes
