// "Skip with Partition V21 style": "Skip with Partition style" with a special range of image
// blocks ("SWP: Special Range Start Block" to "SWP: Special Range End Block", an even number of
// them) laid out on pairs of device blocks when the range lies wholly inside one partition: a
// pair holding a bad block is passed over whole.
#pragma once

#include "bbm/BBMgr_Skip.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_SkipMPF_V21 : public BBMgr_Skip {
public:
    static constexpr u32 kPartitions = 28;
    static constexpr u32 kDefaultRangeStart = 509;
    static constexpr u32 kDefaultRangeEnd = 3708;

    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The special range, then as "Skip with Partition style".
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_SkipMPF_V21() override;

    // Rebuilds the maps with the pair steps; 1 when a partition's budget failure left no socket.
    int MapBlocks();

protected:
    QMPPartitionInfo m_qmp;
    u32 m_special_range_start = kDefaultRangeStart;
    u32 m_special_range_end = kDefaultRangeEnd;
};
