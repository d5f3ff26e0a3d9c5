// "Generic Multiple Partition": the partitions and maps of "Qualcomm Multiple Partition style",
// but every device block is first deselected and then exactly each partition's data blocks are
// selected, whatever the host had chosen. Its own mark descriptor on pages of at most 512 words.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_GenericMPF : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Partition settings, the selection of the data blocks (no commit), the maps and the
    // 9-entry descriptor.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    int BadBlocksReadNotify() override;
    // 1 when pages have at most 512 main words.
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_GenericMPF() override;

    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    QMPPartitionInfo m_qmp;
};
