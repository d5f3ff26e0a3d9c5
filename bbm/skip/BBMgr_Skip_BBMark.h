// "Skip with Specail Bad Block Mark": "Skip Bad Blocks" with a mark descriptor of its own: spare
// words 0 and 5 and the word at "Bad Block Marker Offset" name the mark, and a block counts as
// good when any of them reads erased.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_Skip_BBMark : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Descriptor entries, the last one the end code.
    static constexpr u32 kEntries = 32;

    // The base Initialize, then the descriptor from "Bad Block Marker Offset" (mandatory) and
    // "Bad Block Mark Masks", built at the first call and kept.
    int Initialize() override;
    int BlockNumTranslate(u32 blk, u32* dev) override { return BlockNumTranslate(blk, dev, 0); }
    u32 NumBlocksProgGet() override { return SkipBlocksProg(); }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    int HasSpecialBBmark() override { return 1; }
    BBMarkDescriptor* GetSpecialBBmark() override { return m_special_bbmark; }
    ~BBMgr_Skip_BBMark() override;
    // The skip translation of "Skip Bad Blocks".
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);

private:
    BBMarkDescriptor* m_special_bbmark = nullptr;  // host memory
};
