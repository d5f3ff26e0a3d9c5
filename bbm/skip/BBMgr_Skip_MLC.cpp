#include "bbm/skip/BBMgr_Skip_MLC.h"

#include "bbm/BBSchemeFile.h"
#include "bbm/skip/MlcPageRule.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_MLC, "Skip Bad Blocks for MLC", 0x62, "BBMgr_Skip_MLC")

int BBMgr_Skip_MLC::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return MlcFixedPageDataGet(*this, kMlcPages, blk, page, mode, buf, info);
}

int BBMgr_Skip_MLC::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    return SkipTranslate(blk, dev, start, ALG_HERE);
}

BBMgr_Skip_MLC::~BBMgr_Skip_MLC()
{
    dbgprintf("BBMgr_Skip_MLC: dtor\n");
}
