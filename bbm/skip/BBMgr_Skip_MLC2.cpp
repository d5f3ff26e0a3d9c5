#include "bbm/skip/BBMgr_Skip_MLC2.h"

#include "bbm/BBSchemeFile.h"
#include "bbm/skip/MlcPageRule.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_MLC2, "Skip bad blocks MLC2", 0x8A, "BBMgr_Skip_MLC2")

int BBMgr_Skip_MLC2::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return MlcFixedPageDataGet(*this, kMlc2Pages, blk, page, mode, buf, info);
}

int BBMgr_Skip_MLC2::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    return SkipTranslate(blk, dev, start, ALG_HERE);
}

BBMgr_Skip_MLC2::~BBMgr_Skip_MLC2()
{
    dbgprintf("BBMgr_Skip_MLC2: dtor\n");
}
