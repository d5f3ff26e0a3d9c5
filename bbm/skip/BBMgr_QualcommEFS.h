// "Qualcomm MSM6100 EFS style": an image of boot and code area, padding and file system, laid so
// that the file system starts on the same device block on every socket (see EFSRegions). A
// socket fails when that block is bad or when its bad blocks at or below it outnumber the padding.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/EFSRegions.h"

class BBMgr_QualcommEFS : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The region settings, the maps, the padding deselected for programming.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    // dev[s] = the socket's map entry (0xFFFFFFFF for a padding image block).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // The base checks, the sockets' own checks, then the maps; 1 when a rejected socket was
    // the last one.
    int BadBlocksReadNotify() override;
    ~BBMgr_QualcommEFS() override;

protected:
    EFSRegions m_efs;
};
