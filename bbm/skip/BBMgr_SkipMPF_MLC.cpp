#include "bbm/skip/BBMgr_SkipMPF_MLC.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_SkipMPF_MLC, "Multiple Parition Skip for MLC", 0x99, "BBMgr_SkipMPF_MLC")

BBMgr_SkipMPF_MLC::BBMgr_SkipMPF_MLC(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_Qualcomm(p, bbmark_offset)
{
    m_blank_page.Allocate(m_flash_api, m_page_sz_bytes, ALG_HERE);
}

int BBMgr_SkipMPF_MLC::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_qmp.InitializeSkip(*this, QMPPartitionInfo::QmpSkipStyle(kDescriptorEntries));
}

int BBMgr_SkipMPF_MLC::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_SkipMPF_MLC::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_SkipMPF_MLC::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_blank_page.PageDataGet(*this, blk, page, mode, buf, info);
}

int BBMgr_SkipMPF_MLC::BadBlocksReadNotify()
{
    return m_qmp.ReadNotify(*this, QMPPartitionInfo::BUDGET_DUT);
}

int BBMgr_SkipMPF_MLC::MapBlocks()
{
    return m_qmp.MapBlocks(*this, QMPPartitionInfo::BUDGET_DUT);
}

int BBMgr_SkipMPF_MLC::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_SkipMPF_MLC::GetSpecialBBmark()
{
    return m_qmp.m_special_bbmark;
}

BBMgr_SkipMPF_MLC::~BBMgr_SkipMPF_MLC()
{
    dbgprintf("BBMgr_SkipMPF_MLC: dtor\n");
    m_qmp.Release(m_flash_api);
}
