#include "bbm/skip/BBMgr_Skip_MPF_OMAP.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_MPF_OMAP, "Qualcomm Multiple Partition style", 0xD9, "BBMgr_Skip_MPF_OMAP")

int BBMgr_Skip_MPF_OMAP::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    const u32 entries = DescriptorEntries(m_page_size * m_dev_word_size);
    return m_qmp.InitializeSkip(*this, QMPPartitionInfo::QmpSkipStyle(entries));
}

int BBMgr_Skip_MPF_OMAP::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_Skip_MPF_OMAP::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_Skip_MPF_OMAP::BadBlocksReadNotify()
{
    return m_qmp.ReadNotify(*this, QMPPartitionInfo::BUDGET_SKT);
}

int BBMgr_Skip_MPF_OMAP::MapBlocks()
{
    return m_qmp.MapBlocks(*this, QMPPartitionInfo::BUDGET_SKT);
}

int BBMgr_Skip_MPF_OMAP::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_Skip_MPF_OMAP::GetSpecialBBmark()
{
    return m_qmp.m_special_bbmark;
}

BBMgr_Skip_MPF_OMAP::~BBMgr_Skip_MPF_OMAP()
{
    dbgprintf("BBMgr_Skip_MPF_OMAP: dtor\n");
    m_qmp.Release(m_flash_api);
}
