#include "bbm/BBMgr_Skip.h"

#include "bbm/BBSchemeList.h"
#include "platform/dbg.h"

namespace {

const char* const kThisFile = "BBMgr_Skip.cpp";

}  // namespace

static const char* _BBSchemeName = "Skip Bad Blocks";
static const char* _BBFileName = "BBMgr_Skip";
static u32 _BBUniqueID = 0x01;
static BadBlockMgr::BBSchemeCtor _fpBBSchemeCtr = BBMgr_Skip::Construct;
static int _BBDummy = 0;

static bool QueryBBScheme(BadBlockMgr::BB_SUPPORT_QUERY_E query, void** answer)
{
    return BadBlockMgr::BBSchemeQueryAnswer(query, answer, _BBSchemeName, _BBUniqueID, _BBFileName, _fpBBSchemeCtr);
}

int BBMgr_Skip_Register()
{
    _BBDummy = BadBlockMgr::AddBBScheme(QueryBBScheme);
    return _BBDummy;
}

BBMgr_Skip::BBMgr_Skip(u32 dev_blocks, u32 img_blocks, u32 pages_per_blk, u32 blk_bad_max, u32 page_size,
                       u32 spare_sz, FlashProgAPI* api, u8 data_width, u32 die_avail_start, u32 die_img_start,
                       u32 die_avail_end, u32 die_img_end, u32 dev_avail_size, u32 bbmark_offset)
    : BadBlockMgr(dev_blocks, img_blocks, pages_per_blk, blk_bad_max, page_size, spare_sz, api, data_width,
                  die_avail_start, die_img_start, die_avail_end, die_img_end, dev_avail_size, bbmark_offset)
{
}

BadBlockMgr* BBMgr_Skip::Construct(BB_SCHEME_PARAMS* params)
{
    return ConstructInPool<BBMgr_Skip>(params, 0);
}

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
    bool outside = false;
    for (int s = 0; s < NUM_SOCKETS; ++s) {
        const u64 d = SkipTranslateSocket(s, blk, start);
        dev[s] = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(d);
        outside = outside || d >= m_dev_blocks;
    }
    if (outside) {
        m_flash_api->ErrorRaise(ALG_ERR_ADDRESS, __LINE__, kThisFile, nullptr);
        return 1;
    }
    return 0;
}
