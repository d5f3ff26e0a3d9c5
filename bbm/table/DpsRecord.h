// The DPS boot record: the boot descriptor a boot ROM reads from page 0 of one of the last four
// blocks of the device. Offsets are logical (data bytes only); one above 512 lies behind the spare
// bytes of the page's first 528-byte chunk. Every multi-byte field is little-endian.
#pragma once

#include "include/NandTypes.h"

struct DpsRecord {
    static constexpr u32 kSignature = 0x400DB1B1;  // stored B1 B1 0D 40
    static constexpr u32 kBlockField = 52;         // a device block number
    static constexpr u32 kBadCountField = 68;      // the device's number of bad blocks
    static constexpr u32 kEntries = 16;
    static constexpr u32 kUnusedKind = 0xFF;       // entry kind of an entry not in use

    // Logical offsets of entry k's kind and block fields.
    static constexpr u32 EntryKind(u32 k) { return 96 + 48 * k + 4; }
    static constexpr u32 EntryBlock(u32 k) { return 96 + 48 * k + 8; }

    // The page byte of a logical offset, with `gap` bytes (the first chunk's spare area) behind
    // logical byte 512.
    static constexpr u32 PageByte(u32 logical, u32 gap = 16) { return logical <= 512 ? logical : logical + gap; }
};
