// "PAN No Map style": programs only a boot area whose size follows from the page geometry; the
// data of each bad block go to a spare block counted down from the top of the area, without a
// table on the device. Every listed bad block of a socket counts against the area's reserve.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/skip/PANBootArea.h"

class BBMgrPAN_No_Map : public BadBlockMgr {
public:
    // Takes the boot area from the geometry (error 40 when the device has no row) and allocates
    // the maps.
    BBMgrPAN_No_Map(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Base Initialize; the blocks from the reserve on are not programmed.
    int Initialize() override;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(image blocks, B - R).
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // The base checks, the budget (listed bad blocks at most R), then the maps.
    int BadBlocksReadNotify() override;
    ~BBMgrPAN_No_Map() override;

protected:
    PANBootArea m_pan;
};
