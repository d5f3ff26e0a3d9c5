// The Monahans relocation table and what both Monahans schemes share: the settings, the reserved
// area at the top of the device (RankedReplacement), one table page per socket and the last page
// of block 0 composed from it.
//
// Table, n = the socket's listed bad blocks; 16-bit fields, on 8-bit devices low byte first, on
// 16-bit devices one bus word each (high byte first in the page buffer):
//   0       the letters N R (8-bit: 4E 52; 16-bit: the word 0x524E)
//   2       n
//   4 + 4j  entry j in list order: the bad block, then its replacement (0xFFFF for a block at or
//           above the area start)
//   up to 4 + 4 x reserved blocks: 0xFF
// The last page of block 0 is the table's 4 + 4 x reserved blocks bytes, then the image's own last
// page of block 0; with "Spare area" nonzero each 512-byte part j of the main area gets its 6-byte
// code at spare byte 40 + 6j. Pages pages - 24 .. pages - 2 of block 0 are reserved table pages:
// with "MON: Force filling FF to reserved bad block tables" 1 they stay erased. The image must hold
// 0xFF in the bytes the table and codes take and in pages left erased (ReplacedImagePages).
#pragma once

#include "bbm/KitAccess.h"
#include "bbm/SocketPageBuffers.h"
#include "bbm/replace/RankedReplacement.h"

struct MonahansRelocTable {
    // The code of a 512-byte part: the 6-byte symbol code, or the two 3-byte line/column codes
    // (with the setting "ECC Byte Swap Enable").
    enum class Code { SixByte, Atmel };

    static constexpr u32 kPresetReserved = 16;
    // Reserved table pages in front of the last page of block 0.
    static constexpr u32 kReservedPages = 23;
    static constexpr u32 kCodeOffset = 40;  // in the spare area
    static constexpr u32 kCodeBytes = 6;
    static constexpr u32 kPartBytes = 512;

    RankedReplacement m_area;
    u8 m_update_ecc = 0;
    u8 m_ecc_byte_swap = 0;
    u8 m_force_ff = 0;
    SocketPageBuffers m_table_page;
    // The bytes of the image's last page of block 0 the table and its codes take.
    BadBlockMgr::ImagePages m_replaced[2] = {};

    // The preset area: 16 blocks below the device's end.
    explicit MonahansRelocTable(u32 devBlocks)
    {
        m_area.m_blocks = kPresetReserved;
        m_area.m_top = devBlocks;
    }

    // After the base Initialize: the geometry, the settings with their checks, the area's blocks
    // deselected, the table pages. Answers 0, or 1 after an error.
    int Initialize(BadBlockMgr::KitAccess m, Code code);
    // After the base checks of a bad-block read: replacements and every accepted socket's table.
    // Answers 1 when a failure report left no socket, else 0.
    int BuildTables(BadBlockMgr::KitAccess m);
    // The scheme's PageDataGet (see above).
    int PageDataGet(BadBlockMgr::KitAccess m, Code code, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode, u8** buf,
                    ImagePageInfo& info);

    // Bytes of the table page taken into the last page of block 0.
    u32 TableBytes() const { return 4 + 4 * m_area.m_blocks; }
    // The first reserved table page of block 0 (the last page is the table's).
    static u32 FirstReservedPage(u32 pages) { return pages > kReservedPages + 1 ? pages - kReservedPages - 1 : 0; }
};
