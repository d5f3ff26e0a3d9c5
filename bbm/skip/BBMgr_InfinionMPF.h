// "Infinion Multiple Partitions style": "Qualcomm Multiple Partition style" read from the
// "IMP Partition %d ..." keys, with its own 55-entry mark descriptor on pages above 512 words
// and the "DUT" budget text.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_InfinionMPF : public BBMgr_Qualcomm {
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
    ~BBMgr_InfinionMPF() override;

    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    QMPPartitionInfo m_qmp;
};
