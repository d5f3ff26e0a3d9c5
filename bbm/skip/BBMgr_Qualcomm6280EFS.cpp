#include "bbm/skip/BBMgr_Qualcomm6280EFS.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Qualcomm6280EFS, "Qualcomm MSM6280 EFS style", 0x38, "BBMgr_Qualcomm6280EFS")

int BBMgr_Qualcomm6280EFS::BadBlocksReadNotify()
{
    return m_efs.BadBlocksReadNotify(*this, EFSRegions::PADDING_ALL_BLOCKS, EFSRegions::PADDING_UNMAPPED);
}

BBMgr_Qualcomm6280EFS::~BBMgr_Qualcomm6280EFS()
{
    dbgprintf("BBMgr_Qualcomm6280EFS: dtor\n");
}
