/*
 * Extends the partitioned skip scheme by leaving out image pages behind a partition's valid data.
 * Initialize reads the page counts, and PageDataGet uses them to withhold pages in the partition's
 * last data block.
 */
#include "bbm/skip/BBMgr_HarmanMPF_V2.h"

#include <cstdio>

#include "bbm/BBSchemeFile.h"
#include "bbm/skip/BBMgr_HarmanMPF.h"
#include "include/AlgError.h"

BB_SCHEME(BBMgr_HarmanMPF_V2, "Harman Multiple Partition V2 style", 0xDD, "BBMgr_HarmanMPF_V2")

int BBMgr_HarmanMPF_V2::Initialize()
{
    if (BadBlockMgr::Initialize() != 0 || m_qmp.ReadSkipTable(*this, BBMgr_HarmanMPF::kStyle) != 0)
        return 1;
    const u32* const S = m_qmp.m_part_start;
    m_used_part_cnt = 0;
    if (S[0] != QMPPartitionInfo::kUnused) {
        // All partitions count as used until the loop meets a gap. If index 6 is the first unused
        // one, the count is 6, and later partitions get no page count even when used.
        m_used_part_cnt = QMPPartitionInfo::kPartitions;
        for (u32 n = 1; n < QMPPartitionInfo::kPartitions; ++n) {
            if (S[n] == QMPPartitionInfo::kUnused) {
                m_used_part_cnt = n;
                break;
            }
        }
    }
    for (u32 k = kFirstCounted; k < m_used_part_cnt; ++k) {
        std::snprintf(m_valid_page_key[k], kKeyChars, "QMP Partition %u validpagecnt", k + 1);
        // A used partition from the fifth on must have its count; without it Initialize fails
        // before SetUpSkip.
        if (!SFValueGetPrivate(m_valid_page_key[k], &m_valid_page_cnt[k], ALG_HERE))
            return 1;
    }
    return m_qmp.SetUpSkip(*this, BBMgr_HarmanMPF::kStyle);
}

int BBMgr_HarmanMPF_V2::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    // Set up front because the trimmed path returns without calling the base.
    mode = DATA_MODE_GANG;
    for (u32 k = kFirstCounted; k < m_used_part_cnt; ++k) {
        const u32 L = m_qmp.m_part_length[k];
        // A partition without data has no last block of data.
        if (L == 0 || blk != m_qmp.m_part_start[k] + L - 1)
            continue;
        // Pages 0 to last of the block are written (unsigned: a count short of the block wraps
        // and trims nothing).
        const u32 last = m_valid_page_cnt[k] - (L - 1) * m_pages_per_blk;
        if (last < page && page < m_pages_per_blk) {
            // Null buffers with a return of 0 mean no data for this page, not an error.
            for (int s = 0; s < kNumSockets; ++s)
                buf[s] = nullptr;
            return 0;
        }
    }
    return BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
}
