// "Marvell File System": "Qualcomm Multiple Partition style" without the flags behind the last
// partition and without commits, with the 9-entry mark descriptor and the "DUT" budget text.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_Marvell : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_Marvell() override;

    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    QMPPartitionInfo m_qmp;
};
