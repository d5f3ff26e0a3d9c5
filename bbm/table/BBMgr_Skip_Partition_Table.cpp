#include "bbm/table/BBMgr_Skip_Partition_Table.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/Gf13Bch.h"
#include "bbm/skip/SocketBlockMaps.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_Partition_Table, "Skip in Partitions with Table", 0xB7, "BBMgr_Skip_Partition_Table")

namespace {

const char* const kTableStartKey = "SPWT:Table Partition Start Block";
const char* const kTableLengthKey = "SPWT:Table Partition Block Number";
const char* const kDataStartKey = "SPWT:Data Partition Start Block";
const char* const kFreeBlocksKey = "SPWT:Free Block Numer";

// Record fields, in main-area bytes.
constexpr u32 kFixedListAt = 12;       // 24 values: image blocks 64, 66, .., 110
constexpr u32 kFixedListFirst = 64;
constexpr u32 kFixedListValues = 24;
constexpr u32 kDataListAt = 1208;      // 8 values: image blocks data start + 16R + 2i
constexpr u32 kOddDataListAt = 16;     // the same 8 on the odd page
constexpr u32 kDataListValues = 8;
constexpr u32 kRecordPairAt = 1804;    // the pair holding the record
constexpr u32 kFreePairsAt = 2256;     // last record only: the count, then the free pairs
constexpr u32 kFreeListAt = 2260;
constexpr u32 kGoodBlocksAt = 3284;
constexpr u32 kLostBlocksAt = 3288;

// The value field: the block number's low byte, its second byte, then 00 00.
void UpdateInfo(u8* dst, u32 value)
{
    dst[0] = static_cast<u8>(value);
    dst[1] = static_cast<u8>(value >> 8);
    dst[2] = 0;
    dst[3] = 0;
}

// Whether sector j of a record page is recoded: sector 0 of an odd page; sectors 0, 2, 3 and 6 of
// an even page (those holding its fields), all of the last record's even page.
bool SectorRecoded(u32 page, u32 record, u32 j)
{
    if (page % 2 != 0)
        return j == 0;
    return record == BBMgr_Skip_Partition_Table::kLastRecord || j == 0 || j == 2 || j == 3 || j == 6;
}

}  // namespace

BBMgr_Skip_Partition_Table::BBMgr_Skip_Partition_Table(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BadBlockMgr(p, bbmark_offset)
{
}

void BBMgr_Skip_Partition_Table::FreeBuffers()
{
    SocketBlockMaps::Release(m_flash_api, m_pBlockMap);
    m_table_page.Free();
}

BBMgr_Skip_Partition_Table::~BBMgr_Skip_Partition_Table()
{
    dbgprintf("BBMgr_Skip_Partition_Table: dtor\n");
    FreeBuffers();
}

int BBMgr_Skip_Partition_Table::Initialize()
{
    // The record layout holds on pages of 4096 main bytes with 16 spare bytes per sector, in
    // blocks of 128 pages; its value fields hold block numbers of 16 bits.
    if (m_mainarea_sz_bytes != kMainBytes || m_spare_sz_bytes < kSectors * kSpareBytesPerSector ||
        m_pages_per_blk != kPagesPerBlock || m_dev_blocks > kMaxBlocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING,
                  AlgFormat("Skip in Partitions with Table needs pages of 4096 + 128 or more bytes in blocks of 128 "
                            "pages and at most 65535 blocks, not %u + %u bytes, %u pages, %u blocks",
                            m_mainarea_sz_bytes, m_spare_sz_bytes, m_pages_per_blk, m_dev_blocks)
                      .c_str());
        return 1;
    }
    if (m_table_page.empty() && !m_table_page.Allocate(m_flash_api, m_fullpage_sz_bytes, kNoMemoryText))
        return 1;
    if (SocketBlockMaps::Allocate(m_flash_api, m_pBlockMap, m_dev_blocks) != 0)
        return 1;
    for (u32* map : m_pBlockMap)
        std::fill(map, map + m_dev_blocks, kNoBlock);

    m_dwDevPartitionSt[0] = 0;
    m_dwDevPartitionLen[0] = 0;
    m_dwDevPartitionSt[1] = 64;
    m_dwDevPartitionLen[1] = 3776;
    m_data_start = 112;
    m_free_blocks = 208;
    u32 v = 0;
    if (m_flash_api->SFValueGet(kTableStartKey, &v))
        m_dwDevPartitionSt[1] = v;
    if (m_flash_api->SFValueGet(kTableLengthKey, &v))
        m_dwDevPartitionLen[1] = v;
    if (m_flash_api->SFValueGet(kDataStartKey, &v))
        m_data_start = v;
    if (m_flash_api->SFValueGet(kFreeBlocksKey, &v))
        m_free_blocks = v;
    for (int i = 0; i < 2; ++i)
        m_flash_api->EvtLogWrite(AlgFormat("Partition %d nStart Block = 0x%x, Length = 0x%x, Free Block Num = 0x%X, "
                                           "Data Start block = 0x%X\n",
                                           i, m_dwDevPartitionSt[i], m_dwDevPartitionLen[i], m_free_blocks,
                                           m_data_start)
                                     .c_str());

    // The settings index the maps and the page: the record blocks and the reserve inside the
    // device, the table partition inside its area, the reserve list in front of the counters.
    const u32 D = m_dev_blocks;
    const u32 T = m_dwDevPartitionSt[1];
    const u32 length = m_dwDevPartitionLen[1];
    std::string refusal;
    if (m_free_blocks > D || T > D - m_free_blocks || D - m_free_blocks - T < kRecordBlocks)
        refusal = AlgFormat("the table partition from block %u with its 8 record blocks and %u free blocks do not "
                            "fit the device's %u blocks",
                            T, m_free_blocks, D);
    else if (m_free_blocks > 2 * kMaxFreePairs)
        refusal = AlgFormat("%u free blocks do not fit the record's list of at most 256 free pairs", m_free_blocks);
    else if (length > D - m_free_blocks - T)
        refusal = AlgFormat("a table partition of %u blocks from block %u reaches beyond its end at block %u", length,
                            T, D - m_free_blocks - 1);
    else if (m_data_start >= D)
        refusal = AlgFormat("the data partition's start block %u lies beyond the device's %u blocks", m_data_start, D);
    if (!refusal.empty()) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, ("Skip in Partitions with Table: " + refusal).c_str());
        return 1;
    }

    for (u32 b = m_dwDevPartitionSt[0] + m_dwDevPartitionLen[0]; b < T; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 0);
    m_flash_api->BlockFlagsCommit();
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    // The host walks only the blocks its image covers: the image must reach the record blocks.
    LayoutImageBlocksSet(T, T + kRecordBlocks - 1);
    ReplacedBytesName();
    return 0;
}

void BBMgr_Skip_Partition_Table::ReplacedBytesName()
{
    const u32 T = m_dwDevPartitionSt[1];
    // Partition 1's walk leaves the reserve at the first pair step at or past its end; a socket
    // without bad blocks there has the most free pairs, one for each pair step to the device's end.
    const u32 reserveFrom = T + (m_dev_blocks - m_free_blocks - T + 1) / 2 * 2;
    const u32 maxFreePairs = reserveFrom < m_dev_blocks ? (m_dev_blocks - reserveFrom + 1) / 2 : 0;
    const auto code = [this](u32 j) { return m_mainarea_sz_bytes + kSpareBytesPerSector * j + 3; };
    const u32 codeBytes = kSpareBytesPerSector - 3;
    m_replaced.clear();
    for (u32 blk = T; blk < T + kRecordBlocks; ++blk) {
        for (u32 page = 0; page < m_pages_per_blk; ++page) {
            const u32 record = (blk - T) / 2 * (m_pages_per_blk / 2) + page / 2;
            if (record >= kRecords)
                break;
            if (page % 2 != 0) {
                m_replaced.push_back({blk, page, 1, kOddDataListAt, 4 * kDataListValues});
                m_replaced.push_back({blk, page, 1, code(0), codeBytes});
                continue;
            }
            m_replaced.push_back({blk, page, 1, kFixedListAt, 4 * kFixedListValues});
            m_replaced.push_back({blk, page, 1, kDataListAt, 4 * kDataListValues});
            m_replaced.push_back({blk, page, 1, kRecordPairAt, 4});
            if (record == kLastRecord)
                m_replaced.push_back({blk, page, 1, kFreePairsAt, 4 + 4 * maxFreePairs});
            m_replaced.push_back({blk, page, 1, kGoodBlocksAt, kLostBlocksAt + 4 - kGoodBlocksAt});
            for (u32 j = 0; j < kSectors; ++j)
                if (SectorRecoded(page, record, j))
                    m_replaced.push_back({blk, page, 1, code(j), codeBytes});
        }
    }
    ImagePageBytesReplacedSet(m_replaced.data(), static_cast<u32>(m_replaced.size()));
}

int BBMgr_Skip_Partition_Table::BlockNumTranslate(u32 blk, u32* dev)
{
    SocketBlockMaps::Translate(m_pBlockMap, m_dev_blocks, blk, dev);
    return 0;
}

u32 BBMgr_Skip_Partition_Table::NumBlocksProgGet()
{
    const u32 room = m_free_blocks < m_dev_blocks ? m_dev_blocks - m_free_blocks : 0;
    return std::min(m_img_blocks, room);
}

void BBMgr_Skip_Partition_Table::MapPairs(int s, u32& k, u32& d, u32 end, bool reserve)
{
    const BadBlkTable* list = m_bad_blk_table[s];
    const u32 listed = list != nullptr ? ListedCount(s) : 0;
    u32* map = m_pBlockMap[s];
    const u32 D = m_dev_blocks;
    u32 n = 0;
    while (k < end) {
        for (;;) {
            while (n < listed && list[n].blk_num < d)
                ++n;
            if (n < listed && list[n].blk_num - d <= 1) {
                d += 2;
                continue;
            }
            break;
        }
        if (reserve && d >= D)
            return;
        // Past the device a block has no device block.
        map[k] = d < D ? d : kNoBlock;
        if (k + 1 < D)
            map[k + 1] = d + 1 < D ? d + 1 : kNoBlock;
        if (reserve)
            ++m_free_pairs[s];
        k += 2;
        d += 2;
    }
}

int BBMgr_Skip_Partition_Table::BadBlocksReadNotify()
{
    const int r = BadBlockMgr::BadBlocksReadNotify();
    if (r != 0)
        return r;
    const u32 D = m_dev_blocks;
    const u32 T = m_dwDevPartitionSt[1];
    const u32 end1 = D - m_free_blocks;
    const u32 length1 = m_dwDevPartitionLen[1];
    // The last block the host programs: partition 1's data end there, whatever its length says.
    const u32 progBlocks = NumBlocksProgGet();
    for (int s = 0; s < kNumSockets; ++s) {
        u32* map = m_pBlockMap[s];
        std::fill(map, map + D, kNoBlock);
        m_free_pairs[s] = 0;
        // Partition 0 (length 0, its blocks not programmed), then partition 1.
        u32 k = m_dwDevPartitionSt[0], d = k;
        MapPairs(s, k, d, T, false);
        k = d = T;
        MapPairs(s, k, d, end1, false);

        const u32 lastData = length1 != 0 ? T + length1 - 1 : end1 - 1;
        u32 unplaced = kNoBlock;
        if (length1 != 0 && map[lastData] >= D)
            unplaced = lastData;
        else if (progBlocks > T && map[progBlocks - 1] >= D)
            unplaced = progBlocks - 1;
        if (unplaced != kNoBlock) {
            dbgprintf("endBlock = %d, m_dev_blocks = %d, map = %d\n", static_cast<int>(D), static_cast<int>(D),
                      static_cast<int>(map[unplaced]));
            dbgprintf("m_dwDevPartitionSt[i] + m_dwDevPartitionLen[i] = %d\n", static_cast<int>(T + length1));
            const std::string text =
                AlgFormat("Not enough blocks in partition %d on DUT%d \n", 1, SocketNumChange(static_cast<u32>(s) + 1));
            if (RejectSocket(s, text.c_str()) != 0)
                return 1;
        }
        // The free pairs of the reserve, from where partition 1 stopped.
        if (map[lastData] < D)
            MapPairs(s, k, d, D, true);
    }

    for (int s = 0; s < kNumSockets; ++s) {
        const BadBlkTable* list = m_bad_blk_table[s];
        const u32 listed = list != nullptr ? ListedCount(s) : 0;
        u32 pairs = 0;
        for (u32 n = 0; n < listed; ++n) {
            const u32 b = list[n].blk_num;
            if (b < T)
                continue;
            ++pairs;
            // Both blocks of one pair bad: the pair is lost once.
            if (b % 2 == 0 && n + 1 < listed && list[n + 1].blk_num == b + 1)
                ++n;
        }
        m_lost_blocks[s] = 2 * pairs;
        m_good_blocks[s] = D - T - m_lost_blocks[s];
    }
    return 0;
}

void BBMgr_Skip_Partition_Table::RecordPageBuild(int s, u32 blk, u32 page, u32 record)
{
    u8* p = m_table_page[s];
    const u32 T = m_dwDevPartitionSt[1];
    const u32 first = m_data_start + 16 * record;
    if (page % 2 != 0) {
        for (u32 i = 0; i < kDataListValues; ++i)
            UpdateInfo(p + kOddDataListAt + 4 * i, Mapped(s, first + 2 * i));
    } else {
        for (u32 i = 0; i < kFixedListValues; ++i)
            UpdateInfo(p + kFixedListAt + 4 * i, Mapped(s, kFixedListFirst + 2 * i));
        for (u32 i = 0; i < kDataListValues; ++i)
            UpdateInfo(p + kDataListAt + 4 * i, Mapped(s, first + 2 * i));
        UpdateInfo(p + kRecordPairAt, Mapped(s, T + (blk - T) / 2 * 2));
        if (record == kLastRecord) {
            const u32 reserve = m_dev_blocks - m_free_blocks;
            UpdateInfo(p + kFreePairsAt, m_free_pairs[s]);
            for (u32 j = 0; j < m_free_pairs[s]; ++j)
                UpdateInfo(p + kFreeListAt + 4 * j, Mapped(s, reserve + 2 * j));
        }
        UpdateInfo(p + kGoodBlocksAt, m_good_blocks[s]);
        UpdateInfo(p + kLostBlocksAt, m_lost_blocks[s]);
    }
    // Sector j's code covers its 512 main bytes and its 3 user bytes in the spare area.
    u8 sector[codes::kEcc13Covered];
    for (u32 j = 0; j < kSectors; ++j) {
        if (!SectorRecoded(page, record, j))
            continue;
        u8* spare = p + m_mainarea_sz_bytes + kSpareBytesPerSector * j;
        std::memcpy(sector, p + kSectorBytes * j, kSectorBytes);
        std::memcpy(sector + kSectorBytes, spare, 3);
        codes::Ecc_13B_BCH(sector, spare + 3);
    }
}

int BBMgr_Skip_Partition_Table::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    const u32 T = m_dwDevPartitionSt[1];
    if (r != 0 || blk < T || blk - T >= kRecordBlocks)
        return r;
    const u32 record = (blk - T) / 2 * (m_pages_per_blk / 2) + page / 2;
    if (record >= kRecords)
        return 0;
    const u8* image = buf[0];
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s) {
        std::memcpy(m_table_page[s], image, m_fullpage_sz_bytes);
        RecordPageBuild(s, blk, page, record);
        buf[s] = m_table_page[s];
    }
    return 0;
}
