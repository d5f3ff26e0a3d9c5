#include "bbm/skip/BBMgr_Skip_MLC3.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_MLC3, "Skip bad blocks MLC3", 0x8B, "BBMgr_Skip_MLC3")

BBMgr_Skip_MLC3::BBMgr_Skip_MLC3(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BadBlockMgr(p, bbmark_offset)
{
    m_blank_page.Allocate(m_flash_api, m_page_sz_bytes, ALG_HERE);
}

int BBMgr_Skip_MLC3::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_blank_page.PageDataGet(*this, blk, page, mode, buf, info);
}

int BBMgr_Skip_MLC3::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    return SkipTranslate(blk, dev, start, ALG_HERE);
}

BBMgr_Skip_MLC3::~BBMgr_Skip_MLC3()
{
    dbgprintf("BBMgr_Skip_MLC3: dtor\n");
}
