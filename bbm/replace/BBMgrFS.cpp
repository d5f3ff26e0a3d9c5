#include "bbm/replace/BBMgrFS.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "include/AlgorithmTypes.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgrFS, "File System style", 0x0B, "BBMgr_FS")

namespace {

// Job value whose 0 stores the map's 16-bit fields high byte first on 16-bit devices.
constexpr int kJobByteOrder = 8;
constexpr const char* kTooManyText = "Reserved block array too small, too many bad blocks, need:%d blocks on DUT%d \n";

}  // namespace

// The replacements run upward from the RBA start to the device's end: a socket whose good RBA
// blocks run out is failed with the scheme's own line.
const ReservedArea::Style BBMgrFS::kStyle = {0, 0, 0, 0, kTooManyText, false, true};

int BBMgrFS::Initialize()
{
    m_flash_api->EvtLogWrite("No image page get.\n");
    m_rba.m_usRBABlkAmount = m_blk_bad_max;
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    m_map_size = (m_page_size + m_spare_sz) * m_dev_word_size;
    for (int s = 0; s < kNumSockets; ++s) {
        if (!m_map_page.TakeFor(m_flash_api, s, m_map_size, "Allocation of FS map Failed.") ||
            !m_page0_buf.TakeFor(m_flash_api, s, m_page_sz_bytes, "Allocation of FS map page 0 Failed."))
            return 1;
    }
    m_needed_good_blk_start = 0;
    m_needed_good_blk_size = 1;
    for (u32& count : m_bad_blk_cnt)
        count = 0;

    m_rba.m_usRBAStartNo = m_dev_blocks - m_rba.m_usRBABlkAmount;
    m_rba.m_usUBAStartNo = 0;
    m_flash_api->EvtLogWrite(AlgFormat("m_usRBAStartNo=%d, m_usRBABlkAmount=%d", static_cast<int>(m_rba.m_usRBAStartNo),
                                       static_cast<int>(m_rba.m_usRBABlkAmount))
                                 .c_str());
    m_flash_api->EvtLogWrite(AlgFormat("m_usUBAStartNo=%d", 0).c_str());
    if (m_rba.CheckLayout(*this,
                          ReservedArea::CHECK_IMAGE_SIZE | ReservedArea::CHECK_UBA_IN_DEVICE |
                              ReservedArea::CHECK_RBA_IN_DEVICE | ReservedArea::CHECK_UBA_NOT_IN_RBA,
                          ReservedArea::UBA_COUNT_NONE) != 0)
        return 1;
    // Block 0 carries the maps: the image must reach it, erased behind its first 8 bytes of
    // page 0, which the map takes.
    LayoutImageBlocksSet(0, 0);
    if (m_map_size > kMapOffset) {
        m_replaced = {0, 0, 1, kMapOffset, m_map_size - kMapOffset};
        ImagePageBytesReplacedSet(&m_replaced, 1);
    }

    // The room below the RBA, formed in 64 bits: larger devices hold more than the host's
    // 32-bit image size can name.
    const u64 room = static_cast<u64>(m_map_size) * (m_dev_blocks - m_rba.m_usRBABlkAmount) * m_pages_per_blk;
    const u32 maxBytes = room > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(room);
    m_flash_api->EvtLogWrite(AlgFormat("Max user data size = %u bytes", maxBytes).c_str());
    UserDataSizeCheck(maxBytes);
    return 0;
}

int BBMgrFS::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    return BMPBufferGenerate();
}

int BBMgrFS::BMPBufferGenerate()
{
    int result = 0;
    const auto fail = [this, &result](int s, const std::string& text, u32 data) {
        m_flash_api->EvtLogWrite(text.c_str());
        if (!m_flash_api->DUTFailReport(AlgorithmTypes::READ, static_cast<u8>(1u << s), 0, data))
            result = 1;
    };
    bool skipped[kNumSockets] = {false, false, false, false};
    for (int s = 0; s < kNumSockets; ++s) {
        const u32 n = ListedCount(s);
        if (n > m_blk_bad_max) {
            fail(s, AlgFormat(kTooManyText, static_cast<int>(n), s + 1), 1);
            skipped[s] = true;
            continue;
        }
        // Entries the page cannot hold would be written past it.
        if (n > MapEntries()) {
            fail(s, AlgFormat("FS map page too small for %d bad blocks on DUT%d \n", static_cast<int>(n), s + 1), 1);
            skipped[s] = true;
            continue;
        }
        if (ReservedArea::IsListed(*this, s, 0))
            fail(s, AlgFormat("Block 0 for map table is bad on DUT%d.", s + 1), 0);
    }
    if (m_rba.AssignReplacements(*this, kStyle) != 0)
        result = 1;

    const bool wide = m_dev_word_size == 2;
    for (int s = 0; s < kNumSockets; ++s) {
        if (skipped[s])
            continue;
        u8* map = m_map_page[s];
        if (m_map_size > kMapOffset)
            std::memset(map + kMapOffset, 0xFF, m_map_size - kMapOffset);
        const BadBlkTable* list = m_bad_blk_table[s];
        const u32 n = ListedCount(s);
        for (u32 k = 0; k < n; ++k) {
            // The order is asked for each entry.
            const bool highFirst = wide && m_flash_api->ParamValueGet(kJobByteOrder) == 0;
            u8* at = map + kMapOffset + kEntryBytes * k;
            for (const u32 v : {list[k].blk_num, list[k].repl_blk}) {
                at[0] = static_cast<u8>(highFirst ? v >> 8 : v);
                at[1] = static_cast<u8>(highFirst ? v : v >> 8);
                at += 2;
            }
        }
    }
    return result;
}

int BBMgrFS::BlockNumTranslate(u32 blk, u32* dev)
{
    // Blocks from the RBA start on are no image blocks of this scheme.
    if (blk >= NumBlocksProgGet()) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    for (int s = 0; s < kNumSockets; ++s) {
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

u32 BBMgrFS::NumBlocksProgGet()
{
    const u32 room = m_dev_blocks - m_rba.m_usRBABlkAmount;
    return m_img_blocks < room ? m_img_blocks : room;
}

u32 BBMgrFS::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgrFS::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (BadBlockMgr::PageDataGet(blk, page, mode, buf, info) != 0)
        return 1;
    mode = DATA_MODE_GANG;
    if (blk != 0 || page != 0)
        return 0;
    const u8* image = buf[0];
    for (int s = 0; s < kNumSockets; ++s) {
        u8* out = m_page0_buf[s];
        std::memcpy(out, image, m_page_sz_bytes);
        if (m_map_size > kMapOffset)
            std::memcpy(out + kMapOffset, m_map_page[s] + kMapOffset, m_map_size - kMapOffset);
        buf[s] = out;
    }
    mode = DATA_MODE_PER_DUT;
    return 0;
}

int BBMgrFS::PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info)
{
    return BadBlockMgr::PageDataGetRead(blk, page, buf, info);
}

BBMgrFS::~BBMgrFS()
{
    dbgprintf("BBMgrFS: dtor\n");
    m_map_page.Free();
    m_page0_buf.Free();
}
