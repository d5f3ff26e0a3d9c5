#include "bbm/format/BBMgr_MTK.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/skip/SocketBlockMaps.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_MTK, "MTK File Trans format", 0x63, "BBMgr_MTK")

namespace {

constexpr const char* kPageSizeText =
    "MTK File Trans format needs pages of at least 512 + 16 bytes, with 64 spare bytes on 2048-word pages";

}  // namespace

BBMgr_MTK::BBMgr_MTK(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_Qualcomm(p, bbmark_offset)
{
    std::memset(&m_parts, 0, sizeof m_parts);
    dbgprintf("BBMgr_MTK: ctor\n");
}

BBMgr_MTK::~BBMgr_MTK()
{
    dbgprintf("BBMgr_MTK: dtor\n");
    SocketBlockMaps::Release(m_flash_api, m_dwBlockMap);
    m_pPageBuf.Free();
    for (u32*& counters : m_BadBlksInRegion) {
        delete[] counters;
        counters = nullptr;
    }
    delete[] m_positions;
    delete[] m_used;
}

// ---------------------------------------------------------------- Initialize

int BBMgr_MTK::Initialize()
{
    // The sector codes, the spare fields and the boot map need a whole sector and its spare bytes.
    const bool large = m_page_size == MtkLayout::kLargePageWords;
    if (m_mainarea_sz_bytes < MtkLayout::kSectorBytes || m_spare_sz_bytes < (large ? 64u : 16u)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kPageSizeText);
        return 1;
    }
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (MtkLayout::ReadPartitions(*this, m_parts) != 0)
        return 1;
    const MtkLayout::Partitions& p = m_parts;

    // Block maps from the host, page buffers, region counters; the position table and the
    // blocks given while a map is built are working storage of the power-up.
    if (SocketBlockMaps::Allocate(m_flash_api, m_dwBlockMap, m_dev_blocks) != 0)
        return 1;
    for (u32* map : m_dwBlockMap)
        std::memset(map, 0xFF, static_cast<size_t>(m_dev_blocks) * sizeof(u32));
    if (m_pPageBuf.empty() && !m_pPageBuf.Allocate(m_flash_api, m_page_sz_bytes, kNoMemoryText))
        return 1;
    for (u32*& counters : m_BadBlksInRegion)
        if (counters == nullptr)
            counters = new (std::nothrow) u32[p.regionNum + 1]();
    if (m_positions == nullptr)
        m_positions = new (std::nothrow) u8[4ull * p.logicalBlkNum + 4];
    if (m_used == nullptr)
        m_used = new (std::nothrow) u8[m_dev_blocks];
    for (u32* counters : m_BadBlksInRegion)
        if (counters == nullptr || m_positions == nullptr || m_used == nullptr) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemoryText);
            return 1;
        }

    // The host programs the first block of each code partition and every pattern block, and
    // neither the gap in front of the file-system area nor the position table and what follows.
    for (u32 k = 0; k < p.codepartNum; ++k)
        if (p.start[k] < m_dev_blocks)
            m_flash_api->SetBlockFlag(kBlockFlagProgram, p.start[k], 1);
    for (u32 r = 0; r < p.regionNum; ++r)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, p.PatternImageBlock(r), 1);
    const u32 last = p.codepartNum - 1;
    const u64 gap = static_cast<u64>(p.start[last]) + p.size[last];
    dbgprintf("nBlk = %d, m_FS_Start = %d\n", static_cast<int>(gap), static_cast<int>(p.fsStart));
    for (u64 b = gap; b < p.fsStart; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, static_cast<u32>(b), 0);
    const u32 behind = p.PositionTableBlock();
    dbgprintf("nBlk = %d, m_dev_blocks = %d\n", static_cast<int>(behind), static_cast<int>(m_dev_blocks));
    for (u32 b = behind; b < m_dev_blocks; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 0);
    m_flash_api->BlockFlagsCommit();

    // The pattern blocks are the last the host programs, the position table the last it reads.
    LayoutImageBlocksSet(p.regionNum != 0 ? p.PatternImageBlock(0) : behind, behind);
    return 0;
}

// ---------------------------------------------------------------- blocks

int BBMgr_MTK::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk >= m_dev_blocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    for (int s = 0; s < kNumSockets; ++s) {
        dev[s] = m_dwBlockMap[s] != nullptr ? m_dwBlockMap[s][blk] : MtkLayout::kNoBlock;
        if (dev[s] == MtkLayout::kNoBlock)
            dbgprintf("unused %d blk in %d has called\n", static_cast<int>(blk), s);
    }
    return 0;
}

u32 BBMgr_MTK::NumBlocksProgGet()
{
    return m_dev_blocks - m_blk_bad_max;
}

// ---------------------------------------------------------------- power-up

int BBMgr_MTK::BadBlocksReadNotify()
{
    int result = BBMgr_Qualcomm::BadBlocksReadNotify();
    if (result != 0)
        return result;
    u8 rejected = 0;
    const u32 allowed = MtkLayout::FileSystemBudget(m_parts);
    for (int s = 0; s < kNumSockets; ++s) {
        const u32 n = MtkLayout::FileSystemBadCount(*this, s, m_parts);
        if (n <= allowed)
            continue;
        const std::string text =
            AlgFormat("Found too many bad blocks in FS area: %d, on DUT%d, max allowed is %d \n", static_cast<int>(n),
                      static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1)), static_cast<int>(allowed));
        rejected = static_cast<u8>(rejected | (1u << s));
        if (RejectSocket(s, text.c_str()) != 0)
            result = 1;
    }
    if (result == 0)
        result = MapBlocks(rejected);
    return result;
}

int BBMgr_MTK::MapBlocks(u8 rejected)
{
    // An image that ends before its position table has no table to read: the power-up image
    // check refuses it for the layout blocks it lacks (error 41) before any device is touched.
    u32 imageBytes = 0;
    const u64 blockBytes = static_cast<u64>(m_page_sz_bytes) * m_pages_per_blk;
    if (blockBytes != 0 && ImageSizeGet(m_flash_api, &imageBytes) &&
        (imageBytes + blockBytes - 1) / blockBytes <= m_parts.PositionTableBlock())
        return 0;
    if (MtkLayout::ReadPositionTable(*this, m_parts, m_positions) != 0)
        return 1;
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        MtkLayout::MapFailure failure;
        MtkLayout::MapSocket(*this, s, m_parts, m_positions, m_dwBlockMap[s], m_BadBlksInRegion[s], m_used, failure);
        if (failure.failed && ((rejected >> s) & 1u) == 0 && RejectSocket(s, failure.text) != 0)
            result = 1;
    }
    return result;
}

// ---------------------------------------------------------------- pages

u8* BBMgr_MTK::SocketPage(int s, const u8* image)
{
    u8* const page = m_pPageBuf[s];
    std::memcpy(page, image, m_page_sz_bytes);
    return page;
}

void BBMgr_MTK::SocketPageDone(int s, bool isPattern, u32 value, u8** buf)
{
    u8* const page = m_pPageBuf[s];
    MtkLayout::SetSpareAreaValues(*this, page, page + m_mainarea_sz_bytes, isPattern, value);
    buf[s] = page;
}

int BBMgr_MTK::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (r != 0)
        return r;
    const MtkLayout::Partitions& p = m_parts;
    const u8* const image = buf[0];
    if (blk == 0 && page == 0) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            MtkLayout::WriteBootMap(SocketPage(s, image), m_dwBlockMap[s], p.size[0]);
            SocketPageDone(s, false, 0, buf);
        }
    } else if (blk < p.fsStart) {
        if (p.codepartNum > 1 && blk == p.start[1] && page == m_pages_per_blk - 1) {
            mode = DATA_MODE_PER_DUT;
            for (int s = 0; s < kNumSockets; ++s) {
                MtkLayout::WritePartitionTable(SocketPage(s, image), p, m_dwBlockMap[s]);
                SocketPageDone(s, false, 0, buf);
            }
        } else {
            const u32 perPage = m_page_size / 4;
            for (u32 i = 0; i < p.codepartNum; ++i) {
                u32 entries = 0;
                if (blk != p.start[i] || p.mFlag[i] != 1 || p.codeFlag[i] != 1 ||
                    !MtkLayout::MapPageEntries(page, perPage, p.size[i], &entries))
                    continue;
                // Entries never reach beyond the device's blocks.
                const u64 first = static_cast<u64>(blk) + 1 + static_cast<u64>(page) * perPage;
                const u32 count = first >= m_dev_blocks ? 0 : static_cast<u32>(std::min<u64>(entries, m_dev_blocks - first));
                mode = DATA_MODE_PER_DUT;
                for (int s = 0; s < kNumSockets; ++s) {
                    MtkLayout::WriteMapEntries(SocketPage(s, image), m_dwBlockMap[s], static_cast<u32>(first), count);
                    SocketPageDone(s, false, 0, buf);
                }
                break;
            }
        }
    } else if (page == 0 && blk >= p.PatternImageBlock(0) && blk < p.PositionTableBlock()) {
        const u32 region = blk - p.PatternImageBlock(0);
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            const u32 bad = m_BadBlksInRegion[s][region];
            const u32 value = MtkLayout::PatternValue(bad);
            dbgprintf("m_BadBlksInRegion[%d][%d] = %d (%d)\n", s, static_cast<int>(region), static_cast<int>(bad),
                      static_cast<int>(value));
            MtkLayout::WritePatternValue(SocketPage(s, image), value);
            SocketPageDone(s, true, value, buf);
        }
    }
    // A socket on which the block is not placed does not get the page: it has no block for it.
    for (int s = 0; s < kNumSockets; ++s) {
        if (blk >= m_dev_blocks || m_dwBlockMap[s] == nullptr || m_dwBlockMap[s][blk] != MtkLayout::kNoBlock)
            continue;
        mode = DATA_MODE_PER_DUT;
        buf[s] = nullptr;
    }
    return 0;
}
