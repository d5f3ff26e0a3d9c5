#include "bbm/skip/BBMgr_Skip_RGB.h"

#include "bbm/BBGeometry.h"
#include "bbm/BBSchemeFile.h"
#include "bbm/skip/SkipSchemeRules.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_RGB, "Skip with Required Good Blocks", 0x5E, "BBMgr_Skip_RGB")

int BBMgr_Skip_RGB::Initialize()
{
    if (BadBlockMgr::Initialize() != 0 || BBGeometry::LargePageCheck(*this, ALG_HERE) != 0)
        return 1;
    if (!m_flash_api->SFValueGet(m_spec_func_needed_good_blk_start, &m_good_req_start)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Missed Special Feature 'Required good block area: Start block'");
        return 1;
    }
    if (!m_flash_api->SFValueGet(m_spec_func_needed_good_blk_size, &m_good_req_size)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Missed Special Feature 'Required good block area: Number of blocks'");
        return 1;
    }
    dbgprintf("RequiredGood Block start=#%d, Number of Required good block=#%d\n", static_cast<int>(m_good_req_start),
              static_cast<int>(m_good_req_size));
    return BBGeometry::WidthCheck(*this, ALG_HERE);
}

int BBMgr_Skip_RGB::ReportBadBlock(u16 socketMask, u32 blk)
{
    return SkipSchemeRules::ReportOutsideGoodRange(*this, "BBMgr_Skip_RGB", m_good_req_start, m_good_req_size,
                                                   socketMask, blk, ALG_HERE);
}

int BBMgr_Skip_RGB::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    return SkipTranslate(blk, dev, start, ALG_HERE);
}

BBMgr_Skip_RGB::~BBMgr_Skip_RGB()
{
    dbgprintf("BBMgr_Skip_RGB: dtor\n");
}
