// "Marvell File System": "Qualcomm Multiple Partition style" without the flags behind the last
// partition and without commits, with the 9-entry mark descriptor and the "DUT" budget text.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QmpSkipSlots.h"

class BBMgr_Marvell : public QmpSkipSlots<BBMgr_Marvell, BBMgr_Qualcomm> {
public:
    using QmpSkipSlots::QmpSkipSlots;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);
    // The shell's budget failure text and destructor line.
    static constexpr QMPPartitionInfo::BudgetText kBudgetText = QMPPartitionInfo::BUDGET_DUT;
    static constexpr const char* kDtorText = "BBMgr_Marvell: dtor\n";

    int Initialize() override;
};
