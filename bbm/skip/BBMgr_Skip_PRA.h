// "Skip Bad Blocks within PrivateArea": "Skip Bad Blocks" on large-page devices with the image
// cut to the blocks of the private area ("Blocks of Private Area"). The translation runs over
// the whole device, so bad blocks inside the area move image blocks beyond it.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_Skip_PRA : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The base Initialize; large pages (64 spare words) only; "Blocks of Private Area"
    // (mandatory), at most device blocks - maximum bad blocks.
    int Initialize() override;
    int BlockNumTranslate(u32 blk, u32* dev) override { return BlockNumTranslate(blk, dev, 0); }
    // min(image blocks, private-area blocks).
    u32 NumBlocksProgGet() override { return m_img_blocks < m_private_blks ? m_img_blocks : m_private_blks; }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    ~BBMgr_Skip_PRA() override;
    // The skip translation of "Skip Bad Blocks".
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);

private:
    u32 m_private_blks = 33;  // blocks of the private area
};
