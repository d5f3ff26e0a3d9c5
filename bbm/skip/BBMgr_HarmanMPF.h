// "Harman Multiple Partition style": "Qualcomm Multiple Partition style" with a mark descriptor
// of 64 entries whatever the page geometry, and the "DUT" budget text.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_HarmanMPF : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The "QMP" partition keys, the blocks behind partition 16 flagged, a commit per partition,
    // the 64-entry descriptor with the three mark settings.
    static constexpr QMPPartitionInfo::SkipStyle kStyle =
        QMPPartitionInfo::QmpSkipStyle(QMPPartitionInfo::kFixedDescriptorEntries);

    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_HarmanMPF() override;

    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    QMPPartitionInfo m_qmp;
};
