/*
 * Spreads image blocks over zones of the device, skipping bad blocks inside each zone. The
 * constructor counts the zones, and the other methods hand that count or a starting block to
 * ZoneSkip, which does the shared work.
 */
#include "bbm/skip/BBMgr_1000_Logical_Block_Skip.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_1000_Logical_Block_Skip, "1000 Logical Block Skip", 0x15, "BBMgr_1000_Logical_Block_Skip")

BBMgr_1000_Logical_Block_Skip::BBMgr_1000_Logical_Block_Skip(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BadBlockMgr(p, bbmark_offset)
{
    m_zone_cnt = ZoneSkip::ZoneCount(m_dev_blocks);
    u32 offset = 0;
    // A setting that is absent or not 1 keeps the bbmark_offset passed to the constructor.
    if (m_flash_api->SFValueGet("Bad Block Marker Offset", &offset) && offset == 1) {
        if (m_page_size == 2048)
            m_bbmark_offset = 53;
        else
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Invalid setting for \"BB Marker Offset\"");
    }
}

BBMgr_1000_Logical_Block_Skip::~BBMgr_1000_Logical_Block_Skip()
{
    dbgprintf("BBMgr_1000_Logical_Block_Skip: dtor\n");
}

int BBMgr_1000_Logical_Block_Skip::Initialize()
{
    return ZoneSkip::Initialize(*this, m_zone_cnt);
}

int BBMgr_1000_Logical_Block_Skip::BlockNumTranslate(u32 blk, u32* dev)
{
    // Zone 0 holds one image block more than the others.
    const u32 zone = blk == 0 ? 0 : (blk - 1) / ZoneSkip::kZoneImageBlocks;
    // The -1 makes up for zone 0's additional block: image block 1000 stays at 1000, 1001 starts
    // zone 1 at 1001 + 24 - 1 = 1024, and 2001 starts zone 2 at 2048.
    const u32 candidate = zone == 0 ? blk : blk + ZoneSkip::kZoneReserve * zone - 1;
    return ZoneSkip::Translate(*this, zone, candidate, dev, ALG_HERE);
}

u32 BBMgr_1000_Logical_Block_Skip::NumBlocksProgGet()
{
    return ZoneSkip::ImageBlocks(m_img_blocks, m_dev_blocks, m_zone_cnt, 1);
}

u32 BBMgr_1000_Logical_Block_Skip::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgr_1000_Logical_Block_Skip::BadBlocksReadNotify()
{
    return ZoneSkip::BadBlocksReadNotify(*this, m_zone_cnt, kZoneBadMax);
}
