// "MTK_MTD_MP" (HIFFS): a reserved area of the maximum of bad blocks + 2 blocks at the top of the
// device replaces the bad blocks below it, taken from the top down; two copies of a 512-byte
// bad-block map sector go into page 0 of the first two good blocks of that area.
//
// Map sector (all values 32-bit, low byte first):
//   0    signature 0E C7 B3 5D
//   4    copy number: 1 in the first good block, 0 in the second
//   8    0
//   12   120 entries, entry k for device block reserved start + k: FF FF FF 00 free, FC FF FF 00
//        a map block, F9 FF FF 00 bad itself, else the bad block it replaces (3 bytes) and 00;
//        entries behind the reserved area FF FF FF FF
//   492  16 bytes 0
//   508  sum modulo 2^32 of the 127 words in front of it
// The rest of the page (main bytes behind 512 and the spare area) is 0xFF.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/SocketPageBuffers.h"

class BBMgr_TD_HIFFS : public BadBlockMgr {
public:
    static constexpr u32 kSectorBytes = 512;
    static constexpr u32 kEntries = 120;
    // Entries of the reserved area (maximum + 2) must fit the sector's 120.
    static constexpr u32 kMaxBadBlocks = kEntries - 2;

    BBMgr_TD_HIFFS(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The map pages, the layout checks, the map blocks selected and the reserved area's other
    // image blocks deselected; an image with data where the scheme writes its own, or in the
    // reserved area, is refused.
    int Initialize() override;
    // A listed block goes to its replacement; the two map image blocks to the sockets' map blocks.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(device blocks, image blocks).
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // Page 0 of the map image blocks: each socket's map page.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then each socket's map blocks, replacements and map sectors; a socket
    // whose reserved area has no free block left is failed; 1 when no socket is left.
    int BadBlocksReadNotify() override;
    ~BBMgr_TD_HIFFS() override;

protected:
    // Socket s's replacements and both copies of its sector; false when a bad block finds no
    // free block in the reserved area.
    bool BuildMap(int s);

    u32 m_MapImgBlk1;
    u32 m_MapImgBlk2;
    u32 m_RbaStart;
    u32 m_Map_PhyBlk_1[kNumSockets];
    u32 m_Map_PhyBlk_2[kNumSockets];
    SocketPageBuffers m_pMapPage1;  // copy 1, at m_MapImgBlk2
    SocketPageBuffers m_pMapPage2;  // copy 0, at m_MapImgBlk1
};
