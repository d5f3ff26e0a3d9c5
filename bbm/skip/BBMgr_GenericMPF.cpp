/*
 * Selects exactly the data blocks of the configured partitions for programming, then prepares the
 * partition maps and a mark descriptor. Initialize reads the settings first, since selection,
 * validation and maps all depend on them.
 */
#include "bbm/skip/BBMgr_GenericMPF.h"

#include <cstdint>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"

BB_SCHEME(BBMgr_GenericMPF, "Generic Multiple Partition", 0x74, "BBMgr_GenericMPF")

int BBMgr_GenericMPF::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (m_qmp.ReadSettings(*this, QMPPartitionInfo::kQmpPrefix) != 0)
        return 1;

    // Clearing everything first removes the host's own selection from blocks outside the
    // partitions.
    for (u32 b = 0; b < m_dev_blocks; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 0);
    for (u32 n = 0; n < QMPPartitionInfo::kPartitions; ++n) {
        if (!m_qmp.IsPartitionUsed(n))
            continue;
        const u32 start = m_qmp.m_part_start[n];
        // The sum is 64-bit because start 100 plus length 0xFFFFFFF0 would wrap to 84 in 32 bits
        // and pass the length check.
        const u64 dataEnd = static_cast<u64>(start) + m_qmp.m_part_length[n];
        if (static_cast<int32_t>(start) < 0 || start > m_dev_blocks) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Partition Start Address is invalid value.");
            return 1;
        }
        if (dataEnd > m_dev_blocks) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Partition Length is invalid value.");
            return 1;
        }
        for (u32 b = start; b < dataEnd; ++b)
            m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 1);
    }
    // Partitions may come in any order here; a length beyond its partition or partitions
    // sharing blocks would still lose or overwrite data.
    if (m_qmp.Validate(*this, QMPPartitionInfo::kQmpPrefix, false) != 0)
        return 1;

    if (m_qmp.AllocateMaps(*this) != 0)
        return 1;
    return m_qmp.BuildFixedDescriptor(*this, QMPPartitionInfo::kNineEntryMarks);
}

// Initialize builds the descriptor for every page size; this answer limits its use to small pages.
int BBMgr_GenericMPF::HasSpecialBBmark()
{
    return m_page_size <= 512 ? 1 : 0;
}
