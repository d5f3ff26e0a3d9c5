#include "bbm/BBMgr_Skip.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip, "Skip Bad Blocks", 0x01, "BBMgr_Skip")

BBMgr_Skip::~BBMgr_Skip()
{
    dbgprintf("BBMgr_Skip: dtor\n");
}

u32 BBMgr_Skip::NumBlocksProgGet()
{
    const u32 room = m_dev_blocks - m_blk_bad_max;
    return m_img_blocks < room ? m_img_blocks : room;
}

u32 BBMgr_Skip::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgr_Skip::BlockNumTranslate(u32 blk, u32* dev)
{
    return BlockNumTranslate(blk, dev, 0);
}

int BBMgr_Skip::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    if (SkipTranslateSockets(blk, dev, start)) {
        m_flash_api->ErrorRaise(ALG_ERR_ADDRESS, ALG_HERE, nullptr);
        return 1;
    }
    return 0;
}
