#include "bbm/replace/BBMgr_Monahans.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Monahans, "Monahans BBM", 0x6C, "BBMgr_Monahans")

BBMgr_Monahans::BBMgr_Monahans(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BadBlockMgr(p, bbmarkOffset), m_mon(p.dev_blocks)
{
}

int BBMgr_Monahans::Initialize()
{
    dbgprintf("BBMgr_Monahans::Initialize () m_dev_word_size = #%dByte\n", static_cast<int>(m_dev_word_size));
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_mon.Initialize(*this, kCode);
}

int BBMgr_Monahans::BlockNumTranslate(u32 blk, u32* dev)
{
    return BlockNumTranslate(blk, dev, 0);
}

int BBMgr_Monahans::BlockNumTranslate(u32 blk, u32* dev, u32)
{
    return m_mon.m_area.Translate(*this, blk, dev, ALG_HERE);
}

u32 BBMgr_Monahans::NumBlocksProgGet()
{
    return m_mon.m_area.ProgBlocks(*this);
}

u32 BBMgr_Monahans::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgr_Monahans::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_mon.PageDataGet(*this, kCode, blk, page, mode, buf, info);
}

int BBMgr_Monahans::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return m_mon.BuildTables(*this);
}

BBMgr_Monahans::~BBMgr_Monahans()
{
    m_mon.m_table_page.Free();
    dbgprintf("BBMgr_Monahans: dtor\n");
}
