// "Generic Multiple Partition": the partitions and maps of "Qualcomm Multiple Partition style",
// but every device block is first deselected and then exactly each partition's data blocks are
// selected, whatever the host had chosen. Its own mark descriptor on pages of at most 512 words.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QmpSkipSlots.h"

class BBMgr_GenericMPF : public QmpSkipSlots<BBMgr_GenericMPF, BBMgr_Qualcomm> {
public:
    using QmpSkipSlots::QmpSkipSlots;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);
    // The shell's budget failure text and destructor line.
    static constexpr QMPPartitionInfo::BudgetText kBudgetText = QMPPartitionInfo::BUDGET_DUT;
    static constexpr const char* kDtorText = "BBMgr_GenericMPF: dtor\n";

    // Partition settings, the selection of the data blocks (no commit), the maps and the
    // 9-entry descriptor.
    int Initialize() override;
    // 1 when pages have at most 512 main words.
    int HasSpecialBBmark() override;
};
