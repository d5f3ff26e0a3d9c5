#include "bbm/skip/BBMgr_QualcommMPF.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_QualcommMPF, "Qualcomm Multiple Partition style", 0x1A, "BBMgr_QualcommMPF")

int BBMgr_QualcommMPF::Initialize()
{
    // The spare-sized descriptor.
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_qmp.InitializeSkip(*this, QMPPartitionInfo::QmpSkipStyle());
}

int BBMgr_QualcommMPF::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_QualcommMPF::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_QualcommMPF::BadBlocksReadNotify()
{
    return m_qmp.ReadNotify(*this, QMPPartitionInfo::BUDGET_SKT);
}

int BBMgr_QualcommMPF::MapBlocks()
{
    return m_qmp.MapBlocks(*this, QMPPartitionInfo::BUDGET_SKT);
}

int BBMgr_QualcommMPF::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_QualcommMPF::GetSpecialBBmark()
{
    return m_qmp.m_special_bbmark;
}

BBMgr_QualcommMPF::~BBMgr_QualcommMPF()
{
    dbgprintf("BBMgr_QualcommMPF: dtor\n");
    m_qmp.Release(m_flash_api);
}
