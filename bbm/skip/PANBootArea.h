// What the two PAN schemes share: the boot area and its reserve from the page geometry, the
// deselected blocks from the reserve on, and the per-socket maps that send the data of each bad
// block of the boot area to a spare block counted down from the area's top. No table is written
// to the device. Each scheme holds one and calls it; the budgets are the schemes' own.
#pragma once

#include "bbm/BadBlockMgr.h"

struct PANBootArea {
    // Map entry of a socket that is out of the run: it has no device block.
    static constexpr u32 kNoBlock = 0xFFFFFFFFu;

    // One geometry row: main-area words per page (bytes on an 8-bit device), pages per block,
    // boot blocks B and reserve R.
    struct Row {
        u32 pageSize;
        u32 pagesPerBlock;
        u32 bootBlocks;
        u32 reserve;
    };
    static const Row kRows[3];

    u32 m_num_boot_blocks = 0;           // B
    u32 m_boot_reserve = 0;              // R: spare blocks at the top of the boot area
    u32* m_boot_map[kNumSockets] = {};   // image block -> device block, B entries, platform heap

    PANBootArea() = default;
    PANBootArea(const PANBootArea&) = delete;
    PANBootArea& operator=(const PANBootArea&) = delete;
    ~PANBootArea() { Release(); }

    // Takes B and R from the row of the page geometry and allocates the four maps. Error 40 for
    // a geometry without a row and for a boot area larger than the device; 553 without memory.
    // Answers 0, or 1 after an error.
    int Setup(FlashProgAPI* api, u32 pageSize, u32 pagesPerBlock, u32 devBlocks);

    // Blocks B - R up to the device's end are not programmed; no commit follows.
    void FlagReserve(FlashProgAPI* api, u32 devBlocks) const;

    // min(image blocks, B - R).
    u32 ProgBlocks(u32 imgBlocks) const;

    // Rebuilds the map of every socket still in the run from its list (ascending, `listed[s]`
    // entries): image block j is device block j, except the m-th listed bad block below B - R,
    // whose data go to the m-th good block counted down from B - 1. A socket that has left the
    // run (rejected) gets no map. Error 40 "Too many bad blocks in Device" when a socket's
    // reserve cannot take its bad blocks. Answers 0, or 1 after an error.
    int MapSockets(FlashProgAPI* api, BadBlockMgr::BadBlkTable* const* lists, const u32* listed);

    // dev[s] = map entry of image block blk; error 40 for a block beyond the boot area.
    int Translate(FlashProgAPI* api, u32 blk, u32* dev) const;

    // Gives the maps back to the platform heap.
    void Release();
};
