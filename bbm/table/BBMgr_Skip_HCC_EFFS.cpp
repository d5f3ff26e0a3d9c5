#include "bbm/table/BBMgr_Skip_HCC_EFFS.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/BitPositionCode.h"
#include "bbm/codes/Crc.h"
#include "include/AlgError.h"
#include "include/ByteOrder.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_HCC_EFFS, "Skip HCC EFFS", 0xA6, "BBMgr_Skip_HCC_EFFS")

namespace {

const u8 kHead[4] = {0x42, 0x23, 0x1A, 0xBB};
const u8 kTag[4] = {0x53, 0x74, 0x98, 0x78};

const codes::Crc& PageCrcEngine()
{
    // Reflected, polynomial 0x00011021: the reflected register starting at 1 is 0x80000000.
    static const codes::Crc crc({32, 0x00011021, 0x80000000, true, true, 0});
    return crc;
}

}  // namespace

u32 BBMgr_Skip_HCC_EFFS::PageCrc(const u8* page)
{
    return PageCrcEngine().Compute(page + kCrcFrom, kMainBytes - kCrcFrom);
}

BBMgr_Skip_HCC_EFFS::~BBMgr_Skip_HCC_EFFS()
{
    dbgprintf("BBMgr_Skip_HCC_EFFS: dtor\n");
}

int BBMgr_Skip_HCC_EFFS::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    // The layout, and the list of an accepted socket (at most the maximum of bad blocks) in the
    // main area.
    const u64 longest = kListAt + 2ull * m_blk_bad_max;
    if (m_mainarea_sz_bytes != kMainBytes || m_page_sz_bytes < kLayoutBytes || longest > kMainBytes) {
        const std::string text =
            AlgFormat("Skip HCC EFFS needs pages of %u main bytes and at least %u bytes in all, and at most %u "
                      "bad blocks, not %u + %u bytes and %u bad blocks",
                      kMainBytes, kLayoutBytes, (kMainBytes - kListAt) / 2, m_mainarea_sz_bytes, m_spare_sz_bytes,
                      m_blk_bad_max);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    if (m_table_page.empty() && !m_table_page.Allocate(m_flash_api, m_page_sz_bytes, kNoMemoryText))
        return 1;
    // The host programs only the blocks its image covers; the image's own last page of block 0
    // is lost, so it must be blank.
    LayoutImageBlocksSet(0, 0);
    ImagePagesReplacedSet(0, m_pages_per_blk - 1, 1);
    return 0;
}

int BBMgr_Skip_HCC_EFFS::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (!m_table_page.empty())
        for (int s = 0; s < kNumSockets; ++s)
            BuildPage(s);
    return base;
}

void BBMgr_Skip_HCC_EFFS::BuildPage(int s)
{
    u8* const page = m_table_page[s];
    std::memset(page, 0xFF, m_table_page.size());
    std::memcpy(page, kHead, sizeof kHead);
    std::memcpy(page + kTagAt, kTag, sizeof kTag);
    const u32 n = ListedCount(s);
    StoreLE16(page + kCrcFrom, static_cast<u16>(n));
    for (u32 i = 0; i < n; ++i)
        StoreLE16(page + kListAt + 2 * i, static_cast<u16>(m_bad_blk_table[s][i].blk_num));
    StoreLE32(page + 4, PageCrc(page));
    StoreLE32(page + kCodeAt, codes::BitPositionCode(page, kMainBytes));
}

int BBMgr_Skip_HCC_EFFS::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (blk != 0 || page != m_pages_per_blk - 1 || m_table_page.empty())
        return BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = m_table_page[s];
    return 0;
}
