// "None": every image block goes into the device block of the same number, bad or not, and no
// socket is rejected for its bad blocks.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_None : public BadBlockMgr {
public:
    BBMgr_None(u32 dev_blocks, u32 img_blocks, u32 pages_per_blk, u32 blk_bad_max, u32 page_size, u32 spare_sz,
               FlashProgAPI* api, u8 data_width, u32 die_avail_start, u32 die_img_start, u32 die_avail_end,
               u32 die_img_end, u32 dev_avail_size, u32 bbmark_offset);
    // Builds the scheme in the buffer pool.
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    int BadBlocksReadNotify() override;
    ~BBMgr_None() override;
};
