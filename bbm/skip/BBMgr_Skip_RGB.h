// "Skip with Required Good Blocks": "Skip Bad Blocks" on large-page devices with a range of
// blocks from the settings that must be good: a bad block there fails the socket at once.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_Skip_RGB : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The base Initialize; large pages (64 spare words) only; the range from "Required good block
    // area: Start block" and "... Number of blocks" (both mandatory); 8 or 16 bits only.
    int Initialize() override;
    int BlockNumTranslate(u32 blk, u32* dev) override { return BlockNumTranslate(blk, dev, 0); }
    u32 NumBlocksProgGet() override { return SkipBlocksProg(); }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    // A bad block in the range fails its sockets instead of being listed.
    int ReportBadBlock(u16 socketMask, u32 blk) override;
    int HasSpecialBBmark() override { return 0; }
    ~BBMgr_Skip_RGB() override;
    // The skip translation of "Skip Bad Blocks".
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);

private:
    u32 m_good_req_start = 0;  // first block that must be good
    u32 m_good_req_size = 0;   // blocks from there
};
