// "Qualcomm Multiple Partition style" (unique ID 0xD9, the display name of 0x1A): the same
// scheme with a mark descriptor whose length follows the main-area page size: 16 entries for
// 512-byte, 64 for 2048-byte and 224 for 4096-byte pages (one per spare byte for other sizes).
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_Skip_MPF_OMAP : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Entries of the descriptor for a main area of mainBytes bytes; 0 = one per spare byte.
    static constexpr u32 DescriptorEntries(u32 mainBytes)
    {
        return mainBytes == 512 ? 16 : mainBytes == 2048 ? 64 : mainBytes == 4096 ? 224 : 0;
    }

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
    ~BBMgr_Skip_MPF_OMAP() override;

    // Rebuilds the maps; 1 when a partition's budget failure left no socket.
    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    QMPPartitionInfo m_qmp;
};
