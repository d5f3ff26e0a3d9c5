#include "bbm/skip/BBMgr_Skip_Monahans_ECC.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_Monahans_ECC, "Skip With Monahans ECC", 0xC0, "BBMgr_Skip_Monahans_ECC")

int BBMgr_Skip_Monahans_ECC::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    return SkipTranslate(blk, dev, start, ALG_HERE);
}

BBMgr_Skip_Monahans_ECC::~BBMgr_Skip_Monahans_ECC()
{
    dbgprintf("BBMgr_Skip_Monahans_ECC: dtor\n");
}
