/*
 * Programs an image in the partitioned layout kept by MtkLayout, with a separate block map for
 * each socket. Initialize reads the partition settings into m_parts and allocates m_tables; the
 * bad-block notification at power-up then works out the maps and region counters, so block
 * translation and page data depend on it having run. PageDataGet patches the pages whose content
 * follows from a socket's bad blocks in that socket's own buffer, and SocketPageDone completes
 * their spare area.
 */
#include "bbm/format/BBMgr_MTK.h"

#include <cstring>

#include "bbm/BBSchemeFile.h"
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
    // The byte-wise clear requires Partitions to stay a plain struct without members that own
    // memory.
    std::memset(&m_parts, 0, sizeof m_parts);
    dbgprintf("BBMgr_MTK: ctor\n");
}

BBMgr_MTK::~BBMgr_MTK()
{
    dbgprintf("BBMgr_MTK: dtor\n");
    m_tables.Release(m_flash_api);
}

// ---------------------------------------------------------------- Initialize

int BBMgr_MTK::Initialize()
{
    // The sector codes, the spare fields and the boot map need a whole sector and its spare bytes.
    const bool large = m_page_size == MtkLayout::kLargePageWords;
    // The size test comes before any other set-up, so a refused page size leaves nothing allocated
    // by this method. A page of 2048 words with 16 spare bytes is refused, while a 512-byte page
    // with 16 spare bytes passes.
    if (m_mainarea_sz_bytes < MtkLayout::kSectorBytes || m_spare_sz_bytes < (large ? 64u : 16u)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kPageSizeText);
        return 1;
    }
    // This calls the root class directly, so any Initialize that BBMgr_Qualcomm may have is
    // bypassed.
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (MtkLayout::ReadPartitions(*this, m_parts) != 0)
        return 1;
    // Block maps from the host, page buffers, region counters and the power-up's working
    // storage; then the host's block selection.
    if (m_tables.Allocate(*this, m_parts, kNoMemoryText) != 0)
        return 1;
    MtkLayout::SelectBlocks(*this, m_parts);
    return 0;
}

// ---------------------------------------------------------------- blocks

int BBMgr_MTK::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk >= m_dev_blocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    m_tables.Translate(blk, m_dev_blocks, dev);
    return 0;
}

u32 BBMgr_MTK::NumBlocksProgGet()
{
    // With 1024 device blocks and a maximum of 20 bad ones the host is given 1004. The subtraction
    // is unsigned and relies on the maximum not exceeding the device size.
    return m_dev_blocks - m_blk_bad_max;
}

// ---------------------------------------------------------------- power-up

int BBMgr_MTK::BadBlocksReadNotify()
{
    const int result = BBMgr_Qualcomm::BadBlocksReadNotify();
    return result != 0 ? result : m_tables.PowerUp(*this, m_parts);
}

int BBMgr_MTK::MapBlocks(u8 rejected)
{
    return m_tables.MapAll(*this, m_parts, rejected);
}

// ---------------------------------------------------------------- pages

void BBMgr_MTK::SocketPageDone(int s, bool isPattern, u32 value, u8** buf)
{
    // The caller must have fetched this buffer through m_tables.Page and patched its main area
    // first, because the spare values are set last, over the final content. The spare bytes lie
    // directly behind the main area in the same buffer.
    u8* const page = m_tables.pages[s];
    MtkLayout::SetSpareAreaValues(*this, page, page + m_mainarea_sz_bytes, isPattern, value);
    buf[s] = page;
}

int BBMgr_MTK::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (r != 0)
        return r;
    const MtkLayout::Partitions& p = m_parts;
    // The pointer is saved because SocketPageDone replaces buf[0] with socket 0's buffer. Reading
    // buf[0] again inside a loop would start the later sockets from socket 0's patched page.
    const u8* const image = buf[0];
    u32 first = 0, count = 0, region = 0;
    if (blk == 0 && page == 0) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            MtkLayout::WriteBootMap(m_tables.Page(s, image, m_page_sz_bytes), m_tables.maps[s], p.size[0]);
            SocketPageDone(s, false, 0, buf);
        }
    } else if (blk < p.fsStart) {
        // The partition list is tested before the map pages, so it wins if a page qualifies as
        // both. With 64 pages per block it sits on page 63.
        if (p.codepartNum > 1 && blk == p.start[1] && page == m_pages_per_blk - 1) {
            mode = DATA_MODE_PER_DUT;
            for (int s = 0; s < kNumSockets; ++s) {
                MtkLayout::WritePartitionTable(m_tables.Page(s, image, m_page_sz_bytes), p, m_tables.maps[s]);
                // MapPageOf reports which part of the block map belongs on this page, as a first
                // entry and a count. The same range is then written for each socket from its own
                // map.
                SocketPageDone(s, false, 0, buf);
            }
        } else if (MtkLayout::MapPageOf(p, blk, page, m_page_size / 4, m_dev_blocks, &first, &count)) {
            mode = DATA_MODE_PER_DUT;
            for (int s = 0; s < kNumSockets; ++s) {
                MtkLayout::WriteMapEntries(m_tables.Page(s, image, m_page_sz_bytes), m_tables.maps[s], first, count);
                SocketPageDone(s, false, 0, buf);
            }
        }
    } else if (MtkLayout::PatternPageOf(p, blk, page, &region)) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            const u32 bad = m_tables.badInRegion[s][region];
            // The same value goes into the page and into SocketPageDone, so that the main data and
            // the spare area agree.
            const u32 value = MtkLayout::PatternValue(bad);
            dbgprintf("m_BadBlksInRegion[%d][%d] = %d (%d)\n", s, static_cast<int>(region), static_cast<int>(bad),
                      static_cast<int>(value));
            MtkLayout::WritePatternValue(m_tables.Page(s, image, m_page_sz_bytes), value);
            SocketPageDone(s, true, value, buf);
        }
    }
    // A socket on which the block is not placed does not get the page: it has no block for it.
    m_tables.DropUnplaced(blk, m_dev_blocks, mode, buf);
    return 0;
}
