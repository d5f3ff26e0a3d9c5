#include "bbm/replace/BBMgr_MTK_WSP.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/LineColumnParity.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_MTK_WSP, "WSP NAND Training", 0x94, "BBMgr_MTK_WSP")

namespace {

const char* const kBbtSizeKey = "Bad Block Table Size";
const char* const kBitMaskSizeKey = "Bit Mask Table Size";
const char* const kTableOverflowText = "Bad block Table overflow : %d bad blocks on DUT%d \n";

// Blocks of the reserved area beside the replacements: the two table blocks.
constexpr u32 kTableBlocks = 2;
constexpr u32 kNextFreePage = 0;
constexpr u32 kNextFreeByte = 12;
constexpr u32 kBitMaskPage = 3;
constexpr u32 kBbTablePage = 4;
// Pages of more main words than this carry the code.
constexpr u32 kCodedAbove = 512;
constexpr u32 kCodedMainBytes = 2048;
constexpr u32 kCodedSpareBytes = 64;
constexpr u32 kUnitBytes = 256;

// The parities of a 256-byte unit's bits whose address (8 x byte + bit) has bit i set (E1) or
// clear (E2), in code bit i.
const codes::ParityLayout& SetParities()
{
    using namespace codes;
    static const ParityLayout layout = {Column(0, 1), Column(1, 1), Column(2, 1), Line(0, 1), Line(1, 1), Line(2, 1),
                                        Line(3, 1),   Line(4, 1),   Line(5, 1),   Line(6, 1), Line(7, 1)};
    return layout;
}
const codes::ParityLayout& ClearParities()
{
    using namespace codes;
    static const ParityLayout layout = {Column(0, 0), Column(1, 0), Column(2, 0), Line(0, 0), Line(1, 0), Line(2, 0),
                                        Line(3, 0),   Line(4, 0),   Line(5, 0),   Line(6, 0), Line(7, 0)};
    return layout;
}

void SwapPairs(u8* p, u32 bytes)
{
    for (u32 i = 0; i + 1 < bytes; i += 2)
        std::swap(p[i], p[i + 1]);
}

}  // namespace

const ReservedArea::Style BBMgr_MTK_WSP::kStyle = {kTableBlocks, 2, 0, 0, kTableOverflowText, false};

BBMgr_MTK_WSP::BBMgr_MTK_WSP(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BadBlockMgr(p, bbmarkOffset)
{
    dbgprintf("BBMgr_MTK_WSP::ctor\n");
}

// ---------------------------------------------------------------- Initialize

u32 BBMgr_MTK_WSP::TablePages() const
{
    const u32 w = TablePieceBytes();
    return w == 0 ? 0 : (m_usBBTSize + w - 1) / w;
}

int BBMgr_MTK_WSP::Initialize()
{
    if (!SFValueGetPrivate(kBbtSizeKey, &m_usBBTSize, ALG_HERE) ||
        !SFValueGetPrivate(kBitMaskSizeKey, &m_usBitMaskSize, ALG_HERE))
        return 1;
    dbgprintf("m_usBBTSize = %d\n", static_cast<int>(m_usBBTSize));
    dbgprintf("m_usBitMaskSize = %d\n", static_cast<int>(m_usBitMaskSize));

    // A table size that wraps the reserved area's size leaves it beyond the device (and would
    // size the lists from the wrapped count).
    if (m_usBBTSize > 0xFFFFFFFFu - kTableBlocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "RBA area exceeds device size.");
        return 1;
    }
    // The reserved area holds a replacement for each table byte and the two table blocks; no
    // locked area, so every bad block below it is replaced upward.
    m_rba.m_usRBABlkAmount = m_usBBTSize + kTableBlocks;
    m_rba.m_usRBAStartNo = m_dev_blocks - m_rba.m_usRBABlkAmount;
    m_rba.m_usUBAStartNo = 0;
    m_rba.m_UnlockedAreaStartBlk = 0;
    m_blk_bad_max = m_usBBTSize;
    if (BadBlockMgr::Initialize() != 0)
        return 1;

    // A table of no bytes still has a buffer.
    if (!m_bb_table.Allocate(m_flash_api, std::max<u32>(m_usBBTSize, 1), kNoMemoryText) ||
        !m_bitmask_table.Allocate(m_flash_api, std::max<u32>(m_usBitMaskSize, 1), kNoMemoryText) ||
        !m_wsp_page.Allocate(m_flash_api, m_page_sz_bytes, kNoMemoryText))
        return 1;

    if (m_rba.CheckLayout(*this, ReservedArea::CHECK_IMAGE_SIZE | ReservedArea::CHECK_UBA_IN_DEVICE |
                                     ReservedArea::CHECK_RBA_IN_DEVICE | ReservedArea::CHECK_RBA_AT_END |
                                     ReservedArea::CHECK_UBA_NOT_IN_RBA) != 0)
        return 1;
    // What the tables and the code take must fit their buffers and pages.
    if (static_cast<u64>(m_usBitMaskSize) * 8 < m_rba.m_usRBAStartNo) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Bit Mask Table Size does not cover the blocks below the RBA area");
        return 1;
    }
    if (m_usBitMaskSize > m_page_sz_bytes) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Bit Mask Table Size exceeds a page");
        return 1;
    }
    if (static_cast<u64>(kBbTablePage) + TablePages() > m_pages_per_blk) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Bad Block Table Size exceeds the pages of a table block");
        return 1;
    }
    if (m_page_size > kCodedAbove && (m_mainarea_sz_bytes < kCodedMainBytes || m_spare_sz_bytes < kCodedSpareBytes)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Table page code needs 2048 main and 64 spare bytes per page");
        return 1;
    }

    for (u32 b = m_rba.m_usRBAStartNo; b < m_dev_blocks - kTableBlocks; ++b)
        m_flash_api->SetBlockFlag(1, b, 0);
    for (u32 b = m_dev_blocks - kTableBlocks; b < m_dev_blocks; ++b)
        m_flash_api->SetBlockFlag(1, b, 1);
    m_flash_api->BlockFlagsCommit();
    // The tables go into the image's own pages of its last two blocks.
    LayoutImageBlocksSet(m_dev_blocks - kTableBlocks, m_dev_blocks - 1);
    ReplacedBytesName();
    return 0;
}

void BBMgr_MTK_WSP::ReplacedStreamAdd(u32 blk, u32 first, u32 count, u32 bytes)
{
    if (count == 0 || bytes == 0)
        return;
    // On 16-bit devices stream byte i is image byte i ^ 1: an odd count leaves image byte
    // bytes - 1 the image's and takes image byte bytes.
    if (m_data_width == 16 && bytes % 2 != 0) {
        if (bytes > 1)
            m_replaced[m_replaced_cnt++] = {blk, first, count, 0, bytes - 1};
        m_replaced[m_replaced_cnt++] = {blk, first, count, bytes, 1};
        return;
    }
    m_replaced[m_replaced_cnt++] = {blk, first, count, 0, bytes};
}

void BBMgr_MTK_WSP::ReplacedBytesName()
{
    // The patched pages keep the image's other bytes: page 0's next-free field, page 3's mask,
    // the table pieces from page 4 on and, on coded pages, the code's spare bytes.
    m_replaced_cnt = 0;
    const u32 pieces = TablePages();
    const u32 piece = TablePieceBytes();
    for (u32 blk = m_dev_blocks - kTableBlocks; blk < m_dev_blocks; ++blk) {
        m_replaced[m_replaced_cnt++] = {blk, kNextFreePage, 1, kNextFreeByte, 2};
        ReplacedStreamAdd(blk, kBitMaskPage, 1, m_usBitMaskSize);
        if (pieces > 1)
            ReplacedStreamAdd(blk, kBbTablePage, pieces - 1, piece);
        if (pieces > 0)
            ReplacedStreamAdd(blk, kBbTablePage + pieces - 1, 1, m_usBBTSize - (pieces - 1) * piece);
        if (m_page_size <= kCodedAbove)
            continue;
        for (u32 unit = 0; unit < kCodedMainBytes / kUnitBytes; unit += 2) {
            const u32 at = m_mainarea_sz_bytes + 16 * (unit / 2) + 8;
            m_replaced[m_replaced_cnt++] = {blk, kNextFreePage, 1, at, 8};
            m_replaced[m_replaced_cnt++] = {blk, kBitMaskPage, 1 + pieces, at, 8};
        }
    }
    ImagePageBytesReplacedSet(m_replaced, m_replaced_cnt);
}

// ---------------------------------------------------------------- power-up

int BBMgr_MTK_WSP::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return CalculateReplacementBlks();
}

int BBMgr_MTK_WSP::CalculateReplacementBlks()
{
    int result = m_rba.AssignReplacements(*this, kStyle);
    const u32 rbaStart = m_rba.m_usRBAStartNo;
    for (int s = 0; s < kNumSockets; ++s) {
        const u32 n = ListedCount(s);
        if (n > m_blk_bad_max)
            continue;  // failed before any assignment: the tables stay as they were
        const BadBlkTable* list = m_bad_blk_table[s];
        u8* mask = m_bitmask_table[s];
        std::memset(mask, 0xFF, m_usBitMaskSize);
        u32 next = rbaStart;
        u32 entries = 0;
        for (u32 i = 0; i < n; ++i) {
            const u32 b = list[i].blk_num;
            if (b >= rbaStart)
                continue;
            mask[b / 8] = static_cast<u8>(mask[b / 8] & ~(1u << (b % 8)));
            next = std::max(next, list[i].repl_blk + 1);
            ++entries;
        }
        m_table_blk[s][0] = m_rba.m_top_blk[0][s];
        m_table_blk[s][1] = m_rba.m_top_blk[1][s];
        m_next_repl_blk[s] = next;
        if ((m_rba.m_assigned_sockets & (1u << s)) == 0)
            continue;  // the replacements reached the table blocks: the table stays as it was
        // Two bytes an entry: more replaced blocks than the table holds fail the socket.
        if (static_cast<u64>(entries) * 2 > m_usBBTSize) {
            const std::string text = AlgFormat(kTableOverflowText, static_cast<int>(n), s + 1);
            if (RejectSocket(s, text.c_str()) != 0)
                result = 1;
            continue;
        }
        u8* table = m_bb_table[s];
        std::memset(table, 0xFF, m_usBBTSize);
        u32 at = 0;
        for (u32 i = 0; i < n; ++i) {
            const u32 b = list[i].blk_num;
            if (b >= rbaStart)
                continue;
            table[at++] = static_cast<u8>(b);
            table[at++] = static_cast<u8>(b >> 8);
        }
    }
    return result;
}

// ---------------------------------------------------------------- translation and pages

int BBMgr_MTK_WSP::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk >= NumBlocksProgGet()) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    if (blk < m_rba.m_usUBABlkAmount)
        return m_rba.TranslateUba(*this, blk, dev);
    if (blk < m_dev_blocks - kTableBlocks) {
        // Reserved blocks: deselected, never translated.
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    const int which = blk == m_dev_blocks - 1 ? 0 : 1;
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = m_table_blk[s][which];
    return 0;
}

u32 BBMgr_MTK_WSP::NumBlocksProgGet()
{
    return m_dev_blocks;
}

u32 BBMgr_MTK_WSP::NumBlocksReadGet()
{
    return m_dev_blocks;
}

u32 BBMgr_MTK_WSP::NumWordsProgPerPageGet(u32 blk, u32)
{
    return m_prog_spare_area || blk >= m_rba.m_usUBABlkAmount ? m_page_size + m_spare_sz : m_page_size;
}

u32 BBMgr_MTK_WSP::NumWordsReadPerPageGet(u32, u32)
{
    return m_prog_spare_area ? m_page_size + m_spare_sz : m_page_size;
}

void BBMgr_MTK_WSP::UpdateECCLargeBlk(const u8* main, u8* spare)
{
    for (u32 k = 0; k < kCodedMainBytes / kUnitBytes; ++k) {
        const u32 set = codes::LineColumnParity::Compute(main + k * kUnitBytes, kUnitBytes, 8);
        u8* at = spare + 16 * (k / 2) + 8 + 4 * (k % 2);
        codes::StoreLE(SetParities().Apply(set), at, 2);
        codes::StoreLE(ClearParities().Apply(set), at + 2, 2);
    }
}

u8* BBMgr_MTK_WSP::PatchPage(int s, const u8* image, u32 page)
{
    u8* p = m_wsp_page[s];
    std::memcpy(p, image, m_page_sz_bytes);
    // The fields are bytes of the device's stream: on 16-bit devices each word's bytes are
    // exchanged around the patching.
    const bool wide = m_data_width == 16;
    if (wide)
        SwapPairs(p, m_page_sz_bytes);
    if (page == kNextFreePage) {
        p[kNextFreeByte] = static_cast<u8>(m_next_repl_blk[s]);
        p[kNextFreeByte + 1] = static_cast<u8>(m_next_repl_blk[s] >> 8);
    } else if (page == kBitMaskPage) {
        std::memcpy(p, m_bitmask_table[s], m_usBitMaskSize);
    } else {
        const u32 w = TablePieceBytes();
        const u32 from = (page - kBbTablePage) * w;
        std::memcpy(p, m_bb_table[s] + from, std::min(w, m_usBBTSize - from));
    }
    if (m_page_size > kCodedAbove)
        UpdateECCLargeBlk(p, p + m_mainarea_sz_bytes);
    if (wide)
        SwapPairs(p, m_page_sz_bytes);
    return p;
}

// Table blocks, per page:
//   page 0        the image page with the next free reserved block at main bytes 12 and 13
//   page 3        the image page with the bit-mask table over its first bytes
//   pages 4 ..    the image page with the next half-main-area piece of the bad-block table
//   other pages   the image page unchanged, one buffer for all sockets
// Patched pages are each socket's own, with the code in the spare on pages of more than 512 words.
int BBMgr_MTK_WSP::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (blk >= NumBlocksProgGet() || page >= m_pages_per_blk) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    if (blk < m_rba.m_usUBABlkAmount)
        return BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (blk < m_dev_blocks - kTableBlocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    u8* gang[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    DATA_MODE_E gangMode = DATA_MODE_GANG;
    if (BadBlockMgr::PageDataGet(blk, page, gangMode, gang, info) != 0)
        return 1;
    const bool tablePage = page >= kBbTablePage && page - kBbTablePage < TablePages();
    if (page != kNextFreePage && page != kBitMaskPage && !tablePage) {
        mode = gangMode;
        for (int s = 0; s < kNumSockets; ++s)
            buf[s] = gang[s];
        return 0;
    }
    if (page == kBitMaskPage)
        dbgprintf("Make BitMaskTable : blk = %d, page = %d\n", static_cast<int>(blk), static_cast<int>(page));
    else if (tablePage)
        dbgprintf("Make BadBlkTable : blk = %d, page = %d\n", static_cast<int>(blk), static_cast<int>(page));
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = PatchPage(s, gang[0], page);
    mode = DATA_MODE_PER_DUT;
    return 0;
}

void BBMgr_MTK_WSP::NewImageDataNotify() {}

BBMgr_MTK_WSP::~BBMgr_MTK_WSP()
{
    dbgprintf("BBMgr_MTK_WSP: dtor\n");
    m_bb_table.Free();
    m_bitmask_table.Free();
    m_wsp_page.Free();
}
