// "Qualcomm Multiple Partition style" (unique ID 0xD9, the display name of 0x1A): the same
// scheme with a mark descriptor whose length follows the main-area page size: 16 entries for
// 512-byte, 64 for 2048-byte and 224 for 4096-byte pages (one per spare byte for other sizes).
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QmpSkipSlots.h"

class BBMgr_Skip_MPF_OMAP : public QmpSkipSlots<BBMgr_Skip_MPF_OMAP, BBMgr_Qualcomm> {
public:
    using QmpSkipSlots::QmpSkipSlots;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);
    // The shell's budget failure text and destructor line.
    static constexpr QMPPartitionInfo::BudgetText kBudgetText = QMPPartitionInfo::BUDGET_SKT;
    static constexpr const char* kDtorText = "BBMgr_Skip_MPF_OMAP: dtor\n";

    // Entries of the descriptor for a main area of mainBytes bytes; 0 = one per spare byte.
    static constexpr u32 DescriptorEntries(u32 mainBytes)
    {
        return mainBytes == 512 ? 16 : mainBytes == 2048 ? 64 : mainBytes == 4096 ? 224 : 0;
    }

    // Partition settings, the blocks around the partitions' data flagged, the maps and the mark
    // descriptor.
    int Initialize() override;
};
