// "Infinion Multiple Partitions style": "Qualcomm Multiple Partition style" read from the
// "IMP Partition %d ..." keys, with its own 55-entry mark descriptor on pages above 512 words
// and the "DUT" budget text.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QmpSkipSlots.h"

class BBMgr_InfinionMPF : public QmpSkipSlots<BBMgr_InfinionMPF, BBMgr_Qualcomm> {
public:
    using QmpSkipSlots::QmpSkipSlots;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);
    // The shell's budget failure text and destructor line.
    static constexpr QMPPartitionInfo::BudgetText kBudgetText = QMPPartitionInfo::BUDGET_DUT;
    static constexpr const char* kDtorText = "BBMgr_InfinionMPF: dtor\n";

    int Initialize() override;
    int HasSpecialBBmark() override;
};
