#include "bbm/replace/BBMgr_GBBM22_AMAX.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_GBBM22_AMAX, "AMAX GBBM v2.2", 0x70, "BBMgr_GBBM22_AMAX")

BBMgr_GBBM22_AMAX::BBMgr_GBBM22_AMAX(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BadBlockMgr(p, bbmarkOffset)
{
    dbgprintf("BBMgr_GBBM22_AMAX::ctor\n");
}

int BBMgr_GBBM22_AMAX::Initialize()
{
    return m_gbbm.Initialize(*this);
}

int BBMgr_GBBM22_AMAX::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    return base != 0 ? base : PCBBufferGenerate();
}

int BBMgr_GBBM22_AMAX::PCBBufferGenerate()
{
    m_gbbm.FillPartEntries(*this);
    const int assigned = CalculateReplacementBlks();
    return assigned != 0 ? assigned : m_gbbm.BuildPages(*this);
}

int BBMgr_GBBM22_AMAX::CalculateReplacementBlks()
{
    return m_gbbm.AssignReplacements(*this);
}

int BBMgr_GBBM22_AMAX::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_gbbm.Translate(*this, blk, dev);
}

u32 BBMgr_GBBM22_AMAX::NumBlocksProgGet()
{
    return m_gbbm.UbaBlocks() + Gbbm22ControlBlocks::kControlBlocks;
}

u32 BBMgr_GBBM22_AMAX::NumBlocksReadGet()
{
    return m_gbbm.UbaBlocks();
}

u32 BBMgr_GBBM22_AMAX::NumWordsProgPerPageGet(u32 blk, u32)
{
    return m_gbbm.m_pcb.NumWordsProg(*this, blk);
}

u32 BBMgr_GBBM22_AMAX::NumWordsReadPerPageGet(u32, u32)
{
    return Gbbm2ControlBlocks::NumWordsRead(*this);
}

int BBMgr_GBBM22_AMAX::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    // Its answer is not looked at: the request goes on whatever it was.
    if (blk == 0 && page == 0 && blk < NumBlocksProgGet() && page < m_pages_per_blk)
        PCBBufferGenerate();
    return m_gbbm.PageDataGet(*this, blk, page, mode, buf, info);
}

void BBMgr_GBBM22_AMAX::NewImageDataNotify() {}

BBMgr_GBBM22_AMAX::~BBMgr_GBBM22_AMAX()
{
    dbgprintf("BBMgr_GBBM22_AMAX: dtor\n");
    m_gbbm.Release();
}
