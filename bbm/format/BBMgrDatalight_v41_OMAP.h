// "FlashFX Pro 4.1 with OMAP": the FlashFX 3.0 layout, with spare byte 3 of block-map page 0
// cleared, and the first "OMAP ECC Block Cnt" blocks written without the device's on-chip ECC,
// every other block with it. "ECC store from" is checked and posted only.
#pragma once

#include "bbm/format/BBMgrDatalight_v3.h"

class BBMgrDatalight_v41_OMAP : public BBMgrDatalight_v3 {
public:
    BBMgrDatalight_v41_OMAP(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The FlashFX 3.0 layout, then the block count and the posted offset.
    int Initialize() override;
    // Page 0 of a block-map block with spare byte 3 = 0x00.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // 0 below "OMAP ECC Block Cnt", 15 from there on.
    int QueryExpOnChipECCState(int blk) override;
    ~BBMgrDatalight_v41_OMAP() override;

protected:
    u16 m_ecc_offset = 2;
    u32 m_omap_ecc_blk_cnt = 4;
};
