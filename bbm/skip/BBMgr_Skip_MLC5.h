// "Skip bad blocks MLC5": "Skip Bad Blocks" with pages 4 to 9, 126 and 127 of image block 0 left
// erased (the rule of "Skip bad blocks MLC2", "MLC4" and "MLC5").
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_Skip_MLC5 : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    int BlockNumTranslate(u32 blk, u32* dev) override { return BlockNumTranslate(blk, dev, 0); }
    u32 NumBlocksProgGet() override { return SkipBlocksProg(); }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    // The image page; none for any socket for the rule's pages of image block 0.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    ~BBMgr_Skip_MLC5() override;
    // The skip translation of "Skip Bad Blocks".
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);
};
