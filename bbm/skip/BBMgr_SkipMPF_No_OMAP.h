// "Skip with Partition style" without the boot area (unique ID 0x95): up to 16 partitions as in
// 0x42, but only the tails of partitions 2 onward are deselected: partition 1's reserve and the
// blocks outside the partitions keep the host's selection. Image blocks of partition 1 that
// would land behind its end are given no device block. No own mark descriptor.
#pragma once

#include "bbm/BBMgr_Skip.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_SkipMPF_No_OMAP : public BBMgr_Skip {
public:
    static constexpr u32 kPartitions = 16;

    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Partition settings, the tails of partitions 2 onward deselected, the maps.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    int BadBlocksReadNotify() override;
    ~BBMgr_SkipMPF_No_OMAP() override;

    int MapBlocks();

protected:
    QMPPartitionInfo m_qmp;
};
