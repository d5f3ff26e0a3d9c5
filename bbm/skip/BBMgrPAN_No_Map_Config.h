// "PAN No Map Config style": "PAN No Map style" with its budget set by the user: only the bad
// blocks inside the boot area count, against "# of Allowable Bad Blocks in Boot Area" (the
// reserve's size unless set).
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/skip/PANBootArea.h"

class BBMgrPAN_No_Map_Config : public BadBlockMgr {
public:
    // Takes the boot area from the geometry (error 40 when the device has no row) and allocates
    // the maps; the budget starts as the reserve's size.
    BBMgrPAN_No_Map_Config(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Base Initialize, the budget setting; the blocks from the reserve on are not programmed.
    int Initialize() override;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(image blocks, B - R).
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // The base checks, the budget (bad blocks below B at most the allowance), then the maps.
    int BadBlocksReadNotify() override;
    ~BBMgrPAN_No_Map_Config() override;

    static constexpr const char* kBadAllowedKey = "# of Allowable Bad Blocks in Boot Area";

protected:
    PANBootArea m_pan;
    u32 m_boot_bad_allowed = 0;  // bad blocks the boot area may hold
};
