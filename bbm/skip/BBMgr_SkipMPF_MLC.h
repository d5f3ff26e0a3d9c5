// "Multiple Parition Skip for MLC": "Qualcomm Multiple Partition style" that, while the host
// programs, leaves out every page whose image data (main and spare area) are all 0xFF, so that
// the device page stays erased; a mark descriptor of 64 entries whatever the page size, and the
// budget failure naming the socket as DUT.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/MlcPageRule.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_SkipMPF_MLC : public BBMgr_Qualcomm {
public:
    static constexpr u32 kDescriptorEntries = 64;

    // Takes the blank reference page from the platform heap; none gives error 553.
    BBMgr_SkipMPF_MLC(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Partition settings, the blocks around the partitions' data flagged, the maps and the
    // 64-entry mark descriptor.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    // dev[s] = the socket's map entry (0xFFFFFFFF outside every partition).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // Every device block.
    u32 NumBlocksProgGet() override;
    // The image page, one buffer for all sockets; during program none when the page is blank.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then the maps; 1 when a rejected socket was the last one.
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_SkipMPF_MLC() override;

    // Rebuilds the maps; 1 when a partition's budget failure left no socket.
    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    QMPPartitionInfo m_qmp;
    // m_page_sz_bytes bytes of 0xFF, platform heap.
    BlankPageRule m_blank_page;
};
