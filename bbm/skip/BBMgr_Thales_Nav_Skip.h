// "Thales Navigation Skip": "Skip Bad Blocks" under its own number.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_Thales_Nav_Skip : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The skip translation of "Skip Bad Blocks" from block 0.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override { return SkipBlocksProg(); }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    ~BBMgr_Thales_Nav_Skip() override;
};
