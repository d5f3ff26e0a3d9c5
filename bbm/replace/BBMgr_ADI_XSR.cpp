#include "bbm/replace/BBMgr_ADI_XSR.h"

#include <cstring>
#include <string>
#include <utility>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_ADI_XSR, "XSR with ADI solution", 0xAC, "BBMgr_ADI_XSR")

namespace {

const char kUnlockedSignature[] = "ULOCKPCH";
const char kLockedSignature[] = "LOCKPCHD";
// Job parameter whose 0 stores generated 16-bit words with their two bytes exchanged.
constexpr int kJobByteOrder = 8;
constexpr u32 kHalfBytes = 512;

}  // namespace

const ReservedArea::Style BBMgr_ADI_XSR::kStyle = {kControlBlocks, 2, 4, kBootAreaBlocks, nullptr, true};

// ---------------------------------------------------------------- Initialize

int BBMgr_ADI_XSR::Initialize()
{
    dbgprintf("BBMgr_ADI_XSR::Initialize\n");
    m_parts.ReadSettings(*this);
    ReservedArea& rba = m_pcb.m_rba;
    if (rba.ReadReserveSize(*this, kStyle) != 0 || BadBlockMgr::Initialize() != 0)
        return 1;

    m_pcb.m_page_bytes = m_page_sz_bytes;
    SocketPageBuffers* const sets[] = {&m_pcb.m_ulock_hdr_page, &m_partinfo_page, &m_pcb.m_lock_hdr_page,
                                       &m_pcb.m_ubmp_page,      &m_pcb.m_lbmp_page, &m_pcb.m_pcb_work_page};
    for (SocketPageBuffers* set : sets)
        if (!set->Allocate(m_flash_api, m_page_sz_bytes, kNoMemoryText))
            return 1;
    for (BBHostBuffer* shared : {&m_empty_map_page, &m_pcb.m_blank_page}) {
        if (shared->Allocate(m_flash_api, m_page_sz_bytes, ALG_HERE) == nullptr)
            return 1;
        std::memset(shared->get(), 0xFF, m_page_sz_bytes);
    }
    if (m_part_table.Allocate(m_flash_api, PartInfoPage::kTableBytes, ALG_HERE) == nullptr)
        return 1;
    std::memset(m_part_table.get(), 0xFF, PartInfoPage::kTableBytes);

    // No UBA key: the locked area starts behind the boot-loader area.
    ReservedArea::AreaKeys keys;
    keys.ubaStartKey = false;
    keys.ubaStart = kBootAreaBlocks;
    keys.bootCodeBlocks = &m_dwBootLoaderBlks;
    if (rba.ReadAreaSettings(*this, keys) != 0)
        return 1;
    rba.UnlockedAreaSet(*this);

    if (rba.m_usRBABlkAmount != rba.m_rba_size_setting) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "RBA block number does not match");
        return 1;
    }
    if (rba.CheckLayout(*this,
                        ReservedArea::CHECK_IMAGE_SIZE | ReservedArea::CHECK_RBA_IN_DEVICE |
                            ReservedArea::CHECK_UNLOCKED_LOW | ReservedArea::CHECK_UNLOCKED_HIGH,
                        ReservedArea::UBA_COUNT_IMAGE_LESS_RBA) != 0)
        return 1;
    // Pages are served for logical blocks N .. N + 5 and translated for the RBA start's
    // blocks: the two agree only when the RBA ends where the image ends.
    if (static_cast<u64>(rba.m_usRBAStartNo) + rba.m_usRBABlkAmount != m_img_blocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "RBA area does not end at the image's end");
        return 1;
    }
    if (m_dwBootLoaderBlks >= kBootAreaBlocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "bootloader block size overlaps with XSR area");
        return 1;
    }

    for (u32 b = m_dwBootLoaderBlks; b < kBootAreaBlocks; ++b)
        m_flash_api->SetBlockFlag(1, b, 0);
    const u32 control = rba.m_usRBAStartNo;
    for (u32 b = control; b < control + kControlBlocks; ++b)
        m_flash_api->SetBlockFlag(1, b, 1);
    for (u32 b = control + kControlBlocks; b < m_dev_blocks; ++b)
        m_flash_api->SetBlockFlag(1, b, 0);
    m_flash_api->BlockFlagsCommit();
    LayoutImageBlocksSet(m_pcb.UbaBlocks(), m_pcb.UbaBlocks() + kControlBlocks - 1);
    // Every control page is the scheme's own (a built page or the blank one): the image's data
    // there reaches no device.
    ReplacedImageBlocksSet(m_pcb.UbaBlocks(), m_pcb.UbaBlocks() + kControlBlocks - 1);
    return 0;
}

// ---------------------------------------------------------------- power-up

int BBMgr_ADI_XSR::BadBlocksReadNotify()
{
    dbgprintf("BBMgr_ADI_XSR::Initialize\n");
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        const int k = static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1));
        const u32 n = ListedCount(s);
        u32 inBootArea = 0;
        for (u32 i = 0; i < n; ++i)
            if (m_bad_blk_table[s][i].blk_num < kBootAreaBlocks)
                ++inBootArea;
        std::string text;
        if (n > m_blk_bad_max)
            text = AlgFormat("Found too many bad blocks: %d, on DUT%d, max allowed is %d \n", static_cast<int>(n), k,
                             static_cast<int>(m_blk_bad_max));
        else if (inBootArea > kBootAreaBlocks - m_dwBootLoaderBlks)
            text = AlgFormat("There are too many bad blocks in BootLoader Area on the device need:%d blocks of "
                             "padding on DUT%d \n",
                             static_cast<int>(inBootArea), k);
        if (!text.empty() && RejectSocket(s, text.c_str()) != 0)
            result = 1;
    }
    return result == 0 ? PCBBufferGenerate() : 1;
}

int BBMgr_ADI_XSR::CalculateReplacementBlks()
{
    return m_pcb.m_rba.AssignReplacements(*this, kStyle);
}

BBMgr_ADI_XSR::PageForm BBMgr_ADI_XSR::Form()
{
    if (m_page_size == 512 && m_data_width == 8 && m_spare_sz_bytes >= Gbbm2ControlBlocks::kChunkBytes)
        return FORM_SMALL8;
    // FE at spare bytes 5 and 21.
    if (m_page_size == 512 && m_data_width == 16 && m_spare_sz_bytes >= 2 * Gbbm2ControlBlocks::kChunkBytes)
        return FORM_SMALL16;
    if ((m_page_size == 1024 || m_page_size == 2048) && m_mainarea_sz_bytes >= Gbbm2ControlBlocks::kLargeMainBytes &&
        m_spare_sz_bytes >= Gbbm2ControlBlocks::kLargeSpareBytes)
        return FORM_LARGE;
    if (m_page_size == 256) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETUP, "Under development.");
        return FORM_NONE;
    }
    dbgprintf("m_page_size = %d\n", static_cast<int>(m_page_size));
    ALG_RAISE(m_flash_api, ALG_ERR_SETUP, "Not defined spare area.");
    return FORM_NONE;
}

void BBMgr_ADI_XSR::SetSpare(u8* page, u32 kind)
{
    u8* spare = page + m_mainarea_sz_bytes;
    switch (Form()) {
    case FORM_SMALL8:
        Gbbm2ControlBlocks::SetSpareAreaValues(page, spare, m_spare_sz_bytes, kind, m_pcb.m_rba.m_usRBAStartNo,
                                               m_dev_blocks, m_pages_per_blk);
        break;
    case FORM_SMALL16: Gbbm2ControlBlocks::SetSpareAreaValues16(spare, m_spare_sz_bytes); break;
    case FORM_LARGE: Gbbm2ControlBlocks::SetSpareAreaValuesLargeEcc(page, spare, m_spare_sz_bytes, m_data_width); break;
    case FORM_NONE: break;
    }
}

// Per socket: the unlocked header (naming UPCB #2), the partition information, the locked header
// (naming LPCB #2), the unlocked map (the unlocked area's bad blocks) and the locked map (those
// from block 8 to the unlocked start; bad blocks of the boot-loader area have no replacement);
// shared: the empty map. Each with its spare values, then byte-exchanged under job value 8 = 0.
int BBMgr_ADI_XSR::PCBBufferGenerate()
{
    if (m_parts.FillTable(*this, m_part_table.get()) != 0)
        return 1;
    const int assigned = CalculateReplacementBlks();
    if (assigned != 0)
        return assigned;
    if (Form() == FORM_NONE)
        return 1;

    const bool swap = m_data_width == 16 && m_flash_api->ParamValueGet(kJobByteOrder) == 0;
    const auto finish = [this, swap](u8* page, u32 kind) {
        SetSpare(page, kind);
        // After the code was computed over the page as the device's words hold it.
        if (swap)
            BBMgr_SwapEndian(page, m_page_sz_bytes, nullptr, 16);
    };
    const ReservedArea& rba = m_pcb.m_rba;
    u8* const empty = m_empty_map_page.get();
    std::memset(empty, 0xFF, m_page_sz_bytes);
    Gbbm2ControlBlocks::BuildMapPage(empty, nullptr, 0, 0, 0, rba.m_usRBAStartNo);
    finish(empty, Gbbm2ControlBlocks::PAGE_LOCKED_MAP);

    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        u8* const pages[] = {m_pcb.m_ulock_hdr_page[s], m_partinfo_page[s], m_pcb.m_lock_hdr_page[s],
                             m_pcb.m_ubmp_page[s], m_pcb.m_lbmp_page[s]};
        for (u8* p : pages)
            std::memset(p, 0xFF, m_page_sz_bytes);
        const u32 n = ListedCount(s);
        if (n > Gbbm2ControlBlocks::kMapEntriesMax) {
            const std::string text =
                AlgFormat("Map table is too small for %d blocks on DUT%d \n", static_cast<int>(n), s + 1);
            if (RejectSocket(s, text.c_str()) != 0)
                result = 1;
            continue;
        }
        const BadBlkTable* list = m_bad_blk_table[s];
        Gbbm2ControlBlocks::BuildHeaderPage(pages[0], kUnlockedSignature, ControlBlock(s, 3));
        m_parts.Build(pages[1], m_part_table.get());
        Gbbm2ControlBlocks::BuildHeaderPage(pages[2], kLockedSignature, ControlBlock(s, 5));
        Gbbm2ControlBlocks::BuildMapPage(pages[3], list, n, rba.m_UnlockedAreaStartBlk, rba.m_usRBAStartNo,
                                         rba.m_usRBAStartNo);
        Gbbm2ControlBlocks::BuildMapPage(pages[4], list, n, kBootAreaBlocks, rba.m_UnlockedAreaStartBlk,
                                         rba.m_usRBAStartNo);
        const u32 kinds[] = {Gbbm2ControlBlocks::PAGE_UNLOCKED_HEADER, Gbbm2ControlBlocks::PAGE_PART_INFO,
                             Gbbm2ControlBlocks::PAGE_LOCKED_HEADER, Gbbm2ControlBlocks::PAGE_UNLOCKED_MAP,
                             Gbbm2ControlBlocks::PAGE_LOCKED_MAP};
        for (size_t k = 0; k < 5; ++k)
            finish(pages[k], kinds[k]);
    }
    return result;
}

// ---------------------------------------------------------------- translation and sizes

u32 BBMgr_ADI_XSR::ControlBlock(int s, u32 d) const
{
    const ReservedArea& rba = m_pcb.m_rba;
    return d < 4 ? rba.m_bottom_blk[d][s] : rba.m_top_blk[d - 4][s];
}

int BBMgr_ADI_XSR::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk >= NumBlocksProgGet()) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    // The boot code: the (blk + 1)-th good block from block 0 (which is never bad).
    if (blk < kBootAreaBlocks) {
        SkipTranslateSockets(blk, dev, 1);
        return 0;
    }
    const ReservedArea& rba = m_pcb.m_rba;
    if (blk >= rba.m_usRBAStartNo) {
        const u32 d = blk - rba.m_usRBAStartNo;
        if (d >= kControlBlocks) {
            ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
            return 1;
        }
        for (int s = 0; s < kNumSockets; ++s)
            dev[s] = ControlBlock(s, d);
        return 0;
    }
    // The locked and unlocked areas' blocks stand where they are, a bad one at its replacement
    // (the core counts UBA blocks from the UBA start, block 8).
    return rba.TranslateUba(*this, blk - rba.m_usUBAStartNo, dev);
}

u32 BBMgr_ADI_XSR::NumBlocksProgGet()
{
    return m_pcb.UbaBlocks() + kControlBlocks;
}

u32 BBMgr_ADI_XSR::NumBlocksReadGet()
{
    return m_pcb.UbaBlocks() + kControlBlocks;
}

u32 BBMgr_ADI_XSR::NumWordsProgPerPageGet(u32 blk, u32)
{
    return m_pcb.NumWordsProg(*this, blk);
}

u32 BBMgr_ADI_XSR::NumWordsReadPerPageGet(u32, u32)
{
    return Gbbm2ControlBlocks::NumWordsRead(*this);
}

// ---------------------------------------------------------------- page requests

u8* BBMgr_ADI_XSR::Doubled(int s, const u8* page)
{
    u8* work = m_pcb.m_pcb_work_page[s];
    std::memcpy(work, page, m_page_sz_bytes);
    std::memcpy(work + kHalfBytes, work, kHalfBytes);
    return work;
}

// Control block d (per socket unless one buffer is said; blank: the blank page):
//   d 0, 1 (the RBA blocks): every page blank, one buffer
//   d 3, 5 (UPCB #2, LPCB #2): every page blank
//   d 2 (UPCB #1) and 4 (LPCB #1), with H the unlocked or locked header, M the map and P the
//   partition information (UPCB #1: blank):
//     512 words x8:       pages 0, 1 H; 2, 3 P; 4 and up M
//     512 words x16:      page 0 H; 1 P; 2, 3 M; 4 and up blank, one buffer; each page with its
//                         first 512 bytes again in the second 512
//     1024 or 2048 words: page 0 H in sectors 0 and 1, P in 2 and 3; page 1 M in 0 and 1, the
//                         empty map in 2 and 3; 2 and up blank
int BBMgr_ADI_XSR::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (blk >= NumBlocksProgGet() || page >= m_pages_per_blk) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    const u32 n = m_pcb.UbaBlocks();
    if (blk == 511)
        dbgprintf("block_num = 511, blk_num = %d\n", static_cast<int>(blk - n));
    if (blk < n)
        return BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    const u32 d = blk - n;
    const PageForm form = Form();
    if (form == FORM_NONE)
        return 1;
    if (d < 2) {
        m_pcb.Blank(DATA_MODE_GANG, mode, buf);
        return 0;
    }
    if (d != 2 && d != 4) {
        m_pcb.Blank(DATA_MODE_PER_DUT, mode, buf);
        return 0;
    }
    const bool unlocked = d == 2;
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s) {
        const u8* header = unlocked ? m_pcb.m_ulock_hdr_page[s] : m_pcb.m_lock_hdr_page[s];
        const u8* info2 = unlocked ? m_pcb.m_blank_page.get() : m_partinfo_page[s];
        const u8* map = unlocked ? m_pcb.m_ubmp_page[s] : m_pcb.m_lbmp_page[s];
        u8* answer = nullptr;
        switch (form) {
        case FORM_SMALL8: answer = const_cast<u8*>(page < 2 ? header : page < 4 ? info2 : map); break;
        case FORM_SMALL16:
            if (page >= 4) {
                m_pcb.Blank(DATA_MODE_GANG, mode, buf);
                return 0;
            }
            answer = Doubled(s, page == 0 ? header : page == 1 ? info2 : map);
            break;
        case FORM_LARGE:
            answer = page == 0   ? m_pcb.ComposePair(*this, s, header, info2)
                     : page == 1 ? m_pcb.ComposePair(*this, s, map, m_empty_map_page.get())
                                 : m_pcb.m_blank_page.get();
            if (answer == nullptr)
                return 1;
            break;
        case FORM_NONE: return 1;
        }
        buf[s] = answer;
    }
    return 0;
}

void BBMgr_ADI_XSR::NewImageDataNotify() {}

BBMgr_ADI_XSR::~BBMgr_ADI_XSR()
{
    dbgprintf("BBMgr_ADI_XSR: dtor\n");
    m_part_table.Release();
    m_empty_map_page.Release();
    m_partinfo_page.Free();
    m_pcb.Release(m_flash_api);
}
