#include "bbm/skip/BBMgr_SkipMPF.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_SkipMPF, "Skip with Partition style", 0x42, "BBMgr_Skip_Partition")

int BBMgr_SkipMPF::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_qmp.SetUpDataOnly(*this, kPartitions);
}

int BBMgr_SkipMPF::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_SkipMPF::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_SkipMPF::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return MapBlocks();
}

int BBMgr_SkipMPF::MapBlocks()
{
    return m_qmp.MapBlocks(*this, QMPPartitionInfo::BUDGET_DUT);
}

int BBMgr_SkipMPF::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_SkipMPF::GetSpecialBBmark()
{
    return m_qmp.m_special_bbmark;
}

BBMgr_SkipMPF::~BBMgr_SkipMPF()
{
    dbgprintf("BBMgr_SkipMPF: dtor\n");
    m_qmp.Release(m_flash_api);
}
