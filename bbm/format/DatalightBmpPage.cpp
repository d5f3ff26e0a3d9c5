#include "bbm/format/DatalightBmpPage.h"

#include <cstring>

#include "include/AlgError.h"

namespace {

const u8 kSignature[8] = {0xDB, 0xC0, 0x95, 0x77, 0x7A, 0x5C, 0xF7, 0x2C};

int Ones(u32 v)
{
    int n = 0;
    for (; v != 0; v &= v - 1)
        ++n;
    return n;
}

void Put16(u8* at, u32 v)
{
    at[0] = static_cast<u8>(v);
    at[1] = static_cast<u8>(v >> 8);
}

void Put32(u8* at, u32 v)
{
    Put16(at, v);
    Put16(at + 2, v >> 16);
}

}  // namespace

u32 DatalightBmpPage::BlockSizeCode(u64 blockBytes)
{
    for (u32 log = 15; log <= 21; ++log)
        if (blockBytes == (u64{1} << log))
            return log;
    return static_cast<u32>(blockBytes);
}

bool DatalightBmpPage::InsertParityBit(FlashProgAPI* api, u32& value, int mode, int bit)
{
    if (bit < 0 || bit > 31) {
        ALG_RAISE(api, ALG_ERR_SETTING, "parity bit location invalid");
        return false;
    }
    const u32 mask = 1u << bit;
    value &= ~mask;
    const bool even = Ones(value) % 2 == 0;
    if (mode == 1 ? even : !even)
        value |= mask;
    return true;
}

bool DatalightBmpPage::InsertParityBit(FlashProgAPI* api, u16& value, int mode, int bit)
{
    if (bit < 0 || bit > 15) {
        ALG_RAISE(api, ALG_ERR_SETTING, "parity bit location invalid");
        return false;
    }
    u32 wide = value;
    InsertParityBit(api, wide, mode, bit);
    value = static_cast<u16>(wide);
    return true;
}

bool DatalightBmpPage::Write(FlashProgAPI* api, const Header& header, const u32* map, int copy, u32 mainBytes,
                             u32 pageBytes, u8* page)
{
    u32 clients = header.clientBlocks;
    u32 sizeCode = header.blockSizeCode;  // parity over the whole code, 16 bits stored
    u16 reserved = static_cast<u16>(header.reservedBlocks);
    if (!InsertParityBit(api, clients, 1, 31) || !InsertParityBit(api, sizeCode, 1, 15) ||
        !InsertParityBit(api, reserved, 1, 15))
        return false;

    std::memset(page, 0xFF, pageBytes);
    std::memcpy(page, kSignature, sizeof kSignature);
    Put32(page + 8, clients);
    Put16(page + 12, sizeCode);
    Put16(page + 14, copy == 0 ? 0x0000 : 0xFFFF);
    Put32(page + 16, clients);
    Put16(page + 20, sizeCode);
    Put16(page + 22, mainBytes <= 512 ? 512 : 2048);
    Put16(page + 26, reserved);
    Put16(page + 28, reserved);
    const u32 entries = MapEntries(mainBytes);
    for (u32 k = 0; k < entries; ++k)
        Put32(page + kHeaderBytes + 4 * k, map[k]);
    return true;
}
