#include "bbm/skip/BBMgr_Skip_Inventec.h"

#include "bbm/BBGeometry.h"
#include "bbm/BBSchemeFile.h"
#include "bbm/skip/SkipSchemeRules.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_Inventec, "Skip_Inventec", 0x58, "BBMgr_Skip_Inventec")

int BBMgr_Skip_Inventec::Initialize()
{
    if (BadBlockMgr::Initialize() != 0 || BBGeometry::LargePageCheck(*this, ALG_HERE) != 0)
        return 1;
    m_good_req_start = 0;
    m_good_req_size = 10;
    return BBGeometry::WidthCheck(*this, ALG_HERE);
}

int BBMgr_Skip_Inventec::ReportBadBlock(u16 socketMask, u32 blk)
{
    return SkipSchemeRules::ReportOutsideGoodRange(*this, "BBMgr_Skip_Inventec", m_good_req_start, m_good_req_size,
                                                   socketMask, blk, ALG_HERE);
}

int BBMgr_Skip_Inventec::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    return SkipTranslate(blk, dev, start, ALG_HERE);
}

BBMgr_Skip_Inventec::~BBMgr_Skip_Inventec()
{
    dbgprintf("BBMgr_Skip_Inventec: dtor\n");
}
