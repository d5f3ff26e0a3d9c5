// "NComputing L300 0.4": "Qualcomm Multiple Partition v2.1" with its first partition mapped one
// to one up to its end block (exclusive; a bad block there gets no device block), the other
// partitions' walk stepping over every listed block it reaches, an unsigned budget, device
// block 7 required good when a second partition is used, and "BB Mark position" in words on
// 16-bit devices.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_NC_L300_04 : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The partition count, the data offset, the partition settings, the selection of the data
    // blocks, the maps and the mark descriptor.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    // dev[s] = the socket's map entry (0xFFFFFFFF where there is no device block).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // Every device block.
    u32 NumBlocksProgGet() override;
    // The base checks, then the maps; 1 when a rejected socket was the last one.
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_NC_L300_04() override;

    // Rebuilds the maps; 1 when a rejection left no socket.
    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    QMPPartitionInfo::MapOptions Options() const;

    QMPPartitionInfo m_qmp;
};
