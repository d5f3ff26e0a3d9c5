// "NFC MPF": "Generic Multiple Partition" with its own 64-entry mark descriptor on every page
// size, and bad blocks filled with zeros on the first program of a run.
#pragma once

#include <memory>

#include "bbm/skip/BBMgr_GenericMPF.h"

class BBMgr_NFC_ECC_Multiple_Parition : public BBMgr_GenericMPF {
public:
    // Builds the descriptor; a device neither 8 nor 16 bits wide is refused here.
    BBMgr_NFC_ECC_Multiple_Parition(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // 1: bad blocks are filled with zeros.
    int FillBadBlocksWithZeros() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_NFC_ECC_Multiple_Parition() override;

    static constexpr u32 kEntries = 64;

private:
    // From the platform heap.
    std::unique_ptr<BBMarkDescriptor[]> m_nfc_bbmark;
};
