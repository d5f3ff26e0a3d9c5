#include "bbm/format/BBMgrDatalight_v41.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgrDatalight_v41, "Datalight FlashFX Pro 4.1", 0xD2, "BBMgr_Datalight_v41")

namespace {

constexpr u32 kSectorBytes = 512;
constexpr u8 kBlockStatus = 0x0F;

}  // namespace

BBMgrDatalight_v41::BBMgrDatalight_v41(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BBMgrDatalight_v3(p, bbmarkOffset)
{
    dbgprintf("BBMgrDatalight_v41 construct\n");
}

int BBMgrDatalight_v41::Initialize()
{
    dbgprintf("BBMgrDatalight_v41 Initialize()\n");
    if (BBMgrDatalight_v3::Initialize() != 0)
        return 1;
    // An offset whose code would leave the spare area keeps its default.
    const u32 lastStart = m_spare_sz_bytes < 3 ? 0 : m_spare_sz_bytes - 3;
    u32 v = 0;
    if (m_flash_api->SFValueGet("ECC1 store from", &v) && m_spare_sz_bytes >= 3 && v <= lastStart)
        m_ecc1_offset = static_cast<u16>(v);
    if (m_flash_api->SFValueGet("ECC2 store from", &v) && m_spare_sz_bytes >= 3 && v <= lastStart)
        m_ecc2_offset = static_cast<u16>(v);
    m_block_status_pos = static_cast<u16>(m_ecc2_offset - 1);
    if (m_flash_api->SFValueGet("Block Status Position", &v))
        m_block_status_pos = static_cast<u16>(v);
    m_flash_api->EvtLogWrite(AlgFormat("Two copies of ECC result stored from #%d and #%d of spare area, 0 based.\n",
                                       m_ecc1_offset, m_ecc2_offset)
                                 .c_str());
    if (m_block_status_pos < m_spare_sz_bytes)
        m_flash_api->EvtLogWrite(
            AlgFormat("Block Status is stored at #%dth byte of spare area, 0 based. will be updated\n", m_block_status_pos)
                .c_str());
    return 0;
}

int BBMgrDatalight_v41::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (BBMgrDatalight_v3::PageDataGet(blk, page, mode, buf, info) != 0)
        return 1;
    if (blk < m_bmp.m_bmp_img_blk || page != 0)
        return 0;
    const u32 main = m_mainarea_sz_bytes;
    const u32 spare = m_spare_sz_bytes;
    const u32 pageBytes = m_bmp.m_page_bytes;
    for (int s = 0; s < kNumSockets; ++s) {
        u8* p = buf[s];
        if (p == nullptr)
            continue;
        if (m_block_status_pos < spare)
            p[main + m_block_status_pos] = kBlockStatus;
        // The codes are over the page as the device holds it.
        if (BBMgr_SwapEndian(p, pageBytes, nullptr, 0) != 0)
            return 1;
        for (u32 n = 0; n < main / kSectorBytes; ++n) {
            const u32 e = DclEccGenerate(p + n * kSectorBytes, kSectorBytes);
            for (const u32 offset : {u32{m_ecc1_offset}, u32{m_ecc2_offset}}) {
                if (spare < 3 || offset + 3 * n > spare - 3)
                    continue;
                u8* at = p + main + offset + 3 * n;
                at[0] = static_cast<u8>(e >> 14);
                at[1] = static_cast<u8>(e >> 6);
                at[2] = static_cast<u8>((e << 2) | 3);
            }
        }
        if (BBMgr_SwapEndian(p, pageBytes, nullptr, 0) != 0)
            return 1;
    }
    return 0;
}

BBMgrDatalight_v41::~BBMgrDatalight_v41()
{
    dbgprintf("BBMgrDatalight_v41 Destruct()\n");
}
