// "Qualcomm Multiple Partition v2.1": a set number of partitions ("QMP Max Partitions", keys
// numbered from 0) whose image data begin "QMP Data Offset" words into the image; inside each
// partition the data blocks go to each socket's good blocks in order, within a budget of bad
// blocks taken as a signed difference. Only the partitions' data blocks stay selected.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_QualcommMPF_21 : public BBMgr_Qualcomm {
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
    ~BBMgr_QualcommMPF_21() override;

    // Rebuilds the maps; 1 when a rejection left no socket.
    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    QMPPartitionInfo::MapOptions Options() const;

    QMPPartitionInfo m_qmp;
};
