// "Qualcomm MSM EFS Skip": the regions of "Qualcomm MSM6100 EFS style" without its check of the
// file-system start block; the padding image blocks go on the device padding as far as it
// reaches, so that erasing through the scheme reaches those blocks, and erasing the rest is
// deselected at each power-up.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/EFSRegions.h"

class BBMgr_QualcommSkipEFS : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The region settings, the maps, the padding deselected for programming.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    // dev[s] = the socket's map entry (0xFFFFFFFF for a padding image block beyond the padding).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // The base checks, the bad blocks at or below the file-system start against the padding,
    // then the maps; 1 when a rejected socket was the last one.
    int BadBlocksReadNotify() override;
    ~BBMgr_QualcommSkipEFS() override;

protected:
    EFSRegions m_efs;
};
