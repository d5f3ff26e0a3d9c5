#include "bbm/skip/BBMgr_HarmanMPF.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_HarmanMPF, "Harman Multiple Partition style", 0xBE, "BBMgr_HarmanMPF")

int BBMgr_HarmanMPF::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_qmp.InitializeSkip(*this, kStyle);
}

int BBMgr_HarmanMPF::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_HarmanMPF::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_HarmanMPF::BadBlocksReadNotify()
{
    return m_qmp.ReadNotify(*this, QMPPartitionInfo::BUDGET_DUT);
}

int BBMgr_HarmanMPF::MapBlocks()
{
    return m_qmp.MapBlocks(*this, QMPPartitionInfo::BUDGET_DUT);
}

int BBMgr_HarmanMPF::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_HarmanMPF::GetSpecialBBmark()
{
    return m_qmp.m_special_bbmark;
}

BBMgr_HarmanMPF::~BBMgr_HarmanMPF()
{
    dbgprintf("BBMgr_HarmanMPF: dtor\n");
    m_qmp.Release(m_flash_api);
}
