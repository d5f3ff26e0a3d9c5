#include "bbm/format/BBMgrDatalight_v41_OMAP.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgrDatalight_v41_OMAP, "FlashFX Pro 4.1 with OMAP", 0xD4, "BBMgr_Datalight_v41_OMAP")

namespace {

// The spare byte the page clears, in the device's byte order.
constexpr u32 kClearedSpareByte = 3;

}  // namespace

BBMgrDatalight_v41_OMAP::BBMgrDatalight_v41_OMAP(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BBMgrDatalight_v3(p, bbmarkOffset)
{
    dbgprintf("BBMgrDatalight_v41_OMAP construct\n");
}

int BBMgrDatalight_v41_OMAP::Initialize()
{
    dbgprintf("BBMgrDatalight_v41_OMAP Initialize()\n");
    if (BBMgrDatalight_v3::Initialize() != 0)
        return 1;
    u32 v = 4;
    m_flash_api->SFValueGet("OMAP ECC Block Cnt", &v);
    m_omap_ecc_blk_cnt = v;
    // Room for one 3-byte code per 512-byte sector after the offset.
    const i64 limit = static_cast<i64>(m_spare_sz_bytes) - 3 * static_cast<i64>(m_mainarea_sz_bytes / 512);
    m_ecc_offset = 2;
    v = m_ecc_offset;
    if (m_flash_api->SFValueGet("ECC store from", &v)) {
        if (static_cast<i64>(v) < limit)
            m_ecc_offset = static_cast<u16>(v);
        else
            m_flash_api->EvtLogWrite(AlgFormat("WARNNING! The value %d of [ECC store from] is invalid, max #%d allowed\n",
                                               static_cast<int>(v), static_cast<int>(limit - 1))
                                         .c_str());
    }
    m_flash_api->EvtLogWrite(
        AlgFormat("OMAP ECC result store from #%d byte of spare area, 0 based.\n", m_ecc_offset).c_str());
    return 0;
}

int BBMgrDatalight_v41_OMAP::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (BBMgrDatalight_v3::PageDataGet(blk, page, mode, buf, info) != 0)
        return 1;
    if (blk < m_bmp.m_bmp_img_blk || page != 0 || m_spare_sz_bytes <= kClearedSpareByte)
        return 0;
    for (int s = 0; s < kNumSockets; ++s) {
        u8* p = buf[s];
        if (p == nullptr)
            continue;
        // Spare byte 3 as the device holds the page: on 16-bit devices the buffer's byte 2.
        const u32 at = m_mainarea_sz_bytes + (m_dev_word_size == 2 ? (kClearedSpareByte ^ 1u) : kClearedSpareByte);
        p[at] = 0x00;
    }
    return 0;
}

int BBMgrDatalight_v41_OMAP::QueryExpOnChipECCState(int blk)
{
    return blk < static_cast<int>(m_omap_ecc_blk_cnt) ? 0 : 15;
}

BBMgrDatalight_v41_OMAP::~BBMgrDatalight_v41_OMAP()
{
    dbgprintf("BBMgrDatalight_v41_OMAP Destruct()\n");
}
