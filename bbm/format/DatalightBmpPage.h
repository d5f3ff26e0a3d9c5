// The FlashFX block-map page: a header describing the reserved area at the device's top, then
// one 4-byte entry per physical block from the device's last block downward, telling which
// reserved block replaces which data block, which reserved blocks are bad and where the two
// copies of the page lie. The spare area is erased.
//
// Byte sequence of the page (multi-byte fields little-endian; "parity" = that bit replaced by an
// odd-parity bit over the field):
//   0   8  signature DB C0 95 77 7A 5C F7 2C
//   8   4  client block count, parity bit 31
//   12  2  block-size code (parity over the 32-bit code, bit 15)
//   14  2  copy marker: 00 00 in copy 0, FF FF in copy 1
//   16  4  repeat of 8;  20  2  repeat of 12
//   22  2  page size: 512, or 2048 for larger main areas
//   24  2  FF FF
//   26  2  reserved-block count, parity bit 15;  28  2  repeat of 26
//   30  2  FF FF
//   32     the map: (main - 32) / 4 entries; entry k describes block device blocks - 1 - k
// On 16-bit devices the page holds this sequence with the bytes of every 16-bit word exchanged.
#pragma once

#include "include/FlashProgAPI.h"
#include "include/NandTypes.h"

class DatalightBmpPage {
public:
    static constexpr u32 kHeaderBytes = 32;
    // Map entries.
    static constexpr u32 kFree = 0xFFFFFFFFu;       // free reserved block, and beyond the reserved area
    static constexpr u32 kBadReserved = 0x7FFFFFFEu;  // bad block inside the reserved area
    static constexpr u32 kMapCopy = 0x7FFFFFFFu;      // holds a block-map copy
    static constexpr u32 kReplaces = 0x80000000u;     // + b: replaces data block b

    // The header's values.
    struct Header {
        u32 clientBlocks;   // before its parity bit
        u32 blockSizeCode;  // before its parity bit (see BlockSizeCode)
        u32 reservedBlocks; // low 16 bits used, before its parity bit
    };

    // Entries of a map over a page of mainBytes main bytes.
    static u32 MapEntries(u32 mainBytes) { return mainBytes < kHeaderBytes ? 0 : (mainBytes - kHeaderBytes) / 4; }

    // The block-size code of blockBytes main bytes per block: 15..21 for 32 KiB..2 MiB (the
    // base-2 logarithm), every other size the size itself.
    static u32 BlockSizeCode(u64 blockBytes);

    // Replaces bit `bit` of value by a parity bit: with mode 1 odd parity over the whole field,
    // otherwise even. A bit outside the field raises error 553 "parity bit location invalid"
    // (answer false).
    static bool InsertParityBit(FlashProgAPI* api, u32& value, int mode, int bit);
    static bool InsertParityBit(FlashProgAPI* api, u16& value, int mode, int bit);

    // Writes copy `copy` (0 or 1) of the page in sequence order into page[0..pageBytes-1]: the
    // header, map[0..MapEntries(mainBytes)-1], the spare area erased. Answers false after a
    // parity error.
    static bool Write(FlashProgAPI* api, const Header& header, const u32* map, int copy, u32 mainBytes, u32 pageBytes,
                      u8* page);
};
