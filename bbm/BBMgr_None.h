// "None": every image block goes into the device block of the same number, bad or not, and no
// socket is rejected for its bad blocks.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_None : public BadBlockMgr {
public:
    BBMgr_None(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    // Builds the scheme in the buffer pool.
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    int BadBlocksReadNotify() override;
    ~BBMgr_None() override;
};
