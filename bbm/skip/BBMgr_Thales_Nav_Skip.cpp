#include "bbm/skip/BBMgr_Thales_Nav_Skip.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Thales_Nav_Skip, "Thales Navigation Skip", 0x17, "BBMgr_Thales_Nav_Skip")

int BBMgr_Thales_Nav_Skip::BlockNumTranslate(u32 blk, u32* dev)
{
    return SkipTranslate(blk, dev, 0, ALG_HERE);
}

BBMgr_Thales_Nav_Skip::~BBMgr_Thales_Nav_Skip()
{
    dbgprintf("BBMgr_Thales_Nav_Skip: dtor\n");
}
