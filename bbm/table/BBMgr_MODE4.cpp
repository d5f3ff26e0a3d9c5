#include "bbm/table/BBMgr_MODE4.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_MODE4, "Techsonic Mode4 style", 0x35, "BBMgr_MODE4")

const char* const BBMgr_MODE4::m_spec_func_offset = ModeTableBlock::kOffsetKey;

BBMgr_MODE4::~BBMgr_MODE4()
{
    dbgprintf("BBMgr_MODE4: dtor\n");
    m_table.m_table_page.Free();
}

int BBMgr_MODE4::Initialize()
{
    if (BadBlockMgr::Initialize() != 0 || m_table.Setup(*this) != 0)
        return 1;
    m_table.ImageNeedsSet(*this, NumBlocksProgGet());
    return 0;
}

u32 BBMgr_MODE4::NumBlocksProgGet()
{
    return m_table.ImagePart(*this) + (m_table.HasTable() ? 1 : 0);
}

int BBMgr_MODE4::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_table.Translate(*this, blk, dev, NumBlocksProgGet());
}

int BBMgr_MODE4::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_table.PageData(*this, blk, page, mode, buf, info, NumBlocksProgGet());
}
