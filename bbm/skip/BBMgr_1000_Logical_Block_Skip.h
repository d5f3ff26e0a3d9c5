// "1000 Logical Block Skip": zones of 1024 device blocks (see ZoneSkip); zone 0 holds image blocks
// 0 to 1000 at device blocks 0 to 1000, zone z >= 1 image blocks 1000z + 1 to 1000z + 1000 from
// device block 1024z. A socket fails when a zone holds more than 22 of its bad blocks.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/skip/ZoneSkip.h"

class BBMgr_1000_Logical_Block_Skip : public BadBlockMgr {
public:
    // The zones; "Bad Block Marker Offset" 1 puts the mark at spare word 53 of 2048-word pages
    // (error 553 on other page sizes).
    BBMgr_1000_Logical_Block_Skip(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Error 553 without a whole zone; then the base Initialize.
    int Initialize() override;
    // The zone's good blocks on each socket; error 40 past the device on a socket in the run.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(image blocks, device blocks - 24 per zone + 1).
    u32 NumBlocksProgGet() override;
    // NumBlocksProgGet(), through the virtual table.
    u32 NumBlocksReadGet() override;
    // The base checks, then each socket's zone budgets; 1 when a rejected socket was the last.
    int BadBlocksReadNotify() override;
    ~BBMgr_1000_Logical_Block_Skip() override;

    // Bad blocks a zone may hold.
    static constexpr u32 kZoneBadMax = 22;

protected:
    u16 m_zone_cnt = 0;  // whole zones of the device
};
