// "EMP File System for SDKR2A": "Skip Bad Blocks" with a fixed mark descriptor (spare words 0,
// 1 and 5) and device blocks 0 and 1 required good.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_EMP_SDKR2A : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Entries of the descriptor; the first 7 are written, the 7th the end code.
    static constexpr u32 kEntries = 9;

    // The base Initialize, then the descriptor (built at the first call and kept).
    int Initialize() override;
    // The skip translation of "Skip Bad Blocks" from block 0.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override { return SkipBlocksProg(); }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    // The base checks, then every socket with block 0 or 1 listed is reported failed, once for
    // each of the two.
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override { return 1; }
    BBMarkDescriptor* GetSpecialBBmark() override { return m_special_bbmark; }
    ~BBMgr_EMP_SDKR2A() override;

private:
    BBMarkDescriptor* m_special_bbmark = nullptr;  // host memory
};
