#include "bbm/replace/BBMgr_GBBM22_SMDImageFormat.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_GBBM22_SMDImageFormat, "GBBM v2.2 for SMD Image Format", 0x5F, "BBMgr_GBBM22_SMDImageFormat")

BBMgr_GBBM22_SMDImageFormat::BBMgr_GBBM22_SMDImageFormat(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BadBlockMgr(p, bbmarkOffset)
{
    dbgprintf("BBMgr_GBBM22_SMDImageFormat::ctor\n");
}

int BBMgr_GBBM22_SMDImageFormat::Initialize()
{
    return m_gbbm.Initialize(*this);
}

int BBMgr_GBBM22_SMDImageFormat::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    return base != 0 ? base : PCBBufferGenerate();
}

int BBMgr_GBBM22_SMDImageFormat::PCBBufferGenerate()
{
    m_gbbm.FillPartEntries(*this);
    const int assigned = CalculateReplacementBlks();
    return assigned != 0 ? assigned : m_gbbm.BuildPages(*this);
}

int BBMgr_GBBM22_SMDImageFormat::CalculateReplacementBlks()
{
    return m_gbbm.AssignReplacements(*this);
}

int BBMgr_GBBM22_SMDImageFormat::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_gbbm.Translate(*this, blk, dev);
}

u32 BBMgr_GBBM22_SMDImageFormat::NumBlocksProgGet()
{
    return m_gbbm.UbaBlocks() + Gbbm22ControlBlocks::kControlBlocks;
}

u32 BBMgr_GBBM22_SMDImageFormat::NumBlocksReadGet()
{
    return m_gbbm.UbaBlocks();
}

u32 BBMgr_GBBM22_SMDImageFormat::NumWordsProgPerPageGet(u32 blk, u32)
{
    return m_gbbm.m_pcb.NumWordsProg(*this, blk);
}

u32 BBMgr_GBBM22_SMDImageFormat::NumWordsReadPerPageGet(u32, u32)
{
    return Gbbm2ControlBlocks::NumWordsRead(*this);
}

int BBMgr_GBBM22_SMDImageFormat::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_gbbm.PageDataGet(*this, blk, page, mode, buf, info);
}

void BBMgr_GBBM22_SMDImageFormat::NewImageDataNotify() {}

BBMgr_GBBM22_SMDImageFormat::~BBMgr_GBBM22_SMDImageFormat()
{
    dbgprintf("BBMgr_GBBM22_SMDImageFormat: dtor\n");
    m_gbbm.Release();
}
