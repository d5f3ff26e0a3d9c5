#include "bbm/table/ImxBbtBlocks.h"

#include <cstring>
#include <string>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"

namespace {

int SocketShown(int s)
{
    return static_cast<int>(BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1));
}

}  // namespace

int ImxBbtBlocks::AllocatePages(BadBlockMgr::KitAccess m, const char* noMemText)
{
    FlashProgAPI* const api = m.Api();
    if (m_table_page.empty() && !m_table_page.Allocate(api, m.PageSzBytes(), noMemText))
        return 1;
    if (m_bb_info == nullptr) {
        m_bb_info = static_cast<u8*>(api->MemAlloc(m.DevBlocks()));
        if (m_bb_info == nullptr) {
            ALG_RAISE(api, ALG_ERR_SETTING, noMemText);
            return 1;
        }
        m_api = api;
        std::memset(m_bb_info, 0, m.DevBlocks());
    }
    return 0;
}

int ImxBbtBlocks::ReadPartitions(BadBlockMgr::KitAccess m, const char* noMemText)
{
    FlashProgAPI* const api = m.Api();
    // Left from an earlier Initialize of the same object, the count would select stale blocks.
    m_max_partitions = 0;
    if (m_qmp.ReadSettings(m, QMPPartitionInfo::kQmpPrefix) != 0)
        return 1;
    const u32* const S = m_qmp.m_part_start;
    const u32* const E = m_qmp.m_part_end;
    for (u32 j = 0; j < QMPPartitionInfo::kPartitions; ++j) {
        if (E[j] < S[j]) {
            ALG_RAISE(api, ALG_ERR_SETTING, "Partition Start address exceeds end address.");
            return 1;
        }
        if (j > 0 && E[j - 1] >= S[j] && S[j] != QMPPartitionInfo::kUnused) {
            ALG_RAISE(api, ALG_ERR_SETTING, "Partition overlap.");
            return 1;
        }
        if (S[j] != QMPPartitionInfo::kUnused)
            m_max_partitions = j + 1;
    }
    const u32 D = m.DevBlocks();
    for (u32 b = 0; b < D; ++b)
        api->SetBlockFlag(kBlockFlagProgram, b, 0);
    for (u32 j = 0; j < m_max_partitions; ++j)
        for (u32 k = 0; k < m_qmp.m_part_length[j] && static_cast<u64>(S[j]) + k < D; ++k)
            api->SetBlockFlag(kBlockFlagProgram, S[j] + k, 1);
    api->BlockFlagsCommit();
    for (u32*& map : m_qmp.m_blk_map) {
        if (map != nullptr)
            continue;
        map = static_cast<u32*>(api->MemAlloc(D * 4));
        if (map == nullptr) {
            ALG_RAISE(api, ALG_ERR_SETTING, noMemText);
            return 1;
        }
    }
    return 0;
}

int ImxBbtBlocks::BuildDescriptor(BadBlockMgr::KitAccess m)
{
    if (m_qmp.m_special_bbmark != nullptr)
        return 0;
    return m_qmp.BuildSpareDescriptor(m, QMPPartitionInfo::kFixedDescriptorEntries, true,
                                      "device data width specified nither 16 nor 8!?");
}

bool ImxBbtBlocks::Selected(u32 b) const
{
    for (u32 j = 0; j < m_max_partitions; ++j)
        if (m_qmp.IsPartitionUsed(j) && b >= m_qmp.m_part_start[j] &&
            b - m_qmp.m_part_start[j] < m_qmp.m_part_length[j])
            return true;
    return false;
}

void ImxBbtBlocks::TablePagesReplacedSet(BadBlockMgr::KitAccess m, u32 tables)
{
    const u32 D = m.DevBlocks();
    u32 n = 0;
    for (u32 k = 1; k <= tables && k <= 2 && k <= D; ++k)
        if (Selected(D - k))
            m_replaced[n++] = {D - k, 0, 1};
    m.ImagePageBytesReplacedSet(m_replaced, n);
}

int ImxBbtBlocks::MapBlocks(BadBlockMgr::KitAccess m, u32 placedFrom)
{
    const u32 D = m.DevBlocks();
    const u32 tableBlock = D - 1;
    // The family's walk over every partition (counts, budget, skip maps), then the partitions
    // from placedFrom on and the blocks outside every partition keep their numbers.
    int result = m_qmp.MapBlocks(m, QMPPartitionInfo::BUDGET_DUT);
    for (int s = 0; s < kNumSockets; ++s) {
        u32* const map = m_qmp.m_blk_map[s];
        if (map == nullptr)
            continue;
        for (u32 b = 0; b < D; ++b)
            if (map[b] == QMPPartitionInfo::kNoBlock)
                map[b] = b;
        const BadBlockMgr::BadBlkTable* const list = m.List(s);
        const u32 listed = list != nullptr ? m.ListedCount(s) : 0;
        for (u32 j = placedFrom; j < m_max_partitions; ++j) {
            if (!m_qmp.IsPartitionUsed(j))
                continue;
            const u32 S = m_qmp.m_part_start[j];
            const u32 E = m_qmp.m_part_end[j];
            for (u32 b = S; b <= E && b < D; ++b)
                map[b] = b;
            const u32 bad = m_qmp.m_part_bad_cnt[s][j];
            // A socket over the partition's budget has failed already.
            const bool overBudget = bad > m_qmp.m_part_size[j] - m_qmp.m_part_length[j];
            if (E <= S) {
                const std::string text =
                    AlgFormat("Too many bad (%d) blocks in partition %d on DUT%d", static_cast<int>(bad),
                              static_cast<int>(j), SocketShown(s));
                m.Api()->EvtLogWrite(text.c_str());
                if (!m.Api()->DUTFailReport(AlgorithmTypes::READ, static_cast<u8>(1u << s), bad, 0x4444))
                    result = 1;
                continue;
            }
            // From the partition's end down past the listed blocks; entries above the end are
            // passed over first, and the socket's list itself is left as it is.
            u32 i = listed;
            while (i > 0 && list[i - 1].blk_num > E)
                --i;
            u32 candidate = E;
            while (i > 0 && candidate >= S && list[i - 1].blk_num == candidate) {
                --candidate;
                --i;
            }
            // Below the partition's start there is no good block of its own.
            bool lands = candidate >= S && candidate <= E;
            // A device block another programmed image block takes (the mirror's, or a data block's)
            // would be written twice.
            FlashProgAPI* const api = m.Api();
            if (lands && api->GetBlockFlag(kBlockFlagProgram, tableBlock) != 0)
                for (u32 b = 0; b < D && lands; ++b)
                    lands = b == tableBlock || map[b] != candidate || api->GetBlockFlag(kBlockFlagProgram, b) == 0;
            map[tableBlock] = candidate;
            if (!lands && !overBudget) {
                const std::string text = AlgFormat("Not enough blocks in partition %d on DUT%d \n",
                                                   static_cast<int>(j), SocketShown(s));
                if (m.RejectSocket(s, text.c_str()) != 0)
                    result = 1;
                continue;
            }
            if (lands && candidate != tableBlock) {
                const std::string text = AlgFormat("Mapped socket: %d  BB/PP-table blocks to: %d ", SocketShown(s),
                                                   static_cast<int>(candidate));
                m.Api()->EvtLogWrite(text.c_str());
            }
        }
    }
    return result;
}

void ImxBbtBlocks::PrintTables(BadBlockMgr::KitAccess m) const
{
    FlashProgAPI* const api = m.Api();
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = kNumSockets; s-- > 0;) {
        if ((active & (1u << s)) == 0)
            continue;
        for (u32 j = 0; j < m_max_partitions; ++j) {
            if (j == 0)
                api->EvtLogWrite("Skt P StartB EndB Size BB");
            if (!m_qmp.IsPartitionUsed(j))
                continue;
            const std::string text =
                AlgFormat("%3X %1X %4d %4d %4d %4d", SocketShown(s), j, static_cast<int>(m_qmp.m_part_start[j]),
                          static_cast<int>(m_qmp.m_part_end[j]), static_cast<int>(m_qmp.m_part_length[j]),
                          static_cast<int>(m_qmp.m_part_bad_cnt[s][j]));
            api->EvtLogWrite(text.c_str());
        }
    }
    for (int s = kNumSockets; s-- > 0;) {
        const BadBlockMgr::BadBlkTable* const list = m.List(s);
        const u32* const map = m_qmp.m_blk_map[s];
        if (list == nullptr || map == nullptr)
            continue;
        for (u32 i = 0; i < m.ListedCount(s); ++i) {
            const u32 b = list[i].blk_num;
            if (b >= m.DevBlocks())
                continue;
            const std::string text = AlgFormat("SKT:%d, Blocks mapped %d --> %d", SocketShown(s), static_cast<int>(b),
                                               static_cast<int>(map[b]));
            api->EvtLogWrite(text.c_str());
        }
    }
}

// ---------------------------------------------------------------- read-back

int ImxBbtBlocks::InitialHandleBBMark(BadBlockMgr::KitAccess m)
{
    m_table_index = -1;
    m_no_socket_left = false;
    // A socket's table of an earlier power-up must not vouch for the device in it now.
    for (u32& b : m_table_block)
        b = 0;
    if (m_bb_info != nullptr)
        std::memset(m_bb_info, 0, m.DevBlocks());
    return 1;
}

int ImxBbtBlocks::TableQueryPage(BadBlockMgr::KitAccess m, int n, int& blk, int& page) const
{
    if (n > kTablePages - 1)
        return 0;
    page = 0;
    blk = static_cast<int>(m.DevBlocks()) - kTablePages + n;
    return 1;
}

int ImxBbtBlocks::TableAnalyzeResult(BadBlockMgr::KitAccess m, int n, u16** words, const TableRead& how)
{
    if (n > kTablePages - 1)
        return 0;
    const u32 D = m.DevBlocks();
    const u32 block = D - kTablePages + static_cast<u32>(n);
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    // The table bytes read: those the device's blocks need, within the main area.
    const u32 tableBytes = (D + 3) / 4 < m.MainareaSzBytes() ? (D + 3) / 4 : m.MainareaSzBytes();
    u8* const info = m_bb_info;
    for (int s = 0; s < kNumSockets; ++s) {
        if ((active & (1u << s)) == 0 || words[s] == nullptr || m_table_page[s] == nullptr || info == nullptr)
            continue;
        u8* const page = m_table_page[s];
        m.Scheme().BBTable_Flexmemcpy(page, words[s], 0, 0);
        m.Scheme().BBMgr_SwapEndian(page, 0, nullptr, 0);
        if (how.read)
            how.read(s, page);
        if (!LinuxBbtPage::HasSignatureRecord(page + how.recordAt, LinuxBbtPage::Table::Main))
            continue;
        if (how.found)
            how.found(s);
        LinuxBbtPage::ForEachBadBlock(page, tableBytes, D, how.placement, [&](u32 b) {
            if (b == block) {
                if (how.ownBlock)
                    how.ownBlock(s, b);
            } else {
                info[b] = static_cast<u8>(info[b] | (1u << s));
            }
        });
        m_table_block[s] = block;
        m_table_index = n;
    }
    return 1;
}

int ImxBbtBlocks::GetBadBlockInfo(BadBlockMgr::KitAccess m, u8* info)
{
    if (info == nullptr || m_table_index == -1)
        return 0;
    FlashProgAPI* const api = m.Api();
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        if ((active & (1u << s)) == 0 || m_table_block[s] != 0)
            continue;
        const std::string text = AlgFormat("Fresh and Reprogram devices are mixed %x", m_table_index);
        api->EvtLogWrite(text.c_str());
        if (!api->DUTFailReport(AlgorithmTypes::READ, static_cast<u8>(1u << s), 0x4242, 1))
            m_no_socket_left = true;
    }
    std::memcpy(info, m_bb_info, m.DevBlocks());
    return 1;
}

void ImxBbtBlocks::Release(FlashProgAPI* api)
{
    m_table_page.Free();
    if (m_bb_info != nullptr)
        api->MemFree(m_bb_info);
    m_bb_info = nullptr;
    m_qmp.Release(api);
}
