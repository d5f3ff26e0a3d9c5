#include "bbm/skip/BBMgr_NC_L300_04.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_NC_L300_04, "NComputing L300 0.4", 0xB6, "BBMgr_NC_L300_04")

using MapOptions = QMPPartitionInfo::MapOptions;

int BBMgr_NC_L300_04::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (m_qmp.ReadCountedSettings(*this, {true}) != 0)
        return 1;
    return m_qmp.BuildCountedDescriptor(*this, true);
}

MapOptions BBMgr_NC_L300_04::Options() const
{
    MapOptions options{QMPPartitionInfo::BUDGET_DUT};
    options.dataOffset = m_qmp.m_data_offset_blks;
    options.firstOneToOne = true;
    options.skipBelowStart = true;
    options.goodBlock7 = true;
    return options;
}

int BBMgr_NC_L300_04::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_NC_L300_04::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_NC_L300_04::BadBlocksReadNotify()
{
    return m_qmp.ReadNotify(*this, Options());
}

int BBMgr_NC_L300_04::MapBlocks()
{
    return m_qmp.MapBlocks(*this, Options());
}

int BBMgr_NC_L300_04::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_NC_L300_04::GetSpecialBBmark()
{
    return m_qmp.m_special_bbmark;
}

BBMgr_NC_L300_04::~BBMgr_NC_L300_04()
{
    dbgprintf("BBMgr_NC_L300_04: dtor\n");
    m_qmp.Release(m_flash_api);
}
