#include "bbm/skip/BBMgr_Skip_PRA.h"

#include "bbm/BBGeometry.h"
#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_PRA, "Skip Bad Blocks within PrivateArea", 0x6B, "BBMgr_Skip_PrivateArea")

int BBMgr_Skip_PRA::Initialize()
{
    if (BadBlockMgr::Initialize() != 0 || BBGeometry::LargePageCheck(*this, ALG_HERE) != 0)
        return 1;
    if (!m_flash_api->SFValueGet("Blocks of Private Area", &m_private_blks)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Missed Special Feature 'Blocks of Private Area'");
        return 1;
    }
    if (m_private_blks > m_dev_blocks - m_blk_bad_max) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "the value of 'Blocks of Private Area' is over range!");
        return 1;
    }
    dbgprintf("Blocks of Private Area=#%d\n", static_cast<int>(m_private_blks));
    return 0;
}

int BBMgr_Skip_PRA::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    return SkipTranslate(blk, dev, start, ALG_HERE);
}

BBMgr_Skip_PRA::~BBMgr_Skip_PRA()
{
    dbgprintf("BBMgr_Skip_PRA: dtor\n");
}
