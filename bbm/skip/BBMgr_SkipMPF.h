// "Skip with Partition style": the user divides the device into up to 28 partitions ("SMP
// Partition Number" and each partition's Start, End and Length in pages). Inside each, the image
// blocks go to each socket's good blocks in order, so a partition absorbs its own bad blocks
// within its reserve, the tail behind its data. The tails and every block outside the partitions
// are deselected; every device block is an image block. Its own mark descriptor.
#pragma once

#include "bbm/BBMgr_Skip.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_SkipMPF : public BBMgr_Skip {
public:
    static constexpr u32 kPartitions = 28;

    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Partition settings, the tails and the blocks outside the partitions deselected, the maps
    // and the mark descriptor.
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
    ~BBMgr_SkipMPF() override;

    // Rebuilds the maps; 1 when a partition's budget failure left no socket.
    int MapBlocks();

protected:
    QMPPartitionInfo m_qmp;
};
