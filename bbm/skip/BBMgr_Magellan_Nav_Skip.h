// "Magellan Navigation large blocks": "Skip Bad Blocks" on 8-bit devices with a mark descriptor
// of its own that names spare byte 5.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_Magellan_Nav_Skip : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Entries of the descriptor, the last one the end code.
    static constexpr u32 kEntries = 64;

    // The descriptor (built at the first call and kept; 8-bit devices only), then the base
    // Initialize.
    int Initialize() override;
    // The skip translation of "Skip Bad Blocks" from block 0.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override { return SkipBlocksProg(); }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    int HasSpecialBBmark() override { return 1; }
    BBMarkDescriptor* GetSpecialBBmark() override { return m_special_bbmark; }
    ~BBMgr_Magellan_Nav_Skip() override;

private:
    BBMarkDescriptor* m_special_bbmark = nullptr;  // host memory
};
