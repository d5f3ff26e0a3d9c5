/*
 * Programs only a boot area and puts the data of bad blocks on spare blocks through m_pan, which
 * the methods share. The constructor sets the area up, Initialize flags blocks, and
 * BadBlocksReadNotify checks each socket's bad count before building the maps.
 */
#include "bbm/skip/BBMgrPAN_No_Map.h"

#include <string>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgrPAN_No_Map, "PAN No Map style", 0x7F, "BBMgr_PAN_No_Map")

BBMgrPAN_No_Map::BBMgrPAN_No_Map(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BadBlockMgr(p, bbmark_offset)
{
    m_pan.Setup(m_flash_api, m_page_size, m_pages_per_blk, m_dev_blocks);
}

BBMgrPAN_No_Map::~BBMgrPAN_No_Map()
{
    dbgprintf("BBMgrPAN_No_Map: dtor\n");
}

int BBMgrPAN_No_Map::Initialize()
{
    const int base = BadBlockMgr::Initialize();
    if (base != 0)
        return base;
    // Reached only when the base succeeded; its error code is handed on unchanged.
    m_pan.FlagReserve(m_flash_api, m_dev_blocks);
    return 0;
}

u32 BBMgrPAN_No_Map::NumBlocksProgGet()
{
    return m_pan.ProgBlocks(m_img_blocks);
}

u32 BBMgrPAN_No_Map::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgrPAN_No_Map::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_pan.Translate(m_flash_api, blk, dev);
}

int BBMgrPAN_No_Map::BadBlocksReadNotify()
{
    int result = BadBlockMgr::BadBlocksReadNotify();
    u32 listed[kNumSockets];
    for (int s = 0; s < kNumSockets; ++s) {
        listed[s] = ListedCount(s);
        // A count equal to the reserve still passes: with a reserve of 4, 4 bad blocks are
        // accepted and 5 reject the socket.
        if (listed[s] > m_pan.m_boot_reserve &&
            RejectSocket(s, AlgFormat("Too many bad blocks in SKT%d (%d bad blks)",
                                      static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1)),
                                      static_cast<int>(listed[s]))
                                .c_str()) != 0)
            result = 1;
    }
    // The maps are built even after a rejection, and neither outcome hides the other's failure.
    if (m_pan.MapSockets(m_flash_api, m_bad_blk_table, listed) != 0)
        result = 1;
    return result;
}
