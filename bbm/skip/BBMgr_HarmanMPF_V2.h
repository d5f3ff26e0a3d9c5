// "Harman Multiple Partition V2 style": "Harman Multiple Partition style" where each partition
// from the fifth on has a count of valid image pages ("QMP Partition %d validpagecnt", counted
// from the partition's first page): the pages behind it in the partition's last block of image
// data are not programmed.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QmpSkipSlots.h"

class BBMgr_HarmanMPF_V2 : public QmpSkipSlots<BBMgr_HarmanMPF_V2, BBMgr_Qualcomm> {
public:
    using QmpSkipSlots::QmpSkipSlots;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);
    // The shell's budget failure text and destructor line.
    static constexpr QMPPartitionInfo::BudgetText kBudgetText = QMPPartitionInfo::BUDGET_DUT;
    static constexpr const char* kDtorText = "BBMgr_HarmanMPF_V2: dtor\n";

    // The partition table, then the valid page counts of the used partitions from the fifth on,
    // then the flags, the maps and the descriptor.
    int Initialize() override;
    // NULL on every socket for a page behind a partition's valid pages in its last block of
    // image data; any other page as the base hands it out. Reading back is never trimmed.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;

protected:
    // Partitions numbered from 1 whose pages may be trimmed: the fifth on.
    static constexpr u32 kFirstCounted = 4;
    static constexpr u32 kKeyChars = 40;
    // Per partition index (4 to 15 used): its valid image pages, from its first page.
    u32 m_valid_page_cnt[QMPPartitionInfo::kPartitions] = {};
    // Partitions in use from partition 1 up to the first one not in use.
    u32 m_used_part_cnt = 0;
    // The "QMP Partition %d validpagecnt" key of each partition index (4 to 15 used).
    char m_valid_page_key[QMPPartitionInfo::kPartitions][kKeyChars] = {};
};
