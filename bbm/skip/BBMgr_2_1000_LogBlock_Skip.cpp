/*
 * Spreads image blocks evenly over device zones, each with its own reserve for bad blocks.
 * Initialize must run first, since it sets the zone count used for the block total and the budget
 * check.
 */
#include "bbm/skip/BBMgr_2_1000_LogBlock_Skip.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_2_1000_LogBlock_Skip, "1000 Logical Block Skip 2.0", 0x36, "BBMgr_1000_Logical_Block_Skip_2")

BBMgr_2_1000_LogBlock_Skip::~BBMgr_2_1000_LogBlock_Skip()
{
    dbgprintf("BBMgr_2_1000_LogBlock_Skip: dtor\n");
}

int BBMgr_2_1000_LogBlock_Skip::Initialize()
{
    m_zone_cnt = ZoneSkip::ZoneCount(m_dev_blocks);
    return ZoneSkip::Initialize(*this, m_zone_cnt);
}

int BBMgr_2_1000_LogBlock_Skip::BlockNumTranslate(u32 blk, u32* dev)
{
    const u32 zone = blk / ZoneSkip::kZoneImageBlocks;
    // Each earlier zone adds its 24 reserve blocks: image block 999 starts at 999, image block
    // 1000 at 1000 + 24 = 1024.
    return ZoneSkip::Translate(*this, zone, blk + ZoneSkip::kZoneReserve * zone, dev, ALG_HERE);
}

u32 BBMgr_2_1000_LogBlock_Skip::NumBlocksProgGet()
{
    return ZoneSkip::ImageBlocks(m_img_blocks, m_dev_blocks, m_zone_cnt, 0);
}

u32 BBMgr_2_1000_LogBlock_Skip::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgr_2_1000_LogBlock_Skip::BadBlocksReadNotify()
{
    return ZoneSkip::BadBlocksReadNotify(*this, m_zone_cnt, ZoneSkip::kZoneBudget);
}
