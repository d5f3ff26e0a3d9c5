#include "bbm/skip/BBMgr_QualcommMPF.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_QualcommMPF, "Qualcomm Multiple Partition style", 0x1A, "BBMgr_QualcommMPF")

int BBMgr_QualcommMPF::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (m_qmp.ReadSettings(*this, QMPPartitionInfo::kQmpPrefix) != 0 ||
        m_qmp.Validate(*this, QMPPartitionInfo::kQmpPrefix, true) != 0)
        return 1;
    m_qmp.FlagGaps(*this, QMPPartitionInfo::GapOptions{true, true});
    if (m_qmp.AllocateMaps(*this) != 0)
        return 1;
    return m_qmp.BuildSpareDescriptor(*this);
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
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return MapBlocks();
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
