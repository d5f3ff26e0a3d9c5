#include "bbm/replace/BBMgr_GBBM2_UPCB.h"

#include <cstring>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_GBBM2_UPCB, "Samsung GBBM2_UPCB", 0x1C, "BBMgr_GBBM2_UPCB")

namespace {

const char* const kLocationKey = "LPCB location in image file";
constexpr int kJobByteOrder = 8;

}  // namespace

int BBMgr_GBBM2_UPCB::Initialize()
{
    if (m_pcb.InitializeSettings(*this) != 0)
        return 1;
    u32 location = LPCB_AFTER_UPCB2;
    if (!SFValueGetPrivate(kLocationKey, &location, ALG_HERE))
        return 1;
    switch (location) {
    case LPCB_AFTER_UPCB2: m_flash_api->EvtLogWrite("m_LPCB_Location=0, Next block after UPCB#2"); break;
    case LPCB_LAST_BLOCK: m_flash_api->EvtLogWrite("m_LPCB_Location=1, Last block of device image"); break;
    case LPCB_LAST_BLOCK_HOST:
        m_flash_api->EvtLogWrite("m_LPCB_Location=2, Last block of device image (DLL handle)");
        break;
    default:
        m_flash_api->EvtLogWrite(
            AlgFormat("Error: m_LPCB_Location = %d is larger than 2", static_cast<int>(location)).c_str());
        location = LPCB_AFTER_UPCB2;
        break;
    }
    m_LPCB_Location = location;

    if (m_extra_page.Allocate(m_flash_api, m_page_sz_bytes, ALG_HERE) == nullptr)
        return 1;
    // Large pages: every control block's page 0 lies over an image page, the LPCB's over the one
    // the location names.
    const bool lastBlock = m_LPCB_Location != LPCB_AFTER_UPCB2 && m_dev_blocks > 0;
    if (m_pcb.InitializeLayout(*this, true, lastBlock ? m_dev_blocks - 1 : Gbbm2ControlBlocks::kLpcbOwnBlock) != 0)
        return 1;
    // Locations 1 and 2: page 0 of the image's last device block is the LPCB's first page, so the
    // image must reach that block, and that page is the scheme's data though it lies past N + 3.
    if (lastBlock) {
        const u32 last = m_dev_blocks - 1;
        const ImageBlockSpan pcb = LayoutImageBlocks();
        LayoutImageBlocksSet(pcb.first, pcb.last > last ? pcb.last : last);
        ImagePagesOutsideSet(last, 0, 1);
    }
    return 0;
}

int BBMgr_GBBM2_UPCB::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_pcb.Translate(*this, blk, dev);
}

u32 BBMgr_GBBM2_UPCB::NumBlocksProgGet()
{
    return m_pcb.UbaBlocks() + Gbbm2ControlBlocks::kControlBlocks;
}

u32 BBMgr_GBBM2_UPCB::NumBlocksReadGet()
{
    return m_pcb.UbaBlocks() + Gbbm2ControlBlocks::kControlBlocks;
}

u32 BBMgr_GBBM2_UPCB::NumWordsProgPerPageGet(u32 blk, u32)
{
    return m_pcb.NumWordsProg(*this, blk);
}

u32 BBMgr_GBBM2_UPCB::NumWordsReadPerPageGet(u32, u32)
{
    return Gbbm2ControlBlocks::NumWordsRead(*this);
}

// Large pages (1024 or 2048 main words), composed per socket:
//   UPCB #1 and #2 page 0: the image's own page with the unlocked header over sectors 0 and 1;
//                  UPCB #2's block field then holds UPCB #1, so the two headers name each other
//                  page 1: the unlocked map
//   LPCB           page 0: the image page the location names, with the locked header over it
//                  page 1: the locked map
//   every other control page: the blank page, one buffer for all sockets.
int BBMgr_GBBM2_UPCB::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    int result = 0;
    if (m_pcb.PageDataGetCommon(*this, blk, page, mode, buf, info, true, result))
        return result;
    const u32 d = blk - m_pcb.UbaBlocks();
    if (page >= 2) {
        m_pcb.Blank(DATA_MODE_GANG, mode, buf);
        return 0;
    }
    const bool unlocked = d < 2;
    if (page == 1) {
        for (int s = 0; s < kNumSockets; ++s) {
            buf[s] = m_pcb.ComposeMap(*this, s, unlocked ? m_pcb.m_ubmp_page[s] : m_pcb.m_lbmp_page[s]);
            if (buf[s] == nullptr)
                return 1;
        }
        mode = DATA_MODE_PER_DUT;
        return 0;
    }

    u8* source[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    DATA_MODE_E sourceMode = DATA_MODE_GANG;
    const int r = d == 2 && m_LPCB_Location != LPCB_AFTER_UPCB2
                      ? PageDataGetExtra(m_dev_blocks - 1, 0, sourceMode, source, info)
                      : BadBlockMgr::PageDataGet(blk, 0, sourceMode, source, info);
    if (r != 0)
        return 1;
    // Generated 16-bit words are stored with their bytes exchanged when job value 8 is 0.
    const bool swap = m_data_width == 16 && m_flash_api->ParamValueGet(kJobByteOrder) == 0;
    for (int s = 0; s < kNumSockets; ++s) {
        u8* work = m_pcb.ComposeOver(*this, s, source[0], unlocked ? m_pcb.m_ulock_hdr_page[s] : m_pcb.m_lock_hdr_page[s]);
        if (work == nullptr)
            return 1;
        if (d == 1) {
            const u32 other = m_pcb.FirstUPCB(s);
            const u8 lo = static_cast<u8>(other), hi = static_cast<u8>(other >> 8);
            for (u32 k = 0; k < 2; ++k) {
                u8* field = work + k * Gbbm2ControlBlocks::kSectorBytes + 10;
                field[0] = swap ? hi : lo;
                field[1] = swap ? lo : hi;
            }
        }
        buf[s] = work;
    }
    mode = DATA_MODE_PER_DUT;
    return 0;
}

int BBMgr_GBBM2_UPCB::PageDataGetExtra(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const u64 pageBytes = m_page_sz_bytes;
    const u64 offset = (static_cast<u64>(blk) * m_pages_per_blk + page) * pageBytes;
    const u64 imageBytes = static_cast<u64>(m_img_blocks) * m_pages_per_blk * pageBytes;
    if (offset >= imageBytes || page >= m_pages_per_blk || offset > 0xFFFFFFFFull) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    u8* at = nullptr;
    // In the host's window the page is used where it lies.
    if (info.BufStart != nullptr && info.BufLast >= info.BufStart && offset >= info.BufImageOffset) {
        const u64 rel = offset - info.BufImageOffset;
        const u64 windowBytes = static_cast<u64>(info.BufLast - info.BufStart) + 1;
        if (rel <= windowBytes && pageBytes <= windowBytes - rel)
            at = info.BufStart + rel;
    }
    // Anywhere else it is fetched into the scheme's own buffer, never into memory beside the window.
    if (at == nullptr) {
        u8* const extra = m_extra_page.get();
        if (ImageBufCopy(m_flash_api, static_cast<u32>(offset), extra, m_page_sz_bytes) != m_page_sz_bytes) {
            ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
            return 1;
        }
        at = extra;
    }
    mode = DATA_MODE_GANG;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = at;
    return 0;
}

int BBMgr_GBBM2_UPCB::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return PCBBufferGenerate();
}

void BBMgr_GBBM2_UPCB::NewImageDataNotify() {}

int BBMgr_GBBM2_UPCB::PCBBufferGenerate()
{
    const int result = CalculateReplacementBlks();
    if (result != 0)
        return result;
    return m_pcb.Generate(*this, true);
}

int BBMgr_GBBM2_UPCB::CalculateReplacementBlks()
{
    return m_pcb.m_rba.AssignReplacements(*this, Gbbm2ControlBlocks::kStyle);
}

BBMgr_GBBM2_UPCB::~BBMgr_GBBM2_UPCB()
{
    dbgprintf("BBMgr_GBBM2_UPCB: dtor\n");
    m_extra_page.Release();
    m_pcb.Release(m_flash_api);
}
