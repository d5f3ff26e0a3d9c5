#include "bbm/skip/BBMgr_NFC_ECC_Multiple_Parition.h"

#include <new>

#include "bbm/BBGeometry.h"
#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"

BB_SCHEME(BBMgr_NFC_ECC_Multiple_Parition, "NFC MPF", 0x81, "BBMgr_NFC_ECC_Multiple_Partition")

BBMgr_NFC_ECC_Multiple_Parition::BBMgr_NFC_ECC_Multiple_Parition(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_GenericMPF(p, bbmark_offset)
{
    m_nfc_bbmark.reset(new (std::nothrow) BBMarkDescriptor[kEntries]());
    if (m_nfc_bbmark == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, BadBlockMgr::kNoMemoryText);
        return;
    }
    // Marks at spare bytes 0 and 53 on 8-bit devices, at spare words 0 and 5 on 16-bit ones.
    static constexpr QMPPartitionInfo::FixedMarks kMarks = {kEntries, {0, 53}, 2, 54, {0, 5}, 2, 6};
    if (!QMPPartitionInfo::FillFixedMarks(m_nfc_bbmark.get(), kMarks, m_dev_word_size))
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, BBGeometry::kWidthText);
}

int BBMgr_NFC_ECC_Multiple_Parition::FillBadBlocksWithZeros()
{
    return 1;
}

int BBMgr_NFC_ECC_Multiple_Parition::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_NFC_ECC_Multiple_Parition::GetSpecialBBmark()
{
    return m_nfc_bbmark.get();
}

BBMgr_NFC_ECC_Multiple_Parition::~BBMgr_NFC_ECC_Multiple_Parition() = default;
