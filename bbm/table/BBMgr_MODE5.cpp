#include "bbm/table/BBMgr_MODE5.h"

#include "bbm/BBSchemeFile.h"
#include "include/Sockets.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_MODE5, "Techsonic Mode5 style", 0x48, "BBMgr_MODE5")

const char* const BBMgr_MODE5::m_spec_func_offset = ModeTableBlock::kOffsetKey;

BBMgr_MODE5::~BBMgr_MODE5()
{
    dbgprintf("BBMgr_MODE5: dtor\n");
    m_table.m_table_page.Free();
}

int BBMgr_MODE5::Initialize()
{
    if (BadBlockMgr::Initialize() != 0 || m_table.Setup(*this) != 0)
        return 1;
    const u32 nbp = NumBlocksProgGet();
    if (nbp != 0) {
        m_flash_api->SetBlockFlag(kBlockFlagProgram, nbp - 1, 1);
        m_flash_api->SetBlockFlag(kBlockFlagErase, nbp - 1, 1);
        m_flash_api->BlockFlagsCommit();
    }
    m_table.ImageNeedsSet(*this, nbp);
    return 0;
}

u32 BBMgr_MODE5::NumBlocksProgGet()
{
    const u32 room = m_table.Room(*this);
    if (m_img_blocks < room)
        return m_img_blocks;
    return room + (m_table.HasTable() ? 1 : 0);
}

int BBMgr_MODE5::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_table.Translate(*this, blk, dev, NumBlocksProgGet());
}

int BBMgr_MODE5::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_table.PageData(*this, blk, page, mode, buf, info, NumBlocksProgGet());
}
