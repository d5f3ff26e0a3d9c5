#include "bbm/replace/BBMgr_Motorola_NAND.h"

#include <cstring>
#include <new>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/BBEcc.h"
#include "bbm/skip/QMPPartitionInfo.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Motorola_NAND, "Motorola NAND", 0xAE, "BBMgr_Motorola_NAND")

const char* const BBMgr_Motorola_NAND::BBM1_MARKER = "m1Bb";
const char* const BBMgr_Motorola_NAND::BBM0_MARKER = "bB0m";
const char* const BBMgr_Motorola_NAND::BBT1_MARKER = "t1Bb";
const char* const BBMgr_Motorola_NAND::BBT0_MARKER = "bB0t";
const char* const BBMgr_Motorola_NAND::NFI_MARKER = "fN0i";

namespace {

constexpr u32 kCodeBytes = 3;
constexpr u32 kDescriptorEntries = 64;

u8* HeapPage(std::unique_ptr<u8[]>& p, u64 bytes)
{
    p.reset(bytes <= 0xFFFFFFFFull ? new (std::nothrow) u8[static_cast<size_t>(bytes)] : nullptr);
    return p.get();
}

}  // namespace

// ---------------------------------------------------------------- Initialize

int BBMgr_Motorola_NAND::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    const u32 main = m_mainarea_sz_bytes;
    // The codes from spare byte 40 and the marker at the page's end must both fit the spare area
    // (on 16-bit devices the codes come in pairs of parts).
    const u32 parts = main / kPartBytes;
    const u32 spareNeeded = (parts > 0 ? kCodeOffset + kCodeBytes * parts : 2) + m_marker_len;
    if (main < 2 || m_spare_sz_bytes < spareNeeded || (m_dev_word_size == 2 && parts % 2 != 0)) {
        const std::string text =
            AlgFormat("Motorola NAND tables need a spare area of %u bytes on pages of %u main bytes, not %u", spareNeeded,
                      main, m_spare_sz_bytes);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    m_bbt_pages = static_cast<u32>((static_cast<u64>(m_dev_blocks) + 4ull * main - 1) / (4ull * main));
    // Two map pages a 2048-byte page up to 1024; the map's pages never hold fewer entries
    // than the device has blocks.
    const u32 quotient = static_cast<u32>(2ull * m_dev_blocks / main);
    const u32 needed = static_cast<u32>((2ull * m_dev_blocks + main - 1) / main);
    m_bbm_pages = quotient + (quotient < 1024 && m_page_size > 512 ? 1 : 0);
    if (m_bbm_pages < needed)
        m_bbm_pages = needed;

    if (HeapPage(m_blank_page, m_page_sz_bytes) == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Unable to allocate Blank Page memory");
        return 1;
    }
    std::memset(m_blank_page.get(), 0xFF, m_page_sz_bytes);
    for (int s = 0; s < kNumSockets; ++s) {
        if (HeapPage(m_bbm_buf[s], static_cast<u64>(m_bbm_pages) * m_page_sz_bytes) == nullptr) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Unable to allocate BBM table memory");
            return 1;
        }
        if (HeapPage(m_bbt_buf[s], static_cast<u64>(m_bbt_pages) * m_page_sz_bytes) == nullptr) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Unable to allocate BBT table memory");
            return 1;
        }
        std::memset(m_bbm_buf[s].get(), 0xFF, static_cast<size_t>(m_bbm_pages) * m_page_sz_bytes);
        std::memset(m_bbt_buf[s].get(), 0xFF, static_cast<size_t>(m_bbt_pages) * m_page_sz_bytes);
    }

    // The reserved area: the replacement blocks and the five table blocks at the device's end.
    m_rba.m_usRBABlkAmount = m_blk_bad_max + kTableBlocks;
    m_rba.m_usRBAStartNo = m_dev_blocks - m_rba.m_usRBABlkAmount;
    if (m_rba.CheckLayout(*this, ReservedArea::CHECK_IMAGE_SIZE | ReservedArea::CHECK_RBA_IN_DEVICE,
                          ReservedArea::UBA_COUNT_NONE) != 0)
        return 1;
    // The tables sit at logical blocks counted from the image's end: a shorter image would leave
    // logical blocks between the tables and the reserved area with no device block.
    if (m_img_blocks < m_dev_blocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Image blks less than device blks");
        return 1;
    }
    // Table pages past the block's pages would never be written.
    if (m_bbm_pages > m_pages_per_blk || m_bbt_pages > m_pages_per_blk) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "BBM table is larger than one block");
        return 1;
    }
    if (QMPPartitionInfo::BuildSpareDescriptor(*this, m_bb_mark_desc, kDescriptorEntries, false, nullptr) != 0)
        return 1;
    // The tables' pages (blank past the tables' own) take the whole of these image blocks: the
    // image must reach them and hold only 0xFF there.
    LayoutImageBlocksSet(TablesEnd() - kTableBlocks, TablesEnd() - 1);
    ReplacedImageBlocksSet(TablesEnd() - kTableBlocks, TablesEnd() - 1);
    return 0;
}

// ---------------------------------------------------------------- power-up

int BBMgr_Motorola_NAND::BadBlocksReadNotify()
{
    int result = BadBlockMgr::BadBlocksReadNotify();
    if (result == 0) {
        const u32 L = TablesEnd();
        if (L >= kTableBlocks)
            for (u32 b = L - kTableBlocks; b < L; ++b)
                m_flash_api->SetBlockFlag(1, b, 1);
        for (u32 b = m_dev_blocks - m_blk_bad_max; b < m_dev_blocks; ++b) {
            m_flash_api->SetBlockFlag(0, b, 1);
            m_flash_api->SetBlockFlag(1, b, 0);
        }
        result = MapTableGenerate();
    }
    m_flash_api->BlockFlagsCommit();
    return result;
}

int BBMgr_Motorola_NAND::MapTableGenerate()
{
    if (m_dev_blocks > kMaxDevBlocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "BBM table is larger than one block");
        return 1;
    }
    const u32 R = ReservedStart();
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        u8* bbm = m_bbm_buf[s].get();
        u8* bbt = m_bbt_buf[s].get();
        std::memset(bbm, 0xFF, static_cast<size_t>(m_bbm_pages) * m_page_sz_bytes);
        std::memset(bbt, 0xFF, static_cast<size_t>(m_bbt_pages) * m_page_sz_bytes);
        // A replacement must stay below the socket's table blocks.
        const u32 lowestTable = TopGoodBlock(s, kTableBlocks - 1);
        BadBlkTable* list = m_bad_blk_table[s];
        const u32 n = ListedCount(s);
        for (u32 j = 0; j < n; ++j) {
            const u32 b = list[j].blk_num;
            if (UPDATE_BBT(b, bbt) != 0)
                return 1;
            if (b >= R)
                continue;
            const u32 repl = FindReplacement(b, static_cast<unsigned short>(j), s);
            if (repl >= lowestTable) {
                const std::string text = AlgFormat("Replacement of block %d reaches the table blocks on DUT%d \n",
                                                   static_cast<int>(b), s + 1);
                if (RejectSocket(s, text.c_str()) != 0)
                    result = 1;
                std::memset(bbm, 0xFF, static_cast<size_t>(m_bbm_pages) * m_page_sz_bytes);
                break;
            }
            list[j].repl_blk = repl;
            UPDATE_BBM(b, bbm, repl);
        }
    }
    return result;
}

u32 BBMgr_Motorola_NAND::FindReplacement(unsigned long, unsigned short index, int socket)
{
    u32 good = 0;
    for (u32 c = ReservedStart(); c < m_dev_blocks; ++c) {
        if (ReservedArea::IsListed(*this, socket, c))
            continue;
        if (good++ == index)
            return c;
    }
    return m_dev_blocks;
}

u32 BBMgr_Motorola_NAND::TopGoodBlock(int s, u32 k)
{
    u32 seen = 0;
    for (u32 c = m_dev_blocks; c-- > 0;) {
        if (ReservedArea::IsListed(*this, s, c))
            continue;
        if (seen++ == k)
            return c;
    }
    return m_dev_blocks;
}

int BBMgr_Motorola_NAND::UPDATE_BBT(unsigned long blk, unsigned char* bbt)
{
    const u64 perPage = 4ull * m_mainarea_sz_bytes;
    const u64 page = blk / perPage;
    if (page >= m_bbt_pages) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Bad BBT table");
        return 1;
    }
    u8* p = bbt + page * m_page_sz_bytes;
    const u64 i = blk % perPage;
    u64 byte;
    u32 shift;
    if (m_dev_word_size == 2) {
        // Bus word i / 8, held high byte first: its low byte (blocks 8j .. 8j + 3) second.
        const u32 bit = static_cast<u32>(2 * (i % 8));
        byte = 2 * (i / 8) + (bit < 8 ? 1 : 0);
        shift = bit % 8;
    } else {
        byte = i / 4;
        shift = static_cast<u32>(2 * (i % 4));
    }
    p[byte] = static_cast<u8>(p[byte] & ~(3u << shift));
    return 0;
}

void BBMgr_Motorola_NAND::UPDATE_BBM(unsigned long blk, unsigned char* bbm, unsigned long repl)
{
    const u64 perPage = m_mainarea_sz_bytes / 2;
    u8* p = bbm + (blk / perPage) * m_page_sz_bytes + 2 * (blk % perPage);
    const u32 v = static_cast<u32>(repl - ReservedStart());
    const u8 lo = static_cast<u8>(v), hi = static_cast<u8>(v >> 8);
    p[0] = m_dev_word_size == 2 ? hi : lo;
    p[1] = m_dev_word_size == 2 ? lo : hi;
}

void BBMgr_Motorola_NAND::InsertTableMarker(unsigned long blk, unsigned char* page)
{
    const u32 L = TablesEnd();
    const char* const markers[kTableBlocks] = {NFI_MARKER, BBT0_MARKER, BBT1_MARKER, BBM0_MARKER, BBM1_MARKER};
    const char* marker = markers[blk + kTableBlocks - L];
    page[m_mainarea_sz_bytes + 1] = 0x00;
    std::memcpy(page + m_page_sz_bytes - m_marker_len, marker, m_marker_len);
}

void BBMgr_Motorola_NAND::ECC_Hamming_3BYTE(const unsigned char* data, unsigned char* code, unsigned char width)
{
    EccAddressParity3(data, code, width);
}

void BBMgr_Motorola_NAND::WriteCodes(u8* page)
{
    const u32 parts = m_mainarea_sz_bytes / kPartBytes;
    u8* at = page + m_mainarea_sz_bytes + kCodeOffset;
    if (m_dev_word_size != 2) {
        for (u32 j = 0; j < parts; ++j)
            ECC_Hamming_3BYTE(page + kPartBytes * j, at + kCodeBytes * j, 1);
        return;
    }
    for (u32 j = 0; j < parts / 2; ++j) {
        u8 e[kCodeBytes], f[kCodeBytes];
        ECC_Hamming_3BYTE(page + kPartBytes * (2 * j), e, 2);
        ECC_Hamming_3BYTE(page + kPartBytes * (2 * j + 1), f, 2);
        const u8 stored[6] = {e[1], e[0], f[0], e[2], f[2], f[1]};
        std::memcpy(at + 6 * j, stored, sizeof stored);
    }
}

// ---------------------------------------------------------------- translation and pages

int BBMgr_Motorola_NAND::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk >= NumBlocksProgGet()) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    const u32 first = TablesEnd() - kTableBlocks;
    for (int s = 0; s < kNumSockets; ++s) {
        if (blk >= first) {
            dev[s] = TopGoodBlock(s, blk - first);
            continue;
        }
        dev[s] = blk;
        const BadBlkTable* list = m_bad_blk_table[s];
        const u32 n = ListedCount(s);
        for (u32 i = 0; i < n; ++i)
            if (list[i].blk_num == blk) {
                dev[s] = list[i].repl_blk;
                break;
            }
    }
    return 0;
}

u32 BBMgr_Motorola_NAND::NumBlocksProgGet()
{
    const u32 room = m_dev_blocks - m_blk_bad_max;
    return m_img_blocks < room ? m_img_blocks : room;
}

u32 BBMgr_Motorola_NAND::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgr_Motorola_NAND::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const u32 L = TablesEnd();
    if (blk < L - kTableBlocks || blk >= L)
        return BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (page >= m_pages_per_blk) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    const bool bitmap = blk < L - 2;
    const u32 count = bitmap ? m_bbt_pages : m_bbm_pages;
    for (int s = 0; s < kNumSockets; ++s) {
        if (page >= count) {
            buf[s] = m_blank_page.get();
            continue;
        }
        u8* p = (bitmap ? m_bbt_buf[s] : m_bbm_buf[s]).get() + static_cast<size_t>(page) * m_page_sz_bytes;
        WriteCodes(p);
        if (page == 0)
            InsertTableMarker(blk, p);
        buf[s] = p;
    }
    mode = DATA_MODE_PER_DUT;
    return 0;
}

int BBMgr_Motorola_NAND::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_Motorola_NAND::GetSpecialBBmark()
{
    return m_bb_mark_desc;
}

BBMgr_Motorola_NAND::~BBMgr_Motorola_NAND()
{
    dbgprintf("BBMgr_Motorola_NAND: dtor\n");
    if (m_bb_mark_desc != nullptr)
        m_flash_api->MemFree(m_bb_mark_desc);
    m_bb_mark_desc = nullptr;
}
