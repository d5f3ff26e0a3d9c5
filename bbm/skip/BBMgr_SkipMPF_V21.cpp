#include "bbm/skip/BBMgr_SkipMPF_V21.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_SkipMPF_V21, "Skip with Partition V21 style", 0xD7, "BBMgr_Skip_Partition_V21")

int BBMgr_SkipMPF_V21::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    m_special_range_start = kDefaultRangeStart;
    m_special_range_end = kDefaultRangeEnd;
    m_flash_api->SFValueGet("SWP: Special Range Start Block", &m_special_range_start);
    m_flash_api->SFValueGet("SWP: Special Range End Block", &m_special_range_end);
    if (((m_special_range_end - m_special_range_start + 1) & 1) != 0) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "The special Range must have even number of blocks!");
        return 1;
    }
    return m_qmp.SetUpDataOnly(*this, kPartitions);
}

int BBMgr_SkipMPF_V21::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_SkipMPF_V21::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_SkipMPF_V21::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return MapBlocks();
}

int BBMgr_SkipMPF_V21::MapBlocks()
{
    QMPPartitionInfo::MapOptions options;
    options.text = QMPPartitionInfo::BUDGET_DUT;
    options.pairStart = m_special_range_start;
    options.pairEnd = m_special_range_end;
    return m_qmp.MapBlocks(*this, options);
}

int BBMgr_SkipMPF_V21::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_SkipMPF_V21::GetSpecialBBmark()
{
    return m_qmp.m_special_bbmark;
}

BBMgr_SkipMPF_V21::~BBMgr_SkipMPF_V21()
{
    dbgprintf("BBMgr_SkipMPF_V21: dtor\n");
    m_qmp.Release(m_flash_api);
}
