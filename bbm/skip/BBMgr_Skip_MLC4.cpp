#include "bbm/skip/BBMgr_Skip_MLC4.h"

#include "bbm/BBSchemeFile.h"
#include "bbm/skip/MlcPageRule.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_MLC4, "Skip bad blocks MLC4", 0xB0, "BBMgr_Skip_MLC4")

int BBMgr_Skip_MLC4::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return MlcFixedPageDataGet(*this, kMlc2Pages, blk, page, mode, buf, info);
}

int BBMgr_Skip_MLC4::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    return SkipTranslate(blk, dev, start, ALG_HERE);
}

BBMgr_Skip_MLC4::~BBMgr_Skip_MLC4()
{
    dbgprintf("BBMgr_Skip_MLC4: dtor\n");
}
