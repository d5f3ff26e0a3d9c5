#include "bbm/skip/BBMgr_QualcommSkipEFS.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_QualcommSkipEFS, "Qualcomm MSM EFS Skip", 0x2B, "BBMgr_QualcommSkipEFS")

int BBMgr_QualcommSkipEFS::Initialize()
{
    return m_efs.Initialize(*this);
}

int BBMgr_QualcommSkipEFS::BlockNumTranslate(u32 blk, u32* dev)
{
    m_efs.Translate(blk, dev, m_dev_blocks);
    return 0;
}

int BBMgr_QualcommSkipEFS::BadBlocksReadNotify()
{
    return m_efs.BadBlocksReadNotify(*this, EFSRegions::PADDING_BELOW_FS_START, EFSRegions::PADDING_ON_DEVICE);
}

BBMgr_QualcommSkipEFS::~BBMgr_QualcommSkipEFS()
{
    dbgprintf("BBMgr_QualcommSkipEFS: dtor\n");
    m_efs.Release(m_flash_api);
}
