// "Skip With Monahans ECC": "Skip Bad Blocks" under its own number.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_Skip_Monahans_ECC : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    int BlockNumTranslate(u32 blk, u32* dev) override { return BlockNumTranslate(blk, dev, 0); }
    u32 NumBlocksProgGet() override { return SkipBlocksProg(); }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    ~BBMgr_Skip_Monahans_ECC() override;
    // The skip translation of "Skip Bad Blocks".
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);
};
