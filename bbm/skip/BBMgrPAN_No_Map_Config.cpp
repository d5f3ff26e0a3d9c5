/*
 * Programs a boot area with spare blocks for bad ones, and lets a host setting decide how many bad
 * blocks that area may hold. The constructor sets up m_pan and a default allowance, Initialize may
 * replace the allowance, and BadBlocksReadNotify counts against it before building the maps.
 */
#include "bbm/skip/BBMgrPAN_No_Map_Config.h"

#include <string>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgrPAN_No_Map_Config, "PAN No Map Config style", 0xA9, "BBMgr_PAN_No_Map_Config")

BBMgrPAN_No_Map_Config::BBMgrPAN_No_Map_Config(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BadBlockMgr(p, bbmark_offset)
{
    m_pan.Setup(m_flash_api, m_page_size, m_pages_per_blk, m_dev_blocks);
    m_boot_bad_allowed = m_pan.m_boot_reserve;
}

BBMgrPAN_No_Map_Config::~BBMgrPAN_No_Map_Config()
{
    dbgprintf("BBMgrPAN_No_Map_Config: dtor\n");
}

int BBMgrPAN_No_Map_Config::Initialize()
{
    const int base = BadBlockMgr::Initialize();
    if (base != 0)
        return base;
    // A missing setting leaves m_boot_bad_allowed as it was, at first the reserve's size.
    u32 allowed = 0;
    if (m_flash_api->SFValueGet(kBadAllowedKey, &allowed))
        m_boot_bad_allowed = allowed;
    m_pan.FlagReserve(m_flash_api, m_dev_blocks);
    return 0;
}

u32 BBMgrPAN_No_Map_Config::NumBlocksProgGet()
{
    return m_pan.ProgBlocks(m_img_blocks);
}

u32 BBMgrPAN_No_Map_Config::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgrPAN_No_Map_Config::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_pan.Translate(m_flash_api, blk, dev);
}

int BBMgrPAN_No_Map_Config::BadBlocksReadNotify()
{
    int result = BadBlockMgr::BadBlocksReadNotify();
    u32 listed[kNumSockets];
    for (int s = 0; s < kNumSockets; ++s) {
        listed[s] = ListedCount(s);
        u32 inArea = 0;
        // Each comparison adds 0 or 1. With a boot area of 20 blocks, bad blocks 3, 19 and 20 give
        // a count of 2.
        for (u32 i = 0; i < listed[s]; ++i)
            inArea += m_bad_blk_table[s][i].blk_num < m_pan.m_num_boot_blocks;
        if (inArea > m_boot_bad_allowed &&
            RejectSocket(s, AlgFormat("Too many bad blocks in Boot Storage Area of SKT%d (%d bad blks)",
                                      static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1)),
                                      static_cast<int>(inArea))
                                .c_str()) != 0)
            result = 1;
    }
    // The maps get the full listed counts, not inArea, which serves the budget check alone.
    if (m_pan.MapSockets(m_flash_api, m_bad_blk_table, listed) != 0)
        result = 1;
    return result;
}
