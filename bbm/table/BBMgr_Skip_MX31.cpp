#include "bbm/table/BBMgr_Skip_MX31.h"

#include <cstring>
#include <string>

#include "bbm/BBGeometry.h"
#include "bbm/BBSchemeFile.h"
#include "bbm/codes/SmartMediaEcc.h"
#include "bbm/table/DpsRecord.h"
#include "include/AlgError.h"
#include "include/ByteOrder.h"
#include "include/HostData.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_MX31, "Skip_MX31", 0x86, "BBMgr_Skip_MX31")

namespace {

constexpr u32 kUnmapped = 0xFFFFFFFFu;
constexpr u32 kMarkAt48 = 48;

}  // namespace

BBMgr_Skip_MX31::BBMgr_Skip_MX31(const BB_SCHEME_PARAMS& p, u32 bbmark_offset) : BBMgr_Skip(p, bbmark_offset)
{
    u32 markSetting = 0;
    if (m_flash_api->SFValueGet("Bad Block Marker Offset", &markSetting) && markSetting == 1) {
        if (m_page_size != 2048) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Invalid setting for \"BB Marker Offset\"");
            return;
        }
        m_bbmark_offset = kMarkAt48;
    }
}

BBMgr_Skip_MX31::~BBMgr_Skip_MX31()
{
    dbgprintf("BBMgr_Skip_MX31: dtor\n");
}

int BBMgr_Skip_MX31::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    // Chunks of 528 bytes, eight pages to a workspace area, the data area in front of the
    // maximum of bad blocks and the four record blocks.
    if (m_mainarea_sz_bytes != kMainBytes || m_spare_sz_bytes != kSpareBytes || m_pages_per_blk < kBootPages ||
        m_dev_blocks <= m_blk_bad_max + kRecordBlocks) {
        const std::string text =
            AlgFormat("Skip_MX31 needs pages of %u + %u bytes, at least %u pages a block and more than %u blocks, "
                      "not %u + %u bytes, %u pages and %u blocks",
                      kMainBytes, kSpareBytes, kBootPages, m_blk_bad_max + kRecordBlocks, m_mainarea_sz_bytes,
                      m_spare_sz_bytes, m_pages_per_blk, m_dev_blocks);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    const u64 recordOffset = static_cast<u64>(m_page_sz_bytes) * m_pages_per_blk * (m_dev_blocks - kRecordBlocks);
    if (recordOffset + kAreaBytes > 0xFFFFFFFFull) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Skip_MX31: the boot record lies beyond a 32-bit image offset");
        return 1;
    }
    for (BBHostBuffer& map : m_pBlockMap)
        if (map.get() == nullptr &&
            map.Allocate(m_flash_api, static_cast<u64>(m_dev_blocks) * sizeof(u32), ALG_HERE) == nullptr)
            return 1;

    // The maximum of bad blocks in front of the last four blocks is not programmed.
    const u32 gap = m_dev_blocks - m_blk_bad_max - kRecordBlocks;
    for (u32 b = 0; b < m_dev_blocks; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, b < gap || b >= m_dev_blocks - kRecordBlocks ? 1 : 0);
    m_flash_api->BlockFlagsCommit();

    // The image's boot pages into the scheme's own workspace.
    if (m_workspace.get() == nullptr &&
        m_workspace.Allocate(m_flash_api, static_cast<u64>(kAreaBytes) * (1 + kNumSockets), ALG_HERE) == nullptr)
        return 1;
    if (!IMAGE_BUF_COPY_ALL(m_flash_api, static_cast<u32>(recordOffset), Area(0), kAreaBytes))
        return 1;
    const u8* const record = Area(0);
    const u8 signature[4] = {0xB1, 0xB1, 0x0D, 0x40};
    for (u32 i = 0; i < 4; ++i)
        if (record[i] != signature[i]) {
            ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
            return 1;
        }
    for (u32 k = 0; k < DpsRecord::kEntries; ++k) {
        DpsEntry& e = m_dps_entries[k];
        e.kind = LoadLE32(record + DpsRecord::PageByte(DpsRecord::EntryKind(k)));
        e.block = LoadLE32(record + DpsRecord::PageByte(DpsRecord::EntryBlock(k)));
        if (e.kind != DpsRecord::kUnusedKind && e.block >= m_dev_blocks) {
            const std::string text =
                AlgFormat("Skip_MX31: DPS entry %u names block %u, beyond the device's %u blocks", k, e.block,
                          m_dev_blocks);
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
            return 1;
        }
    }
    for (int s = 0; s < kNumSockets; ++s)
        std::memcpy(Area(1 + static_cast<u32>(s)), record, kAreaBytes);
    // The copies go into the last four blocks, so the image must reach them.
    const u32 recordBlock = m_dev_blocks - kRecordBlocks;
    LayoutImageBlocksSet(recordBlock, m_dev_blocks - 1);
    // The record block keeps the image's bytes but for the block and bad-count fields and the
    // codes of every chunk of the coded pages; the boot pages above it are the copies.
    u32 n = 0;
    m_replaced[n++] = {recordBlock, 0, 1, DpsRecord::kBlockField, 4};
    m_replaced[n++] = {recordBlock, 0, 1, DpsRecord::kBadCountField, 4};
    for (u32 c = 0; c < 4; ++c)
        m_replaced[n++] = {recordBlock, 0, kCodedPages, kChunkBytes * c + kChunkCode, kSpareCode + 2 - kChunkCode};
    for (u32 b = recordBlock + 1; b < m_dev_blocks; ++b)
        m_replaced[n++] = {b, 0, kBootPages};
    ImagePageBytesReplacedSet(m_replaced, n);
    return 0;
}

// ---------------------------------------------------------------- blocks

int BBMgr_Skip_MX31::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk >= m_dev_blocks || m_pBlockMap[0].get() == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = reinterpret_cast<const u32*>(m_pBlockMap[s].get())[blk];
    return 0;
}

void BBMgr_Skip_MX31::NewDevicesNotify()
{
    BadBlockMgr::NewDevicesNotify();
    if (m_workspace.get() == nullptr)
        return;
    for (u32 s = 0; s < kNumSockets; ++s)
        std::memcpy(Area(1 + s), Area(0), kAreaBytes);
}

int BBMgr_Skip_MX31::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    u32* map[kNumSockets];
    for (int s = 0; s < kNumSockets; ++s) {
        map[s] = reinterpret_cast<u32*>(m_pBlockMap[s].get());
        for (u32 b = 0; b < m_dev_blocks; ++b)
            map[s][b] = kUnmapped;
    }
    // The data area and the maximum of bad blocks behind it, skipped from block 0.
    u32 dev[kNumSockets];
    for (u32 j = 0; j < m_dev_blocks - m_blk_bad_max; ++j) {
        if (BBMgr_Skip::BlockNumTranslate(j, dev, 0) != 0)
            return 1;
        for (int s = 0; s < kNumSockets; ++s)
            map[s][j] = dev[s];
    }
    // The last four image blocks top-down onto the highest good blocks.
    for (int s = 0; s < kNumSockets; ++s) {
        const BadBlkTable* list = m_bad_blk_table[s];
        const u32 listed = ListedCount(s);
        for (u32 i = m_dev_blocks; i-- > m_dev_blocks - kRecordBlocks;) {
            u32 v = i;
            u32 high = m_dev_blocks - 1;
            for (;;) {
                u32 k = 0;
                for (u32 n = 0; n < listed; ++n)
                    if (list[n].blk_num >= v && list[n].blk_num <= high)
                        ++k;
                if (k == 0)
                    break;
                high = v - 1;
                v -= k;
            }
            map[s][i] = v;
        }
    }
    // Each socket's copy: the record's blocks through its map, then the chunk codes.
    for (int s = 0; s < kNumSockets; ++s) {
        u8* const copy = Area(1 + static_cast<u32>(s));
        StoreLE32(copy + DpsRecord::kBlockField, map[s][m_dev_blocks - m_blk_bad_max - kRecordBlocks]);
        StoreLE32(copy + DpsRecord::kBadCountField, m_bad_blk_cnt[s]);
        for (u32 k = 0; k < DpsRecord::kEntries; ++k) {
            const DpsEntry& e = m_dps_entries[k];
            if (e.kind != DpsRecord::kUnusedKind)
                StoreLE32(copy + DpsRecord::PageByte(DpsRecord::EntryBlock(k)), map[s][e.block]);
        }
        const u32 chunkBytes = m_page_sz_bytes / 4;
        for (u32 n = 0; n < kCodedPages * 4; ++n) {
            u8* const chunk = copy + chunkBytes * n;
            const u32 code = make_ecc_512byte(chunk);
            chunk[kChunkCode] = static_cast<u8>(code);
            chunk[kChunkCode + 1] = static_cast<u8>(code >> 8);
            chunk[kChunkCode + 2] = static_cast<u8>(code >> 16);
            const u32 spareCode = make_ecc_3byte(chunk + kChunkData);
            chunk[kSpareCode] = static_cast<u8>(spareCode);
            chunk[kSpareCode + 1] = static_cast<u8>((spareCode >> 8) & 0x03);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- pages

int BBMgr_Skip_MX31::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (blk < m_dev_blocks - kRecordBlocks || blk >= m_dev_blocks || page >= kBootPages || m_workspace.get() == nullptr)
        return BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    mode = DATA_MODE_PER_DUT;
    for (u32 s = 0; s < kNumSockets; ++s)
        buf[s] = Area(1 + s) + static_cast<size_t>(page) * m_page_sz_bytes;
    return 0;
}
