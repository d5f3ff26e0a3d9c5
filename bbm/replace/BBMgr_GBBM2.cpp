#include "bbm/replace/BBMgr_GBBM2.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_GBBM2, "Samsung GBBM2", 0x21, "BBMgr_GBBM2")

int BBMgr_GBBM2::Initialize()
{
    if (m_pcb.InitializeSettings(*this) != 0)
        return 1;
    // Large pages: UPCB #1's page 0 is the scheme's own, only the LPCB's lies over the image's.
    return m_pcb.InitializeLayout(*this, false);
}

int BBMgr_GBBM2::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_pcb.Translate(*this, blk, dev);
}

u32 BBMgr_GBBM2::NumBlocksProgGet()
{
    return m_pcb.UbaBlocks() + Gbbm2ControlBlocks::kControlBlocks;
}

u32 BBMgr_GBBM2::NumBlocksReadGet()
{
    return m_pcb.UbaBlocks();
}

u32 BBMgr_GBBM2::NumWordsProgPerPageGet(u32 blk, u32)
{
    return m_pcb.NumWordsProg(*this, blk);
}

u32 BBMgr_GBBM2::NumWordsReadPerPageGet(u32, u32)
{
    return Gbbm2ControlBlocks::NumWordsRead(*this);
}

// Large pages (1024 main words), composed per socket:
//   UPCB #1 page 0: the unlocked header in sectors 0 and 1 (spare chunks 0 and 1), 0xFF after
//           page 1: the unlocked map
//   LPCB    page 0: the image's own page with the locked header over sectors 0 and 1
//           page 1: the locked map
//   every other control page blank.
int BBMgr_GBBM2::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    int result = 0;
    if (m_pcb.PageDataGetCommon(*this, blk, page, mode, buf, info, false, result))
        return result;
    const u32 d = blk - m_pcb.UbaBlocks();
    if (d == 1 || page >= 2) {
        m_pcb.Blank(DATA_MODE_PER_DUT, mode, buf);
        return 0;
    }
    const u8* image = nullptr;
    if (d == 2 && page == 0) {
        u8* gang[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
        DATA_MODE_E gangMode = DATA_MODE_GANG;
        if (BadBlockMgr::PageDataGet(blk, 0, gangMode, gang, info) != 0)
            return 1;
        image = gang[0];
    }
    for (int s = 0; s < kNumSockets; ++s) {
        const bool unlocked = d == 0;
        buf[s] = page == 0
                     ? m_pcb.ComposeOver(*this, s, image, unlocked ? m_pcb.m_ulock_hdr_page[s] : m_pcb.m_lock_hdr_page[s])
                     : m_pcb.ComposeMap(*this, s, unlocked ? m_pcb.m_ubmp_page[s] : m_pcb.m_lbmp_page[s]);
        if (buf[s] == nullptr)
            return 1;
    }
    mode = DATA_MODE_PER_DUT;
    return 0;
}

int BBMgr_GBBM2::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return PCBBufferGenerate();
}

void BBMgr_GBBM2::NewImageDataNotify() {}

int BBMgr_GBBM2::PCBBufferGenerate()
{
    const int result = CalculateReplacementBlks();
    if (result != 0)
        return result;
    return m_pcb.Generate(*this, false);
}

int BBMgr_GBBM2::CalculateReplacementBlks()
{
    return m_pcb.m_rba.AssignReplacements(*this, Gbbm2ControlBlocks::kStyle);
}

BBMgr_GBBM2::~BBMgr_GBBM2()
{
    dbgprintf("BBMgr_GBBM2: dtor\n");
    m_pcb.Release(m_flash_api);
}
