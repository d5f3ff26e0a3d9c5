#include "bbm/replace/MonahansRelocTable.h"

#include <cstring>

#include "bbm/BBGeometry.h"
#include "bbm/codes/MonahansEcc.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

namespace {

constexpr const char* kReservedKey = "MON: Number of Reserved blocks";
constexpr const char* kByteSwapKey = "ECC Byte Swap Enable";
constexpr const char* kForceFfKey = "MON: Force filling FF to reserved bad block tables";
constexpr const char* kNextKey = "MON: Next Block of Reserved Area";

// A 16-bit field: low byte first on 8-bit devices, one bus word (high byte first) on 16-bit ones.
void Put16(u8* at, u32 v, u32 wordSize)
{
    const u8 lo = static_cast<u8>(v);
    const u8 hi = static_cast<u8>(v >> 8);
    at[0] = wordSize == 2 ? hi : lo;
    at[1] = wordSize == 2 ? lo : hi;
}

}  // namespace

int MonahansRelocTable::Initialize(BadBlockMgr::KitAccess m, Code code)
{
    FlashProgAPI* api = m.Api();
    // The table page's codes take spare bytes 40..63 of a 2048-byte main area.
    if (m.SpareSzBytes() != 64 || m.MainareaSzBytes() != 4 * kPartBytes) {
        ALG_RAISE(api, ALG_ERR_SETTING, BBGeometry::kLargePageText);
        return 1;
    }
    if (BBGeometry::WidthCheck(m, ALG_HERE) != 0)
        return 1;

    u32 reserved = 0;
    if (!api->SFValueGet(kReservedKey, &reserved)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Missed Special Feature 'MON: Number of Reserved blocks'");
        return 1;
    }
    if (reserved > m.DevBlocks()) {
        ALG_RAISE(api, ALG_ERR_SETTING, "the value of 'MON: Number of Reserved blocks' is over range!");
        return 1;
    }
    if (4ull * reserved + 4 >= m.MainareaSzBytes()) {
        ALG_RAISE(api, ALG_ERR_SETTING, "No Enough space for the BB table\n");
        return 1;
    }
    dbgprintf("Number of Reserved blocks=#%d\n", static_cast<int>(reserved));

    u32 value = 0;
    if (api->SFValueGet(BadBlockMgr::m_spec_func_spare_area_type, &value) && value != 0) {
        m_update_ecc = 1;
        dbgprintf("Need to Update ECC field\n");
    }
    value = 0;
    if (code == Code::Atmel && api->SFValueGet(kByteSwapKey, &value) && value != 0)
        m_ecc_byte_swap = 1;
    value = 0;
    if (api->SFValueGet(kForceFfKey, &value) && value == 1)
        m_force_ff = 1;
    u32 top = m.DevBlocks();
    api->SFValueGet(kNextKey, &top);

    // The area lies below its top: the image below it, block 0 (the table's block) outside it.
    if (m_area.Place(m, reserved, top, "the value of 'MON: Next Block of Reserved Area' is over range!", ALG_HERE) != 0)
        return 1;
    m_area.DeselectArea(m);
    // The image's bytes the table page takes: the table, the codes; with m_force_ff the reserved
    // table pages, left erased.
    const u32 pages = m.PagesPerBlk();
    m_replaced[0] = {0, pages - 1, 1, 0, TableBytes()};
    m_replaced[1] = {0, pages - 1, 1, m.MainareaSzBytes() + kCodeOffset, kCodeBytes * (m.MainareaSzBytes() / kPartBytes)};
    m.ImagePageBytesReplacedSet(m_replaced, m_update_ecc ? 2 : 1);
    if (m_force_ff)
        m.ImagePagesReplacedSet(0, FirstReservedPage(pages), pages - 1 - FirstReservedPage(pages));
    return m_table_page.Allocate(api, m.PageSzBytes(), BadBlockMgr::kNoMemoryText) ? 0 : 1;
}

int MonahansRelocTable::BuildTables(BadBlockMgr::KitAccess m)
{
    const int result = m_area.Assign(m);
    const u32 w = m.DevWordSize();
    for (int s = 0; s < kNumSockets; ++s) {
        u8* page = m_table_page[s];
        std::memset(page, 0xFF, m_table_page.size());
        if (!m_area.m_accepted[s])
            continue;
        const BadBlockMgr::BadBlkTable* list = m.List(s);
        const u32 n = m_area.m_assigned[s];
        Put16(page, 0x524E, w);
        Put16(page + 2, n, w);
        for (u32 j = 0; j < n; ++j) {
            Put16(page + 4 + 4 * j, list[j].blk_num, w);
            Put16(page + 6 + 4 * j, m_area.InArea(list[j].blk_num) ? 0xFFFFu : list[j].repl_blk, w);
        }
    }
    return result;
}

int MonahansRelocTable::PageDataGet(BadBlockMgr::KitAccess m, Code code, u32 blk, u32 page,
                                    BadBlockMgr::DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    FlashProgAPI* api = m.Api();
    const u32 pages = m.PagesPerBlk();
    if (blk >= m.NumBlocksProgGet() || page >= pages) {
        AlgRaise(api, ALG_ERR_ADDRESS, ALG_HERE, nullptr);
        return 1;
    }
    mode = BadBlockMgr::DATA_MODE_GANG;
    if (m.BasePageDataGet(blk, page, mode, buf, info) != 0)
        return 1;
    if (blk != 0 || page < FirstReservedPage(pages))
        return 0;

    if (page + 1 < pages) {
        if (m_force_ff)
            for (int s = 0; s < kNumSockets; ++s)
                buf[s] = nullptr;
        return 0;
    }

    const u8* image = buf[0];
    const u32 from = TableBytes();
    const u32 bytes = m_table_page.size();
    const u32 main = m.MainareaSzBytes();
    const bool wide = m.DevWordSize() == 2;
    // On 16-bit devices each bus word carries the code's even byte in its low half, unless the
    // Atmel form's swap setting keeps the code's own order.
    const bool exchange = wide && !(code == Code::Atmel && m_ecc_byte_swap);
    for (int s = 0; s < kNumSockets; ++s) {
        u8* out = m_table_page[s];
        std::memcpy(out + from, image + from, bytes - from);
        if (m_update_ecc) {
            for (u32 j = 0; j < main / kPartBytes; ++j) {
                u8 c[kCodeBytes];
                if (code == Code::SixByte)
                    ECC_Monahans_6BYTE(out + j * kPartBytes, c, static_cast<u8>(m.DevWordSize()));
                else
                    ECC_Monahans_2_3BByte(out + j * kPartBytes, c);
                u8* at = out + main + kCodeOffset + kCodeBytes * j;
                for (u32 k = 0; k < kCodeBytes; ++k)
                    at[k] = c[exchange ? k ^ 1 : k];
            }
        }
        buf[s] = out;
    }
    mode = BadBlockMgr::DATA_MODE_PER_DUT;
    return 0;
}
