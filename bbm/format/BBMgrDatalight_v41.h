// "Datalight FlashFX Pro 4.1": the FlashFX 3.0 layout, with block-map page 0 carrying a
// block-status byte and two copies of the 3-byte line/column code of each 512-byte sector in its
// spare area (from "ECC1 store from" and "ECC2 store from"; the second copy is written last, so
// where the two overlap it wins).
#pragma once

#include "bbm/format/BBMgrDatalight_v3.h"

class BBMgrDatalight_v41 : public BBMgrDatalight_v3 {
public:
    BBMgrDatalight_v41(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The FlashFX 3.0 layout, then the code and status offsets.
    int Initialize() override;
    // Page 0 of a block-map block gets its status byte and codes each time it is handed out.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    ~BBMgrDatalight_v41() override;

protected:
    u16 m_ecc1_offset = 12;
    u16 m_ecc2_offset = 8;
    u16 m_block_status_pos = 7;
};
