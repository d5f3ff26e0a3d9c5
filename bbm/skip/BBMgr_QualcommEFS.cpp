#include "bbm/skip/BBMgr_QualcommEFS.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_QualcommEFS, "Qualcomm MSM6100 EFS style", 0x09, "BBMgr_QualcommEFS")

int BBMgr_QualcommEFS::Initialize()
{
    return m_efs.Initialize(*this);
}

int BBMgr_QualcommEFS::BlockNumTranslate(u32 blk, u32* dev)
{
    m_efs.Translate(blk, dev, m_dev_blocks);
    return 0;
}

int BBMgr_QualcommEFS::BadBlocksReadNotify()
{
    return m_efs.BadBlocksReadNotify(*this, EFSRegions::PADDING_FS_START_GOOD, EFSRegions::PADDING_UNMAPPED);
}

BBMgr_QualcommEFS::~BBMgr_QualcommEFS()
{
    dbgprintf("BBMgr_QualcommEFS: dtor\n");
    m_efs.Release(m_flash_api);
}
