// "Qualcomm Multiple Partition style": up to 16 partitions set by the user; inside each, the
// image blocks go to each socket's good blocks in order, so a partition absorbs its own bad
// blocks within its spare blocks. Blocks outside the partitions' data are flagged not to be
// programmed; every device block is an image block.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QmpSkipSlots.h"

class BBMgr_QualcommMPF : public QmpSkipSlots<BBMgr_QualcommMPF, BBMgr_Qualcomm> {
public:
    using QmpSkipSlots::QmpSkipSlots;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);
    // The shell's budget failure text and destructor line.
    static constexpr QMPPartitionInfo::BudgetText kBudgetText = QMPPartitionInfo::BUDGET_SKT;
    static constexpr const char* kDtorText = "BBMgr_QualcommMPF: dtor\n";

    // Partition settings, the blocks around the partitions' data flagged, the maps and the mark
    // descriptor.
    int Initialize() override;
};
