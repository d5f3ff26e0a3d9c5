// "Skip Bad Blocks for MLC": "Skip Bad Blocks" for multi-level-cell devices with pages 2 to 5, 126
// and 127 of image block 0 left erased.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_Skip_MLC : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    int BlockNumTranslate(u32 blk, u32* dev) override { return BlockNumTranslate(blk, dev, 0); }
    u32 NumBlocksProgGet() override { return SkipBlocksProg(); }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    // The image page; none for any socket for the rule's pages of image block 0.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    ~BBMgr_Skip_MLC() override;
    // The skip translation of "Skip Bad Blocks".
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);
};
