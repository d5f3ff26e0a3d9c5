#include "bbm/skip/BBMgr_SkipMPF_No_OMAP.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_SkipMPF_No_OMAP, "Skip with Partition style", 0x95, "BBMgr_Skip_Partition_NO_OMAP_boot")

int BBMgr_SkipMPF_No_OMAP::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (m_qmp.ReadNumberedSettings(*this, {QMPPartitionInfo::kSmpPrefix, kPartitions, false, true}) != 0 ||
        m_qmp.RefuseDataInReserves(*this, 1) != 0)
        return 1;
    m_qmp.FlagTails(*this, 1);
    m_flash_api->BlockFlagsCommit();
    return m_qmp.AllocateMaps(*this);
}

int BBMgr_SkipMPF_No_OMAP::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_SkipMPF_No_OMAP::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_SkipMPF_No_OMAP::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return MapBlocks();
}

int BBMgr_SkipMPF_No_OMAP::MapBlocks()
{
    QMPPartitionInfo::MapOptions options;
    options.text = QMPPartitionInfo::BUDGET_DUT;
    // Partition 1's reserve keeps the host's selection: blocks behind its end belong to the
    // next partition's data and must never be addressed for partition 1.
    options.firstKeptInside = true;
    return m_qmp.MapBlocks(*this, options);
}

BBMgr_SkipMPF_No_OMAP::~BBMgr_SkipMPF_No_OMAP()
{
    dbgprintf("BBMgr_SkipMPF_No_OMAP: dtor\n");
    m_qmp.Release(m_flash_api);
}
