// "Block 0 Only": "Skip Bad Blocks" with only image block 0 selected for programming; the last
// block keeps the host's own selection.
#pragma once

#include "bbm/BBMgr_Skip.h"

class BBMgr_Block0OnlyType : public BBMgr_Skip {
public:
    BBMgr_Block0OnlyType(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The base Initialize, then block 0 selected and blocks 1 to device blocks - 2 deselected
    // for programming, committed.
    int Initialize() override;
    // min(image blocks, device blocks): nothing is kept for bad blocks.
    u32 NumBlocksProgGet() override { return m_img_blocks < m_dev_blocks ? m_img_blocks : m_dev_blocks; }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    ~BBMgr_Block0OnlyType() override;
};
