#include "bbm/BBMgr_None.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

namespace {

// "Bad Block Marker Offset" 1: the factory mark sits at spare word 48 of a 2048-word page.
constexpr u32 kLargePageWords = 2048;
constexpr u32 kLargePageMarkOffset = 48;

}  // namespace

BB_SCHEME(BBMgr_None, "None", 0x00, "BBMgr_None")

BBMgr_None::BBMgr_None(const BB_SCHEME_PARAMS& p, u32 bbmark_offset) : BadBlockMgr(p, bbmark_offset)
{
    u32 markOffset = 0;
    if (m_flash_api == nullptr || !m_flash_api->SFValueGet("Bad Block Marker Offset", &markOffset) || markOffset != 1)
        return;
    if (m_page_size != kLargePageWords) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Invalid setting for \"BB Marker Offset\"");
        return;
    }
    m_bbmark_offset = kLargePageMarkOffset;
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
