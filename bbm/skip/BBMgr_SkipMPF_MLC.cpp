#include "bbm/skip/BBMgr_SkipMPF_MLC.h"

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"

BB_SCHEME(BBMgr_SkipMPF_MLC, "Multiple Parition Skip for MLC", 0x99, "BBMgr_SkipMPF_MLC")

BBMgr_SkipMPF_MLC::BBMgr_SkipMPF_MLC(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : QmpSkipSlots(p, bbmark_offset)
{
    m_blank_page.Allocate(m_flash_api, m_page_sz_bytes, ALG_HERE);
}

int BBMgr_SkipMPF_MLC::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    return m_qmp.InitializeSkip(*this, QMPPartitionInfo::QmpSkipStyle(kDescriptorEntries));
}

int BBMgr_SkipMPF_MLC::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_blank_page.PageDataGet(*this, blk, page, mode, buf, info);
}
