// "Harman Multiple Partition style": "Qualcomm Multiple Partition style" with a mark descriptor
// of 64 entries whatever the page geometry, and the "DUT" budget text.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QmpSkipSlots.h"

class BBMgr_HarmanMPF : public QmpSkipSlots<BBMgr_HarmanMPF, BBMgr_Qualcomm> {
public:
    using QmpSkipSlots::QmpSkipSlots;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);
    // The shell's budget failure text and destructor line.
    static constexpr QMPPartitionInfo::BudgetText kBudgetText = QMPPartitionInfo::BUDGET_DUT;
    static constexpr const char* kDtorText = "BBMgr_HarmanMPF: dtor\n";

    // The "QMP" partition keys, the blocks behind partition 16 flagged, a commit per partition,
    // the 64-entry descriptor with the three mark settings.
    static constexpr QMPPartitionInfo::SkipStyle kStyle =
        QMPPartitionInfo::QmpSkipStyle(QMPPartitionInfo::kFixedDescriptorEntries);

    int Initialize() override;
};
