#include "bbm/table/BBMgr_Skip_PalmOne.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/Crc.h"
#include "include/AlgError.h"
#include "include/ByteOrder.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_PalmOne, "Skip PalmOne", 0x27, "BBMgr_Skip_PalmOne")

namespace {

const u8 kHead[4] = {0xCE, 0xFA, 0xAD, 0xBA};
const u8 kTail[4] = {0xAF, 0xDE, 0xFE, 0xCA};

const codes::Crc& TableCrcEngine()
{
    // CRC-32/BZIP2: MSB first, register and result complemented.
    static const codes::Crc crc({32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF});
    return crc;
}

}  // namespace

u32 BBMgr_Skip_PalmOne::TableCrc(const u8* page, u32 bytes)
{
    // The register shifts the bytes in without the four zero bytes appended, so the last four
    // bytes stay undivided in it: the CRC of the others, XORed with them read big-endian.
    return TableCrcEngine().Compute(page, bytes - 4) ^ LoadBE32(page + bytes - 4);
}

BBMgr_Skip_PalmOne::~BBMgr_Skip_PalmOne()
{
    dbgprintf("BBMgr_Skip_PalmOne: dtor\n");
    for (u32& n : m_bad_count)
        n = 0;
}

int BBMgr_Skip_PalmOne::Initialize()
{
    // The list page is page 15, its CRC must lie inside the page and the longest list an accepted
    // socket can have (the maximum of bad blocks) inside the CRC's range.
    const u32 crcAt = CrcOffset(m_page_size);
    const u64 longest = kHeadBytes + 4ull * m_blk_bad_max + kTailBytes;
    if (m_pages_per_blk <= kTablePage || static_cast<u64>(crcAt) + 4 > m_page_sz_bytes || longest > m_page_size) {
        const std::string text =
            AlgFormat("Skip PalmOne needs %u pages a block and a list page of %llu bytes for %u bad blocks, "
                      "not %u pages of %u main words",
                      kTablePage + 1, static_cast<unsigned long long>(longest), m_blk_bad_max, m_pages_per_blk,
                      m_page_size);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    for (u32& n : m_bad_count)
        n = 0;
    if (m_table_page.empty() && !m_table_page.Allocate(m_flash_api, m_page_sz_bytes, kNoMemoryText))
        return 1;
    if (m_bad_list[0].get() == nullptr) {
        // As many entries as the base's lists hold.
        m_list_entries = m_blk_bad_max + 1;
        for (BBHostBuffer& list : m_bad_list)
            if (list.Allocate(m_flash_api, static_cast<u64>(m_list_entries) * sizeof(u32), ALG_HERE) == nullptr)
                return 1;
    }
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    // The host programs only the blocks its image covers; the image's own page 15 of block 0 is
    // lost, so it must be blank.
    LayoutImageBlocksSet(0, 0);
    ImagePagesReplacedSet(0, kTablePage, 1);
    return 0;
}

int BBMgr_Skip_PalmOne::BlockNumTranslate(u32 blk, u32* dev)
{
    return SkipTranslate(blk, dev, 0, ALG_HERE);
}

u32 BBMgr_Skip_PalmOne::NumBlocksProgGet()
{
    return SkipBlocksProg();
}

u32 BBMgr_Skip_PalmOne::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgr_Skip_PalmOne::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    const int left = MapBlocks();
    return base != 0 ? base : left;
}

int BBMgr_Skip_PalmOne::MapBlocks()
{
    int noneLeft = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        const BadBlkTable* list = m_bad_blk_table[s];
        u32* const entries = reinterpret_cast<u32*>(m_bad_list[s].get());
        const u32 listed = ListedCount(s);
        u32 early = 0;
        for (u32 i = 0; i < listed; ++i) {
            const u32 b = list[i].blk_num;
            // Once for every early bad block beyond the second.
            if (b < kEarlyBlocks && ++early > kEarlyBadMax) {
                const std::string text =
                    AlgFormat("Too many early bad blocks on Skt%d", static_cast<int>(SocketNumChange(s + 1)));
                if (RejectSocket(s, text.c_str()) != 0)
                    noneLeft = 1;
            }
            if (entries != nullptr && i < m_list_entries)
                entries[i] = b & 0xFFFF;
        }
        m_bad_count[s] = entries == nullptr ? 0 : listed < m_list_entries ? listed : m_list_entries;
    }
    return noneLeft;
}

void BBMgr_Skip_PalmOne::BuildTablePage(int s)
{
    u8* const page = m_table_page[s];
    const u32* const entries = reinterpret_cast<const u32*>(m_bad_list[s].get());
    const u32 n = m_bad_count[s];
    std::memset(page, 0xFF, m_table_page.size());
    std::memcpy(page, kHead, sizeof kHead);
    StoreLE32(page + 4, n);
    for (u32 i = 0; i < n; ++i)
        StoreLE32(page + kHeadBytes + 4 * i, entries[i]);
    std::memcpy(page + kHeadBytes + 4 * n, kTail, sizeof kTail);
    StoreLE32(page + CrcOffset(m_page_size), TableCrc(page, m_page_size));
}

int BBMgr_Skip_PalmOne::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (blk != 0 || page != kTablePage || m_table_page.empty())
        return BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s) {
        BuildTablePage(s);
        buf[s] = m_table_page[s];
    }
    return 0;
}
