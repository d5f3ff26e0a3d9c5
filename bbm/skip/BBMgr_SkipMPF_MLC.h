// "Multiple Parition Skip for MLC": "Qualcomm Multiple Partition style" that, while the host
// programs, leaves out every page whose image data (main and spare area) are all 0xFF, so that
// the device page stays erased; a mark descriptor of 64 entries whatever the page size, and the
// budget failure naming the socket as DUT.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/MlcPageRule.h"
#include "bbm/skip/QmpSkipSlots.h"

class BBMgr_SkipMPF_MLC : public QmpSkipSlots<BBMgr_SkipMPF_MLC, BBMgr_Qualcomm> {
public:
    static constexpr u32 kDescriptorEntries = 64;

    // Takes the blank reference page from the platform heap; none gives error 553.
    BBMgr_SkipMPF_MLC(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);
    // The shell's budget failure text and destructor line.
    static constexpr QMPPartitionInfo::BudgetText kBudgetText = QMPPartitionInfo::BUDGET_DUT;
    static constexpr const char* kDtorText = "BBMgr_SkipMPF_MLC: dtor\n";

    // Partition settings, the blocks around the partitions' data flagged, the maps and the
    // 64-entry mark descriptor.
    int Initialize() override;
    // The image page, one buffer for all sockets; during program none when the page is blank.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;

protected:
    // m_page_sz_bytes bytes of 0xFF, platform heap.
    BlankPageRule m_blank_page;
};
