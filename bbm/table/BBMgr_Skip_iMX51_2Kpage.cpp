#include "bbm/table/BBMgr_Skip_iMX51_2Kpage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/Gf13Bch.h"
#include "bbm/skip/SocketBlockMaps.h"
#include "bbm/table/LinuxBbtPage.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_iMX51_2Kpage, "Skip_iMX51_2Kpage", 0xC5, "BBMgr_Skip_iMX51_2Kpage")

BBMgr_Skip_iMX51_2Kpage::BBMgr_Skip_iMX51_2Kpage(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_Skip(p, bbmark_offset)
{
    m_main_bytes = m_mainarea_sz_bytes;
    m_spare_bytes = m_spare_sz_bytes;
    m_page_bytes = m_main_bytes + m_spare_bytes;
    m_block_bytes = m_page_bytes * m_pages_per_blk;
    u32 v = 0;
    m_bbmark_offset = m_flash_api->SFValueGet("Bad Block Marker Offset", &v) ? v : 0;
}

void BBMgr_Skip_iMX51_2Kpage::ReleaseBuffers()
{
    SocketBlockMaps::Release(m_flash_api, m_pBlockMap);
    m_workspace.Release();
}

BBMgr_Skip_iMX51_2Kpage::~BBMgr_Skip_iMX51_2Kpage()
{
    dbgprintf("BBMgr_Skip_iMX51_2Kpage: dtor\n");
    ReleaseBuffers();
}

void BBMgr_Skip_iMX51_2Kpage::TemplatePage(u8* page, bool main)
{
    std::memset(page, 0xFF, kPageBytes);
    LinuxBbtPage::PlaceSignatureRecord(page + kRecordAt, main ? LinuxBbtPage::Table::Main : LinuxBbtPage::Table::Mirror);
    page[kRecordAt + LinuxBbtPage::kRecordBytes] = 0xFF;
    codes::ECC_Skip_iMX51_8BYTE(page, page + kCoveredBytes);
}

int BBMgr_Skip_iMX51_2Kpage::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    const u32 D = m_dev_blocks;
    if (!SFValueGetPrivate("SMP Partition Number", &m_smp_count, ALG_HERE))
        return 1;
    if (m_smp_count > kMaxPartitions) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING,
                  AlgFormat("SMP Partition Number %u: at most %u partitions are possible", m_smp_count, kMaxPartitions)
                      .c_str());
        return 1;
    }
    const u32 B = m_pages_per_blk * m_main_bytes;
    for (u32 n = 0; n < m_smp_count; ++n) {
        u32 start = 0, end = 0, length = 0;
        const std::string head = "SMP Partition " + std::to_string(n + 1) + " ";
        if (!SFValueGetPrivate((head + "Start").c_str(), &start, ALG_HERE) ||
            !SFValueGetPrivate((head + "End").c_str(), &end, ALG_HERE) ||
            !SFValueGetPrivate((head + "Length").c_str(), &length, ALG_HERE))
            return 1;
        m_part_start[n] = start / B;
        m_part_end[n] = static_cast<u32>((static_cast<u64>(end) + 1) % (u64(1) << 32) / B) - 1;
        m_part_length[n] = static_cast<u32>((static_cast<u64>(length) + B - 1) / B);
        if (m_part_end[n] > D && m_part_end[n] != kNoBlock) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Partition End Address exceeds device size.");
            return 1;
        }
    }
    if (m_main_bytes != kMainBytes) {
        dbgprintf("BBM Skip_iMX51_2Kpage only support device with 2048 bytes page size.\n");
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    // The two-bit table of every block must fit the first chunk's data bytes.
    if (D > kMaxBlocks || D < m_blk_bad_max + 2) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING,
                  AlgFormat("Skip_iMX51_2Kpage keeps the table of at most %u blocks in one chunk, and its bad-block "
                            "budget below the two table blocks: %u blocks with %u bad do not fit",
                            kMaxBlocks, D, m_blk_bad_max)
                      .c_str());
        return 1;
    }
    // Image blocks from D - bad max up to D - 3 have no device block: no partition's data there.
    for (u32 n = 0; n < m_smp_count; ++n) {
        const u64 last = u64(m_part_start[n]) + m_part_length[n];
        if (m_part_length[n] != 0 && last > D - m_blk_bad_max && m_part_start[n] < D - 2) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING,
                      AlgFormat("SMP Partition %u: the data reach block %llu, but blocks %u to %u have no device "
                                "block (the bad-block budget in front of the tables)",
                                n + 1, static_cast<unsigned long long>(last - 1), D - m_blk_bad_max, D - 3)
                          .c_str());
            return 1;
        }
    }
    if (SocketBlockMaps::Allocate(m_flash_api, m_pBlockMap, D) != 0)
        return 1;

    // Flags below the device only (an end block equal to D passes the settings check).
    u64 after = 0;
    for (u32 n = 0; n < m_smp_count; ++n) {
        const u64 start = m_part_start[n];
        const u64 dataEnd = start + m_part_length[n];
        const u64 end = m_part_end[n] == kNoBlock ? 0 : u64(m_part_end[n]) + 1;
        for (u64 i = start; i < std::min<u64>(dataEnd, D); ++i)
            m_flash_api->SetBlockFlag(kBlockFlagProgram, static_cast<u32>(i), 1);
        for (u64 i = dataEnd; i < std::min<u64>(end, D); ++i)
            m_flash_api->SetBlockFlag(kBlockFlagProgram, static_cast<u32>(i), 0);
        after = std::max(end, dataEnd);
    }
    for (u64 i = after; i < D; ++i)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, static_cast<u32>(i), i >= D - 2 ? 1 : 0);
    m_flash_api->BlockFlagsCommit();

    if (m_workspace.get() == nullptr && m_workspace.Allocate(m_flash_api, 0x4200, ALG_HERE) == nullptr)
        return 1;
    for (int s = 0; s < kNumSockets; ++s) {
        TemplatePage(TablePage(s, false), false);
        TemplatePage(TablePage(s, true), true);
    }
    // The host walks only the blocks its image covers: the tables go with its last two blocks.
    LayoutImageBlocksSet(D - 2, D - 1);
    m_replaced[0] = {D - 2, 0, 1};
    m_replaced[1] = {D - 1, 0, 1};
    ImagePageBytesReplacedSet(m_replaced, 2);
    return 0;
}

int BBMgr_Skip_iMX51_2Kpage::BlockNumTranslate(u32 blk, u32* dev)
{
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = m_pBlockMap[s] != nullptr && blk < m_dev_blocks ? m_pBlockMap[s][blk] : kNoBlock;
    return 0;
}

int BBMgr_Skip_iMX51_2Kpage::BadBlocksReadNotify()
{
    const int r = BadBlockMgr::BadBlocksReadNotify();
    if (r != 0)
        return r;
    const u32 D = m_dev_blocks;
    for (u32* map : m_pBlockMap)
        std::fill(map, map + D, kNoBlock);
    u32 dev[kNumSockets];
    for (u32 j = 0; j < D - m_blk_bad_max; ++j) {
        if (BBMgr_Skip::BlockNumTranslate(j, dev, 0) != 0)
            return 1;
        for (int s = 0; s < kNumSockets; ++s)
            m_pBlockMap[s][j] = dev[s];
    }
    for (int s = 0; s < kNumSockets; ++s) {
        const BadBlkTable* list = m_bad_blk_table[s];
        const u32 listed = ListedCount(s);
        // D - 1 onto the highest good block, D - 2 onto the next good block below it.
        u32 v = D;
        u32 n = listed;
        for (u32 i = D; i-- > D - 2;) {
            do {
                --v;
                while (n > 0 && list[n - 1].blk_num > v)
                    --n;
            } while (n > 0 && list[n - 1].blk_num == v && v > 0);
            m_pBlockMap[s][i] = v;
        }
        // Partition data skipped past its room would land on a table block: the socket fails.
        for (u32 j = 0; j < D - m_blk_bad_max; ++j) {
            const u32 d = m_pBlockMap[s][j];
            if ((d != m_pBlockMap[s][D - 2] && d != m_pBlockMap[s][D - 1]) ||
                m_flash_api->GetBlockFlag(kBlockFlagProgram, j) == 0)
                continue;
            const std::string text = AlgFormat("Data block %u lands on the bad-block table block %u in SKT%u", j, d,
                                               SocketNumChange(static_cast<u32>(s) + 1));
            if (RejectSocket(s, text.c_str()) != 0)
                return 1;
            break;
        }
        for (bool main : {false, true}) {
            u8* page = TablePage(s, main);
            TemplatePage(page, main);
            LinuxBbtPage::ClearBadBlocks(page, kRecordAt, list, listed);
            codes::ECC_Skip_iMX51_8BYTE(page, page + kCoveredBytes);
        }
    }
    return 0;
}

int BBMgr_Skip_iMX51_2Kpage::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (page != 0 || (blk != m_dev_blocks - 2 && blk != m_dev_blocks - 1))
        return r;
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = TablePage(s, blk == m_dev_blocks - 1);
    return 0;
}
