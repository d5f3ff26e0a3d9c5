#include "bbm/BBMgr_None.h"

#include "bbm/BBSchemeList.h"
#include "platform/dbg.h"

namespace {

const char* const kThisFile = "BBMgr_None.cpp";

// "Bad Block Marker Offset" 1: the factory mark sits at spare word 48 of a 2048-word page.
constexpr u32 kLargePageWords = 2048;
constexpr u32 kLargePageMarkOffset = 48;

}  // namespace

static const char* _BBSchemeName = "None";
static const char* _BBFileName = "BBMgr_None";
static u32 _BBUniqueID = 0x00;
static BadBlockMgr::BBSchemeCtor _fpBBSchemeCtr = BBMgr_None::Construct;
static int _BBDummy = 0;

static bool QueryBBScheme(BadBlockMgr::BB_SUPPORT_QUERY_E query, void** answer)
{
    return BadBlockMgr::BBSchemeQueryAnswer(query, answer, _BBSchemeName, _BBUniqueID, _BBFileName, _fpBBSchemeCtr);
}

int BBMgr_None_Register()
{
    _BBDummy = BadBlockMgr::AddBBScheme(QueryBBScheme);
    return _BBDummy;
}

BBMgr_None::BBMgr_None(u32 dev_blocks, u32 img_blocks, u32 pages_per_blk, u32 blk_bad_max, u32 page_size,
                       u32 spare_sz, FlashProgAPI* api, u8 data_width, u32 die_avail_start, u32 die_img_start,
                       u32 die_avail_end, u32 die_img_end, u32 dev_avail_size, u32 bbmark_offset)
    : BadBlockMgr(dev_blocks, img_blocks, pages_per_blk, blk_bad_max, page_size, spare_sz, api, data_width,
                  die_avail_start, die_img_start, die_avail_end, die_img_end, dev_avail_size, bbmark_offset)
{
    u32 markOffset = 0;
    if (m_flash_api == nullptr || !m_flash_api->SFValueGet("Bad Block Marker Offset", &markOffset) || markOffset != 1)
        return;
    if (m_page_size != kLargePageWords) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, __LINE__, kThisFile, "Invalid setting for \"BB Marker Offset\"");
        return;
    }
    m_bbmark_offset = kLargePageMarkOffset;
}

BadBlockMgr* BBMgr_None::Construct(BB_SCHEME_PARAMS* params)
{
    return ConstructInPool<BBMgr_None>(params, 0);
}

BBMgr_None::~BBMgr_None()
{
    dbgprintf("BBMgr_None: dtor\n");
}

int BBMgr_None::BlockNumTranslate(u32 blk, u32* dev)
{
    for (int s = 0; s < NUM_SOCKETS; ++s)
        dev[s] = blk;
    return 0;
}

u32 BBMgr_None::NumBlocksProgGet()
{
    return m_dev_blocks < m_img_blocks ? m_dev_blocks : m_img_blocks;
}

u32 BBMgr_None::NumBlocksReadGet()
{
    return m_img_blocks;
}

int BBMgr_None::BadBlocksReadNotify()
{
    // No rules: no socket is rejected and the lists keep their length.
    return 0;
}
