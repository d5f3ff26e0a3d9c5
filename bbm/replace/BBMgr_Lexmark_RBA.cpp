#include "bbm/replace/BBMgr_Lexmark_RBA.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "bbm/BBSchemeFile.h"
#include "bbm/KitAccess.h"
#include "bbm/codes/LexmarkEcc.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgrLexmarkRBA, "Lexmark RBA style", 0xDE, "BBMgr_Lexmark_RBA")

namespace {

constexpr const char* kManufactoryKey = "Lex: Manufactory ID";
constexpr const char* kDeviceKey = "Lex: Device ID";
constexpr const char* kReservedKey = "Lex: Number of Reserved blocks";
constexpr const char* kNextKey = "Lex: Next Block of Reserved Area";
constexpr const char* kSwapKey = "Lex: Data Swap Mode";

// Where the list copy and its protected sector lie on a page of either main-area size.
struct ListCopy {
    u32 page;     // page of block 0
    u32 at;       // first entry's byte, also the protected sector's first byte
    u32 spareAt;  // the sector's spare section, in page bytes
};

ListCopy ListCopyOf(u32 mainBytes)
{
    if (mainBytes == 512)
        return {30, 0, 512};
    return {63, 1024, 2048 + 32};
}

}  // namespace

BBMgrLexmarkRBA::BBMgrLexmarkRBA(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset) : BadBlockMgr(p, bbmarkOffset)
{
    dbgprintf("BBMgrLexmarkRBA: ctor\n");
    m_area.m_blocks = m_blk_bad_max;
    m_area.m_top = m_dev_blocks;
}

BBMgrLexmarkRBA::~BBMgrLexmarkRBA()
{
    dbgprintf("BBMgrLexmarkRBA: dtor\n");
    m_table_page.Free();
    m_page_out.Free();
    if (m_BadBlockInfo_p != nullptr)
        m_flash_api->MemFree(m_BadBlockInfo_p);
    m_BadBlockInfo_p = nullptr;
}

// ---------------------------------------------------------------- Initialize

int BBMgrLexmarkRBA::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    FlashProgAPI* api = m_flash_api;
    if (!api->SFValueGet(kManufactoryKey, &m_manufactory_id)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Missed Special Feature 'Lex: Manufactory ID'");
        return 1;
    }
    if (!api->SFValueGet(kDeviceKey, &m_device_id)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Missed Special Feature 'Lex: Device ID'");
        return 1;
    }
    u32 reserved = 0;
    if (!api->SFValueGet(kReservedKey, &reserved)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Missed Special Feature 'Lex: Number of Reserved blocks'");
        return 1;
    }
    if (reserved > m_dev_blocks) {
        ALG_RAISE(api, ALG_ERR_SETTING, "the value of 'Lex: Number of Reserved blocks' is over range!");
        return 1;
    }
    u32 top = m_dev_blocks;
    api->SFValueGet(kNextKey, &top);
    m_data_swap_mode = 2;
    api->SFValueGet(kSwapKey, &m_data_swap_mode);

    m_list_addr = 0;
    if (m_mainarea_sz_bytes == 512 || m_mainarea_sz_bytes == 2048) {
        const ListCopy copy = ListCopyOf(m_mainarea_sz_bytes);
        m_list_addr = copy.page * m_mainarea_sz_bytes + copy.at;
        // The list copy's page and both spare sections must exist.
        if (m_pages_per_blk <= copy.page || m_page_sz_bytes < copy.spareAt + kSpareSectionBytes) {
            const std::string text =
                AlgFormat("Lexmark RBA style needs %u pages per block and %u spare bytes with %u-byte main areas",
                          copy.page + 1, copy.spareAt + kSpareSectionBytes - m_mainarea_sz_bytes, m_mainarea_sz_bytes);
            ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
            return 1;
        }
    }
    // Every entry a socket can list must lie in page 0's protected sector.
    if ((reserved < m_blk_bad_max ? reserved : m_blk_bad_max) > kMaxEntries) {
        ALG_RAISE(api, ALG_ERR_SETTING, "No Enough space for the BB table\n");
        return 1;
    }
    // Replacements come from below the top; the image keeps below device blocks - reserved.
    if (m_area.Place(*this, reserved, top, "the value of 'Lex: Next Block of Reserved Area' is over range!",
                     ALG_HERE) != 0)
        return 1;
    m_area.m_image_end = m_dev_blocks - reserved;
    if (m_area.OverlapsImage(*this)) {
        const std::string text = AlgFormat(
            "the reserved area (blocks %u-%u) overlaps the %u image blocks programmed", m_area.Start(),
            m_area.m_top - 1, m_area.ProgBlocks(*this));
        ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    LayoutImageBlocksSet(0, 0);
    m_area.DeselectArea(*this);
    if (m_list_addr != 0) {
        // The image's bytes the table pages take: page 0's fields, the entry slots the read-back
        // examines and the spare sections; the list copy's slots and its spare section.
        const u32 slotBytes = 4 * EntrySlots();
        const ListCopy copy = ListCopyOf(m_mainarea_sz_bytes);
        const ImagePages replaced[kReplacedRanges] = {
            {0, 0, 1, 0x44, 12}, {0, 0, 1, 0x68, 8}, {0, 0, 1, 0x84, 4}, {0, 0, 1, kEntriesAt, slotBytes},
            {0, 0, 1, m_mainarea_sz_bytes, kSpareSectionBytes}, {0, copy.page, 1, copy.at, slotBytes},
            {0, copy.page, 1, copy.spareAt, kSpareSectionBytes}};
        std::copy(std::begin(replaced), std::end(replaced), m_replaced);
        ImagePageBytesReplacedSet(m_replaced, kReplacedRanges);
    }

    if (!m_table_page.Allocate(api, m_page_sz_bytes, kNoMemoryText))
        return 1;
    if (m_BadBlockInfo_p == nullptr) {
        m_BadBlockInfo_p = static_cast<u8*>(api->MemAlloc(m_dev_blocks));
        if (m_BadBlockInfo_p == nullptr) {
            ExcErrorMsg(ALG_ERR_ASSERT, ALG_HERE, "assert failed: m_BadBlockInfo_p");
            return 1;
        }
        std::memset(m_BadBlockInfo_p, 0, m_dev_blocks);
    }
    return 0;
}

// ---------------------------------------------------------------- placement

int BBMgrLexmarkRBA::BlockNumTranslate(u32 blk, u32* dev)
{
    return BlockNumTranslate(blk, dev, 0);
}

int BBMgrLexmarkRBA::BlockNumTranslate(u32 blk, u32* dev, u32)
{
    return m_area.Translate(*this, blk, dev, ALG_HERE);
}

u32 BBMgrLexmarkRBA::NumBlocksProgGet()
{
    return m_area.ProgBlocks(*this);
}

u32 BBMgrLexmarkRBA::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

// ---------------------------------------------------------------- the table

void BBMgrLexmarkRBA::Put32(u8* at, u32 v) const
{
    const u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
    static const int kOrder[3][4] = {{0, 1, 2, 3}, {2, 3, 0, 1}, {3, 2, 1, 0}};
    const int* order = kOrder[m_data_swap_mode == 2 ? 0 : m_data_swap_mode == 1 ? 1 : 2];
    for (int k = 0; k < 4; ++k)
        at[k] = b[order[k]];
}

u32 BBMgrLexmarkRBA::Get32(const u8* at) const
{
    u8 b[4];
    if (m_data_swap_mode == 2) {
        b[0] = at[0], b[1] = at[1], b[2] = at[2], b[3] = at[3];
    } else if (m_data_swap_mode == 1) {
        b[2] = at[0], b[3] = at[1], b[0] = at[2], b[1] = at[3];
    } else {
        b[3] = at[0], b[2] = at[1], b[1] = at[2], b[0] = at[3];
    }
    return b[0] | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 | static_cast<u32>(b[3]) << 24;
}

u32 BBMgrLexmarkRBA::EntryBadBlock(const u8* slot) const
{
    return Get32(slot) >> 16;
}

int BBMgrLexmarkRBA::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    const int result = m_area.Assign(*this);
    const u32 wordsPerBlock = m_page_size * m_pages_per_blk;
    for (int s = 0; s < kNumSockets; ++s) {
        u8* page = m_table_page[s];
        std::memset(page, 0xFF, m_table_page.size());
        if (!m_area.m_accepted[s])
            continue;
        Put32(page + 0x44, (m_device_id & 0xFF) * 256 + (m_manufactory_id & 0xFF));
        Put32(page + 0x48, wordsPerBlock);
        Put32(page + 0x4C, m_dev_blocks * wordsPerBlock);
        Put32(page + 0x68, m_blk_bad_max);
        Put32(page + 0x6C, m_list_addr);
        Put32(page + 0x84, m_mainarea_sz_bytes);
        const BadBlkTable* list = m_bad_blk_table[s];
        for (u32 j = 0; j < m_area.m_assigned[s]; ++j) {
            const u32 bad = list[j].blk_num & 0xFFFF;
            const u32 repl = m_area.InArea(list[j].blk_num) ? 0xFFFFu : list[j].repl_blk & 0xFFFF;
            Put32(page + kEntriesAt + 4 * j, bad << 16 | repl);
        }
    }
    return result;
}

void BBMgrLexmarkRBA::ComposeTablePage(int s, u32 page, const u8* image)
{
    u8* out = m_page_out[s];
    const u8* table = m_table_page[s];
    std::memcpy(out, image, m_page_sz_bytes);
    const u32 entryBytes = 4 * m_area.m_assigned[s];
    u32 sector = 0;
    u32 spareAt = m_mainarea_sz_bytes;
    if (page == 0) {
        for (const auto& span : {std::make_pair(0x44u, 12u), std::make_pair(0x68u, 8u), std::make_pair(0x84u, 4u)})
            std::memcpy(out + span.first, table + span.first, span.second);
        std::memcpy(out + kEntriesAt, table + kEntriesAt, entryBytes);
    } else {
        const ListCopy copy = ListCopyOf(m_mainarea_sz_bytes);
        std::memcpy(out + copy.at, table + kEntriesAt, entryBytes);
        sector = copy.at;
        spareAt = copy.spareAt;
    }
    // The codes are taken over the sector with each group of four bytes reversed.
    u8 reversed[kSectorBytes];
    for (u32 i = 0; i < kSectorBytes; ++i)
        reversed[i] = out[sector + (i ^ 3)];
    unsigned int ecc = 0;
    unsigned char crc = 0;
    GenerateECCandCRC_512(reversed, &ecc, &crc);
    u8* spare = out + spareAt;
    spare[0] = 0x00;
    for (int k = 0; k < 3; ++k) {
        spare[1 + k] = crc;
        for (int b = 0; b < 4; ++b)
            spare[4 + 4 * k + b] = static_cast<u8>(ecc >> (8 * b));
    }
}

int BBMgrLexmarkRBA::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (blk >= NumBlocksProgGet() || page >= m_pages_per_blk) {
        AlgRaise(m_flash_api, ALG_ERR_ADDRESS, ALG_HERE, nullptr);
        return 1;
    }
    mode = DATA_MODE_GANG;
    if (BadBlockMgr::PageDataGet(blk, page, mode, buf, info) != 0)
        return 1;
    if (blk != 0 || m_list_addr == 0 || (page != 0 && page != ListCopyOf(m_mainarea_sz_bytes).page))
        return 0;
    if (m_page_out.empty() && !m_page_out.Allocate(m_flash_api, m_page_sz_bytes, kNoMemoryText))
        return 1;
    const u8* image = buf[0];
    for (int s = 0; s < kNumSockets; ++s) {
        ComposeTablePage(s, page, image);
        buf[s] = m_page_out[s];
    }
    mode = DATA_MODE_PER_DUT;
    return 0;
}

// ---------------------------------------------------------------- read-back

int BBMgrLexmarkRBA::BB_QueryStyle()
{
    return BBMARK_TABLE;
}

int BBMgrLexmarkRBA::BB_TableGetNumPages()
{
    return 1;
}

int BBMgrLexmarkRBA::BB_TableQueryPage(int n, int& blk, int& page)
{
    if (n != 0)
        return 0;
    blk = 0;
    page = 0;
    return 1;
}

int BBMgrLexmarkRBA::BB_InitialHandleBBMark()
{
    for (int& r : m_table_read)
        r = -1;
    if (m_BadBlockInfo_p != nullptr)
        std::memset(m_BadBlockInfo_p, 0, m_dev_blocks);
    return 1;
}

bool BBMgrLexmarkRBA::HeaderMatches(const u8* page) const
{
    const u32 wordsPerBlock = m_page_size * m_pages_per_blk;
    return Get32(page + 0x44) == (m_device_id & 0xFF) * 256 + (m_manufactory_id & 0xFF) &&
           Get32(page + 0x48) == wordsPerBlock && Get32(page + 0x4C) == m_dev_blocks * wordsPerBlock;
}

int BBMgrLexmarkRBA::BB_TableAnalyzeResult(int n, u16** data)
{
    if (n != 0)
        return 0;
    if (m_table_page.empty() || m_BadBlockInfo_p == nullptr)
        return 1;
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    const u32 slots = EntrySlots();
    for (int s = 0; s < kNumSockets; ++s) {
        if ((active & (1u << s)) == 0 || data[s] == nullptr)
            continue;
        u8* page = m_table_page[s];
        std::memset(page, 0xFF, m_table_page.size());
        // The read words give the page's bytes in the order they were programmed.
        BBTable_Flexmemcpy(page, data[s], 0, 0);
        if (!HeaderMatches(page))
            continue;
        for (u32 j = 0; j < slots; ++j) {
            const u8* slot = page + kEntriesAt + 4 * j;
            if (slot[0] == 0xFF && slot[1] == 0xFF && slot[2] == 0xFF && slot[3] == 0xFF)
                break;
            const u32 bad = EntryBadBlock(slot);
            if (bad != 0xFFFF && bad < m_dev_blocks)
                m_BadBlockInfo_p[bad] = static_cast<u8>(m_BadBlockInfo_p[bad] | (1u << s));
        }
        m_table_read[s] = 0;
    }
    return 1;
}

int BBMgrLexmarkRBA::BB_GetBadBlockInfo(u8* perBlock)
{
    if (perBlock == nullptr || m_BadBlockInfo_p == nullptr)
        return 0;
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s)
        if ((active & (1u << s)) != 0 && m_table_read[s] == -1)
            return 0;
    std::memcpy(perBlock, m_BadBlockInfo_p, m_dev_blocks);
    return 1;
}
