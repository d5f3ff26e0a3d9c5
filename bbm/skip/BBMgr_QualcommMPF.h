// "Qualcomm Multiple Partition style": up to 16 partitions set by the user; inside each, the
// image blocks go to each socket's good blocks in order, so a partition absorbs its own bad
// blocks within its spare blocks. Blocks outside the partitions' data are flagged not to be
// programmed; every device block is an image block.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_QualcommMPF : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Partition settings, the blocks around the partitions' data flagged, the maps and the mark
    // descriptor.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    // dev[s] = the socket's map entry (0xFFFFFFFF outside every partition).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // Every device block.
    u32 NumBlocksProgGet() override;
    // The base checks, then the maps; 1 when a rejected socket was the last one.
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_QualcommMPF() override;

    // Rebuilds the maps; 1 when a partition's budget failure left no socket.
    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    QMPPartitionInfo m_qmp;
};
