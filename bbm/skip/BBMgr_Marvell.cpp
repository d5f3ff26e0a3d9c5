#include "bbm/skip/BBMgr_Marvell.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Marvell, "Marvell File System", 0x69, "BBMgr_Marvell")

int BBMgr_Marvell::Initialize()
{
    static constexpr QMPPartitionInfo::SkipStyle kStyle = {
        QMPPartitionInfo::kQmpPrefix, {false, false}, &QMPPartitionInfo::kNineEntryMarks};
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_qmp.InitializeSkip(*this, kStyle);
}

int BBMgr_Marvell::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_Marvell::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_Marvell::BadBlocksReadNotify()
{
    return m_qmp.ReadNotify(*this, QMPPartitionInfo::BUDGET_DUT);
}

int BBMgr_Marvell::MapBlocks()
{
    return m_qmp.MapBlocks(*this, QMPPartitionInfo::BUDGET_DUT);
}

int BBMgr_Marvell::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_Marvell::GetSpecialBBmark()
{
    return m_qmp.m_special_bbmark;
}

BBMgr_Marvell::~BBMgr_Marvell()
{
    dbgprintf("BBMgr_Marvell: dtor\n");
    m_qmp.Release(m_flash_api);
}
